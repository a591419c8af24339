/*
 * Checks the timing and the consistency rules of a training goal. The first tests work on a bare
 * TrainingGoalState: its initial values, and the elapsed time computed from its two optional times
 * and a given clock. The last test puts a goal into a built Core, because trainingGoalWellFormed
 * also needs the game time and the life of the player the goal belongs to.
 */
#include "machine/types/Training.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/types/ObjectiveChecks.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TrainingTest {
namespace {

TEST(TrainingGoal, NewGoalWaits) {
    const TrainingGoalState goal;
    EXPECT_FALSE(goal.startedAt || goal.finishedAt);
    EXPECT_EQ(goal.status, TrainingGoalStatus::waiting);
}

// A recorded finish replaces the clock: start 1000 and finish 3000 give 2000 whether the clock
// reads 4500 or its maximum. Without a start the answer is 0, even if a finish is recorded. An end
// before the start also gives 0, where plain unsigned subtraction would wrap: 999 - 1000 would
// become the largest 64-bit value.
TEST(TrainingGoal, ElapsedTime) {
    struct Case {
        std::string name;
        std::optional<GameTime> startedAt;
        std::optional<GameTime> finishedAt;
        uint64_t nowMs;
        uint64_t elapsedMs;
    };
    // Used both as a clock far past the finish and, with a start at 0, as the longest span the
    // result can hold.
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

// The optional times each status must carry, against a game time of 5000.
TEST(TrainingGoal, StatusRulesOfTheInvariant) {
    using Status = TrainingGoalStatus;
    // Times are plain milliseconds here and become GameTime in the loop. A settlement must lie
    // between the start, if there is one, and the game time, both ends included: 5000 to 5000
    // passes, while 1999 after a start at 2000 and 5001 are refused. A failed goal may lack a
    // start, a succeeded one may not.
    struct Case {
        const char* name;
        Status status;
        std::optional<uint64_t> startMs;
        std::optional<uint64_t> settleMs;
        bool participantAlive;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"running", Status::running, 1000, std::nullopt, true, true},
        {"running without a start", Status::running, std::nullopt, std::nullopt, true, false},
        {"running with a settlement", Status::running, 1000, 2000, true, false},
        {"running for a dead player", Status::running, 1000, std::nullopt, false, false},
        {"waiting with a start", Status::waiting, 1000, std::nullopt, true, false},
        {"succeeded", Status::succeeded, 1000, 2000, false, true},
        {"succeeded at its start, now", Status::succeeded, 5000, 5000, true, true},
        {"succeeded without a start", Status::succeeded, std::nullopt, 2000, true, false},
        {"succeeded without a settlement", Status::succeeded, 1000, std::nullopt, true, false},
        {"succeeded before its start", Status::succeeded, 2000, 1999, true, false},
        {"succeeded in the future", Status::succeeded, 1000, 5001, true, false},
        {"failed while waiting", Status::failed, std::nullopt, 2000, false, true},
        {"failed while running", Status::failed, 1000, 2000, false, true},
        {"failed at its start, now", Status::failed, 5000, 5000, true, true},
        {"failed without a settlement", Status::failed, 1000, std::nullopt, false, false},
        {"failed unstarted, without a settlement", Status::failed, std::nullopt, std::nullopt,
         false, false},
        {"failed before its start", Status::failed, 2000, 1999, false, false},
        {"failed in the future", Status::failed, std::nullopt, 5001, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        using namespace TestStates;
        // The core is built anew for each case, since the life of seat 0 varies. Only a running
        // goal is refused for a dead player; settled goals in the table pass with a dead one.
        Core core = StateBuilder()
                        .gameTime(5000)
                        .npcs(1, 0)
                        .human(0, c.participantAlive ? SeatLife::alive : SeatLife::dead)
                        .core();
        TrainingGoalState goal;
        goal.actor = seatId(0);
        goal.kind = TrainingGoalKind::surviveDuration;
        // The running case started at 1000 and the game time is 5000, so it has long outlasted
        // these 100 ms and still counts as well formed: the check does not demand that a due goal
        // be settled already.
        goal.durationMs = 100;
        goal.status = c.status;
        // The inner std::optional gives both branches a common type; GameTime and std::nullopt
        // alone have none.
        goal.startedAt = c.startMs ? std::optional(GameTime{*c.startMs}) : std::nullopt;
        goal.finishedAt = c.settleMs ? std::optional(GameTime{*c.settleMs}) : std::nullopt;
        core.trainingGoal = goal;
        EXPECT_EQ(trainingGoalWellFormed(core), c.wellFormed);
    }
}

}  // namespace
}  // namespace TrainingTest
}  // namespace QzGameMachine
