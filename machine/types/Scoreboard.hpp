// What everybody reads when a match ends: why it ended, a scoreboard of the
// players in the match, the winner, and "Match has ended.". Each line is one
// text effect to everybody, cut to 96 bytes like every external text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// The first width bytes, padded with spaces to exactly width bytes.
std::string rightPadBytes(std::size_t width, std::string_view bytes);
// The decimal score right-aligned in 5 bytes; a longer one is not cut.
std::string scoreBytes(int64_t score);
// "m:ss" of now - since (wrapping), the hours dropped.
std::string matchElapsedBytes(GameTime now, GameTime since);

// None for a vacated duel seat.
std::optional<ExternalText> matchHeadline(MatchEndCause cause);

// A player in the match: an active slot whose occupant is alive or dead.
struct MatchActor {
    SlotIndex slot;
    const ActiveSlot* active;  // points into the core passed in
};

// Highest score first, equal scores by lower slot.
std::vector<MatchActor> sortedMatchActors(const Core& core);

// The team line in team modes, the two header lines and one row per player.
std::vector<TransientEffect> matchScoreboardEffects(const Core& core);

// Ended by a player's result: headline, scoreboard, the winner line (none
// for a vacated seat) and the closing line.
std::vector<TransientEffect> matchEndEffects(const Core& core, ActorId winner, MatchEndCause cause);
// Ended by an arena or sacrifice round that decided the match.
std::vector<TransientEffect> teamMatchEndEffects(const Core& core, ObjectiveTeam team,
                                                 MatchEndCause cause);
// Ended by the host: scoreboard and the closing line only.
std::vector<TransientEffect> hostMatchEndEffects(const Core& core);

}  // namespace QzGameMachine
