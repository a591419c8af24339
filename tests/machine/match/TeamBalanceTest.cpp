/*
 * Checks how players are spread over cyan and gold. Humans are counted first, by seat and without
 * spectators, and managed bots are then placed one after another in slot order on the smaller
 * side, each placement counting for the next. Ties are broken in two ways: a bot goes to cyan,
 * while a joining human goes to the side opposite his own. Reconciling a roster gives teams to
 * humans without one and then rebalances the bots, so the human messages precede the bot messages.
 * Moves are announced, while bots that keep their team cause no message.
 */
#include "machine/match/TeamBalance.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/types/ExternalText.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TeamBalanceTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

constexpr RespawnTeam kNone = RespawnTeam::unassigned;
constexpr RespawnTeam kCyan = RespawnTeam::cyan;
constexpr RespawnTeam kGold = RespawnTeam::gold;

// The slot must be active, since the result of activeOf is dereferenced without a check.
RespawnTeam teamAt(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor.team;
}

// Takes the wording from teamJoinedText, so these tests check who is announced, in what order and
// with which audience, not the sentence itself.
TransientEffect joined(const std::string& name, RespawnTeam team) {
    return TransientEffect::sendText(MessageAudience::all(), teamJoinedText(name, team).bytes(),
                                     "");
}

// The bot in slot s is named "bot<s>".
StateBuilder& namedBot(StateBuilder& b, uint64_t slot, RespawnTeam team,
                       SeatLife life = SeatLife::alive) {
    // The slot number in the name lets an announcement be traced back to the bot that caused it.
    return b.seat(slot, Seat{.kind = SeatKind::bot,
                             .life = life,
                             .team = team,
                             .name = "bot" + std::to_string(slot)});
}

// Where a bot starts and where it must end. Equal teams mean that it stays and must not be
// announced.
struct BotSlot {
    uint64_t slot;
    RespawnTeam before;
    RespawnTeam after;
};

// Humans are full seats because their life matters to the count. Bots need only their teams, and
// they must be listed in slot order, since the expected messages are collected in list order.
struct RebalanceCase {
    const char* name;
    RespawnMode mode;
    MatchPhase phase;
    std::vector<std::pair<uint64_t, Seat>> humans;
    std::vector<BotSlot> bots;
};

// Each placement looks at the humans and the bots already placed, never at the old teams of bots
// still to come. A bot's own old team has no say either, not even on a tie.
TEST(TeamBalance, RebalancePlacesBotsOneByOneInSlotOrder) {
    const Seat cyanHuman{.team = kCyan};
    const Seat goldSpectator{.life = SeatLife::spectating, .team = kGold};
    const Seat deadCyan{.life = SeatLife::dead, .team = kCyan};
    // In the first case bot 2 takes cyan at 0-0, bot 5 stays gold at 1-0, and bot 7 moves to cyan
    // at 1-1 although it was gold. With two cyan humans the bots go gold, gold, cyan through 2-1
    // and 2-2. The human in slot 7 counts before the bots in slots 0 and 1. Sacrifice rebalances
    // in warmup only; modes without teams leave even two gold bots alone.
    const std::vector<RebalanceCase> cases = {
        {"no humans, bots in 2, 5, 7",
         RespawnMode::tdm,
         MatchPhase::warmup,
         {},
         {{2, kNone, kCyan}, {5, kGold, kGold}, {7, kGold, kCyan}}},
        {"two cyan humans",
         RespawnMode::ctf,
         MatchPhase::active,
         {{0, cyanHuman}, {1, cyanHuman}},
         {{3, kCyan, kGold}, {4, kNone, kGold}, {6, kGold, kCyan}}},
        {"spectator does not count, a dead human does",
         RespawnMode::clanArena,
         MatchPhase::active,
         {{0, deadCyan}, {1, goldSpectator}},
         {{2, kCyan, kGold}, {3, kCyan, kCyan}}},
        {"a bot's life does not matter",
         RespawnMode::tdm,
         MatchPhase::postMatch,
         {},
         {{0, kGold, kCyan}, {1, kNone, kGold}}},
        {"sacrifice in warmup",
         RespawnMode::sacrifice,
         MatchPhase::warmup,
         {{7, cyanHuman}},
         {{0, kNone, kGold}, {1, kNone, kCyan}}},
        {"sacrifice while active",
         RespawnMode::sacrifice,
         MatchPhase::active,
         {},
         {{0, kNone, kNone}, {1, kGold, kGold}}},
        {"sacrifice after the match",
         RespawnMode::sacrifice,
         MatchPhase::postMatch,
         {},
         {{0, kNone, kNone}, {1, kGold, kGold}}},
        {"ffa", RespawnMode::ffa, MatchPhase::warmup, {}, {{0, kGold, kGold}, {1, kGold, kGold}}},
        {"duel", RespawnMode::duel, MatchPhase::warmup, {}, {{0, kNone, kNone}, {1, kGold, kGold}}},
        {"midair rocket",
         RespawnMode::midairRocket,
         MatchPhase::active,
         {},
         {{0, kGold, kGold}, {1, kGold, kGold}}},
        {"dmm4", RespawnMode::dmm4, MatchPhase::warmup, {}, {{0, kGold, kGold}, {1, kCyan, kCyan}}},
    };
    for (const RebalanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder(c.mode);
        builder.phase(c.phase);
        for (const auto& [slot, seat] : c.humans) builder.seat(slot, seat);
        std::vector<TransientEffect> expected;
        for (const BotSlot& bot : c.bots) {
            // The bot in slot 1 is dead wherever one is used, so these cases also show that a dead
            // bot is placed and counted like a living one.
            namedBot(builder, bot.slot, bot.before,
                     bot.slot == 1 ? SeatLife::dead : SeatLife::alive);
            // Only a change of team is announced, in the order in which the bots are placed.
            if (bot.before != bot.after)
                expected.push_back(joined("bot" + std::to_string(bot.slot), bot.after));
        }
        const Core before = builder.core();
        const RosterUpdate update = rebalanceManagedBots(before).value();
        EXPECT_EQ(update.effects, expected);

        // Outside these conditions bots keep their teams, and the answer for a single slot is not
        // compared, because it would name a balanced team that the rebalance does not apply.
        const bool balancing = QzGamelogicModel::teamMode(c.mode) &&
                               (c.mode != RespawnMode::sacrifice || c.phase == MatchPhase::warmup);
        Core expectedCore = before;
        for (const BotSlot& bot : c.bots) {
            std::get<ActiveSlot>(expectedCore.slots[bot.slot].phase.value).actor.team = bot.after;
            // A bot admitted into its slot starts where the rebalance keeps it.
            if (balancing) {
                // Asked of the Core before the rebalance, the answer for one slot must equal the
                // final team. If the two disagreed, a newly admitted bot would be moved and
                // announced again by the next rebalance.
                EXPECT_EQ(managedBotTeamAt(before, *SlotIndex::tryOf(bot.slot)), bot.after)
                    << "slot " << bot.slot;
            }
        }
        EXPECT_EQ(update.core, expectedCore);

        // A second run must change nothing. The placement depends on humans and slot order alone,
        // so it gives the same teams again and has nothing to announce.
        const RosterUpdate again = rebalanceManagedBots(update.core).value();
        EXPECT_EQ(again.core, update.core);
        EXPECT_TRUE(again.effects.empty());
    }
}

// The name is longer than the message may be. The opening quote takes one byte, leaving room for
// 95 of the 200 letters, and the closing words are cut off altogether.
TEST(TeamBalance, AnnouncementIsCutAt96BytesAndReadsTheStoredName) {
    const std::string longName(200, 'x');
    const Core core = StateBuilder(RespawnMode::tdm)
                          .seat(0, Seat{.kind = SeatKind::bot, .name = longName})
                          .core();
    const RosterUpdate update = rebalanceManagedBots(core).value();
    // A single bot goes to cyan at 0-0 and gives one message; stopping here keeps the index below
    // in range.
    ASSERT_EQ(update.effects.size(), 1u);
    const auto& text = std::get<TransientEffect::SendText>(update.effects[0].value);
    EXPECT_EQ(text.text.size(), 96u);
    EXPECT_EQ(text.text, ("'" + longName).substr(0, 96));
    EXPECT_EQ(text.audience, MessageAudience::all());
    EXPECT_EQ(text.info, "");
}

// The joining actor is left out of the count, so his current team does not weigh on the result and
// serves only to break a tie.
TEST(TeamBalance, BalancedTeamPicksTheSmallerTeamAndBreaksTiesByTheActor) {
    struct Case {
        const char* name;
        RespawnTeam joinerTeam;
        SeatLife joinerLife;
        std::optional<ActorId> joining;
        RespawnTeam expected;
    };
    // Slot 0 a cyan human, slot 1 a gold human, slot 2 the joining one.
    const std::vector<Case> cases = {
        {"cyan actor at 1-1", kCyan, SeatLife::alive, seatId(2), kGold},
        {"gold actor at 1-1", kGold, SeatLife::alive, seatId(2), kCyan},
        {"unassigned actor at 1-1", kNone, SeatLife::alive, seatId(2), kCyan},
        {"no actor, the third counts", kCyan, SeatLife::alive, std::nullopt, kGold},
        {"no actor, a spectating third", kCyan, SeatLife::spectating, std::nullopt, kCyan},
        {"no actor, a dead third", kGold, SeatLife::dead, std::nullopt, kCyan},
        {"actor of another epoch", kCyan, SeatLife::alive, seatId(2, 1), kGold},
        {"actor without a slot", kCyan, SeatLife::alive, seatId(5), kGold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gold bot in slot 3 would turn 1-1 into 1-2 if bots were counted, and the first case
        // would then answer cyan instead of gold.
        const Core core = StateBuilder(RespawnMode::tdm)
                              .human(0, SeatLife::alive, kCyan)
                              .human(1, SeatLife::dead, kGold)
                              .human(2, c.joinerLife, c.joinerTeam)
                              .bot(3, SeatLife::alive, kGold)
                              .core();
        EXPECT_EQ(balancedTeam(core, c.joining), c.expected);
    }
    const Core tie = StateBuilder(RespawnMode::tdm).human(1, SeatLife::alive, kGold).core();
    EXPECT_EQ(activeHumanTeamCounts(tie, std::nullopt), (TeamCounts{0, 1}));
    EXPECT_EQ(balancedTeam(tie, std::nullopt), kCyan);
    // Counting an unassigned player leaves both numbers as they are, so such a player makes
    // neither side look larger.
    EXPECT_EQ(countTeam(TeamCounts{2, 3}, kNone), (TeamCounts{2, 3}));
    EXPECT_EQ(countTeam(TeamCounts{2, 3}, kGold), (TeamCounts{2, 4}));
}

// The answer for a slot counts the humans and the bots in lower slots, as they would be placed and
// not as they stand. Slot 0 has no lower slot, and the bot sitting in it does not count for
// itself.
TEST(TeamBalance, ManagedBotTeamAtSlotZeroIgnoresEveryBot) {
    StateBuilder builder(RespawnMode::tdm);
    builder.human(4, SeatLife::alive, kCyan).human(5, SeatLife::alive, kCyan);
    builder.human(6, SeatLife::alive, kGold);
    builder.bot(0, SeatLife::alive, kCyan).bot(1).bot(2).bot(3);
    const Core core = builder.core();
    // Humans 2-1: slot 0 answers gold from the humans alone.
    EXPECT_EQ(managedBotTeamAt(core, SlotIndex::at<0>()), kGold);
    // Bot 0 currently wears cyan but would be placed in gold, which makes 2-2, and the tie gives
    // cyan. Its present team would have made 3-1 and given gold.
    EXPECT_EQ(managedBotTeamAt(core, SlotIndex::at<1>()), kCyan);  // 2-2
    // The bots go gold, cyan, gold, cyan, through 2-2, 3-2, 3-3 to 4-3. Slot 7 itself is free, so
    // the question can be asked before a bot is admitted.
    EXPECT_EQ(managedBotTeamAt(core, SlotIndex::at<7>()), kGold);  // 4 bots placed: 4-3
}

// Switching a running roster to a team mode is the case behind this. Humans who have a team keep
// it, and a spectator without one stays without.
TEST(TeamBalance, ReconcileGivesHumansTeamsFirstThenRebalances) {
    StateBuilder builder(RespawnMode::ffa);
    builder.seat(0, Seat{.kind = SeatKind::bot, .team = kNone, .name = "b0"});
    builder.seat(1, Seat{.life = SeatLife::dead, .name = "h1"});
    builder.seat(2, Seat{.life = SeatLife::spectating, .name = "s2"});
    builder.seat(3, Seat{.team = kGold, .name = "h3"});
    builder.seat(4, Seat{.name = "h4"});
    builder.seat(5, Seat{.kind = SeatKind::bot, .team = kCyan, .name = "b5"});

    // In ffa the same roster must come back as it is, although it holds players without a team.
    const Core ffa = builder.core();
    const RosterUpdate unchanged = reconcileTeamModeRoster(ffa).value();
    EXPECT_EQ(unchanged.core, ffa);
    EXPECT_TRUE(unchanged.effects.empty());

    // Only the mode is changed on the same builder, so any difference from the first result is due
    // to the mode.
    const RosterUpdate update =
        reconcileTeamModeRoster(builder.mode(RespawnMode::tdm).core()).value();
    // Humans: 0-1 at first, so h1 cyan (1-1), h4 cyan (2-1). Bots: b0 gold
    // (2-2), b5 cyan.
    EXPECT_EQ(update.effects, (std::vector<TransientEffect>{
                                  joined("h1", kCyan), joined("h4", kCyan), joined("b0", kGold)}));
    // h1 is dead and still gets a team, as he remains seated. b5 ends where it began, at 2-2 with
    // cyan winning the tie, and is therefore absent from the messages above.
    EXPECT_EQ(teamAt(update.core, 1), kCyan);
    EXPECT_EQ(teamAt(update.core, 2), kNone);
    EXPECT_EQ(teamAt(update.core, 3), kGold);
    EXPECT_EQ(teamAt(update.core, 4), kCyan);
    EXPECT_EQ(teamAt(update.core, 0), kGold);
    EXPECT_EQ(teamAt(update.core, 5), kCyan);

    // Assigning alone reads no mode.
    const RosterUpdate humans = assignUnassignedActiveHumans(ffa).value();
    // Only h1 and h4 are announced, even though the mode is ffa. The bot in slot 0 stays
    // unassigned, because placing bots is left to the rebalance; callers have to check the mode
    // themselves.
    EXPECT_EQ(humans.effects.size(), 2u);
    EXPECT_EQ(teamAt(humans.core, 0), kNone);
}

}  // namespace
}  // namespace TeamBalanceTest
}  // namespace QzGameMachine
