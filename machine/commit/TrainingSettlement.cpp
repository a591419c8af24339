/*
 * Moves the optional training goal through its statuses from the facts in one core: the
 * participant's life, the NPC deaths and the game clock. settleTrainingGoal replaces the goal with
 * what judged returns, and judged asks victoryReached about a running goal or one it has just
 * started. Succeeded and failed are final.
 */
#include "machine/commit/TrainingSettlement.hpp"

#include <utility>
#include <vector>

#include "machine/types/EntityTable.hpp"
#include "machine/types/ObjectiveChecks.hpp"

namespace QzGameMachine {

namespace {

TrainingGoalState settled(TrainingGoalState goal, TrainingGoalStatus outcome, GameTime now) {
    goal.finishedAt = now;
    goal.status = outcome;
    return goal;
}

// The goal as this commit leaves it; the core is read only.
TrainingGoalState judged(const TrainingGoalState& goal, const Core& core) {
    const GameTime now = core.gameNow;
    if (goal.status == TrainingGoalStatus::succeeded || goal.status == TrainingGoalStatus::failed)
        return goal;
    if (!trainingParticipantAlive(core, goal.actor))
        return settled(goal, TrainingGoalStatus::failed, now);
    if (goal.status == TrainingGoalStatus::running) {
        return victoryReached(goal, core) ? settled(goal, TrainingGoalStatus::succeeded, now)
                                          : goal;
    }
    // A threshold of 0 lets the goal start on the first commit that finds the participant alive.
    if (npcDeathCount(*core.entities.npcs) < goal.startAfterNpcDeaths) return goal;
    TrainingGoalState started = goal;
    // Set before victoryReached is asked, because a surviveDuration goal without a start time
    // cannot win. With durationMs 0 it starts and succeeds at the same game time.
    started.startedAt = now;
    started.status = TrainingGoalStatus::running;
    // A goal already won at its start succeeds in the same commit.
    if (victoryReached(started, core))
        return settled(std::move(started), TrainingGoalStatus::succeeded, now);
    return started;
}

}  // namespace

bool victoryReached(const TrainingGoalState& goal, const Core& core) {
    switch (goal.kind) {
        case TrainingGoalKind::eliminateNpcs: {
            const std::vector<NpcEntity>& npcs = *core.entities.npcs;
            return !npcs.empty() && npcDeathCount(npcs) == npcs.size();
        }
        case TrainingGoalKind::surviveDuration: {
            if (!goal.startedAt) return false;
            const uint64_t startMs = goal.startedAt->value;
            const uint64_t nowMs = core.gameNow.value;
            // The subtraction is unsigned, so a clock behind the start counts as 0 instead of
            // wrapping. Start 5000 and now 65000 give 60000, which meets a duration of 60000.
            const uint64_t survivedMs = nowMs < startMs ? 0 : nowMs - startMs;
            return goal.durationMs <= survivedMs;
        }
        case TrainingGoalKind::orderedZones:
            return core.challenge.has_value() && core.challenge->progress.completed;
    }
    return false;
}

Core settleTrainingGoal(Core core) {
    if (!core.trainingGoal) return core;
    core.trainingGoal = judged(*core.trainingGoal, core);
    return core;
}

}  // namespace QzGameMachine
