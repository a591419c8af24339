/*
 * Turns a throw into a change of the sacrifice round state. The actor's slot is checked first,
 * then whether that actor is the participant holding the soul, and only then is the throw worked
 * out from his living body and the given aim. The core is copied and committed once the drop has
 * succeeded.
 */
#include "machine/step/SoulThrow.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/ObjectiveChecks.hpp"

namespace QzGameMachine {

namespace {

// The participant carrying the soul, in either phase of the round.
std::optional<SacrificeParticipant> tryHolder(const SacrificeRoundState& round) {
    // The carrier sits directly in the opening value, or in the soul of an assigned round; any
    // other alternative means that nobody holds the soul.
    if (const auto* opening = std::get_if<SacrificeOpeningSoul>(&round.value)) {
        if (const auto* carrier = std::get_if<SacrificeParticipant>(&opening->value)) {
            return *carrier;
        }
        return std::nullopt;
    }
    const auto& soul = std::get<SacrificeAssignedRound>(round.value).soul.value;
    if (const auto* carrier = std::get_if<SacrificeParticipant>(&soul)) {
        return *carrier;
    }
    return std::nullopt;
}

SacrificeDropPose thrownPose(const AlivePlayer& body, const View& aim) {
    // The direction comes from the aim passed in, not from the view stored in the body. Moving
    // along the aim at 300 makes the soul leave 300 faster than the throw speed, and moving
    // backwards at 300 makes it 300 slower.
    const QzGamelogicModel::Vec3F32 throwVelocity =
        ProjectileFlight::scale(ProjectileFlight::lookDirection(aim), sacrificeThrowSpeed);
    return SacrificeDropPose{body.position, body.position,
                             ProjectileFlight::add(body.velocity, throwVelocity)};
}

}  // namespace

std::expected<Commit, Error> applyThrowSacrificeSoul(const VersionedState& state, ActorId actor,
                                                     View aim) {
    const Core& core = state.core;
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active.has_value()) {
        return std::unexpected(active.error());
    }
    const auto unchanged = [&] { return finishCommit(state, core, {}); };
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    const std::optional<SacrificeParticipant> participant =
        slot.has_value() ? trySacrificeParticipantAt(core, *slot) : std::nullopt;
    // The participant is found by slot alone, so its actor is compared as well: an entry for
    // another occupant of the same slot must not count as this one.
    if (!participant.has_value() || !(participant->actor == actor) ||
        !core.sacrificeRound.has_value()) {
        return unchanged();
    }
    const std::optional<SacrificeParticipant> holder = tryHolder(*core.sacrificeRound);
    if (!holder.has_value() || !(*holder == *participant)) {
        return unchanged();
    }
    const auto* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    // Past this point the actor is known to hold the soul, so a missing living body or a refused
    // drop is a contradiction in the state, not an ordinary miss.
    if (body == nullptr) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    const std::optional<SacrificeRoundChange> thrown =
        drop(*core.sacrificeRound, *participant, thrownPose(*body, aim), core.gameNow);
    if (!thrown.has_value()) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    Core next = core;
    next.sacrificeRound = thrown->state;
    return finishCommit(state, std::move(next), {});
}

}  // namespace QzGameMachine
