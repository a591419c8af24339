/*
 * Releases whatever objective an actor holds, choosing the path by the game mode, and answers with
 * a core in which it is no longer held. In sacrifice the stored round is searched for the actor
 * first as soul carrier, then as extractor, and the matching round transition supplies the new
 * round. The core passed in is not modified, so after an error the caller still has its old state.
 */
#include "machine/objectives/ObjectiveRelease.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

// The participant carrying the soul, in either phase of the round.
const SacrificeParticipant* soulCarrier(const SacrificeRoundState& round) {
    if (const auto* opening = std::get_if<SacrificeOpeningSoul>(&round.value)) {
        return std::get_if<SacrificeParticipant>(&opening->value);
    }
    // std::get throws on any alternative but the assigned round, so a further phase of the round
    // would have to be handled above. The pointer returned aims into the round and must not
    // outlive it.
    return std::get_if<SacrificeParticipant>(
        &std::get<SacrificeAssignedRound>(round.value).soul.value);
}

// Null during the opening and whenever the assigned soul is in another state.
const SacrificeExtraction* soulExtraction(const SacrificeRoundState& round) {
    const auto* assigned = std::get_if<SacrificeAssignedRound>(&round.value);
    return assigned == nullptr ? nullptr : std::get_if<SacrificeExtraction>(&assigned->soul.value);
}

ObjectiveReleaseResult withRound(const Core& core, SacrificeRoundState round) {
    Core next = core;
    next.sacrificeRound = std::move(round);
    return ObjectiveReleaseResult{std::move(next), {}};
}

// Only the actor id is compared: the carrier's recorded team does not count.
std::expected<ObjectiveReleaseResult, Error> releaseSacrificeParticipationBy(const Core& core,
                                                                             ActorId actor) {
    if (!core.sacrificeRound) {
        return ObjectiveReleaseResult{core, {}};
    }
    const SacrificeRoundState& round = *core.sacrificeRound;
    if (const SacrificeParticipant* carrier = soulCarrier(round);
        carrier != nullptr && carrier->actor == actor) {
        const GameTime now = core.gameNow;
        // Both deadlines are tried before the drop, so a clock too close to its limit is reported
        // as an overflow. An empty answer from drop further down can then be reported as a broken
        // invariant.
        if (!GameTime::tryAdd(now, sacrificePickupImmunity) ||
            !GameTime::tryAdd(now, sacrificeSoulReturnDelay)) {
            return std::unexpected(Error::gameClockOverflow{});
        }
        const std::optional<SacrificeRoundChange> dropped =
            drop(round, *carrier, objectiveDropPose(core, actor), now);
        if (!dropped) {
            return std::unexpected(Error::internalInvariantViolation{});
        }
        return withRound(core, dropped->state);
    }
    // Reached only when the actor is not the carrier. An extraction by somebody else is left
    // running.
    if (const SacrificeExtraction* extraction = soulExtraction(round);
        extraction != nullptr && extraction->participant.actor == actor) {
        const std::optional<SacrificeRoundChange> cancelled = cancelExtraction(round);
        if (!cancelled) {
            return std::unexpected(Error::internalInvariantViolation{});
        }
        return withRound(core, cancelled->state);
    }
    return ObjectiveReleaseResult{core, {}};
}

}  // namespace

std::expected<ObjectiveReleaseResult, Error> releaseObjectiveParticipationBy(const Core& core,
                                                                             ActorId actor) {
    switch (core.rules.mode) {
        case QzGamelogicModel::RespawnMode::sacrifice:
            return releaseSacrificeParticipationBy(core, actor);
        case QzGamelogicModel::RespawnMode::ctf:
            return releaseCtfCarrierBy(core, actor);
        default:
            return ObjectiveReleaseResult{core, {}};
    }
}

}  // namespace QzGameMachine::Step::Internal
