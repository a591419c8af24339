/*
 * Checks how a clan-arena round is counted and settled. The arenaCore fixture supplies a round in
 * play; the team tests read rosters, living bodies and summed strength from it, while the
 * finishArenaRound tests settle it with a given winner. The expected core is the input with its
 * match fields edited and then passed through resetMatchBodies, so comparing whole cores also
 * catches unplanned changes. A last table pins the game times at which settlement must refuse.
 */
#include "machine/match/ArenaRounds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ArenaRoundsTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Each index must be one that tryOf accepts, because its result is dereferenced unchecked. Order
// and duplicates are kept, so comparing against this list also tests ordering.
std::vector<SlotIndex> slots(std::initializer_list<uint64_t> indices) {
    std::vector<SlotIndex> out;
    for (const uint64_t i : indices) out.push_back(*SlotIndex::tryOf(i));
    return out;
}

// Returns a reference into the core, so assigning through it edits the fixture. The slot must hold
// a living player: std::get throws for any other life state, which is why dead slot 4 gets no
// resources below.
AlivePlayer& aliveBody(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}

TransientEffect major(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "major");
}

// A clan-arena round in play at 40000: cyan in slots 0, 2 and 4, gold in 1
// and 3; slot 4 is dead. The roster lists the slots in a stored order that
// is not the slot order, and slot 6 holds a gold player who joined after the
// roster was fixed.
Core arenaCore() {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(40000)
        .phase(MatchPhase::active)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::gold)
        .bot(2, SeatLife::alive, RespawnTeam::cyan)
        .human(3, SeatLife::alive, RespawnTeam::gold)
        .human(4, SeatLife::dead, RespawnTeam::cyan)
        .human(6, SeatLife::alive, RespawnTeam::gold);
    Core core = builder.core();
    core.match.roundSlots = slots({4, 3, 0, 1, 2});
    // Set so that the intermission cases can see it cleared; on an empty field the reset would go
    // unnoticed.
    core.match.roundStartedAt = GameTime{30000};
    core.match.startedAt = GameTime{10000};
    core.rules.arenaRoundLimit = 3;
    aliveBody(core, 0).resources = Resources{.health = 80, .armor = 25};
    // Negative health on a living body: the slot still counts as living, and its -5 lowers the
    // team's sum.
    aliveBody(core, 2).resources = Resources{.health = -5, .armor = 0};
    aliveBody(core, 1).resources = Resources{.health = 60, .armor = 10};
    aliveBody(core, 3).resources = Resources{.health = 10, .armor = 100};
    return core;
}

TEST(ArenaTeams, RostersKeepStoredOrderAndDropVacatedOrSwitchedSlots) {
    Core core = arenaCore();
    // Filtering the stored roster 4, 3, 0, 1, 2 by team gives 4, 0, 2. Dead slot 4 stays on the
    // roster and is missing only from the living list.
    EXPECT_EQ(arenaTeamRoster(core, RespawnTeam::cyan), slots({4, 0, 2}));
    EXPECT_EQ(arenaTeamRoster(core, RespawnTeam::gold), slots({3, 1}));
    EXPECT_EQ(arenaLivingTeam(core, RespawnTeam::cyan), slots({0, 2}));
    EXPECT_EQ(arenaLivingTeam(core, RespawnTeam::gold), slots({3, 1}));
    // Health and armour are added as signed values; the late joiner in slot 6
    // does not count.
    EXPECT_EQ(arenaLivingStrength(core, RespawnTeam::cyan), (ArenaStrength{100, 2}));
    // Gold is (60 + 10) + (10 + 100) = 180; cyan above is (80 + 25) + (-5 + 0) = 100.
    EXPECT_EQ(arenaLivingStrength(core, RespawnTeam::gold), (ArenaStrength{180, 2}));

    // Slot 3 is vacated and slot 1 is taken over by a cyan player: both drop
    // out of gold at once, and the new cyan occupant is not in the roster's
    // cyan list unless its slot is listed (slot 1 is).
    core.slots[3] = emptySlotCell;
    activeAt(core, 1).actor.team = RespawnTeam::cyan;
    EXPECT_EQ(arenaTeamRoster(core, RespawnTeam::gold), slots({}));
    EXPECT_EQ(arenaLivingTeam(core, RespawnTeam::gold), slots({}));
    EXPECT_EQ(arenaLivingStrength(core, RespawnTeam::gold), (ArenaStrength{0, 0}));
    EXPECT_EQ(arenaTeamRoster(core, RespawnTeam::cyan), slots({4, 0, 1, 2}));
    // Slot 1 brings its 60 + 10 along: 100 + 70 = 170, over three bodies.
    EXPECT_EQ(arenaLivingStrength(core, RespawnTeam::cyan), (ArenaStrength{170, 3}));
}

// One settlement, with scores ordered cyan, gold. A limit of 0 means no limit, and an empty or
// unassigned winner is a draw.
struct SettlementCase {
    const char* name;
    uint64_t limit;
    TeamScores before;
    std::optional<RespawnTeam> winner;
    TeamScores after;
    bool matchEnds;
    std::string roundText;
};

TEST(FinishArenaRound, ScoresTheWinnerAndEndsTheMatchOnlyWhenAWinnerReachesTheLimit) {
    // The match ends when a side has won and either score is at or above the limit. With limit 3
    // and 5 - 0, a draw plays on, but a gold win to 5 - 1 ends the match although gold has only 1.
    // The negative case guards the comparison with an unsigned limit: -3 converted to uint64_t
    // would be far above 1.
    const std::vector<SettlementCase> cases = {
        {"no limit",
         0,
         {7, 9},
         RespawnTeam::cyan,
         {8, 9},
         false,
         "Cyan wins the round.  Cyan 8 - 9 Gold"},
        {"below the limit",
         3,
         {1, 1},
         RespawnTeam::gold,
         {1, 2},
         false,
         "Gold wins the round.  Cyan 1 - 2 Gold"},
        {"cyan reaches the limit",
         3,
         {2, 1},
         RespawnTeam::cyan,
         {3, 1},
         true,
         "Cyan wins the round.  Cyan 3 - 1 Gold"},
        {"gold reaches the limit",
         3,
         {2, 2},
         RespawnTeam::gold,
         {2, 3},
         true,
         "Gold wins the round.  Cyan 2 - 3 Gold"},
        {"draw", 3, {2, 1}, std::nullopt, {2, 1}, false, "Round drawn.  Cyan 2 - 1 Gold"},
        {"unassigned winner draws",
         3,
         {2, 1},
         RespawnTeam::unassigned,
         {2, 1},
         false,
         "Round drawn.  Cyan 2 - 1 Gold"},
        {"draw above a lowered limit",
         3,
         {5, 0},
         std::nullopt,
         {5, 0},
         false,
         "Round drawn.  Cyan 5 - 0 Gold"},
        {"other side wins above a lowered limit",
         3,
         {5, 0},
         RespawnTeam::gold,
         {5, 1},
         true,
         "Gold wins the round.  Cyan 5 - 1 Gold"},
        {"negative score never reaches",
         1,
         {-4, -4},
         RespawnTeam::cyan,
         {-3, -4},
         false,
         "Cyan wins the round.  Cyan -3 - -4 Gold"},
    };
    for (const SettlementCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core before = arenaCore();
        before.rules.arenaRoundLimit = c.limit;
        before.match.teamScores = c.before;

        const std::expected<ArenaRoundOutcome, Error> settled = finishArenaRound(before, c.winner);
        ASSERT_TRUE(settled.has_value());

        Core expected = before;
        expected.match.teamScores = c.after;
        std::vector<TransientEffect> effects = {major(c.roundText)};
        if (c.matchEnds) {
            // Needs the new scores already written to the core it is given. 40000 is the fixture's
            // current time, so the match ends at the moment the round is settled.
            expected.match = endedTeamMatchState(expected, GameTime{40000});
            const ObjectiveTeam team =
                *c.winner == RespawnTeam::cyan ? ObjectiveTeam::cyan : ObjectiveTeam::gold;
            for (TransientEffect& e :
                 teamMatchEndEffects(expected, team, MatchEndCause::roundLimit))
                effects.push_back(std::move(e));
            EXPECT_EQ(std::get<TransientEffect::SendText>(effects[1].value).text,
                      "Roundlimit hit.");
            EXPECT_EQ(settled->core.match.phase, MatchPhase::postMatch);
            EXPECT_EQ(settled->core.match.endedAt, GameTime{40000});
            // Settlement leaves the match result unset even when it ends the match.
            EXPECT_FALSE(settled->core.match.result.has_value());
        } else {
            // The next roster is who is seated now, the late joiner in slot 6
            // included and the dead slot 4 too.
            expected.match.roundStartsAt = GameTime{41000};
            // The next round opens 1000 ms after the settlement, and until then no round counts as
            // started.
            expected.match.roundStartedAt.reset();
            expected.match.roundSlots = slots({0, 1, 2, 3, 4, 6});
            EXPECT_EQ(settled->core.match.phase, MatchPhase::active);
        }
        // Applied last in both branches, on the updated match. The body changes themselves are
        // taken from resetMatchBodies, not tested here.
        const std::expected<Core, Error> reset = resetMatchBodies(expected, false);
        ASSERT_TRUE(reset.has_value());
        EXPECT_EQ(settled->core, *reset);
        EXPECT_EQ(settled->effects, effects);
    }
}

TEST(FinishArenaRound, RefusesWhenTheNextTimesCannotBeScheduled) {
    struct Case {
        const char* name;
        uint64_t nowMs;
        std::optional<RespawnTeam> winner;
        uint64_t limit;
    };
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // Each time is the smallest that fails. (2^64 - 1 - 999) + 1000 is 2^64, one past uint64_t;
    // 2147482648 + 1000 is 2^31, one past the signed 32-bit maximum. Limits 0 and 1 steer the same
    // cyan win to an intermission and to a match end.
    const std::vector<Case> cases = {
        {"opening overflows", top - 999, std::nullopt, 0},
        {"respawn past the signed range at an intermission", 2147482648, RespawnTeam::cyan, 0},
        {"respawn past the signed range at a match end", 2147482648, RespawnTeam::cyan, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arenaCore();
        core.gameNow = GameTime{c.nowMs};
        core.rules.arenaRoundLimit = c.limit;
        const std::expected<ArenaRoundOutcome, Error> settled = finishArenaRound(core, c.winner);
        ASSERT_FALSE(settled.has_value());
        EXPECT_EQ(settled.error(), Error{Error::gameClockOverflow{}});
    }
    // One millisecond earlier the respawn time is exactly 2^31 - 1.
    Core core = arenaCore();
    core.gameNow = GameTime{2147482647};
    EXPECT_TRUE(finishArenaRound(core, RespawnTeam::cyan).has_value());
}

}  // namespace
}  // namespace ArenaRoundsTest
}  // namespace QzGameMachine
