// One frame of game time: the command that moves the clock and runs, in one
// fixed order and one commit, every rule the passage of time drives (the
// rewind sample, expiries, the sacrifice round clock, arena rounds, flag
// returns, warmup and match start, the return from post-match, the round and
// match time limits, regeneration). A refusal keeps nothing of the frame.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// Advances the game by deltaMs. gameClockOverflow when the clock would pass
// 2^64 - 1; the errors of a match start, a round settlement or a body reset
// as they come; otherwise the commit's own errors.
std::expected<Commit, Error> applyAdvanceGameBy(const VersionedState& state, uint64_t deltaMs);

// The regeneration pass at the core's game time: each alive occupant's body
// after its cadence, written back only when it changed.
Core applyRegen(Core core);
void applyRegenInPlace(Core& core);

}  // namespace QzGameMachine
