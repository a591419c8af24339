/*
 * Checks a match's starting state, which phases count as in progress, and what ending a match
 * changes. The checks on ending pass a state to MatchState::ended and read the state it returns.
 * One of them starts from a filled-in match, so lost or wrongly kept fields show up.
 */
#include "machine/types/Match.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace QzGameMachine {
namespace MatchTest {
namespace {

// Fills the scores, queue, ready list, round slots and times with non-default values. The
// countdown is set although the phase is active, so that its clearing can be observed.
MatchState runningRoundMatch() {
    MatchState m;
    m.teamScores = TeamScores{3, 1};
    m.duelQueue = {4, 1};
    m.readyActors = {1, 2};
    m.countdownEndsAt = GameTime{7000};
    m.roundStartsAt = GameTime{9000};
    m.roundStartedAt = GameTime{8000};
    m.roundSlots = {SlotIndex::at<0>(), SlotIndex::at<2>(), SlotIndex::at<5>()};
    m.startedAt = GameTime{2000};
    m.phase = MatchPhase::active;
    return m;
}

TEST(MatchState, FreshMatchIsWarmup) {
    const MatchState m;
    EXPECT_EQ(m.phase, MatchPhase::warmup);
    EXPECT_EQ(m.teamScores, (TeamScores{0, 0}));
    EXPECT_TRUE(m.duelQueue.empty() && m.readyActors.empty() && m.roundSlots.empty());
    EXPECT_FALSE(m.result || m.countdownEndsAt || m.endedAt || m.roundStartsAt || m.roundStartedAt);
    EXPECT_EQ(m.startedAt, GameTime{0});
    EXPECT_FALSE(MatchState::inProgress(m));
}

TEST(MatchState, OnlyTheActivePhaseIsInProgress) {
    MatchState m;
    // Only the phase changes between rows, so the differing answers come from it alone.
    for (const auto& [phase, inProgress] :
         std::vector<std::pair<MatchPhase, bool>>{{MatchPhase::warmup, false},
                                                  {MatchPhase::active, true},
                                                  {MatchPhase::postMatch, false}}) {
        SCOPED_TRACE(static_cast<int>(phase));
        m.phase = phase;
        EXPECT_EQ(MatchState::inProgress(m), inProgress);
    }
}

TEST(MatchState, EndedRecordsResultAndKeepsTheRest) {
    const MatchState before = runningRoundMatch();
    const MatchState after = MatchState::ended(before, SlotIndex::at<5>(), GameTime{12345});

    // Starting from a copy means every field not edited below must come through unchanged, such as
    // the 3 to 1 score.
    MatchState expected = before;
    expected.result = SlotIndex::at<5>();
    expected.readyActors.clear();
    expected.countdownEndsAt.reset();
    expected.endedAt = GameTime{12345};
    expected.phase = MatchPhase::postMatch;
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(MatchState::inProgress(after));
}

TEST(MatchState, EndedFromWarmupStillEndsTheMatch) {
    MatchState warmup;
    warmup.readyActors = {0};
    const MatchState after = MatchState::ended(warmup, SlotIndex::at<0>(), GameTime{0});
    EXPECT_EQ(after.phase, MatchPhase::postMatch);
    // Time 0 must be stored as a real end time, because an empty optional does not equal
    // GameTime{0}.
    EXPECT_EQ(after.endedAt, GameTime{0});
    EXPECT_EQ(after.result, SlotIndex::at<0>());
    EXPECT_TRUE(after.readyActors.empty());
}

}  // namespace
}  // namespace MatchTest
}  // namespace QzGameMachine
