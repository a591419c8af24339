/*
 * Checks the life of a sacrifice round: waiting for the soul, scoring while it is secured, and
 * settling once a side has won. Two functions share the work: the time step moves the round
 * forward, and the settlement acts only on a decided round, adding the win to the team scores and
 * then either opening the next round or ending the match. Both paths finish with the same body
 * reset that other match boundaries use, so clock limits can refuse a settlement. Expected results
 * are built in the same order: scores, round or match state, effects, then bodies.
 */
#include "machine/match/SacrificeRounds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SacrificeRoundsTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

using Points = SacrificeRoundPoints;

// Builds the message to everybody in the form used for round news. The text is compared exactly,
// down to the two spaces between its sentences.
TransientEffect major(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "major");
}

// An opening round whose soul is released once the game time reaches the given one; being equal is
// enough.
SacrificeRoundState waitingUntil(uint64_t ms) {
    return SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{GameTime{ms}}}};
}

// Obelisk and team are fixed because these tests vary only the points and what is happening to the
// soul.
SacrificeRoundState assignedWith(Points points, SacrificeAssignedSoul soul) {
    return SacrificeRoundState{
        SacrificeAssignedRound{points, soul, SacrificeObelisk::first, ObjectiveTeam::cyan}};
}

// The number is scoring time already collected toward the next point, in milliseconds. It starts
// below 1000 in these tests, as a full second is turned into a point.
SacrificeRoundState securedWith(Points points, uint64_t clockMs) {
    return assignedWith(points, SacrificeAssignedSoul{SacrificeScoringClock{clockMs}});
}

// A decided round stores only the loser's points, since the winner's are known to be 100. The
// clock is 0 as there is nothing left to score.
SacrificeRoundState wonBy(ObjectiveTeam winner, uint64_t loserPoints) {
    return securedWith(Points{Points::Decided{loserPoints, winner}}, 0);
}

// A sacrifice match at 50000 with cyan in slots 0 and 2, gold in 1, slot 2
// dead.
Core sacrificeMatch(MatchPhase phase, std::optional<SacrificeRoundState> round,
                    TeamScores scores = {}) {
    StateBuilder builder(RespawnMode::sacrifice);
    builder.gameTime(50000)
        .phase(phase)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::gold)
        .bot(2, SeatLife::dead, RespawnTeam::cyan);
    Core core = builder.core();
    core.match.startedAt = GameTime{20000};
    core.match.teamScores = scores;
    core.sacrificeRound = std::move(round);
    return core;
}

// Both functions must leave the Core untouched and stay silent unless the mode is sacrifice and
// the match is active.
TEST(SacrificeRounds, NothingHappensOutsideAnActiveSacrificeMatch) {
    struct Case {
        const char* name;
        RespawnMode mode;
        MatchPhase phase;
    };
    const std::vector<Case> cases = {
        {"warmup", RespawnMode::sacrifice, MatchPhase::warmup},
        {"post-match", RespawnMode::sacrifice, MatchPhase::postMatch},
        {"another mode", RespawnMode::tdm, MatchPhase::active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each of the two rounds would react in an active match: the wait is over at 50000 and the
        // other round is already won. Staying unchanged is thus due to the phase or mode and not
        // to a round with nothing to do.
        for (const SacrificeRoundState& round :
             {waitingUntil(50000), wonBy(ObjectiveTeam::cyan, 3)}) {
            Core core = sacrificeMatch(c.phase, round);
            // Changed after building, so the Core still carries a round while its mode is another
            // one. The mode itself must be checked, not just whether a round exists.
            core.rules.mode = c.mode;
            const SacrificeRoundOutcome clock = advanceSacrificeTime(core, 16);
            EXPECT_EQ(clock.core, core);
            EXPECT_TRUE(clock.effects.empty());
            const std::expected<SacrificeRoundOutcome, Error> settled = settleSacrificeRound(core);
            ASSERT_TRUE(settled.has_value());
            EXPECT_EQ(settled->core, core);
            EXPECT_TRUE(settled->effects.empty());
        }
    }
    // In an active match the clock passes over a missing round, the
    // settlement does not.
    const Core missing = sacrificeMatch(MatchPhase::active, std::nullopt);
    // The time step treats a missing round as nothing to advance. The settlement reports a broken
    // invariant for the same Core, as an active sacrifice match is expected to have one.
    EXPECT_EQ(advanceSacrificeTime(missing, 16).core, missing);
    EXPECT_EQ(settleSacrificeRound(missing).error(), Error{Error::internalInvariantViolation{}});
}

// The Core already holds the new time when the step runs, and 16 is the time that has passed
// since. The wait is compared with the new time alone: adding the 16 again would release the soul
// early in the 50001 case.
TEST(SacrificeRounds, ClockReleasesTheSoulWhenTheWaitEndsAtTheNewTime) {
    struct Case {
        const char* name;
        SacrificeRoundState round;
        std::optional<SacrificeRoundState> after;  // none: unchanged
        bool announced;
    };
    const SacrificeRoundState available{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
    // A late step still releases the soul, as the wait until 10 shows. An available soul is not
    // announced a second time. For the secured soul 990 + 16 = 1006 ms, which gives one point, 4
    // to 5, and leaves 6 ms on the clock, so no scoring time is lost between steps.
    const std::vector<Case> cases = {
        {"wait ends now", waitingUntil(50000), available, true},
        {"wait ended before", waitingUntil(10), available, true},
        {"one millisecond early", waitingUntil(50001), std::nullopt, false},
        {"available soul", available, std::nullopt, false},
        // Other transitions change the round without a notice.
        {"secured soul scores", securedWith(Points{Points::Running{4, 9}}, 990),
         securedWith(Points{Points::Running{5, 9}}, 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core before = sacrificeMatch(MatchPhase::active, c.round);
        const SacrificeRoundOutcome clock = advanceSacrificeTime(before, 16);
        Core expected = before;
        // Cases without an expected round compare against the untouched Core.
        if (c.after) expected.sacrificeRound = *c.after;
        EXPECT_EQ(clock.core, expected);
        const std::vector<TransientEffect> effects =
            c.announced ? std::vector<TransientEffect>{major("The Soul is available.")}
                        : std::vector<TransientEffect>{};
        EXPECT_EQ(clock.effects, effects);
    }
}

// The settlement does no clock work of its own. The wait until 40000 is overdue at 50000 and the
// 99-99 round is one millisecond short of a point, yet neither moves; that is left to the time
// step.
TEST(SacrificeRounds, RoundsStillRunningOrOpeningAreNotSettled) {
    for (const SacrificeRoundState& round :
         {waitingUntil(40000), securedWith(Points{Points::Running{99, 99}}, 999),
          assignedWith(Points{Points::Running{0, 0}}, SacrificeAssignedSoul{SacrificeParticipant{
                                                          seatId(0), ObjectiveTeam::cyan}})}) {
        // At 1-1 in rounds the next win would decide the match, so a settlement that acted too
        // early would be plain to see.
        const Core core = sacrificeMatch(MatchPhase::active, round, TeamScores{1, 1});
        const std::expected<SacrificeRoundOutcome, Error> settled = settleSacrificeRound(core);
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(settled->core, core);
        EXPECT_TRUE(settled->effects.empty());
    }
}

// One round win is not enough for the match, so the match stays active, the team score goes up by
// one and a fresh wait begins.
TEST(SacrificeRounds, AWonRoundOpensTheNextOneWithEveryBodyReset) {
    struct Case {
        const char* name;
        ObjectiveTeam winner;
        uint64_t loserPoints;
        TeamScores before;
        TeamScores after;
        std::string text;
    };
    // The text always puts cyan's points first, whoever won: 100-37 for a cyan win, 0-100 for a
    // gold one. The round totals after it already include the win.
    const std::vector<Case> cases = {
        {"cyan's first",
         ObjectiveTeam::cyan,
         37,
         {0, 0},
         {1, 0},
         "Cyan wins the round, 100-37.  Cyan 1 - 0 Gold"},
        {"gold levels",
         ObjectiveTeam::gold,
         0,
         {1, 0},
         {1, 1},
         "Gold wins the round, 0-100.  Cyan 1 - 1 Gold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core before =
            sacrificeMatch(MatchPhase::active, wonBy(c.winner, c.loserPoints), c.before);
        const std::expected<SacrificeRoundOutcome, Error> settled = settleSacrificeRound(before);
        ASSERT_TRUE(settled.has_value());
        Core expected = before;
        expected.match.teamScores = c.after;
        // The next soul opens 3000 ms after the settlement, 50000 + 3000 = 53000.
        expected.sacrificeRound = waitingUntil(53000);
        // Scores and round are written first and the bodies are reset from that Core. The match
        // end form is used because the start form would remove the new round and clear the
        // players' scores.
        const std::expected<Core, Error> reset = resetMatchBodies(expected, false);
        ASSERT_TRUE(reset.has_value());
        EXPECT_EQ(settled->core, *reset);
        EXPECT_EQ(settled->effects, std::vector<TransientEffect>{major(c.text)});
        EXPECT_EQ(settled->core.match.phase, MatchPhase::active);
    }
}

// A second round win takes the scores from 1-1 to 1-2 and ends the match. No new round is opened,
// and the decided one stays in the Core.
TEST(SacrificeRounds, ASecondRoundWinEndsTheMatchKeepingTheWonRound) {
    const SacrificeRoundState round = wonBy(ObjectiveTeam::gold, 12);
    const Core before = sacrificeMatch(MatchPhase::active, round, TeamScores{1, 1});
    const std::expected<SacrificeRoundOutcome, Error> settled = settleSacrificeRound(before);
    ASSERT_TRUE(settled.has_value());

    Core expected = before;
    // The order counts: the ended match state is derived from a Core that already has the new team
    // scores, so they are carried into it.
    expected.match.teamScores = TeamScores{1, 2};
    expected.match = endedTeamMatchState(expected, GameTime{50000});
    // The round line comes first, followed by the effects of the match end. Those are computed
    // before the bodies are reset.
    std::vector<TransientEffect> effects = {major("Gold wins the round, 12-100.  Cyan 1 - 2 Gold")};
    for (TransientEffect& e :
         teamMatchEndEffects(expected, ObjectiveTeam::gold, MatchEndCause::roundLimit))
        effects.push_back(std::move(e));
    // Stops the test before the index below if the match end gave fewer than two effects.
    ASSERT_GE(effects.size(), 3u);
    EXPECT_EQ(std::get<TransientEffect::SendText>(effects[1].value).text, "Roundlimit hit.");
    const std::expected<Core, Error> reset = resetMatchBodies(expected, false);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(settled->core, *reset);
    EXPECT_EQ(settled->effects, effects);
    EXPECT_EQ(settled->core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(settled->core.match.endedAt, GameTime{50000});
    // The reset in its match end form leaves the round alone, so the final 12-100 can still be
    // read after the match.
    EXPECT_EQ(settled->core.sacrificeRound, round);
}

// A refused settlement returns only an error and no Core, so the caller never receives one with
// the win added but the bodies not reset.
TEST(SacrificeRounds, RefusesBrokenScoresAndTimesThatCannotBeScheduled) {
    struct Case {
        const char* name;
        uint64_t nowMs;
        TeamScores before;
        Error error;
    };
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // Cyan wins each time. The first three give 1-5, 3-0 and 1-(-2), none of which is a finished
    // match or a pair within 0..1. At top - 2999 the next opening would wrap past 2^64 - 1 to 0.
    // At 2147482648 the opening still fits, but the respawn at 2147483648 does not; with 1-0
    // before, the match ends without a new opening and the same respawn limit refuses it.
    const std::vector<Case> cases = {
        // After the award neither a match winner nor both scores in 0..1.
        {"other side past the target", 50000, {0, 5}, Error{Error::internalInvariantViolation{}}},
        {"winner past the target", 50000, {2, 0}, Error{Error::internalInvariantViolation{}}},
        {"negative score", 50000, {0, -2}, Error{Error::internalInvariantViolation{}}},
        {"next opening overflows", top - 2999, {0, 0}, Error{Error::gameClockOverflow{}}},
        {"respawn past the signed range", 2147482648, {0, 0}, Error{Error::gameClockOverflow{}}},
        {"respawn past the signed range at the match end",
         2147482648,
         {1, 0},
         Error{Error::gameClockOverflow{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = sacrificeMatch(MatchPhase::active, wonBy(ObjectiveTeam::cyan, 0), c.before);
        core.gameNow = GameTime{c.nowMs};
        const std::expected<SacrificeRoundOutcome, Error> settled = settleSacrificeRound(core);
        ASSERT_FALSE(settled.has_value());
        EXPECT_EQ(settled.error(), c.error);
    }
}

}  // namespace
}  // namespace SacrificeRoundsTest
}  // namespace QzGameMachine
