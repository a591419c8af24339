#include "machine/Machine.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/bot/Dispatch.hpp"
#include "machine/combat/FlightTransaction.hpp"
#include "machine/combat/LagCompensatedHitscan.hpp"
#include "machine/combat/NpcHitscan.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "machine/npc/NpcAdvance.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/step/Apply.hpp"

namespace QzGameMachine::Machine {

namespace {

// The machine's commit is the commit itself (machineCommitFromCommit is the
// identity), so every route hands its handler's result on as it is: moving
// a whole state once more per request is measurable on a frame.
using Result = std::expected<Commit, Error>;

Result finishPrepared(const VersionedState& state,
                      std::expected<SpawnPreparation, Error> preparation) {
    if (!preparation) return std::unexpected(std::move(preparation.error()));
    return finishSpawnPreparation(state, std::move(*preparation));
}

// The commands this entry point serves itself; the rest go to apply with
// the request unchanged.
struct StepDispatch {
    const VersionedState& state;
    const Request& request;

    Result operator()(const Command::activateHuman& c) const {
        return finishPrepared(state,
                              prepareActivateHumanSpawn(state, c.reservation, c.observed, c.name));
    }
    Result operator()(const Command::addBot&) const {
        return finishPrepared(state, prepareAddBotSpawn(state));
    }
    Result operator()(const Command::respawn& c) const {
        return finishPrepared(state, prepareRespawnSpawn(state, c.actor));
    }
    Result operator()(const Command::toPlayer& c) const {
        return finishPrepared(state, prepareToPlayerSpawn(state, c.actor));
    }
    Result operator()(const Command::fireRocket& c) const {
        return Combat::applyFireRocket(state, c.actor, c.aim);
    }
    Result operator()(const Command::fireRailHitscan& c) const {
        return applyHitscanAttack(HitscanWeapon::rail, state, c.actor, c.shot.aim, c.shot.hitMask);
    }
    Result operator()(const Command::fireShaftHitscan& c) const {
        return applyHitscanAttack(HitscanWeapon::shaft, state, c.actor, c.shot.aim, c.shot.hitMask);
    }
    Result operator()(const Command::fillDuelSeats&) const {
        return QzGameMachine::fillDuelSeats(state, false);
    }
    Result operator()(const Command::fillDuelSeatsArenaEntry&) const {
        return QzGameMachine::fillDuelSeats(state, true);
    }
    // These need the collision world: only the geometry-aware step runs them.
    Result operator()(const Command::fireWeapon&) const {
        return std::unexpected(Error::invalidState{});
    }
    Result operator()(const Command::applyKernelPickup&) const {
        return std::unexpected(Error::invalidState{});
    }
    Result operator()(const Command::movePlayer&) const {
        return std::unexpected(Error::invalidState{});
    }
    Result operator()(const Command::allMovement&) const {
        return std::unexpected(Error::invalidState{});
    }
    Result operator()(const Command::advanceProjectilesBy&) const {
        return std::unexpected(Error::invalidState{});
    }
    template <typename Other>
    Result operator()(const Other&) const {
        return apply(state, request);
    }
};

using Geometry = QzGamelogicModel::Geometry::Float64::Geometry;

inline constexpr uint8_t railWeapon = Command::fireWeapon::rail;
inline constexpr uint8_t rocketWeapon = Command::fireWeapon::rocket;

// The weapon byte of damage-npcs-hitscan; the record decoder admits only
// these two.
std::optional<HitscanWeapon> tryHitscanWeaponOfByte(uint8_t weapon) {
    switch (weapon) {
        case 0:
            return HitscanWeapon::rail;
        case 1:
            return HitscanWeapon::shaft;
        default:
            return std::nullopt;
    }
}

// The commands that need the collision world, each run after the envelope
// check; every other command goes to step with the request unchanged.
struct GeometryDispatch {
    const Geometry& geometry;
    const VersionedState& state;
    const Request& request;

    template <typename Transaction>
    Result checked(Transaction&& transaction) const {
        const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
        if (!envelope) return std::unexpected(envelope.error());
        return transaction();
    }

    Result operator()(const Command::advanceNpcs& c) const {
        return checked(
            [&] { return advanceNpcsWithGeometry(geometry, state, c.deltaMs, c.inaccuracyBits); });
    }
    Result operator()(const Command::damageNpcsHitscan& c) const {
        return checked([&]() -> Result {
            const std::optional<HitscanWeapon> weapon = tryHitscanWeaponOfByte(c.shot.weapon);
            if (!weapon) return std::unexpected(Error::invalidState{});
            return applyNpcHitscanDamage(state, c.actor, *weapon, c.shot.aim, c.shot.hitMask,
                                         c.shot.strong);
        });
    }
    Result operator()(const Command::fireWeapon& c) const {
        return checked([&]() -> Result {
            if (c.weapon == rocketWeapon) return Combat::applyFireRocket(state, c.actor, c.aim);
            const HitscanWeapon weapon =
                c.weapon == railWeapon ? HitscanWeapon::rail : HitscanWeapon::shaft;
            return applyAuthoritativeHitscan(geometry, state, c.actor, c.aim, weapon, c.timing);
        });
    }
    Result operator()(const Command::movePlayer& c) const {
        return checked([&] {
            return applyMovementWithGeometry(geometry, state, c.actor, c.movement.aim,
                                             c.movement.controls, c.movement.stepMs);
        });
    }
    Result operator()(const Command::allMovement& c) const {
        return checked([&] { return applyAllMovementWithGeometry(geometry, state, c.deltaMs); });
    }
    Result operator()(const Command::advanceProjectilesBy& c) const {
        return checked([&] { return applyDynamicFlightWithGeometry(geometry, state, c.deltaMs); });
    }
    template <typename Other>
    Result operator()(const Other&) const {
        return step(state, request);
    }
};

}  // namespace

std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed) {
    std::optional<VersionedState> state =
        VersionedState::tryChecked(Core::initial(rules, clientTimeout, seed), epoch, Revision{0});
    if (!state) return std::unexpected(Error::invalidState{});
    return std::move(*state);
}

std::expected<Commit, Error> step(const VersionedState& state, const Request& request) {
    const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
    if (!envelope) return std::unexpected(envelope.error());
    return std::visit(StepDispatch{state, request}, request.command.value);
}

std::expected<Commit, Error> stepWithGeometry(const VersionedState& state, const Request& request,
                                              const Geometry& geometry) {
    return std::visit(GeometryDispatch{geometry, state, request}, request.command.value);
}

std::expected<Commit, Error> decideBotWithContext(const VersionedState& state,
                                                  const Request& request,
                                                  const DecisionContext& context) {
    const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
    if (!envelope) return std::unexpected(envelope.error());
    const auto* command = std::get_if<Command::decideBot>(&request.command.value);
    if (command == nullptr) return std::unexpected(Error::invalidState{});
    const Core& core = state.core;
    const ActiveSlot* active = Core::occupantOf(core, command->actor);
    if (active == nullptr) return std::unexpected(Error::actorUnavailable{command->actor});
    if (!ActorKind::isBot(active->actor.kind) ||
        !std::holds_alternative<AlivePlayer>(active->actor.life.value))
        return std::unexpected(Error::wrongActorKind{command->actor});
    // requireActiveSlot found the slot, so the index is in range.
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(command->actor.slot);
    QZ_ASSERT(slot.has_value());
    if (context.slot != slot->value() || context.team != active->actor.team ||
        context.now != core.gameNow || context.mode != core.rules.mode ||
        std::bit_cast<uint64_t>(context.inaccuracy) != command->inaccuracyBits)
        return std::unexpected(Error::invalidState{});
    const BotBrain& brain = core.bots[slot->value()];
    if (std::holds_alternative<BotBrain::None>(brain.value))
        return std::unexpected(Error::invalidState{});
    BotDecisionResult decided = decideBot(brain, active->actor.input, context);
    // The one copy of the core this commit makes, changed where it lies.
    Core next = core;
    std::get<ActiveSlot>(next.slots[slot->value()].phase.value).actor.input = decided.input;
    next.bots[slot->value()] = std::move(decided.brain);
    return finishCommit(state, std::move(next), {});
}

std::expected<Commit, Error> finishSpawnPreparation(const VersionedState& state,
                                                    SpawnPreparation preparation) {
    return commitSpawnPreparation(state, std::move(preparation));
}

}  // namespace QzGameMachine::Machine
