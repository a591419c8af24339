// What every match boundary resets: at a start or an end every seated body
// dies with one shared respawn time, so the players come back together
// through the ordinary respawn; the flags go home; scores are cleared when a
// match starts. A duel whose seat a command emptied ends at once.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// Milliseconds from a boundary to the shared respawn.
inline constexpr uint64_t respawnDelay = 1000;
// The latest game time a boundary's respawn time may take (2^31 - 1 ms).
inline constexpr uint64_t maxSignedGameTime = 2147483647;
// The team scores of a match that has not started.
inline constexpr TeamScores zeroTeamScores{0, 0};

// Both team scores 0, the scores and captures of seated actors 0
// (spectators keep theirs), no sacrifice round.
Core resetWarmupMatchTotals(Core core);

// Both flags back at their bases, everything else of them kept; at a match
// start the sacrifice round is dropped as well.
Core resetMatchBoundaryObjectives(Core core, bool atMatchStart);

// The objectives reset, then every seated actor dead at its own body with
// health and armour 0 and the respawn time game time + 1000, its join time
// now, and a death sound of a variant drawn in slot order. At a match start
// scores and captures become 0. gameClockOverflow when a slot is seated and
// the respawn time would pass 2^31 - 1 ms; with nobody seated no time is
// computed.
std::expected<Core, Error> resetMatchBodies(Core core, bool atMatchStart);

struct SeatVacancyOutcome {
    Core core;
    std::vector<TransientEffect> effects;
};

// Ends an active duel-like match when after has fewer seated slots than
// before: the first seated slot left wins, or, when nobody is left, the
// lowest seated slot of before. The match ends at after's game time, the
// bodies are reset, and the effects are the scoreboard of the ended match.
// Otherwise after is returned with no effects. A reset failure is
// gameClockOverflow.
std::expected<SeatVacancyOutcome, Error> endActiveDuelAfterSeatVacancy(const Core& before,
                                                                       Core after);
// The same on the core after where it lies, with the effects returned; a
// refusal may leave it spent, for the caller to drop. before and after must
// be different cores.
std::expected<std::vector<TransientEffect>, Error> endActiveDuelAfterSeatVacancyInPlace(
    const Core& before, Core& after);

}  // namespace QzGameMachine
