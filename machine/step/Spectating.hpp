// Taking a playing actor out of play while it keeps its slot, its team and
// its input: the body leaves the world at once (a dead one too, with no
// respawn to follow) and any objective it holds is released.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// The actor becomes a spectator with no pending forced view and no client
// lock, its view revision kept. In the duel-like modes it joins the duel
// queue (a queued slot keeps its place) and is told privately how many wait
// ahead of it; elsewhere it leaves the queue. A running duel that loses the
// actor's seat ends. Effects: the release, the rebalance, the queue text,
// the duel end. actorUnavailable, then alreadySpectating.
std::expected<Commit, Error> applyToSpectator(const VersionedState& state, ActorId actor);

}  // namespace QzGameMachine
