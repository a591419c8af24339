#include "machine/commit/Commit.hpp"

#include <optional>
#include <utility>

#include "machine/commit/TrainingSettlement.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

namespace {

// ---- Commit steps whose rules come with later commands ----
// Each is called at its place in the commit; until its rules are written it
// leaves the core as it is.

// Starts a waiting training goal whose condition is met and records a
// victory or failure. Never fails, adds no effects. Without a goal the core
// is left where it is: a Core is large to move.
void settleTrainingGoalOnCommit(Core& core) {
    if (core.trainingGoal) core = settleTrainingGoal(std::move(core));
}

// The new state as the conversion that builds it: a commit's member made
// from it is the state itself, with no temporary on the way.
struct CommittedState {
    Core& core;
    MachineEpoch epoch;
    Revision at;

    operator VersionedState() const { return VersionedState(std::move(core), epoch, at); }
};

// The commit built where it is returned and checked there, so its core is
// moved once on the way in.
std::expected<Commit, Error> checkedCommit(const VersionedState& base, Core& core, Revision at,
                                           TransientEffects& effects) {
    std::expected<Commit, Error> commit(std::in_place, VersionedState::version(base),
                                        CommittedState{core, base.machineEpoch, at},
                                        std::move(effects));
    if (!VersionedState::checkCommitted(commit->state, base))
        commit = std::unexpected(Error::internalInvariantViolation{});
    return commit;
}

// Resets every seated body for the next match after a match end; none when
// a respawn time would overflow the game clock.
std::optional<Core> resetBodiesAfterMatchEnd(Core core) {
    std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
    if (!reset) return std::nullopt;
    return std::move(*reset);
}

}  // namespace

std::expected<void, Error> validateRequestEnvelope(const VersionedState& state,
                                                   const RequestEnvelope& envelope) {
    if (envelope.requestVersion != requestSchemaVersion) {
        return std::unexpected(Error::unsupportedRequestVersion{envelope.requestVersion});
    }
    if (envelope.machineEpoch != state.machineEpoch) {
        return std::unexpected(Error::staleMachineEpoch{envelope.machineEpoch, state.machineEpoch});
    }
    if (envelope.revision != state.revision) {
        return std::unexpected(Error::staleRevision{envelope.revision, state.revision});
    }
    if (!VersionedState::wellFormed(state)) return std::unexpected(Error::invalidState{});
    return {};
}

std::expected<Commit, Error> finishCommit(const VersionedState& base, const Core& core,
                                          std::vector<TransientEffect> effects) {
    return finishCommit(base, Core(core), std::move(effects));
}

std::expected<Commit, Error> finishCommit(const VersionedState& base, Core&& core,
                                          std::vector<TransientEffect> effects) {
    const std::optional<Revision> next = Revision::trySucc(base.revision);
    if (!next) return std::unexpected(Error::revisionExhausted{});
    std::optional<TransientEffects> checked = TransientEffects::tryOfList(std::move(effects));
    if (!checked) return std::unexpected(Error::transientEffectLimitExceeded{});
    settleTrainingGoalOnCommit(core);
    return checkedCommit(base, core, *next, *checked);
}

std::expected<Commit, Error> finishCandidate(const VersionedState& state,
                                             const Candidate& candidate) {
    return finishCandidate(state, Candidate(candidate));
}

std::expected<Commit, Error> finishCandidate(const VersionedState& state, Candidate&& candidate) {
    const MachineVersion current = VersionedState::version(state);
    if (!(candidate.baseVersion == current)) {
        return std::unexpected(Error::candidateBaseVersionMismatch{candidate.baseVersion, current});
    }
    if (!candidate.matchEnd) {
        return finishCommit(state, std::move(candidate.core), std::move(candidate.effects));
    }
    const MatchEndRequest request = *candidate.matchEnd;
    // The committed match must be running. The working match may already be
    // over: a frag that ends a sudden death ends it and asks for the end in
    // the same transaction, and ending it again with the same winner and
    // time keeps it as it was.
    if (!MatchState::inProgress(state.core.match)) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    // The match flow names its winner among the slots; any other slot is a
    // fault of the transaction.
    const std::optional<SlotIndex> winnerSlot = SlotIndex::tryOf(request.winner.slot);
    if (!winnerSlot) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    Core ended = std::move(candidate.core);
    ended.match = endedMatchState(ended, request.winner.slot, ended.gameNow);
    // Announced from the ended core, before the bodies are reset.
    std::vector<TransientEffect> effects = std::move(candidate.effects);
    std::vector<TransientEffect> endEffects = matchEndEffects(ended, request.winner, request.cause);
    effects.insert(effects.end(), std::make_move_iterator(endEffects.begin()),
                   std::make_move_iterator(endEffects.end()));
    std::optional<Core> reset = resetBodiesAfterMatchEnd(std::move(ended));
    if (!reset) return std::unexpected(Error::gameClockOverflow{});
    return finishCommit(state, std::move(*reset), std::move(effects));
}

}  // namespace QzGameMachine
