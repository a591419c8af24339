/*
 * Checks the StateBuilder that other command tests start from. It builds states through the
 * chained calls, in eight modes and in three match phases, and holds them against the whole-state
 * invariant. It also reads back the seats, counters and entities to see that they are what was
 * asked for.
 */
#include "tests/support/StateBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "machine/types/EntityTable.hpp"

namespace QzGameMachine {
namespace StateBuilderTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Every later command test starts from such states, so each must pass the
// whole-state invariant in every mode.
TEST(StateBuilder, BuiltStatesPassTheInvariantInEveryMode) {
    // The modes are reached by their numbers, 0 to 7, so a mode added after 7 is covered only once
    // this bound is raised.
    for (uint8_t m = 0; m <= 7; ++m) {
        const auto mode = static_cast<RespawnMode>(m);
        SCOPED_TRACE(static_cast<int>(m));
        const VersionedState state =
            StateBuilder(mode)
                .gameTime(2500)
                .human(0, SeatLife::alive, RespawnTeam::cyan)
                .human(1, SeatLife::dead, RespawnTeam::gold)
                .human(2, SeatLife::spectating)
                .bot(3, SeatLife::alive, RespawnTeam::gold)
                .seat(4, Seat{.kind = SeatKind::bot, .score = -3, .name = "b4", .occupantEpoch = 6})
                .reserve(5, 900)
                .npcs(2, 1)
                .state(11);
        EXPECT_TRUE(VersionedState::wellFormed(state));
        EXPECT_EQ(state.revision, Revision{11});
        EXPECT_EQ(state.core.gameNow, GameTime{2500});
        EXPECT_EQ(npcDeathCount(*state.core.entities.npcs), 1u);
        // npcs(2, 1) gives 2 + 1 = 3 entries, of which one counts as dead.
        EXPECT_EQ(state.core.entities.npcs->size(), 3u);
        EXPECT_EQ(state.core.entities.ctf.has_value(), mode == RespawnMode::ctf);

        // The lookup needs the epoch given to the seat, 6, as well as the slot.
        const ActiveSlot* b4 = Core::occupantOf(state.core, seatId(4, 6));
        ASSERT_NE(b4, nullptr);
        EXPECT_EQ(b4->actor.name, "b4");
        EXPECT_EQ(b4->actor.score, -3);
        EXPECT_TRUE(ActorKind::isBot(b4->actor.kind));
        // The next occupant must get an epoch not used before, so after 6 the counter stands at 7.
        EXPECT_EQ(Core::slotAt(state.core, SlotIndex::at<4>()).occupantEpochs,
                  CounterState::next(7));
        EXPECT_NE(SlotPhase::reservationOf(Core::slotAt(state.core, SlotIndex::at<5>()).phase),
                  nullptr);
        EXPECT_TRUE(SlotPhase::isFree(Core::slotAt(state.core, SlotIndex::at<7>()).phase));
    }
}

TEST(StateBuilder, PhasesAndTheBareStatePassToo) {
    for (const MatchPhase phase : {MatchPhase::warmup, MatchPhase::active, MatchPhase::postMatch}) {
        SCOPED_TRACE(static_cast<int>(phase));
        EXPECT_TRUE(VersionedState::wellFormed(
            StateBuilder(RespawnMode::tdm).phase(phase).gameTime(40).bot(0).state()));
    }
    // Without a world no map is installed, yet the core must still be well formed.
    const Core bare = StateBuilder().withoutWorld().core();
    EXPECT_EQ(Core::worldOf(bare), nullptr);
    EXPECT_TRUE(Core::wellFormed(kEpoch, bare));
}

}  // namespace
}  // namespace StateBuilderTest
}  // namespace QzGameMachine
