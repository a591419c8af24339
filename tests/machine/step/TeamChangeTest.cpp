/*
 * Checks applyToTeam, which moves a player to a named team or, when asked for the unassigned team,
 * to one chosen by the balance. After a move the command must withdraw the player's readiness,
 * stop a running countdown and rebalance the managed bots. The tests make those edits by hand on a
 * copy of the core, run rebalanceManagedBots on it and expect the commit to match. The texts must
 * come in a fixed order: the switch, then the bots, then the aborted countdown.
 */
#include "machine/step/TeamChange.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/match/TeamBalance.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TeamChangeTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Use it for occupied slots alone, since std::get throws for a slot in another phase.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect toAll(const std::string& text, const std::string& info = "") {
    return TransientEffect::sendText(MessageAudience::all(), text, info);
}

// The first list is taken by value and extended, so the caller's lists stay as they were.
std::vector<TransientEffect> concat(std::vector<TransientEffect> a,
                                    const std::vector<TransientEffect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Team deathmatch warmup: humans 1 (cyan, holding ready), 2 (gold) and 3
// (cyan, dead), a spectator in 5 and a managed bot in 6 on gold.
StateBuilder tdmWarmup(MatchPhase phase = MatchPhase::warmup) {
    // Returns the builder and not a state, so each test can choose the revision. Two cyan humans
    // face one gold human and the gold bot, so the teams start even at two each.
    StateBuilder builder(RespawnMode::tdm);
    builder.gameTime(9000)
        .phase(phase)
        .seat(1, Seat{.team = RespawnTeam::cyan, .name = "one"})
        .seat(2, Seat{.team = RespawnTeam::gold, .name = "two"})
        .seat(3, Seat{.life = SeatLife::dead,
                      .team = RespawnTeam::cyan,
                      .name = "three",
                      .respawnAtMs = 10000})
        .seat(5, Seat{.life = SeatLife::spectating, .name = "five"})
        .seat(6, Seat{.kind = SeatKind::bot, .team = RespawnTeam::gold, .name = "six"});
    return builder;
}

VersionedState readyState(bool countdown) {
    VersionedState state = tdmWarmup().state(3);
    editCore(state, [&](Core& changed) { activeAt(changed, 1).actor.input.ready = true; });
    // Forward is a second held button, there to show that a change of team clears ready and leaves
    // the rest of the input alone.
    editCore(state, [&](Core& changed) { activeAt(changed, 1).actor.input.forward = true; });
    // Slot 1 is listed twice, so a removal that stops at the first match would leave one entry
    // behind.
    editCore(state, [&](Core& changed) { changed.match.readyActors = {1, 6, 1, 2}; });
    // The countdown ends at 13000 and the game time is 9000, so it is still running.
    if (countdown)
        editCore(state, [&](Core& changed) { changed.match.countdownEndsAt = GameTime{13000}; });
    return state;
}

TEST(ApplyToTeam, RefusesOutsideTheWarmupOfATeamModeAndForSpectators) {
    // The order of the checks shows in the errors. Outside the warmup of a team mode an unknown
    // actor gets the same unsupported error as a known one; in the team warmup the actor is looked
    // up, and an unknown id or a former epoch is reported as unavailable. A spectator is known but
    // still may not change.
    struct Case {
        const char* name;
        VersionedState state;
        ActorId actor;
        Error error;
    };
    const std::vector<Case> cases = {
        {"ffa, known actor", StateBuilder(RespawnMode::ffa).human(1).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"ffa, unknown actor", StateBuilder(RespawnMode::ffa).state(), seatId(4, 9),
         Error::teamChangeUnsupported{seatId(4, 9)}},
        {"duel", StateBuilder(RespawnMode::duel).human(1).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"midair rocket", StateBuilder(RespawnMode::midairRocket).human(1).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"dmm4", StateBuilder(RespawnMode::dmm4).human(1).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"tdm in play", tdmWarmup(MatchPhase::active).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"tdm in play, unknown actor", tdmWarmup(MatchPhase::active).state(), seatId(0),
         Error::teamChangeUnsupported{seatId(0)}},
        {"tdm after the match", tdmWarmup(MatchPhase::postMatch).state(), seatId(1),
         Error::teamChangeUnsupported{seatId(1)}},
        {"tdm warmup, spectator", tdmWarmup().state(), seatId(5),
         Error::teamChangeUnsupported{seatId(5)}},
        {"tdm warmup, unknown actor", tdmWarmup().state(), seatId(0),
         Error::actorUnavailable{seatId(0)}},
        {"tdm warmup, former occupant", tdmWarmup().state(), seatId(1, 1),
         Error::actorUnavailable{seatId(1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks once for a chosen place and once for a named team, as a refusal must not depend on
        // which was wanted.
        for (const RespawnTeam team : {RespawnTeam::unassigned, RespawnTeam::gold}) {
            const auto commit = applyToTeam(c.state, c.actor, team);
            ASSERT_FALSE(commit.has_value());
            EXPECT_EQ(commit.error(), c.error);
        }
    }
}

// Asking for one's own team only rebalances: no switch text, readiness and
// countdown as they were.
TEST(ApplyToTeam, OwnTeamCommitsOnlyTheRebalance) {
    // Starts with readiness and a countdown, the two things a real change of team would undo.
    VersionedState state = readyState(true);
    // Bot 6 on cyan: the rebalance puts it back on gold.
    editCore(state, [&](Core& changed) { activeAt(changed, 6).actor.team = RespawnTeam::cyan; });
    const auto commit = applyToTeam(state, seatId(1), RespawnTeam::cyan);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const RosterUpdate rebalanced = rebalanceManagedBots(state.core).value();
    // Makes sure the rebalance really moves a bot; with nothing to do, the comparisons below could
    // not tell whether the command ran it.
    ASSERT_EQ(rebalanced.effects,
              (std::vector<TransientEffect>{toAll("'six' joined the gold team.")}));
    EXPECT_EQ(commit->state.core, rebalanced.core);
    EXPECT_EQ(commit->effects.list(), rebalanced.effects);
    // The list stays as it was, even with its double entry for slot 1.
    EXPECT_EQ(commit->state.core.match.readyActors, state.core.match.readyActors);
    EXPECT_EQ(commit->state.core.match.countdownEndsAt, std::optional(GameTime{13000}));
    EXPECT_TRUE(actorAt(commit->state.core, 1).input.ready);
}

// Team 0 places the actor on the smaller team among the other humans in
// play; at a tie a cyan actor goes to gold and every other to cyan.
TEST(ApplyToTeam, UnassignedPlacesTheActorByTheBalance) {
    // The actor himself is left out of the count. With 2 on gold and 3 on cyan the others stand at
    // 1 to 1 and his own team decides; with both on cyan it is 2 to 0 and he goes to gold. In the
    // last case 3 spectates, so cyan has 0 against 1 and he stays; were 3 counted as cyan, the tie
    // would send him to gold.
    struct Case {
        const char* name;
        RespawnTeam own;                   // of slot 1, the actor
        RespawnTeam two;                   // of slot 2
        std::optional<RespawnTeam> three;  // none: slot 3 spectates
        RespawnTeam placed;
    };
    using enum RespawnTeam;
    const std::vector<Case> cases = {
        {"tie, cyan actor goes to gold", cyan, gold, cyan, gold},
        {"tie, gold actor goes to cyan", gold, gold, cyan, cyan},
        {"tie, unassigned actor goes to cyan", unassigned, gold, cyan, cyan},
        {"gold smaller", cyan, cyan, cyan, gold},
        {"cyan smaller: a cyan actor stays", cyan, gold, gold, cyan},
        {"spectators do not count", cyan, gold, std::nullopt, cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state = tdmWarmup().state(3);
        editCore(state, [&](Core& changed) { activeAt(changed, 1).actor.team = c.own; });
        editCore(state, [&](Core& changed) { activeAt(changed, 2).actor.team = c.two; });
        if (c.three) {
            editCore(state, [&](Core& changed) { activeAt(changed, 3).actor.team = *c.three; });
        } else {
            editCore(state, [&](Core& changed) {
                // Taking the body away is what makes slot 3 a spectator; its team remains cyan, so
                // the count has to look at the life and not at the team alone.
                activeAt(changed, 3).actor.life = PlayerLife{PlayerLife::Absent{}};
            });
        }
        const auto commit = applyToTeam(state, seatId(1), RespawnTeam::unassigned);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(actorAt(commit->state.core, 1).team, c.placed);
        // A placement on the team he already has counts as no change, so the rebalance of the
        // untouched core gives the full list of effects.
        if (c.placed == c.own) {
            EXPECT_EQ(commit->effects.list(), rebalanceManagedBots(state.core).value().effects);
        } else {
            ASSERT_FALSE(commit->effects.empty());
            const std::string word = c.placed == RespawnTeam::cyan ? "Cyan" : "Gold";
            // Only the first effect is compared, because texts about moved bots may follow it.
            EXPECT_EQ(commit->effects.list().front(),
                      toAll("'one' switched to the " + word + " team."));
        }
    }
}

// Runs with and without a countdown: the readiness is withdrawn in both, but the abort text
// belongs only to a countdown that was stopped.
TEST(ApplyToTeam, AChangeTakesBackReadinessAndStopsTheCountdown) {
    for (const bool countdown : {true, false}) {
        SCOPED_TRACE(countdown ? "countdown running" : "no countdown");
        const VersionedState state = readyState(countdown);
        const auto commit = applyToTeam(state, seatId(1), RespawnTeam::gold);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());

        // Humans 1 and 2 gold, 3 cyan: the bot joins cyan.
        Core changed = state.core;
        Actor& one = activeAt(changed, 1).actor;
        one.team = RespawnTeam::gold;
        one.input.ready = false;
        // Both entries of slot 1 go and the others keep their order: 1, 6, 1, 2 becomes 6, 2.
        changed.match.readyActors = {6, 2};
        changed.match.countdownEndsAt.reset();
        // The rebalance must see the new team. On the old core the sides are even at two each, and
        // the bot would have no reason to move.
        const RosterUpdate rebalanced = rebalanceManagedBots(changed).value();
        EXPECT_EQ(commit->state.core, rebalanced.core);
        EXPECT_TRUE(actorAt(commit->state.core, 1).input.forward);
        EXPECT_EQ(actorAt(commit->state.core, 6).team, RespawnTeam::cyan);

        std::vector<TransientEffect> effects = concat({toAll("'one' switched to the Gold team.")},
                                                      {toAll("'six' joined the cyan team.")});
        // The abort comes after the bot's text and is sent with "major" as its second string.
        if (countdown) effects.push_back(toAll("Match aborted.", "major"));
        EXPECT_EQ(commit->effects.list(), effects);
    }
}

TEST(ApplyToTeam, ADeadPlayerChangesTeamAndStaysDead) {
    const VersionedState state = tdmWarmup().state();
    const auto commit = applyToTeam(state, seatId(3), RespawnTeam::gold);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(actorAt(commit->state.core, 3).team, RespawnTeam::gold);
    // Compares the whole life, so the change of team may neither revive the player nor alter how
    // he is dead.
    EXPECT_EQ(actorAt(commit->state.core, 3).life, actorAt(state.core, 3).life);
}

// A bot is moved like a human and may be moved back by the rebalance of the
// same command; with its brain installed it keeps its ready button.
TEST(ApplyToTeam, ABotIsMovedLikeAHumanAndKeepsItsButton) {
    VersionedState state = tdmWarmup().state();
    // Lists the bot as ready, so that the withdrawal can be seen in the list even though the
    // button stays down.
    editCore(state, [&](Core& changed) { changed.match.readyActors = {6}; });
    const auto commit = applyToTeam(state, seatId(6), RespawnTeam::cyan);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Actor& bot = actorAt(commit->state.core, 6);
    // He asked for cyan and ends on gold: with 1, 3 and 6 on cyan against 2 alone, the rebalance
    // sends him back.
    EXPECT_EQ(bot.team, RespawnTeam::gold);
    EXPECT_TRUE(bot.input.ready);
    EXPECT_TRUE(commit->state.core.match.readyActors.empty());
    // Both moves are announced, although the bot ends where he began.
    EXPECT_EQ(commit->effects.list(),
              (std::vector<TransientEffect>{toAll("'six' switched to the Cyan team."),
                                            toAll("'six' joined the gold team.")}));
}

TEST(ApplyToTeam, TheSwitchTextIsCutTo96Bytes) {
    VersionedState state = tdmWarmup().state();
    // A name of 100 bytes is longer than the whole text may be, so the cut falls inside it.
    editCore(state,
             [&](Core& changed) { activeAt(changed, 2).actor.name = std::string(100, 'n'); });
    const auto commit = applyToTeam(state, seatId(2), RespawnTeam::cyan);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // The opening quote and 95 letters make 96 bytes; the closing quote and the rest of the
    // sentence are lost.
    EXPECT_EQ(commit->effects.list().front(), toAll("'" + std::string(95, 'n')));
}

}  // namespace
}  // namespace TeamChangeTest
}  // namespace QzGameMachine
