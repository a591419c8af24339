// A sacrifice match seen from the match's side: the round clock runs once per
// time advance and announces the soul when a round's opening wait ends, and a
// won round is counted for its team, announced, and either ends the match at
// the second round win or opens the next round three seconds later.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

struct SacrificeRoundOutcome {
    Core core;
    std::vector<TransientEffect> effects;
};

// The round clock over deltaMs, the core's game time already advanced.
// Outside an active sacrifice match with a round, or when the clock reports
// nothing, the core comes back unchanged. The soul's release is announced
// with "The Soul is available."; no other transition has an effect.
SacrificeRoundOutcome advanceSacrificeTime(Core core, uint64_t deltaMs);
// The same on the core where it lies, with the effects returned.
std::vector<TransientEffect> advanceSacrificeTimeInPlace(Core& core, uint64_t deltaMs);

// Settles a won round of an active sacrifice match: the round win counted,
// the round result announced, then either the match ended (the won round
// kept until the return to warmup) with the round-limit texts, or the next
// round opening with the soul waiting until now + 3000; the bodies reset
// either way. A round still running or opening, and every other mode or
// phase, change nothing. internalInvariantViolation for an active match
// without a round or for round wins that are neither live nor won;
// gameClockOverflow when the next opening or the body reset cannot be
// scheduled.
std::expected<SacrificeRoundOutcome, Error> settleSacrificeRound(Core core);
// The same on the core where it lies, with the effects returned; a refusal
// may leave the core half settled, for the caller to drop.
std::expected<std::vector<TransientEffect>, Error> settleSacrificeRoundInPlace(Core& core);

}  // namespace QzGameMachine
