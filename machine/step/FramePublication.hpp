// The two commands the host issues around a frame's publication: the end of
// a published frame, where the damage each actor dealt becomes its "hit"
// cue, and the announcement of a match end the host decided on its own.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// The largest damage a "hit" cue reports.
inline constexpr int64_t hitCueAmountCap = 32767;

// Every active actor's damage pulse goes back to 0 and the dropped soul's
// published position catches up. Each actor that dealt damage and still has
// a body (alive or kept at death) gets one "hit" cue at that body, in slot
// order, with the amount as the cue's second vector's x. Only the commit
// can refuse.
std::expected<Commit, Error> applyClearFramePublication(const VersionedState& state);

// The scoreboard and "Match has ended." during an active match; nothing
// else changes, the host ends the match itself. invalidState outside one.
std::expected<Commit, Error> applyPublishHostMatchEnd(const VersionedState& state);

}  // namespace QzGameMachine
