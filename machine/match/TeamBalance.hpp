// Even cyan and gold teams in the team modes: joining humans go to the team
// with fewer humans, managed bots fill what the humans leave, and after a
// switch to a team mode every human in play gets a team. Pure. A player
// whose team changes first lets go of the objective it holds; only that
// release can refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/model/Respawn.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Members per team; with 8 slots neither passes 8.
struct TeamCounts {
    uint64_t cyan = 0;
    uint64_t gold = 0;

    friend constexpr bool operator==(const TeamCounts&, const TeamCounts&) = default;
};

// A core after a roster change and its announcements, in slot order.
struct RosterUpdate {
    Core core;
    std::vector<TransientEffect> effects;
};

// Writes occupant, the actor's slot occupant with its new team, back into
// core. Whatever the actor holds is let go first, in the same transaction,
// and the release's effects (a dropped flag's announcement) are appended to
// effects: no flag or soul stays with a player on the other side. Refused
// with the release's errors.
std::expected<Core, Error> tryReplaceWithTeam(Core core, ActorId actor, Actor occupant,
                                              std::vector<TransientEffect>& effects);

// Humans in play (alive or dead, not spectating) by team, leaving out the
// given actor. Bots never count.
TeamCounts activeHumanTeamCounts(const Core& core, std::optional<ActorId> leftOut);

// One more member of team; unchanged for unassigned.
TeamCounts countTeam(TeamCounts counts, QzGamelogicModel::RespawnTeam team);

// Cyan or gold for a joining actor: the team with fewer humans in play
// besides it. At a tie an actor on cyan is moved to gold, and everybody else
// (no actor, one without a slot, gold, unassigned) gets cyan.
QzGamelogicModel::RespawnTeam balancedTeam(const Core& core, std::optional<ActorId> joining);

// The team the managed bot in slot is to have: the team the next rebalance
// keeps it on.
QzGamelogicModel::RespawnTeam managedBotTeamAt(const Core& core, SlotIndex slot);

// Places the bots one by one in slot order on the team that is smaller at
// that moment (humans in play plus the bots placed so far), ties to cyan,
// announcing each bot whose team changed. Nothing outside the team modes,
// nor in sacrifice outside warmup.
std::expected<RosterUpdate, Error> rebalanceManagedBots(Core core);
// The same on the core where it lies, with the effects returned; a refusal
// may leave the core spent, for the caller to drop.
std::expected<std::vector<TransientEffect>, Error> rebalanceManagedBotsInPlace(Core& core);

// Gives each unassigned human in play, in slot order, the smaller team at
// that moment (ties to cyan), announced. Spectators stay unassigned. Reads
// no mode.
std::expected<RosterUpdate, Error> assignUnassignedActiveHumans(Core core);

// In a team mode: the unassigned humans first, then the bots, effects in
// that order. Unchanged otherwise.
std::expected<RosterUpdate, Error> reconcileTeamModeRoster(Core core);

}  // namespace QzGameMachine
