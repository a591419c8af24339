/*
 * Exercises applyRotateDuel, which, after a duel-like match has ended, sends the seated players
 * other than the winner back to the waiting queue. endedDuel builds a finished match with a chosen
 * winner and queue, and requeued predicts what rotation does to one occupant. The tests put the
 * two together into a complete expected core and compare it with the commit, along with the texts
 * sent. Further tests cover a rotation with nobody to requeue and the modes and phases in which
 * rotation is refused.
 */
#include "machine/step/DuelRotation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace DuelRotationTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The actor id includes the occupant's epoch, so a message expected for slot 3 has to be addressed
// to seatId(3, 2).
TransientEffect privateText(ActorId actor, const std::string& text) {
    return TransientEffect::sendText(MessageAudience::actor(actor), text, "");
}

TransientEffect publicText(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// A duel just ended: slot 1 waits in the queue, slots 3 and 5 are seated
// (5 dead, with a forced view pending and locked).
VersionedState endedDuel(RespawnMode mode, std::optional<uint64_t> winner,
                         std::vector<uint64_t> queue) {
    StateBuilder builder(mode);
    builder.gameTime(9000)
        .phase(MatchPhase::postMatch)
        .seat(1, Seat{.life = SeatLife::spectating, .name = "one"})
        .seat(3, Seat{.name = "three", .occupantEpoch = 2})
        .seat(5, Seat{.life = SeatLife::dead, .name = "five", .respawnAtMs = 10000});
    VersionedState state = builder.state(4);
    // Without a winner the match result stays as the builder made it, which is the case where
    // nobody keeps a seat.
    if (winner)
        editCore(state, [&](Core& changed) { changed.match.result = SlotIndex::tryOf(*winner); });
    editCore(state, [&](Core& changed) { changed.match.duelQueue = std::move(queue); });
    editCore(state, [&](Core& changed) {
        // Gives slot 5 both a pending view and a lock at revision 4, so a rotation that forgot to
        // clear either of them shows up in the core comparison.
        ForcedViewState& view = activeAt(changed, 5).actor.forcedView;
        view.viewRevision = ViewRevision{4};
        view.pending = TestStates::forcedViewFor(seatId(5), 4);
        view.clientLock = ClientForcedViewLock{TestStates::forcedViewFor(seatId(5), 4), 12};
    });
    return state;
}

// The occupant of slot as a queued spectator: no body, no forced view
// pending or locked, its view revision kept.
Core requeued(Core core, uint64_t slot) {
    // Works on its own copy of the core, so calls can be chained, one for each slot that is
    // requeued. Setting the life to Absent also discards a dead player's respawn time, such as the
    // 10000 of slot 5.
    Actor& actor = activeAt(core, slot).actor;
    actor.life = PlayerLife{PlayerLife::Absent{}};
    actor.forcedView.pending.reset();
    actor.forcedView.clientLock.reset();
    return core;
}

TEST(ApplyRotateDuel, RequeuesEverySeatedPlayerButTheWinner) {
    struct Case {
        const char* name;
        std::optional<uint64_t> winner;
        std::vector<uint64_t> queue;
        // True announces the queue place to everybody, false tells the requeued player alone.
        bool publicQueue;
        // Slots expected to lose their body. A winner must not appear here, since its seat stays
        // as it was.
        std::vector<uint64_t> requeuedSlots;
        std::vector<uint64_t> queueAfter;
        std::vector<TransientEffect> effects;
    };
    // The two wordings count differently. When 5 joins {1} the queue becomes {1, 5}: the private
    // text reports 1 player ahead, the public one position 2. A loser already at the front of {5,
    // 1} is not added again and has 0 ahead. With no winner, slots 3 and 5 follow in slot order at
    // positions 2 and 3. A winner is recognised by the match result and not by being alive, so a
    // dead winner in slot 5 stays seated and 3 is requeued.
    const std::vector<Case> cases = {
        {"the loser joins the end",
         3,
         {1},
         false,
         {5},
         {1, 5},
         {privateText(seatId(5),
                      "You are now in line to play.  There are 1 players ahead of you.")}},
        {"told to everybody",
         3,
         {1},
         true,
         {5},
         {1, 5},
         {publicText("'five' waits in the duel queue (position 2).")}},
        {"a queued loser keeps its place",
         3,
         {5, 1},
         false,
         {5},
         {5, 1},
         {privateText(seatId(5),
                      "You are now in line to play.  There are 0 players ahead of you.")}},
        {"no winner: everybody seated, in slot order",
         std::nullopt,
         {1},
         true,
         {3, 5},
         {1, 3, 5},
         {publicText("'three' waits in the duel queue (position 2)."),
          publicText("'five' waits in the duel queue (position 3).")}},
        {"a dead winner keeps the seat",
         5,
         {},
         false,
         {3},
         {3},
         {privateText(seatId(3, 2),
                      "You are now in line to play.  There are 0 players ahead of you.")}},
    };
    for (const RespawnMode mode :
         {RespawnMode::duel, RespawnMode::midairRocket, RespawnMode::dmm4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(static_cast<int>(mode));
            const VersionedState state = endedDuel(mode, c.winner, c.queue);
            const auto commit = applyRotateDuel(state, c.publicQueue);
            ASSERT_TRUE(commit.has_value()) << commit.error().tag();
            // Starts from the full input core, so the winner's seat and the waiting spectator are
            // checked for staying unchanged too.
            Core expected = state.core;
            for (const uint64_t slot : c.requeuedSlots) expected = requeued(expected, slot);
            expected.match.duelQueue = c.queueAfter;
            EXPECT_EQ(commit->state.core, expected);
            EXPECT_EQ(commit->state.revision, Revision{5});
            EXPECT_EQ(commit->effects.list(), c.effects);
            // Rotation rearranges the players without starting the next match, so the phase must
            // still be postMatch.
            EXPECT_EQ(commit->state.core.match.phase, MatchPhase::postMatch);
        }
    }
}

TEST(ApplyRotateDuel, WithOnlyTheWinnerSeatedCommitsARevisionWithoutEffects) {
    StateBuilder builder(RespawnMode::duel);
    // Slot 4 spectates without being queued. Rotation must not enqueue it, because it had no seat
    // to give up.
    builder.phase(MatchPhase::postMatch).human(2).human(4, SeatLife::spectating);
    VersionedState state = builder.state(1);
    editCore(state, [&](Core& changed) { changed.match.result = SlotIndex::at<2>(); });
    const auto commit = applyRotateDuel(state, false);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->state.core, state.core);
    // The revision moves from 1 to 2 even though the core is identical, so a successful rotation
    // counts as a commit whether or not it changed anything.
    EXPECT_EQ(commit->state.revision, Revision{2});
    EXPECT_TRUE(commit->effects.empty());
}

TEST(ApplyRotateDuel, RefusesOutsideADuelLikeMatchThatHasEnded) {
    struct Case {
        RespawnMode mode;
        MatchPhase phase;
    };
    // Each row breaks one condition: the first two have the right phase in a mode that is not
    // duel-like, the others a duel-like mode whose match has not ended.
    const std::vector<Case> cases = {
        {RespawnMode::tdm, MatchPhase::postMatch}, {RespawnMode::ffa, MatchPhase::postMatch},
        {RespawnMode::duel, MatchPhase::warmup},   {RespawnMode::duel, MatchPhase::active},
        {RespawnMode::dmm4, MatchPhase::active},   {RespawnMode::midairRocket, MatchPhase::warmup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        SCOPED_TRACE(static_cast<int>(c.phase));
        VersionedState state = endedDuel(c.mode, 3, {1});
        // endedDuel builds every state in postMatch, so the phase of the row has to be put in
        // afterwards.
        editCore(state, [&](Core& changed) { changed.match.phase = c.phase; });
        for (const bool publicQueue : {false, true}) {
            // Kept to show that a refused rotation leaves its input state as it was.
            const VersionedState before = state;
            const auto commit = applyRotateDuel(state, publicQueue);
            ASSERT_FALSE(commit.has_value());
            EXPECT_EQ(commit.error(), Error(Error::duelRotationUnsupported{}));
            EXPECT_EQ(state, before);
        }
    }
}

}  // namespace
}  // namespace DuelRotationTest
}  // namespace QzGameMachine
