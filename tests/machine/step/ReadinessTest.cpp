/*
 * Exercises the commands that start a match at once, set one actor's readiness, and make the
 * seated actors ready together. Tests take a state from a builder, plant a ready list by editing
 * the core, apply a command and look at the returned commit. Expected cores are mostly the input
 * core with the few writable fields changed, so a stray change elsewhere fails the comparison.
 * Effects are compared as whole lists, which pins their number and order too.
 */
#include "machine/step/Readiness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/match/Warmup.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ReadinessTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The slot must be occupied: std::get throws std::bad_variant_access for any other phase. The
// reference points into core and must not outlive it.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// Slot 1 alive, slot 3 dead, slot 5 spectating, slot 6 a bot with its brain.
StateBuilder roster(RespawnMode mode = RespawnMode::ffa) {
    StateBuilder builder(mode);
    // The dead player's respawn time 10000 lies after the game time 9000, so slot 3 is still
    // waiting. Slot 0 stays free, which the refusal test relies on.
    builder.gameTime(9000)
        .seat(1, Seat{.name = "one"})
        .seat(3, Seat{.life = SeatLife::dead, .name = "three", .respawnAtMs = 10000})
        .seat(5, Seat{.life = SeatLife::spectating, .name = "five"})
        .seat(6, Seat{.kind = TestStates::SeatKind::bot, .name = "six"});
    return builder;
}

TEST(ApplyStartMatch, StartsAtOnceOutsidePlay) {
    struct Case {
        const char* name;
        StateBuilder builder;
        MatchPhase phase;
        bool countdown;
    };
    const std::vector<Case> cases = {
        {"warmup", roster(), MatchPhase::warmup, false},
        {"countdown running", roster(), MatchPhase::warmup, true},
        {"after the match", roster(), MatchPhase::postMatch, false},
        {"a single player", StateBuilder().gameTime(9000).human(2), MatchPhase::warmup, false},
        {"nobody", StateBuilder().gameTime(9000), MatchPhase::warmup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state = StateBuilder(c.builder).phase(c.phase).state(3);
        // Slots 6 and 1 are listed even where the builder leaves them free, so that each case has
        // entries to clear.
        editCore(state, [&](Core& changed) { changed.match.readyActors = {6, 1}; });
        // At game time 9000 this countdown has 3000 ms left; the start must drop it and not wait.
        if (c.countdown)
            editCore(state,
                     [&](Core& changed) { changed.match.countdownEndsAt = GameTime{12000}; });
        const auto commit = applyStartMatch(state);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& started = commit->state.core;
        // The reference for the whole core. The checks after it use fixed values, since this
        // comparison would not notice a mistake shared by both sides.
        EXPECT_EQ(started, *startMatchCore(state.core, GameTime{9000}));
        EXPECT_EQ(started.match.phase, MatchPhase::active);
        EXPECT_TRUE(started.match.readyActors.empty());
        EXPECT_EQ(started.match.countdownEndsAt, std::nullopt);
        EXPECT_EQ(commit->effects.list(),
                  (std::vector<TransientEffect>{TransientEffect::sendText(
                      MessageAudience::all(), "Match has begun.", "major")}));
    }
}

TEST(ApplyStartMatch, RefusesAMatchInPlayAndPassesOnTheStartsError) {
    const auto inPlay = applyStartMatch(roster().phase(MatchPhase::active).state());
    ASSERT_FALSE(inPlay.has_value());
    EXPECT_EQ(inPlay.error(), Error(Error::matchAlreadyActive{}));

    const auto noMap =
        applyStartMatch(StateBuilder(RespawnMode::sacrifice).withoutWorld().human(1).state());
    ASSERT_FALSE(noMap.has_value());
    EXPECT_EQ(noMap.error(), Error(Error::mapNotInstalled{}));
}

// Readiness is a level and not a toggle: repeating the present value leaves the list as it is and
// sends no text, though the command still commits. A newcomer goes to the front, so {6, 3} becomes
// {1, 6, 3}; leaving removes duplicates as well, so {1, 6, 1} becomes {6}. In play the list is
// left alone and just the button is written.
TEST(ApplySetReady, WritesTheButtonAndReadinessAsALevel) {
    struct Case {
        const char* name;
        MatchPhase phase;
        uint64_t slot;
        std::vector<uint64_t> readyBefore;
        bool ready;
        std::vector<uint64_t> readyAfter;
        std::optional<std::string> text;
    };
    using enum MatchPhase;
    const std::vector<Case> cases = {
        {"becomes ready", warmup, 1, {6, 3}, true, {1, 6, 3}, "'one' is ready."},
        {"already ready", warmup, 1, {6, 1}, true, {6, 1}, std::nullopt},
        {"not ready, not listed", warmup, 1, {6}, false, {6}, std::nullopt},
        {"lets go: every entry leaves",
         warmup,
         1,
         {1, 6, 1},
         false,
         {6},
         "'one' is no longer ready."},
        {"a dead player has a body", warmup, 3, {}, true, {3}, "'three' is ready."},
        {"after the match", postMatch, 3, {3}, false, {}, "'three' is no longer ready."},
        {"in play: only the button", active, 1, {6}, true, {6}, std::nullopt},
        {"in play: only the button, let go", active, 1, {1}, false, {1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state = roster().phase(c.phase).state(3);
        editCore(state, [&](Core& changed) { changed.match.readyActors = c.readyBefore; });
        // The button starts at the opposite of the commanded value, so the write shows even where
        // the list does not change.
        editCore(state,
                 [&](Core& changed) { activeAt(changed, c.slot).actor.input.ready = !c.ready; });
        const auto commit = applySetReady(state, seatId(c.slot), c.ready);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());

        Core expected = state.core;
        activeAt(expected, c.slot).actor.input.ready = c.ready;
        expected.match.readyActors = c.readyAfter;
        EXPECT_EQ(commit->state.core, expected);
        // state(3) begins at revision 3 and a commit adds one, even when there was nothing to
        // announce.
        EXPECT_EQ(commit->state.revision, Revision{4});
        std::vector<TransientEffect> effects;
        if (c.text) effects.push_back(toAll(*c.text));
        EXPECT_EQ(commit->effects.list(), effects);
    }
}

// Both values of ready are tried, because letting go is refused like getting ready. seatId(1, 3)
// names slot 1 but not its present occupant, so matching the slot alone is not enough. A spectator
// does occupy its slot and gets a different error.
TEST(ApplySetReady, RefusesSpectatorsAndFormerOccupants) {
    const VersionedState state = roster().state();
    const struct {
        const char* name;
        ActorId actor;
        Error error;
    } cases[] = {
        {"spectator", seatId(5), Error::readyIneligible{seatId(5)}},
        {"former occupant", seatId(1, 3), Error::actorUnavailable{seatId(1, 3)}},
        {"free slot", seatId(0), Error::actorUnavailable{seatId(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool ready : {false, true}) {
            const auto commit = applySetReady(state, c.actor, ready);
            ASSERT_FALSE(commit.has_value());
            EXPECT_EQ(commit.error(), c.error);
        }
    }
}

// A bot holds its ready button while its brain is installed; without a brain
// the button follows the command like a human's.
TEST(ApplySetReady, ABotWithItsBrainKeepsItsButtonButLeavesTheList) {
    VersionedState state = roster().state();
    editCore(state, [&](Core& changed) { changed.match.readyActors = {6}; });
    const auto withBrain = applySetReady(state, seatId(6), false);
    ASSERT_TRUE(withBrain.has_value()) << repr(withBrain.error());
    // The command asked for false, yet the button remains pressed; the list entry and the text
    // follow the command all the same.
    EXPECT_TRUE(actorAt(withBrain->state.core, 6).input.ready);
    EXPECT_TRUE(withBrain->state.core.match.readyActors.empty());
    EXPECT_EQ(withBrain->effects.list(),
              (std::vector<TransientEffect>{toAll("'six' is no longer ready.")}));

    // A default BotBrain stands for no brain. The input state's list still holds 6, because the
    // first commit returned a state of its own.
    editCore(state, [&](Core& changed) { changed.bots[6] = BotBrain{}; });
    const auto withoutBrain = applySetReady(state, seatId(6), false);
    ASSERT_TRUE(withoutBrain.has_value()) << repr(withoutBrain.error());
    EXPECT_FALSE(actorAt(withoutBrain->state.core, 6).input.ready);
    EXPECT_TRUE(withoutBrain->state.core.match.readyActors.empty());
}

// Seated covers the living, the dead and the bot, but not the spectator in slot 5. The list is
// rebuilt in slot order without duplicates, so {6, 3, 1, 3} becomes {1, 3, 6}. Texts go to slots
// that were missing before: from {5, 6} these are 1 and 3.
TEST(ApplyForceReadyAll, TheReadyListBecomesTheSeatedSlotsInOrder) {
    struct Case {
        const char* name;
        std::vector<uint64_t> readyBefore;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"newcomers announced in slot order", {3}, {"'one' is ready.", "'six' is ready."}},
        {"a ready spectator leaves silently", {5, 6}, {"'one' is ready.", "'three' is ready."}},
        {"everybody ready: only the order changes", {6, 3, 1, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state = roster().state(3);
        editCore(state, [&](Core& changed) { changed.match.readyActors = c.readyBefore; });
        const auto commit = applyForceReadyAll(state);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        Core expected = state.core;
        expected.match.readyActors = {1, 3, 6};
        EXPECT_EQ(commit->state.core, expected);  // the inputs stay
        std::vector<TransientEffect> effects;
        for (const std::string& text : c.texts) effects.push_back(toAll(text));
        EXPECT_EQ(commit->effects.list(), effects);
    }
}

TEST(ApplyForceReadyAll, OutsideWarmupCommitsWithoutChange) {
    for (const MatchPhase phase : {MatchPhase::active, MatchPhase::postMatch}) {
        SCOPED_TRACE(static_cast<int>(phase));
        VersionedState state = roster().phase(phase).state(3);
        // Slot 5 spectates and would be dropped in warmup, so finding it still listed shows that
        // the list was not rebuilt.
        editCore(state, [&](Core& changed) { changed.match.readyActors = {5}; });
        const auto commit = applyForceReadyAll(state);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.core, state.core);
        EXPECT_EQ(commit->state.revision, Revision{4});
        EXPECT_TRUE(commit->effects.empty());
    }
}

}  // namespace
}  // namespace ReadinessTest
}  // namespace QzGameMachine
