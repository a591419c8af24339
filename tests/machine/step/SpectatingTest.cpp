/*
 * Checks applyToSpectator, the command that takes a player out of play while he keeps his slot.
 * The roster or a StateBuilder gives a starting state, editCore adjusts it, and the commit is
 * compared with a core built by hand or by the helpers that the command's result must agree with.
 * Beyond the body that leaves, the tests follow what the departure sets off: a place in the duel
 * queue, a dropped flag, a rebalance of bots or the end of a running duel. The effects are
 * compared as lists, so their order is part of what is checked.
 */
#include "machine/step/Spectating.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SpectatingTest {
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

// The slot must be occupied: std::get throws when the slot's phase is not an active one.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// The text goes to the queued actor alone. The number is his index in the queue, so the first in
// line reads 0.
TransientEffect queueText(ActorId actor, uint64_t ahead) {
    return TransientEffect::sendText(MessageAudience::actor(actor),
                                     "You are now in line to play.  There are " +
                                         std::to_string(ahead) + " players ahead of you.",
                                     "");
}

// Slot 1 alive on gold with a pending forced view and a client lock, slot 3
// dead, slot 5 spectating.
VersionedState roster(RespawnMode mode, MatchPhase phase = MatchPhase::warmup) {
    // The builder makes plain seats; what it is not asked for here, the input and the forced view
    // of slot 1, is written in afterwards through editCore.
    StateBuilder builder(mode);
    builder.gameTime(9000)
        .phase(phase)
        .seat(1, Seat{.team = RespawnTeam::gold, .name = "one"})
        .seat(3, Seat{.life = SeatLife::dead, .name = "three", .respawnAtMs = 10000})
        .seat(5, Seat{.life = SeatLife::spectating, .name = "five"});
    // Revision 6 is the base for the commit, which must then carry 7.
    VersionedState state = builder.state(6);
    editCore(state, [&](Core& changed) {
        Actor& one = activeAt(changed, 1).actor;
        // A held button gives the input something to lose, so a command that reset it would be
        // noticed.
        one.input.fire1 = true;
        // The revision, the pending view and the client lock all use 4. Leaving play must clear
        // the last two and keep the first.
        one.forcedView.viewRevision = ViewRevision{4};
        one.forcedView.pending = TestStates::forcedViewFor(seatId(1), 4);
        one.forcedView.clientLock =
            ClientForcedViewLock{TestStates::forcedViewFor(seatId(1), 4), 9};
    });
    return state;
}

// Each case expects its own error with the id that was passed in. A spectator is told that he
// already spectates, while an id whose epoch does not match and an id for an empty slot are both
// unavailable.
TEST(ApplyToSpectator, RefusesSpectatorsAndFormerOccupants) {
    const VersionedState state = roster(RespawnMode::duel);
    const struct {
        const char* name;
        ActorId actor;
        Error error;
    } cases[] = {
        {"already spectating", seatId(5), Error::alreadySpectating{seatId(5)}},
        {"former occupant", seatId(1, 1), Error::actorUnavailable{seatId(1, 1)}},
        {"free slot", seatId(2), Error::actorUnavailable{seatId(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commit = applyToSpectator(state, c.actor);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
}

// Only the life and the forced-view bookkeeping change; the view revision,
// the team and the input stay.
TEST(ApplyToSpectator, TheBodyLeavesAtOnceAndTheForcedViewIsCleared) {
    // Slot 1 is alive and slot 3 dead, so the body must leave in either state. The roster gives a
    // forced view to slot 1 alone.
    for (const uint64_t slot : {uint64_t{1}, uint64_t{3}}) {
        SCOPED_TRACE(slot);
        // Free-for-all has no queue to join, which is why the effects must be empty further down.
        const VersionedState state = roster(RespawnMode::ffa);
        const auto commit = applyToSpectator(state, seatId(slot));
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        Actor spectator = actorAt(state.core, slot);
        spectator.life = PlayerLife{PlayerLife::Absent{}};
        spectator.forcedView.pending.reset();
        spectator.forcedView.clientLock.reset();
        // Comparing the whole core proves that nothing besides this one actor was touched.
        EXPECT_EQ(commit->state.core, replaceActiveActor(state.core, seatId(slot), spectator));
        // For slot 1 the revision stays 4 although the view it counted is gone.
        EXPECT_EQ(actorAt(commit->state.core, slot).forcedView.viewRevision,
                  actorAt(state.core, slot).forcedView.viewRevision);
        EXPECT_TRUE(commit->effects.empty());
        EXPECT_EQ(commit->state.revision, Revision{7});
    }
}

// A newcomer goes to the end of the queue, and one already in it is not added twice. With 5 and 7
// waiting, slot 1 lands at index 2 and is told 2; in the queue 5, 1, 7 it stays at index 1 and is
// told 1.
TEST(ApplyToSpectator, DuelLikeModesQueueTheActorAndTellItsPlace) {
    struct Case {
        const char* name;
        RespawnMode mode;
        std::vector<uint64_t> queueBefore;
        std::vector<uint64_t> queueAfter;
        uint64_t ahead;
    };
    const std::vector<Case> cases = {
        {"empty queue", RespawnMode::duel, {}, {1}, 0},
        {"two waiting", RespawnMode::duel, {5, 7}, {5, 7, 1}, 2},
        {"already queued: keeps its place", RespawnMode::duel, {5, 1, 7}, {5, 1, 7}, 1},
        {"midair rocket", RespawnMode::midairRocket, {5}, {5, 1}, 1},
        {"dmm4", RespawnMode::dmm4, {}, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The roster is in warmup by default, so no duel ends here and the queue text is the whole
        // list of effects.
        VersionedState state = roster(c.mode);
        editCore(state, [&](Core& changed) { changed.match.duelQueue = c.queueBefore; });
        const auto commit = applyToSpectator(state, seatId(1));
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.core.match.duelQueue, c.queueAfter);
        EXPECT_EQ(commit->effects.list(),
                  (std::vector<TransientEffect>{queueText(seatId(1), c.ahead)}));
    }
}

TEST(ApplyToSpectator, OtherModesTakeTheSlotOutOfTheQueueSilently) {
    for (const RespawnMode mode : {RespawnMode::ffa, RespawnMode::tdm}) {
        SCOPED_TRACE(static_cast<int>(mode));
        VersionedState state = roster(mode);
        // Slot 1 stands in the middle, so its removal must close the gap and keep the order: 5, 1,
        // 3 becomes 5, 3.
        editCore(state, [&](Core& changed) { changed.match.duelQueue = {5, 1, 3}; });
        const auto commit = applyToSpectator(state, seatId(1));
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.core.match.duelQueue, (std::vector<uint64_t>{5, 3}));
        // Leaving play does not take the team away; the seat still says gold.
        EXPECT_EQ(actorAt(commit->state.core, 1).team, RespawnTeam::gold);
        EXPECT_TRUE(commit->effects.empty());
    }
}

// Capture the flag in play: 1 (cyan) carries the gold flag, 2 is on gold,
// bots 6 (cyan) and 7 (gold).
TEST(ApplyToSpectator, AFlagCarrierDropsTheFlagFirst) {
    StateBuilder builder(RespawnMode::ctf);
    builder.gameTime(9000)
        .phase(MatchPhase::active)
        .seat(1, Seat{.team = RespawnTeam::cyan, .name = "one"})
        .seat(2, Seat{.team = RespawnTeam::gold, .name = "two"})
        .seat(6, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "six"})
        .seat(7, Seat{.kind = SeatKind::bot, .team = RespawnTeam::gold, .name = "seven"});
    VersionedState state = builder.state();
    editCore(state, [&](Core& changed) {
        // The second flag is the gold one, as the expected text confirms. Its state is set
        // directly, without playing out a pickup.
        changed.entities.ctf->second.state.value = CtfFlagState::Carried{seatId(1)};
    });
    const auto commit = applyToSpectator(state, seatId(1));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // The drop is announced before the bots are balanced. Once 1 is gone, bot 6 stands alone on
    // cyan against 2 and bot 7, and 7 is moved across.
    EXPECT_EQ(commit->effects.list(),
              (std::vector<TransientEffect>{toAll("'one' dropped the gold flag."),
                                            toAll("'seven' joined the cyan team.")}));
    EXPECT_EQ(actorAt(commit->state.core, 1).team, RespawnTeam::cyan);
}

// A running duel between 1 and 3; the seated player who leaves is queued,
// told its place, and the duel-end effects come last.
TEST(ApplyToSpectator, ASeatedDuellistEndsARunningDuel) {
    VersionedState state = roster(RespawnMode::duel, MatchPhase::active);
    // Slot 5 already waits, so the leaver becomes second in line and is told that 1 player is
    // ahead.
    editCore(state, [&](Core& changed) { changed.match.duelQueue = {5}; });
    const auto commit = applyToSpectator(state, seatId(3));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());

    Actor spectator = actorAt(state.core, 3);
    spectator.life = PlayerLife{PlayerLife::Absent{}};
    // Rebuilds the state between the two steps: the body is gone and the queue is 5, 3, but the
    // duel still runs. The duel's end is worked out from the core before the command and this one,
    // so the queue must be updated first.
    Core left = replaceActiveActor(state.core, seatId(3), spectator);
    left.match.duelQueue = {5, 3};
    const std::expected<SeatVacancyOutcome, Error> ended =
        endActiveDuelAfterSeatVacancy(state.core, left);
    ASSERT_TRUE(ended.has_value());
    // Without effects from the duel's end, the check of their order below would prove nothing.
    ASSERT_FALSE(ended->effects.empty());
    EXPECT_EQ(commit->state.core, ended->core);
    EXPECT_EQ(commit->state.core.match.phase, MatchPhase::postMatch);
    // The result names slot 1, the duellist who stayed.
    EXPECT_EQ(commit->state.core.match.result, SlotIndex::at<1>());

    std::vector<TransientEffect> effects{queueText(seatId(3), 1)};
    effects.insert(effects.end(), ended->effects.begin(), ended->effects.end());
    EXPECT_EQ(commit->effects.list(), effects);
}

}  // namespace
}  // namespace SpectatingTest
}  // namespace QzGameMachine
