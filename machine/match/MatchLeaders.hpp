// Who leads a match: the top scorer of all, of one team or of the two duel
// seats; the dmm4 sudden-death test; the winner at the time limit; and the
// match state of a match that has just ended. Scores are signed, only a
// strictly greater score displaces a leader, so ties go to the lowest slot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/model/Respawn.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"

namespace QzGameMachine {

struct SeatedScore {
    ActorId actor;
    int64_t score = 0;

    friend constexpr bool operator==(const SeatedScore&, const SeatedScore&) = default;
};

// Every active slot competes, spectators included.
std::optional<ActorId> tryMatchLeader(const Core& core);
// The active slots of that team only.
std::optional<ActorId> tryTeamLeader(const Core& core, QzGamelogicModel::RespawnTeam team);

// The seated occupants with their scores, in slot order.
std::vector<SeatedScore> duelSeatedScores(const Core& core);
// Exactly two seated, with equal scores.
bool duelSeatedScoresTied(const Core& core);
// The better of exactly two seated; none on a tie or another head count.
std::optional<ActorId> tryDuelSeatedLeader(const Core& core);

// dmm4 in play, past its time limit, with the two seats tied: the match goes
// on until a frag breaks the tie.
bool dmm4SuddenDeath(const Core& core);

// Whom the time limit names as winner, by mode.
std::optional<ActorId> tryTimelimitWinner(const Core& core);

// The match state in post-match with the winner's slot and the end time;
// ready are the seated players who hold the ready button right now.
MatchState endedMatchState(const Core& core, uint64_t winnerSlot, GameTime endTime);
// As endedMatchState, without a winner slot (a team match ended by rounds).
MatchState endedTeamMatchState(const Core& core, GameTime endTime);

}  // namespace QzGameMachine
