// Readiness in the warmup and the commands around it. The ready list holds
// slot indices, the most recently ready first; the ready button of a latched
// input is its second carrier. During active play readiness means nothing
// and the list is left alone.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"

namespace QzGameMachine {

struct ReadinessUpdate {
    Core core;
    std::vector<TransientEffect> effects;
};

// Every entry of slot leaves the ready list; the others keep their order.
MatchState withdrawReadiness(MatchState match, uint64_t slot);

// Readiness as a level, outside active play: a ready actor not listed goes to
// the front of the list, an actor not ready leaves it wholly, each announced
// once to everybody; a level already held changes nothing. During active
// play the core comes back as it is. actor must be the current occupant.
ReadinessUpdate declareReadiness(Core&& core, ActorId actor, bool ready);
// The same on a core being built, which it changes; answers the effects.
std::vector<TransientEffect> declareReadinessIn(Core& core, ActorId actor, bool ready);

// The ready button the occupant of slot is to hold when asked for ready. A
// managed bot whose brain is installed always holds it: installing the brain
// set it, and the state's invariant counts on it.
bool heldReadyButton(const Core& core, SlotIndex slot, const Actor& occupant, bool ready);

// Starts the match at once, from warmup (a running countdown included) or
// after a match, with however many players; matchAlreadyActive in play.
// "Match has begun." is its one effect.
std::expected<Commit, Error> applyStartMatch(const VersionedState& state);

// Writes the occupant's ready button, then readiness as a level (see
// declareReadiness). Refuses an actor that is not the current occupant, then
// a spectator (readyIneligible).
std::expected<Commit, Error> applySetReady(const VersionedState& state, ActorId actor, bool ready);

// In warmup the ready list becomes the seated slots in slot order, and each
// seated slot that was not ready is announced; the inputs stay. Outside
// warmup a commit without change.
std::expected<Commit, Error> applyForceReadyAll(const VersionedState& state);

}  // namespace QzGameMachine
