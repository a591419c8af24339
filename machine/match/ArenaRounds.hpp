// Clan arena is played in rounds: nobody respawns during one, and a round
// ends when a side has nobody left alive or when its time runs out. Either
// way it is settled here: the winner's round point, the result for everybody,
// then the end of the match at the round limit or a one-second intermission
// before the next round.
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

// The break between a settled round and the earliest start of the next.
inline constexpr uint64_t arenaRoundIntermissionMs = 1000;

// The round roster in its stored order, keeping the slots still held by an
// occupant of that team: a vacated slot, or one taken over by a player of the
// other team, drops out.
std::vector<SlotIndex> arenaTeamRoster(const Core& core, QzGamelogicModel::RespawnTeam team);

// Those of the team's roster whose occupant is alive, in roster order.
std::vector<SlotIndex> arenaLivingTeam(const Core& core, QzGamelogicModel::RespawnTeam team);

struct ArenaStrength {
    int64_t strength = 0;  // health plus armour of the living, as signed values
    uint64_t living = 0;

    friend constexpr bool operator==(const ArenaStrength&, const ArenaStrength&) = default;
};

// What a side still has on the field; (0, 0) with nobody alive.
ArenaStrength arenaLivingStrength(const Core& core, QzGamelogicModel::RespawnTeam team);

struct ArenaRoundOutcome {
    Core core;
    std::vector<TransientEffect> effects;
};

// Settles the running round at the core's game time. A winner (cyan or
// gold; none or unassigned is a drawn round) gains one point. When a winner
// reaches a non-zero round limit the match ends: the round text, then the
// round-limit match-end texts, and the bodies reset. Otherwise the next round
// may open 1000 ms from now with the slots seated now as its roster, and the
// bodies reset; the only effect is the round text. A drawn round never ends
// the match, even when a score already stands at a lowered limit.
// gameClockOverflow when the opening time or the body reset cannot be
// scheduled.
std::expected<ArenaRoundOutcome, Error> finishArenaRound(
    Core core, std::optional<QzGamelogicModel::RespawnTeam> winner);

}  // namespace QzGameMachine
