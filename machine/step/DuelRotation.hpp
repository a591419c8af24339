// After a duel-like match has ended, every seated player but the winner
// leaves the arena for the end of the duel queue, so the seat filling can
// bring in the next challengers.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// Requeues, in slot order, each seated player with a body other than the
// recorded winner (all of them when none is recorded): it becomes a bodiless
// spectator of the same slot without a pending forced view or client lock,
// joins the queue's end unless already queued, and is told its place,
// privately ("There are N players ahead of you.") or, with publicQueue, to
// everybody with its name and position. Refused with
// duelRotationUnsupported unless the mode is duel-like and the match is
// post-match. The phase stays post-match.
std::expected<Commit, Error> applyRotateDuel(const VersionedState& state, bool publicQueue);

}  // namespace QzGameMachine
