// An occupant leaving the game at once: a human whose client left, or a
// managed bot taken out. The slot becomes free with its occupant-epoch
// counter kept, so the departed actor's id never matches again.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// In this order: the objective the actor holds is released, the slot is
// freed and leaves the duel queue, the managed bots are rebalanced, and a
// running duel that lost a seated player ends. The effects follow that
// order. actorUnavailable for an actor that is not the current occupant
// (a reserved slot included), wrongActorKind for a bot.
std::expected<Commit, Error> applyDropHuman(const VersionedState& state, ActorId actor);

// As applyDropHuman for a managed bot (wrongActorKind for a human); the slot
// also loses the bot's brain, so a bot admitted there later has none.
std::expected<Commit, Error> applyRemoveBot(const VersionedState& state, ActorId actor);

}  // namespace QzGameMachine
