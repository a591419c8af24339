#include "machine/Router.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/Machine.hpp"
#include "machine/bot/BoundDecisionContext.hpp"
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
#include "machine/step/TriggerTouches.hpp"

namespace QzGameMachine::Machine {

namespace {

// The machine's commit is the commit itself (machineCommitFromCommit is the
// identity), so every route hands its handler's result on as it is: moving
// a whole state once more per request is measurable on a frame.
using Result = std::expected<Commit, Error>;
using Geometry = QzGamelogicModel::Geometry::Float64::Geometry;

inline constexpr uint8_t railWeapon = Command::fireWeapon::rail;
inline constexpr uint8_t rocketWeapon = Command::fireWeapon::rocket;

// The ways in, by what each has at hand beside the state.
enum class WayIn : uint8_t {
    plain,     // step: nothing
    geometry,  // stepWithGeometry: the collision world
    frame,     // route: the native machine's world, which may lack geometry
    host,      // routeHostCommand: the same, for one command from the host
};

Result refused(Error error) {
    return std::unexpected(std::move(error));
}

Result finishPrepared(const VersionedState& state,
                      std::expected<SpawnPreparation, Error> preparation) {
    if (!preparation) return std::unexpected(std::move(preparation.error()));
    return finishSpawnPreparation(state, std::move(*preparation));
}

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

// One row for each command that needs more than the state, or that a way in
// serves apart; every other command is the state's alone and goes to apply's
// handlers once its envelope is checked.
struct Router {
    WayIn way;
    const World& world;
    const VersionedState& state;
    const Request& request;

    template <typename Serve>
    Result checked(Serve&& serve) const {
        const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
        if (!envelope) return std::unexpected(envelope.error());
        return serve();
    }

    // A command that needs the collision world: refused after the envelope
    // on the plain step, before it on a native machine without a world.
    template <typename Serve>
    Result withGeometry(Serve&& serve) const {
        if (way == WayIn::plain) return checked([] { return refused(Error::invalidState{}); });
        if (world.geometry == nullptr) return refused(Error::invalidState{});
        return checked([&] { return serve(*world.geometry); });
    }

    bool holdsWorld() const { return way == WayIn::frame || way == WayIn::host; }

    // The collision world.
    Result operator()(const Command::advanceNpcs& c) const {
        return withGeometry([&](const Geometry& geometry) {
            return advanceNpcsWithGeometry(geometry, state, c.deltaMs, c.inaccuracyBits);
        });
    }
    Result operator()(const Command::damageNpcsHitscan& c) const {
        return withGeometry([&](const Geometry&) -> Result {
            const std::optional<HitscanWeapon> weapon = tryHitscanWeaponOfByte(c.shot.weapon);
            if (!weapon) return refused(Error::invalidState{});
            return applyNpcHitscanDamage(state, c.actor, *weapon, c.shot.aim, c.shot.hitMask,
                                         c.shot.strong);
        });
    }
    Result operator()(const Command::fireWeapon& c) const {
        return withGeometry([&](const Geometry& geometry) -> Result {
            if (c.weapon == rocketWeapon) return Combat::applyFireRocket(state, c.actor, c.aim);
            const HitscanWeapon weapon =
                c.weapon == railWeapon ? HitscanWeapon::rail : HitscanWeapon::shaft;
            return applyAuthoritativeHitscan(geometry, state, c.actor, c.aim, weapon, c.timing);
        });
    }
    Result operator()(const Command::movePlayer& c) const {
        return withGeometry([&](const Geometry& geometry) {
            return applyMovementWithGeometry(geometry, state, c.actor, c.movement.aim,
                                             c.movement.controls, c.movement.stepMs);
        });
    }
    Result operator()(const Command::allMovement& c) const {
        return withGeometry([&](const Geometry& geometry) {
            return applyAllMovementWithGeometry(geometry, state, c.deltaMs);
        });
    }
    // Projectiles fly only inside frames: the host may not step them alone.
    Result operator()(const Command::advanceProjectilesBy& c) const {
        if (way == WayIn::host) return refused(Error::invalidState{});
        return withGeometry([&](const Geometry& geometry) {
            return applyDynamicFlightWithGeometry(geometry, state, c.deltaMs);
        });
    }

    // The trigger surfaces. The frame issues the contacts on the version it
    // reads, so they carry no envelope check; without the surfaces no
    // trigger fires.
    Result operator()(const Command::resolveFrameContacts&) const {
        if (!holdsWorld()) return checked([&] { return applyEnveloped(state, request.command); });
        std::expected<std::vector<RuntimeTriggerTouch>, Error> touches =
            tryRuntimeTriggerTouches(world.triggerSurfaces, state.core);
        if (!touches) return std::unexpected(touches.error());
        return applyResolveFrameContactsWithRuntimeTriggers(state, *touches);
    }

    // The bot's decision context, which needs the native machine's world;
    // decideBotWithContext checks the envelope. Elsewhere apply refuses it.
    Result operator()(const Command::decideBot& c) const {
        if (!holdsWorld()) return checked([&] { return applyEnveloped(state, request.command); });
        const std::optional<BoundDecisionContext> bound =
            tryBotDecisionContext(world.geometry, state.core, c.actor, c.inaccuracyBits);
        if (!bound) return refused(Error::invalidState{});
        return decideBotWithContext(state, request, bound->context());
    }

    // A spawn preparation committed once.
    Result operator()(const Command::activateHuman& c) const {
        return checked([&] {
            return finishPrepared(
                state, prepareActivateHumanSpawn(state, c.reservation, c.observed, c.name));
        });
    }
    Result operator()(const Command::addBot&) const {
        return checked([&] { return finishPrepared(state, prepareAddBotSpawn(state)); });
    }
    Result operator()(const Command::respawn& c) const {
        return checked([&] { return finishPrepared(state, prepareRespawnSpawn(state, c.actor)); });
    }
    Result operator()(const Command::toPlayer& c) const {
        return checked([&] { return finishPrepared(state, prepareToPlayerSpawn(state, c.actor)); });
    }

    // Transactions of their own layers.
    Result operator()(const Command::fireRocket& c) const {
        return checked([&] { return Combat::applyFireRocket(state, c.actor, c.aim); });
    }
    Result operator()(const Command::fireRailHitscan& c) const {
        return checked([&] {
            return applyHitscanAttack(HitscanWeapon::rail, state, c.actor, c.shot.aim,
                                      c.shot.hitMask);
        });
    }
    Result operator()(const Command::fireShaftHitscan& c) const {
        return checked([&] {
            return applyHitscanAttack(HitscanWeapon::shaft, state, c.actor, c.shot.aim,
                                      c.shot.hitMask);
        });
    }
    Result operator()(const Command::fillDuelSeats&) const {
        return checked([&] { return QzGameMachine::fillDuelSeats(state, false); });
    }
    Result operator()(const Command::fillDuelSeatsArenaEntry&) const {
        return checked([&] { return QzGameMachine::fillDuelSeats(state, true); });
    }

    // The state's alone, applyKernelPickup among them (no layer serves it,
    // apply refuses it).
    template <typename Other>
    Result operator()(const Other&) const {
        return checked([&] { return applyEnveloped(state, request.command); });
    }
};

Result routed(WayIn way, const World& world, const VersionedState& state, const Request& request) {
    return std::visit(Router{way, world, state, request}, request.command.value);
}

}  // namespace

std::expected<Commit, Error> step(const VersionedState& state, const Request& request) {
    return routed(WayIn::plain, World{}, state, request);
}

std::expected<Commit, Error> stepWithGeometry(const VersionedState& state, const Request& request,
                                              const Geometry& geometry) {
    return routed(WayIn::geometry, World{&geometry, {}}, state, request);
}

std::expected<Commit, Error> route(const World& world, const VersionedState& state,
                                   const Request& request) {
    return routed(WayIn::frame, world, state, request);
}

std::expected<Commit, Error> routeHostCommand(const World& world, const VersionedState& state,
                                              const Request& request) {
    return routed(WayIn::host, world, state, request);
}

FrameStep routedStep(const World& world) {
    return [world](const VersionedState& state, const Request& request) {
        return route(world, state, request);
    };
}

std::expected<FrameReport, FrameError> runFrame(const World& world, const VersionedState& state,
                                                const FrameInput& input) {
    return runFrameWith(routedStep(world), state, input);
}

}  // namespace QzGameMachine::Machine
