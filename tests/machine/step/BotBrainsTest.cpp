/*
 * Covers giving a brain to a bot that has none: applyInitializeBotBrain writes the brain into the
 * bot's slot, replaces the bot's input with a fresh one and commits without effects. Once a brain
 * is there, another call is refused, whether the profile is the same or not. Most tests start from
 * brainlessBot, whose input is full of set fields so that a missed reset shows up.
 */
#include "machine/step/BotBrains.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace BotBrainsTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using TestStates::seatId;
using TestStates::StateBuilder;

// A human in slot 1, a bot without a brain in slot 3 holding a busy input.
VersionedState brainlessBot() {
    StateBuilder builder(RespawnMode::ffa);
    builder.human(1).bot(3);
    VersionedState state = builder.state(4);
    // A default BotBrain stands for no brain; over one that is already initialised the handler
    // refuses with invalidState.
    editCore(state, [&](Core& changed) { changed.bots[3] = BotBrain{}; });
    PlayerInput busy;
    busy.view = View{1200, -300};
    busy.sequence = 17;
    busy.rewindClaim = RewindClaim{5, 6, 1};
    busy.gameTime = 900;
    busy.forward = busy.jump = busy.fire1 = busy.kill = true;
    editCore(state, [&](Core& changed) { TestStates::activeAt(changed, 3).actor.input = busy; });
    return state;
}

TEST(InitializeBotBrain, InstallsTheBrainAndStartsTheInputOver) {
    for (const BotProfile profile :
         {BotProfile::legacyV1, BotProfile::dummyV1, BotProfile::noviceV1, BotProfile::modernV1,
          BotProfile::expertV1}) {
        SCOPED_TRACE(static_cast<int>(profile));
        const VersionedState state = brainlessBot();
        const std::expected<Commit, Error> commit =
            applyInitializeBotBrain(state, seatId(3), profile, 99);
        ASSERT_TRUE(commit.has_value());
        EXPECT_EQ(commit->state.revision, Revision{5});
        EXPECT_TRUE(commit->effects.empty());

        Core expected = state.core;
        // Nothing of the busy input may survive: view, sequence, rewind claim and buttons go back
        // to their defaults, and ready is the one field set. The rest of the core must stay as it
        // was.
        PlayerInput fresh;
        fresh.ready = true;
        TestStates::activeAt(expected, 3).actor.input = fresh;
        expected.bots[3] = BotBrain::initialize(profile, 99);
        EXPECT_EQ(commit->state.core, expected);
    }
}

TEST(InitializeBotBrain, SeedsOnlyTheSeededProfiles) {
    const VersionedState state = brainlessBot();
    for (const BotProfile profile :
         {BotProfile::legacyV1, BotProfile::dummyV1, BotProfile::modernV1}) {
        SCOPED_TRACE(static_cast<int>(profile));
        const BotBrain first =
            applyInitializeBotBrain(state, seatId(3), profile, 1)->state.core.bots[3];
        const BotBrain again =
            applyInitializeBotBrain(state, seatId(3), profile, 1)->state.core.bots[3];
        const BotBrain other =
            applyInitializeBotBrain(state, seatId(3), profile, 2)->state.core.bots[3];
        EXPECT_EQ(first, again);
        // Seeds 1 and 2 give different brains for the legacy and modern profiles but equal ones
        // for the dummy, whose brain does not depend on the seed.
        EXPECT_EQ(first == other, profile == BotProfile::dummyV1);
    }
}

TEST(InitializeBotBrain, RefusalsInOrder) {
    const VersionedState fresh = brainlessBot();
    // The handler has already run on this state, so both the same and another profile meet an
    // existing brain.
    const VersionedState initialised =
        applyInitializeBotBrain(fresh, seatId(3), BotProfile::noviceV1, 5)->state;
    struct Case {
        std::string name;
        const VersionedState* state;
        ActorId actor;
        BotProfile profile;
        Error error;
    };
    const std::vector<Case> cases = {
        {"free slot", &fresh, seatId(0), BotProfile::dummyV1, Error::actorUnavailable{seatId(0)}},
        {"older occupant", &fresh, seatId(3, 1), BotProfile::dummyV1,
         Error::actorUnavailable{seatId(3, 1)}},
        {"human", &fresh, seatId(1), BotProfile::dummyV1, Error::wrongActorKind{seatId(1)}},
        {"second brain, same profile", &initialised, seatId(3), BotProfile::noviceV1,
         Error::invalidState{}},
        {"second brain, other profile", &initialised, seatId(3), BotProfile::expertV1,
         Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> commit =
            applyInitializeBotBrain(*c.state, c.actor, c.profile, 5);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
    // The brain is still the one made from the novice profile and seed 5; the refused calls
    // changed nothing in the state they were given.
    EXPECT_EQ(initialised.core.bots[3], BotBrain::initialize(BotProfile::noviceV1, 5));
}

TEST(InitializeBotBrain, ANewBotInTheSameSlotStartsWithoutABrain) {
    // The bot of epoch 0 was removed (its brain with it); epoch 1 took the slot.
    StateBuilder builder(RespawnMode::ffa);
    // The seat holds occupant epoch 1, so an id with epoch 0 names the earlier bot and is
    // unavailable, even though slot and kind fit.
    builder.seat(3, TestStates::Seat{.kind = TestStates::SeatKind::bot, .occupantEpoch = 1});
    VersionedState state = builder.state();
    editCore(state, [&](Core& changed) { changed.bots[3] = BotBrain{}; });
    EXPECT_EQ(applyInitializeBotBrain(state, seatId(3, 0), BotProfile::dummyV1, 0).error(),
              Error(Error::actorUnavailable{seatId(3, 0)}));
    EXPECT_TRUE(applyInitializeBotBrain(state, seatId(3, 1), BotProfile::dummyV1, 0).has_value());
}

}  // namespace
}  // namespace BotBrainsTest
}  // namespace QzGameMachine
