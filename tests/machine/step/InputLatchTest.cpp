/*
 * Checks how a player's input is latched into the slot of its sender. The input is stored whole,
 * together with the given sequence and a rewind claim made from the view time, the pose revision
 * of the body and the fire buttons. Outside active play the same call compares the ready button
 * with the list of ready actors and announces a change to everybody. latchState provides the
 * different kinds of occupant, and expected results are compared with full cores or match states,
 * so side effects show up too.
 */
#include "machine/step/InputLatch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace InputLatchTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// Slot 1 alive (pose revision 41), slot 3 dead (kept body at revision 52),
// slot 5 spectating, slot 6 a bot.
VersionedState latchState(MatchPhase phase = MatchPhase::warmup) {
    StateBuilder builder(RespawnMode::ffa);
    // Slot 1 has occupant epoch 2, so seatId(1, 2) names its player and seatId(1, 1) a former one.
    builder.gameTime(9000)
        .phase(phase)
        .seat(1, Seat{.name = "one", .occupantEpoch = 2})
        .seat(3, Seat{.life = SeatLife::dead, .name = "three", .respawnAtMs = 10000})
        .seat(5, Seat{.life = SeatLife::spectating, .name = "five"})
        .bot(6);
    VersionedState state = builder.state(4);
    // The pose revisions 41 and 52 differ, so a claim shows which body it was taken from.
    editCore(state, [&](Core& changed) {
        std::get<AlivePlayer>(activeAt(changed, 1).actor.life.value).poseRevision =
            PoseRevision{41};
    });
    editCore(state, [&](Core& changed) {
        // A dead player has no living pose; the revision is kept in the body left behind.
        std::get<DeadPlayer>(activeAt(changed, 3).actor.life.value).body.poseRevision =
            PoseRevision{52};
    });
    return state;
}

// As the codec decodes it: no sequence, no claim.
PlayerInput decoded() {
    // Fills several fields with values other than the defaults, so that one lost on the way to the
    // slot shows in the comparison of cores.
    PlayerInput input;
    input.view = View{-700, 1200};
    input.gameTime = 123456;
    input.forward = true;
    input.jump = true;
    input.kill = true;
    return input;
}

TEST(ApplyLatchPlayerInput, StoresTheInputWithItsSequenceAndRewindClaim) {
    struct Case {
        const char* name;
        uint64_t slot;
        bool fire1, fire2, fire3;
        std::optional<uint64_t> viewTimeMs;
        std::optional<RewindClaim> claim;
    };
    // The last number of a claim is 1 for fire1 and 2 for fire3. fire1 wins over the others;
    // without it, fire2 blocks the claim that fire3 would make and gives none itself. A view time
    // of 0 counts as a time, unlike an absent one.
    const std::vector<Case> cases = {
        {"rail", 1, true, false, false, 8800, RewindClaim{8800, 41, 1}},
        {"rail before rocket", 1, true, false, true, 8800, RewindClaim{8800, 41, 1}},
        {"rail before shaft", 1, true, true, false, 8800, RewindClaim{8800, 41, 1}},
        {"rocket alone", 1, false, false, true, 8800, RewindClaim{8800, 41, 2}},
        {"shaft hides the rocket", 1, false, true, true, 8800, std::nullopt},
        {"shaft alone", 1, false, true, false, 8800, std::nullopt},
        {"no fire", 1, false, false, false, 8800, std::nullopt},
        {"no view time", 1, true, false, true, std::nullopt, std::nullopt},
        {"view time 0", 1, false, false, true, 0, RewindClaim{0, 41, 2}},
        {"dead: the body kept at death", 3, true, false, false, 8700, RewindClaim{8700, 52, 1}},
        {"spectating: no body", 5, true, false, false, 8800, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = latchState();
        const ActorId id = ActiveSlot::actorId(
            *SlotIndex::tryOf(c.slot), std::get<ActiveSlot>(state.core.slots[c.slot].phase.value));
        PlayerInput input = decoded();
        input.fire1 = c.fire1;
        input.fire2 = c.fire2;
        input.fire3 = c.fire3;
        // The sequence of -1 is stored as given; a negative number is not refused.
        const auto commit = applyLatchPlayerInput(state, id, input, -1, c.viewTimeMs);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());

        PlayerInput stored = input;
        stored.sequence = -1;
        stored.rewindClaim = c.claim;
        // Takes the old core and replaces one input, so the comparison also proves that no other
        // slot or match field moved. The ready button is up and nobody is listed as ready, hence
        // no announcement either.
        Core expected = state.core;
        activeAt(expected, c.slot).actor.input = stored;
        EXPECT_EQ(commit->state.core, expected);
        EXPECT_EQ(commit->state.revision, Revision{5});
        EXPECT_TRUE(commit->effects.empty());
    }
}

TEST(ApplyLatchPlayerInput, RefusesBotsAndFormerOccupantsAndStoresNothing) {
    const VersionedState state = latchState();
    // The errors carry the id that was asked for. A bot is present but of the wrong kind, while an
    // old epoch, a free slot and a slot past the end all count as unavailable.
    const struct {
        const char* name;
        ActorId actor;
        Error error;
    } cases[] = {
        {"bot", seatId(6), Error::wrongActorKind{seatId(6)}},
        {"former occupant", seatId(1, 1), Error::actorUnavailable{seatId(1, 1)}},
        {"free slot", seatId(2), Error::actorUnavailable{seatId(2)}},
        {"beyond the slots", seatId(8), Error::actorUnavailable{seatId(8)}},
    };
    PlayerInput input = decoded();
    input.ready = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commit = applyLatchPlayerInput(state, c.actor, input, 3, 8800);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
}

// Readiness follows the ready button as a level outside active play, for an
// occupant with a body.
TEST(ApplyLatchPlayerInput, ReadyButtonIsALevelOutsideActivePlay) {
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
    // The list holds slot numbers. A newly ready slot goes to the front, {6, 3} to {1, 6, 3}, and
    // letting go removes duplicates too, {1, 6, 1} to {6}. A slot that is already listed keeps its
    // place.
    const std::vector<Case> cases = {
        {"becomes ready: front of the list", warmup, 1, {6, 3}, true, {1, 6, 3}, "'one' is ready."},
        {"lets go: every entry leaves",
         warmup,
         1,
         {1, 6, 1},
         false,
         {6},
         "'one' is no longer ready."},
        {"stays ready", warmup, 1, {6, 1}, true, {6, 1}, std::nullopt},
        {"stays not ready", warmup, 1, {6}, false, {6}, std::nullopt},
        {"dead players count", warmup, 3, {}, true, {3}, "'three' is ready."},
        {"after the match", postMatch, 1, {}, true, {1}, "'one' is ready."},
        {"after the match, lets go", postMatch, 1, {1}, false, {}, "'one' is no longer ready."},
        {"in play: ready ignored", active, 1, {6}, true, {6}, std::nullopt},
        {"in play: release ignored", active, 1, {1}, false, {1}, std::nullopt},
        {"spectator holding ready", warmup, 5, {}, true, {}, std::nullopt},
        {"spectator letting go", warmup, 5, {5}, false, {5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state = latchState(c.phase);
        editCore(state, [&](Core& changed) { changed.match.readyActors = c.readyBefore; });
        // Slot 1 is the one seat here with an epoch of its own, so its id has to be written with
        // 2.
        const ActorId id = c.slot == 1 ? seatId(1, 2) : seatId(c.slot);
        PlayerInput input = decoded();
        input.ready = c.ready;
        const auto commit = applyLatchPlayerInput(state, id, input, 9, std::nullopt);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        // The button is stored in the input even where readiness ignores it, as in active play or
        // for a spectator.
        EXPECT_EQ(actorAt(after, c.slot).input.ready, c.ready);
        EXPECT_EQ(after.match.readyActors, c.readyAfter);
        // Apart from the list of ready actors, the match state must be the one from before the
        // call.
        MatchState match = state.core.match;
        match.readyActors = c.readyAfter;
        EXPECT_EQ(after.match, match);
        std::vector<TransientEffect> effects;
        if (c.text) effects.push_back(toAll(*c.text));
        EXPECT_EQ(commit->effects.list(), effects);
    }
}

TEST(ApplyLatchPlayerInput, HoldingReadyIsAnnouncedOnceAndSoIsLettingGo) {
    VersionedState state = latchState();
    const ActorId one = seatId(1, 2);
    PlayerInput input = decoded();
    // The changes come at steps 0, 3 and 5: pressed, released, pressed again. The steps between
    // repeat the last level and announce nothing.
    const bool buttons[] = {true, true, true, false, false, true};
    const std::size_t announced[] = {1, 0, 0, 1, 0, 1};
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE(i);
        input.ready = buttons[i];
        auto commit = applyLatchPlayerInput(state, one, input, static_cast<int64_t>(i), 8800);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->effects.size(), announced[i]);
        // Repeated input is still a commit: the revision goes from 4 to 5 at the first step and to
        // 10 at the sixth.
        EXPECT_EQ(commit->state.revision, Revision{5 + i});
        // The new state is the base of the next call. Without this, each press would be seen as a
        // first one.
        state = std::move(commit->state);
    }
    EXPECT_EQ(state.core.match.readyActors, (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace InputLatchTest
}  // namespace QzGameMachine
