/*
 * Checks what happens to the match when an occupant leaves a slot, through applyDropHuman for
 * humans and applyRemoveBot for bots. Fixture functions build a VersionedState, the call under
 * test returns either a Commit or an Error, and the tests compare the resulting core, effects and
 * revision with an expected value. That value is often built from the same smaller helpers, such
 * as replaceSlotPhase, removeFromDuelQueue and endActiveDuelAfterSeatVacancy. The scenarios then
 * follow the consequences of a departure: duel queue, carried flag, team balance, the end of a
 * running duel and the bot's brain.
 */
#include "machine/step/Departure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/step/BotBrains.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace DepartureTest {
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

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// ffa: humans in 1 (alive, epoch 2), 3 (dead) and 4 (spectating), a bot in
// 6, a reservation of slot 0; slots 4 and 1 wait in the duel queue.
VersionedState ffaState() {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(9000)
        .seat(1, Seat{.name = "one", .occupantEpoch = 2})
        .seat(3, Seat{.life = SeatLife::dead, .name = "three", .respawnAtMs = 10000})
        .seat(4, Seat{.life = SeatLife::spectating, .name = "four"})
        .bot(6)
        .reserve(0, 500);
    // Starts at revision 2, which is why a successful drop is expected to commit Revision{3}.
    VersionedState state = builder.state(2);
    // Slot 3 is left out of the queue on purpose: dropping it must leave {4, 1} alone, while
    // dropping 1 leaves {4} and dropping 4 leaves {1}.
    editCore(state, [&](Core& changed) { changed.match.duelQueue = {4, 1}; });
    return state;
}

TEST(Departure, RefusesTheWrongKindAndAnyoneWhoIsNotTheOccupant) {
    const VersionedState state = ffaState();
    struct Case {
        const char* name;
        bool removeBot;
        ActorId actor;
        Error error;
    };
    // An id is checked against the present occupant, epoch included. Slot 1 is held under epoch 2,
    // so seatId(1, 2) reaches the kind check and gets wrongActorKind, while seatId(1, 1) gets
    // actorUnavailable although a human sits there. Reserved and free slots hold no actor, so they
    // report actorUnavailable for either command.
    const std::vector<Case> cases = {
        {"drop-human of a bot", false, seatId(6), Error::wrongActorKind{seatId(6)}},
        {"remove-bot of a human", true, seatId(1, 2), Error::wrongActorKind{seatId(1, 2)}},
        {"a reserved slot is not dropped", false, seatId(0), Error::actorUnavailable{seatId(0)}},
        {"a reserved slot is not removed", true, seatId(0), Error::actorUnavailable{seatId(0)}},
        {"a former occupant", false, seatId(1, 1), Error::actorUnavailable{seatId(1, 1)}},
        {"a free slot", true, seatId(7), Error::actorUnavailable{seatId(7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commit =
            c.removeBot ? applyRemoveBot(state, c.actor) : applyDropHuman(state, c.actor);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
}

TEST(ApplyDropHuman, FreesTheSlotAndTakesItOutOfTheQueueWhateverTheLife) {
    for (const uint64_t slot : {uint64_t{1}, uint64_t{3}, uint64_t{4}}) {
        SCOPED_TRACE(slot);
        const VersionedState state = ffaState();
        // The id must carry the occupant's epoch or the drop is refused: slot 1 was seated with
        // epoch 2, slots 3 and 4 with 0.
        const ActorId id = seatId(slot, slot == 1 ? 2 : 0);
        const auto commit = applyDropHuman(state, id);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());

        // The whole core is compared, so a drop that touched anything beyond the slot's phase and
        // the duel queue would fail here.
        Core expected = replaceSlotPhase(state.core, *SlotIndex::tryOf(slot), SlotPhase::free());
        expected.match = removeFromDuelQueue(expected.match, slot);
        EXPECT_EQ(commit->state.core, expected);
        // The epoch counter belongs to the slot and not to its occupant, so freeing the slot must
        // not reset it. A reset could hand a later occupant the epoch of a departed one, and old
        // ids would match again.
        EXPECT_EQ(commit->state.core.slots[slot].occupantEpochs,
                  state.core.slots[slot].occupantEpochs);
        EXPECT_TRUE(commit->effects.empty());
        EXPECT_EQ(commit->state.revision, Revision{3});

        // The departed id never matches again.
        const auto again = applyDropHuman(commit->state, id);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), Error(Error::actorUnavailable{id}));
    }
}

// Capture the flag in play: human 1 (cyan) carries the gold flag; human 2
// on gold; bots 6 on cyan and 7 on gold.
TEST(ApplyDropHuman, TheCarriersFlagDropsBeforeTheRebalanceIsAnnounced) {
    StateBuilder builder(RespawnMode::ctf);
    builder.gameTime(9000)
        .phase(MatchPhase::active)
        .seat(1, Seat{.team = RespawnTeam::cyan, .name = "one"})
        .seat(2, Seat{.team = RespawnTeam::gold, .name = "two"})
        .seat(6, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "six"})
        .seat(7, Seat{.kind = SeatKind::bot, .team = RespawnTeam::gold, .name = "seven"});
    VersionedState state = builder.state();
    editCore(state, [&](Core& changed) {
        // The second flag of the pair is the gold one. It is set to Carried by hand, naming the
        // same actor id that is dropped below.
        changed.entities.ctf->second.state.value = CtfFlagState::Carried{seatId(1)};
    });

    const auto commit = applyDropHuman(state, seatId(1));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // One human left, on gold: bot 6 stays on cyan, bot 7 evens the teams.
    EXPECT_EQ(commit->effects.list(),
              (std::vector<TransientEffect>{toAll("'one' dropped the gold flag."),
                                            toAll("'seven' joined the cyan team.")}));
    // The flag has to leave the Carried state together with its carrier, otherwise it would go on
    // naming an actor who no longer exists.
    EXPECT_TRUE(std::holds_alternative<CtfDroppedFlag>(
        commit->state.core.entities.ctf->second.state.value));
    EXPECT_TRUE(SlotPhase::isFree(commit->state.core.slots[1].phase));
}

// A running duel: 1 and 2 seated, 4 queued.
VersionedState runningDuel() {
    StateBuilder builder(RespawnMode::duel);
    builder.gameTime(30000)
        .phase(MatchPhase::active)
        .seat(1, Seat{.score = 3, .name = "one"})
        .seat(2, Seat{.score = 1, .name = "two"})
        .seat(4, Seat{.life = SeatLife::spectating, .name = "four"});
    VersionedState state = builder.state();
    // Slot 4 is both a spectator and queued, so dropping it changes the queue without vacating a
    // duel seat.
    editCore(state, [&](Core& changed) { changed.match.duelQueue = {4}; });
    return state;
}

TEST(ApplyDropHuman, ASeatedDuellistEndsTheDuelAQueuedSpectatorDoesNot) {
    const VersionedState state = runningDuel();
    const auto queued = applyDropHuman(state, seatId(4));
    ASSERT_TRUE(queued.has_value()) << repr(queued.error());
    EXPECT_EQ(queued->state.core.match.phase, MatchPhase::active);
    EXPECT_TRUE(queued->state.core.match.duelQueue.empty());
    EXPECT_TRUE(queued->effects.empty());

    // Starts again from the original state, not from the queued commit, so the two departures are
    // independent of each other.
    const auto seated = applyDropHuman(state, seatId(2));
    ASSERT_TRUE(seated.has_value()) << repr(seated.error());
    // The expected result comes from the step that ends a duel, which takes the core before the
    // departure and the core with slot 2 already free.
    Core freed = replaceSlotPhase(state.core, SlotIndex::at<2>(), SlotPhase::free());
    const std::expected<SeatVacancyOutcome, Error> ended =
        endActiveDuelAfterSeatVacancy(state.core, freed);
    ASSERT_TRUE(ended.has_value());
    // Guards the comparison of effects below, which two empty lists would also satisfy.
    ASSERT_FALSE(ended->effects.empty());
    EXPECT_EQ(seated->state.core, ended->core);
    EXPECT_EQ(seated->state.core.match.phase, MatchPhase::postMatch);
    // Checked against fixed values as well, because comparing with the helper alone would not show
    // who won: slot 1, the player still seated.
    EXPECT_EQ(seated->state.core.match.result, SlotIndex::at<1>());
    EXPECT_EQ(seated->effects.list(), ended->effects);
}

// Team deathmatch: humans 1 (cyan) and 2 (gold), bots 5 (cyan) and 6 (gold).
TEST(ApplyRemoveBot, RebalancesTheRestAndLeavesTheSlotWithoutABrain) {
    StateBuilder builder(RespawnMode::tdm);
    builder.human(1, SeatLife::alive, RespawnTeam::cyan)
        .human(2, SeatLife::alive, RespawnTeam::gold)
        .seat(5, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "five"})
        .seat(6, Seat{.kind = SeatKind::bot, .team = RespawnTeam::gold, .name = "six"});
    const VersionedState state = builder.state();
    const auto commit = applyRemoveBot(state, seatId(5));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(commit->effects.list(),
              (std::vector<TransientEffect>{toAll("'six' joined the cyan team.")}));
    // A default BotBrain stands for having no brain. The removed bot's brain must not stay behind
    // for the slot's next occupant, while bot 6 keeps its own although it changes team.
    EXPECT_EQ(commit->state.core.bots[5], BotBrain{});
    EXPECT_NE(commit->state.core.bots[6], BotBrain{});

    // A bot admitted into the slot later starts without a brain and can be
    // given one.
    VersionedState admitted = commit->state;
    // The newcomer is written straight into the slot instead of passing through an admission step,
    // so whatever brain it has is what applyRemoveBot left there.
    ActiveSlot newcomer;
    newcomer.actor.kind = ActorKind::bot();
    newcomer.actor.team = RespawnTeam::cyan;
    newcomer.actor.life = TestStates::aliveAt(TestStates::at(0, 0, 0));
    newcomer.occupantEpoch = OccupantEpoch{1};
    editCore(admitted, [&](Core& changed) {
        // The newcomer holds epoch 1, so the counter must already point past it, at 2.
        changed.slots[5] = SlotCell{CounterState::next(2), SlotPhase::active(newcomer)};
    });
    // The id has to name the newcomer's epoch 1. Equal arguments, here modernV1 and 99, must give
    // an equal brain, which lets the test rebuild the expected one.
    const auto brain = applyInitializeBotBrain(admitted, seatId(5, 1), BotProfile::modernV1, 99);
    ASSERT_TRUE(brain.has_value()) << repr(brain.error());
    EXPECT_EQ(brain->state.core.bots[5], BotBrain::initialize(BotProfile::modernV1, 99));
}

}  // namespace
}  // namespace DepartureTest
}  // namespace QzGameMachine
