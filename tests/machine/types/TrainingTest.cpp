#include "machine/types/Training.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace {

TEST(TrainingGoal, NewGoalWaits) {
    const TrainingGoalState goal;
    EXPECT_FALSE(goal.startedAt || goal.finishedAt);
    EXPECT_EQ(goal.status, TrainingGoalStatus::waiting);
}

TEST(TrainingGoal, ElapsedTime) {
    struct Case {
        std::string name;
        std::optional<GameTime> startedAt;
        std::optional<GameTime> finishedAt;
        uint64_t nowMs;
        uint64_t elapsedMs;
    };
    const uint64_t maxU64 = UINT64_MAX;
    const std::vector<Case> cases = {
        {"not started", std::nullopt, std::nullopt, 5000, 0},
        {"not started but a finish recorded", std::nullopt, GameTime{400}, 5000, 0},
        {"running", GameTime{1000}, std::nullopt, 4500, 3500},
        {"running, started now", GameTime{1000}, std::nullopt, 1000, 0},
        {"running, clock behind the start", GameTime{1000}, std::nullopt, 999, 0},
        {"finished", GameTime{1000}, GameTime{3000}, 4500, 2000},
        {"finished, much later", GameTime{1000}, GameTime{3000}, maxU64, 2000},
        {"finish before start", GameTime{3000}, GameTime{1000}, 4500, 0},
        {"whole clock", GameTime{0}, std::nullopt, maxU64, maxU64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrainingGoalState goal;
        goal.startedAt = c.startedAt;
        goal.finishedAt = c.finishedAt;
        EXPECT_EQ(TrainingGoalState::elapsedMs(goal, GameTime{c.nowMs}), c.elapsedMs);
    }
}

}  // namespace
}  // namespace QzGameMachine
