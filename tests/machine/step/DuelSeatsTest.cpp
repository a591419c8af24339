/*
 * Tests the queries and edits that duel steps build on: which slots are seated, whether both duel
 * seats are taken, which seated players are ready, and how the waiting queue grows, shrinks and is
 * numbered. The functions under test work on a plain Core or MatchState, so no commits or
 * revisions are involved.
 */
#include "machine/step/DuelSeats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace {

using QzGamelogicModel::RespawnMode;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Unwraps the slots into plain numbers in the same order, so that order is part of each
// comparison.
std::vector<uint64_t> valuesOf(const std::vector<SlotIndex>& slots) {
    std::vector<uint64_t> values;
    for (const SlotIndex s : slots) {
        values.push_back(s.value());
    }
    return values;
}

TEST(SeatedSlots, BodiesAliveOrDeadCountSpectatorsDoNot) {
    StateBuilder builder(RespawnMode::duel);
    // Slot 2 counts although its bot is dead, and slot 5 counts as a living human. The spectator
    // in 0 and the reservation of 3 have no body, which leaves exactly two seats taken.
    builder.human(0, SeatLife::spectating).bot(2, SeatLife::dead).reserve(3, 50).human(5);
    const Core core = builder.core();
    EXPECT_EQ(valuesOf(seatedSlots(core)), (std::vector<uint64_t>{2, 5}));
    EXPECT_TRUE(duelSeatsFull(core));

    StateBuilder one(RespawnMode::ffa);  // the mode plays no part
    // One dead human among two spectators makes a single seated player, so the seats are not full
    // although three slots are occupied.
    one.human(0, SeatLife::spectating).human(1, SeatLife::dead).human(2, SeatLife::spectating);
    EXPECT_FALSE(duelSeatsFull(one.core()));
}

TEST(SeatedInputReadySlots, KeepsTheGivenOrder) {
    StateBuilder builder(RespawnMode::duel);
    builder.human(0).human(2).human(5);
    Core core = builder.core();
    TestStates::activeAt(core, 2).actor.input.ready = true;
    TestStates::activeAt(core, 5).actor.input.ready = true;
    // Slot 0 is seated but not ready and slot 7 is empty, so both drop out. The answer {5, 2}
    // follows the order asked for and not the slot order.
    const std::vector<SlotIndex> asked = {*SlotIndex::tryOf(5), *SlotIndex::tryOf(0),
                                          *SlotIndex::tryOf(7), *SlotIndex::tryOf(2)};
    EXPECT_EQ(valuesOf(seatedInputReadySlots(core, asked)), (std::vector<uint64_t>{5, 2}));
}

TEST(DuelQueue, EnqueueRemoveAndPosition) {
    struct Case {
        std::string name;
        std::vector<uint64_t> queue;
        bool enqueue;  // else remove
        uint64_t slot;
        std::vector<uint64_t> after;
    };
    const std::vector<Case> cases = {
        {"append", {3, 5}, true, 2, {3, 5, 2}},
        {"queued at the front stays", {3, 5}, true, 3, {3, 5}},
        {"queued at the back stays", {3, 5}, true, 5, {3, 5}},
        {"into an empty queue", {}, true, 0, {0}},
        {"every entry of the slot goes", {5, 3, 5, 1}, false, 5, {3, 1}},
        {"absent slot", {3, 5}, false, 7, {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchState match;
        match.duelQueue = c.queue;
        // Fills a field that the queue functions must leave alone. Since whole MatchStates are
        // compared, losing it would fail the test.
        match.readyActors = {1};
        MatchState expected = match;
        expected.duelQueue = c.after;
        const MatchState result =
            c.enqueue ? enqueueDuel(match, c.slot) : removeFromDuelQueue(match, c.slot);
        EXPECT_EQ(result, expected);
    }

    MatchState match;
    // Positions count from 1, so 6 is at 1 and 4 at 3. A result of 0 means not queued, which is
    // also the answer for slot 0 here and for an empty queue.
    match.duelQueue = {6, 2, 4};
    EXPECT_EQ(duelQueuePosition(match, 6), 1);
    EXPECT_EQ(duelQueuePosition(match, 4), 3);
    EXPECT_EQ(duelQueuePosition(match, 0), 0);
    EXPECT_EQ(duelQueuePosition(MatchState{}, 6), 0);
}

}  // namespace
}  // namespace QzGameMachine
