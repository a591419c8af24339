// The progress of the match.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

// Response texts "warmup", "active" and "post-match" are the renderers' business.
enum class MatchPhase : uint8_t { warmup = 0, active = 1, postMatch = 2 };

struct MatchState {
    TeamScores teamScores;
    // Slot indices, first in line first.
    std::vector<uint64_t> duelQueue;
    std::optional<SlotIndex> result;  // recorded when the match ended
    // Slot indices of the players who are ready.
    std::vector<uint64_t> readyActors;
    std::optional<GameTime> countdownEndsAt;
    std::optional<GameTime> endedAt;
    std::optional<GameTime> roundStartsAt;   // round modes: the next round's start
    std::optional<GameTime> roundStartedAt;  // round modes: the running round's start
    std::vector<SlotIndex> roundSlots;       // round modes: slots seated at the start
    GameTime startedAt;
    MatchPhase phase = MatchPhase::warmup;

    static bool inProgress(const MatchState& m);
    // Post-match with the result slot and end time; readiness and any running
    // countdown are dropped, everything else is kept.
    static MatchState ended(const MatchState& m, SlotIndex resultSlot, GameTime endedAt);

    friend bool operator==(const MatchState&, const MatchState&) = default;
};

}  // namespace QzGameMachine
