// The one goal a training game can be given.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Wire names "eliminate-npcs", "survive-duration", "ordered-zones".
enum class TrainingGoalKind : uint8_t { eliminateNpcs = 0, surviveDuration = 1, orderedZones = 2 };

// Succeeded and failed are final; both carry the settlement time, and a goal
// that fails while waiting has no start.
enum class TrainingGoalStatus : uint8_t { waiting = 0, running = 1, succeeded = 2, failed = 3 };

struct TrainingGoalState {
    ActorId actor;  // who pursues the goal
    std::optional<GameTime> startedAt;
    std::optional<GameTime> finishedAt;  // when it succeeded or failed
    uint64_t durationMs = 0;             // the duration to survive; 0 for the other kinds
    TrainingGoalKind kind = TrainingGoalKind::eliminateNpcs;
    uint8_t startAfterNpcDeaths = 0;
    TrainingGoalStatus status = TrainingGoalStatus::waiting;

    // 0 before the start; else (settlement, or now while unsettled) minus
    // the start, and 0 rather than negative.
    static uint64_t elapsedMs(const TrainingGoalState& goal, GameTime now);

    friend constexpr bool operator==(const TrainingGoalState&, const TrainingGoalState&) = default;
};

}  // namespace QzGameMachine
