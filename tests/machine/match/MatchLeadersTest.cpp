/*
 * Checks who leads a match and what state a match is left in when it ends. The general and team
 * leaders look at spectators too, while the duel functions count only the seated, alive or dead.
 * The time limit winner picks among these rules by mode, and the dmm4 sudden death covers the case
 * where two tied seats leave that mode without a winner. Each test sets slots, scores and clocks
 * directly and asks one pure question of the Core.
 */
#include "machine/match/MatchLeaders.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MatchLeadersTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Short form of a seat, filled by position in the case tables. Life and team default to an alive
// player without a team, so a free-for-all case needs only slot and score.
struct Scored {
    uint64_t slot;
    int64_t score;
    SeatLife life = SeatLife::alive;
    RespawnTeam team = RespawnTeam::unassigned;
};

// Seats bots throughout, which also shows that a bot can lead or win. The order of the list does
// not matter, since each entry names its slot.
Core coreWith(RespawnMode mode, const std::vector<Scored>& seats) {
    StateBuilder builder(mode);
    for (const Scored& s : seats) {
        builder.seat(s.slot,
                     Seat{.kind = SeatKind::bot, .life = s.life, .team = s.team, .score = s.score});
    }
    return builder.core();
}

// Slots are scanned from the lowest up and only a strictly greater score takes the lead, so the
// first of several equal scores keeps it.
TEST(MatchLeader, SignedScoresStrictlyGreaterDisplacesLowestSlotOnTies) {
    struct Case {
        std::string name;
        std::vector<Scored> seats;
        std::optional<uint64_t> leader;
    };
    // With 5, 7, 7 in slots 4, 6, 7, slot 6 passes 4 and slot 7 only equals it. With -5, -2, -2
    // the answer is slot 1: a search that began with a best score of 0 would find nobody there.
    const std::vector<Case> cases = {
        {"tie above goes to the lower slot", {{4, 5}, {6, 7}, {7, 7}}, 6},
        {"least negative", {{0, -5}, {1, -2}, {3, -2}}, 1},
        {"a spectator counts", {{0, 3}, {2, 9, SeatLife::spectating}}, 2},
        {"a dead player counts", {{0, 3}, {5, 4, SeatLife::dead}}, 5},
        {"nobody", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ActorId> leader = tryMatchLeader(coreWith(RespawnMode::ffa, c.seats));
        ASSERT_EQ(leader.has_value(), c.leader.has_value());
        if (leader) {
            EXPECT_EQ(*leader, seatId(*c.leader));
        }
    }
}

// Slot 0 has the highest score of all but plays for cyan, so gold goes to the two sixes and the
// lower slot 2 wins, although he is a spectator. A team without members has no leader; there is no
// fall back to the best player overall.
TEST(TeamLeader, OnlyThatTeam) {
    const Core core = coreWith(RespawnMode::tdm, {{0, 9, SeatLife::alive, RespawnTeam::cyan},
                                                  {1, 4, SeatLife::alive, RespawnTeam::gold},
                                                  {2, 6, SeatLife::spectating, RespawnTeam::gold},
                                                  {3, 6, SeatLife::alive, RespawnTeam::gold}});
    EXPECT_EQ(tryTeamLeader(core, RespawnTeam::gold), seatId(2));
    EXPECT_EQ(tryTeamLeader(core, RespawnTeam::cyan), seatId(0));
    EXPECT_EQ(tryTeamLeader(core, RespawnTeam::unassigned), std::nullopt);
}

// The spectator's 50 must not appear, or he would lead the duel. The dead player with -3 stays in
// the list, because a duellist between two lives still holds his seat.
TEST(DuelSeatedScores, SeatedOnlyInSlotOrder) {
    const Core core = coreWith(RespawnMode::duel,
                               {{1, -3, SeatLife::dead}, {2, 50, SeatLife::spectating}, {6, 4}});
    EXPECT_EQ(duelSeatedScores(core), (std::vector<SeatedScore>{{seatId(1), -3}, {seatId(6), 4}}));
    EXPECT_FALSE(duelSeatedScoresTied(core));
    EXPECT_EQ(tryDuelSeatedLeader(core), seatId(6));
}

// Team scores select the side first and the player's score decides only inside it. Duel-like modes
// look at the seated, and ffa takes the match leader.
TEST(TimelimitWinner, ByMode) {
    struct Case {
        std::string name;
        RespawnMode mode;
        TeamScores teamScores;
        std::vector<Scored> seats;
        std::optional<uint64_t> winner;
    };
    const RespawnTeam cyan = RespawnTeam::cyan;
    const RespawnTeam gold = RespawnTeam::gold;
    const SeatLife alive = SeatLife::alive;
    const std::vector<Scored> teams = {
        {0, 3, alive, cyan}, {1, 8, alive, cyan}, {2, 5, alive, gold}};
    // At 10-12 slot 2 wins with 5 although a cyan player has 8; at 10-10 both teams are searched
    // and the 8 wins. If the leading team has no members, the match leader is used. dmm4 needs
    // exactly two seats with different scores, so a tie or a third seat gives nobody, while a duel
    // tie still goes to the lower slot.
    const std::vector<Case> cases = {
        {"tdm 10-10: best of both teams", RespawnMode::tdm, {10, 10}, teams, 1},
        {"tdm 10-12: best gold", RespawnMode::tdm, {10, 12}, teams, 2},
        {"ctf 12-10: best cyan", RespawnMode::ctf, {12, 10}, teams, 1},
        {"tdm 12-10 without cyan: the match leader",
         RespawnMode::tdm,
         {12, 10},
         {{0, 3, alive, gold}, {1, 8, alive, gold}},
         1},
        {"dmm4 leader of two seats",
         RespawnMode::dmm4,
         {},
         {{0, 3}, {4, 5}, {5, 9, SeatLife::spectating}},
         4},
        {"dmm4 tied seats", RespawnMode::dmm4, {}, {{0, 3}, {4, 3}}, std::nullopt},
        {"dmm4 three seated", RespawnMode::dmm4, {}, {{0, 3}, {1, 5}, {2, 1}}, std::nullopt},
        {"duel tie goes to the lower slot", RespawnMode::duel, {}, {{3, 2}, {5, 2}}, 3},
        {"ffa: the match leader", RespawnMode::ffa, {}, {{3, 2}, {5, 4}}, 5},
        {"nobody at all", RespawnMode::tdm, {1, 0}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = coreWith(c.mode, c.seats);
        // Set on the finished Core because the seats say nothing about team scores. Modes without
        // teams get a zero pair.
        core.match.teamScores = c.teamScores;
        const std::optional<ActorId> winner = tryTimelimitWinner(core);
        ASSERT_EQ(winner.has_value(), c.winner.has_value());
        if (winner) {
            EXPECT_EQ(*winner, seatId(*c.winner));
        }
    }
}

// Needs dmm4, an active match, a time limit, exactly two seated players with equal scores, and at
// least the limit elapsed. Each false case breaks one of these.
TEST(Dmm4SuddenDeath, FromTheExactLimitWithTwoTiedSeats) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::string name;
        RespawnMode mode;
        MatchPhase phase;
        uint64_t timeLimitMs;
        uint64_t startedAtMs;
        uint64_t nowMs;
        std::vector<Scored> seats;
        bool suddenDeath;
    };
    // One of the two is dead, so the tie must be counted over seats and not over living players.
    const std::vector<Scored> tied = {{0, 3}, {1, 3, SeatLife::dead}};
    const MatchPhase active = MatchPhase::active;
    // Start 1000 and limit 60000 make 61000 the first millisecond of sudden death. A limit of 0
    // means none: without that rule 0 + 0 would be reached at once. In the last case only 10 of
    // the 100 ms have passed, and time cannot go far enough for the limit to be reached.
    const std::vector<Case> cases = {
        {"at the limit", RespawnMode::dmm4, active, 60000, 1000, 61000, tied, true},
        {"long past it", RespawnMode::dmm4, active, 60000, 1000, kMax, tied, true},
        {"one ms early", RespawnMode::dmm4, active, 60000, 1000, 60999, tied, false},
        {"no time limit", RespawnMode::dmm4, active, 0, 0, 61000, tied, false},
        {"not tied", RespawnMode::dmm4, active, 60000, 1000, 61000, {{0, 3}, {1, 4}}, false},
        {"three seated",
         RespawnMode::dmm4,
         active,
         60000,
         1000,
         61000,
         {{0, 3}, {1, 3}, {2, 3}},
         false},
        {"warmup", RespawnMode::dmm4, MatchPhase::warmup, 60000, 1000, 61000, tied, false},
        {"duel", RespawnMode::duel, active, 60000, 1000, 61000, tied, false},
        // started-at + limit passes 2^64 - 1: a wrapped sum would be 89.
        {"start near the top", RespawnMode::dmm4, active, 100, kMax - 10, 200, tied, false},
        {"start near the top, now at the top", RespawnMode::dmm4, active, 100, kMax - 10, kMax,
         tied, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = coreWith(c.mode, c.seats);
        core.rules.timeLimit = c.timeLimitMs;
        core.match.phase = c.phase;
        core.match.startedAt = GameTime{c.startedAtMs};
        core.gameNow = GameTime{c.nowMs};
        EXPECT_EQ(dmm4SuddenDeath(core), c.suddenDeath);
    }
}

// The ended state starts as a copy of the running one, so queue, team scores and start time carry
// over. The list of ready players is rebuilt from the inputs held at that moment, in slot order.
TEST(EndedMatchState, ReadyAreTheSeatedWhoHoldReadyNow) {
    StateBuilder builder(RespawnMode::duel);
    builder.human(1).human(3, SeatLife::dead).human(4, SeatLife::spectating).human(6);
    Core core = builder.core();
    TestStates::activeAt(core, 1).actor.input.ready = true;
    TestStates::activeAt(core, 3).actor.input.ready = true;
    TestStates::activeAt(core, 4).actor.input.ready = true;  // not seated
    core.match.phase = MatchPhase::active;
    // A stale list that shares no entry with the right answer {1, 3}. Slot 6 is seated but does
    // not hold ready, slot 0 is free, and slot 4 holds ready as a spectator, so merging or keeping
    // the old list fails.
    core.match.readyActors = {6, 0};
    core.match.countdownEndsAt = GameTime{99};
    core.match.duelQueue = {4};
    core.match.teamScores = TeamScores{0, 0};
    core.match.startedAt = GameTime{10};

    // Slot 7 is free: the winner slot is recorded as given.
    const MatchState ended = endedMatchState(core, 7, GameTime{5000});
    MatchState expected = core.match;
    expected.phase = MatchPhase::postMatch;
    expected.result = SlotIndex::at<7>();
    expected.readyActors = {1, 3};
    expected.countdownEndsAt.reset();
    expected.endedAt = GameTime{5000};
    EXPECT_EQ(ended, expected);

    // The team form differs in a single field: a team match has no winning slot, so its result
    // stays empty.
    MatchState team = expected;
    team.result.reset();
    EXPECT_EQ(endedTeamMatchState(core, GameTime{5000}), team);
}

}  // namespace
}  // namespace MatchLeadersTest
}  // namespace QzGameMachine
