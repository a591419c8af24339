// Moving a player between the teams: only in the warmup of a team mode, and
// only with a body in the world. A real change takes back the player's
// readiness and stops a running countdown; the managed bots are rebalanced
// either way.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// The occupant in slot (the actor's active slot, as read from core) takes
// team, announced to everybody after whatever it lets go of; a team it
// already has changes nothing. Refused with the release's errors.
std::expected<RosterUpdate, Error> applyTeamAssignment(Core core, ActorId actor,
                                                       const ActiveSlot& slot,
                                                       QzGamelogicModel::RespawnTeam team);

// Unassigned asks to be placed on the team that needs the actor. Refused
// with teamChangeUnsupported outside a team mode or outside warmup (before
// the actor is looked up), and for a spectator. Effects: the switch, the
// rebalance, then "Match aborted." when a countdown was stopped.
std::expected<Commit, Error> applyToTeam(const VersionedState& state, ActorId actor,
                                         QzGamelogicModel::RespawnTeam team);

}  // namespace QzGameMachine
