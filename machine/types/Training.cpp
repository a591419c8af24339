/*
 * Measures how long a training goal has run; settlement stops the clock.
 */
#include "machine/types/Training.hpp"

namespace QzGameMachine {

uint64_t TrainingGoalState::elapsedMs(const TrainingGoalState& goal, GameTime now) {
    if (!goal.startedAt) {
        return 0;
    }
    const uint64_t endMs = goal.finishedAt ? goal.finishedAt->value : now.value;
    const uint64_t startMs = goal.startedAt->value;
    // Comparing first keeps the unsigned subtraction from wrapping.
    return endMs > startMs ? endMs - startMs : 0;
}

}  // namespace QzGameMachine
