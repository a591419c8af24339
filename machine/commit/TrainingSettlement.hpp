// Judging the training goal. Every commit passes its new core through
// settleTrainingGoal, so a goal is judged on exactly the state that becomes
// visible, whatever command produced it.
#pragma once

#include "machine/types/Core.hpp"
#include "machine/types/Training.hpp"

namespace QzGameMachine {

// Whether the goal is won in core: every NPC dead (and at least one listed),
// the duration survived since the start, or the ordered challenge complete.
bool victoryReached(const TrainingGoalState& goal, const Core& core);

// Starts a waiting goal once enough NPCs are dead, records a victory, or
// records a failure when the participant is not alive, which is tested
// first. A settled goal never changes. Only the goal changes; no effects.
Core settleTrainingGoal(Core core);

}  // namespace QzGameMachine
