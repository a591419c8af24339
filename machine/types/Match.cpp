/*
 * Tests for the active phase and derives the post-match state as a changed copy, so the caller's
 * own match stays as it was.
 */
#include "machine/types/Match.hpp"

namespace QzGameMachine {

bool MatchState::inProgress(const MatchState& m) {
    return m.phase == MatchPhase::active;
}

MatchState MatchState::ended(const MatchState& m, SlotIndex resultSlot, GameTime endedAt) {
    MatchState next = m;
    next.result = resultSlot;
    next.readyActors.clear();
    next.countdownEndsAt.reset();
    next.endedAt = endedAt;
    next.phase = MatchPhase::postMatch;
    return next;
}

}  // namespace QzGameMachine
