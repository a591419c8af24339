// The two commands that end a life. player-suicide takes the ordinary damage
// path with the actor as its own attacker, so scores, texts and a match end
// follow as for any death; mark-dead only records the death where the body
// fell, with its sound and the release of its objective, and no frag.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// A dead or spectating actor is refused with combatantNotAlive.
std::expected<Commit, Error> applyPlayerSuicide(const VersionedState& state, ActorId actor);

// An alive or already dead actor dies again at its body with health and
// armour 0, its respawn due one second later; a spectator is refused with
// playerNotAlive. The commit's effects are those of the objective release.
std::expected<Commit, Error> applyMarkDead(const VersionedState& state, ActorId actor);

}  // namespace QzGameMachine
