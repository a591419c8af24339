/*
 * Tests the functions that look up and rewrite actor slots in a Core: finding the current
 * occupant, replacing its actor or the slot's phase, choosing a free slot for a newcomer, and
 * zeroing a body at match death. Inputs are built by the CoreFixtures helpers or by writing cells
 * directly. An occupant is named by slot and epoch together, and each slot's counter of occupant
 * epochs outlives its occupants. The rewriting tests compare whole cores, so a change to an
 * unrelated slot fails too.
 */
#include "machine/actor/SlotAccess.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine {
namespace SlotAccessTest {
namespace {

using namespace CoreFixtures;

// Slot 1 holds a bot of epoch 4, slot 2 a reservation, the rest free.
Core occupiedCore() {
    Core core = withActor(Core{}, 1, ActorSeat{.name = "b", .occupantEpoch = 4});
    return Core::setSlot(std::move(core), slot(2), reservedCell(MachineEpoch{1}, 2, 0, 0, 9));
}

TEST(SlotAccess, RequireActiveSlotFindsOnlyTheCurrentOccupant) {
    const Core core = occupiedCore();
    struct Case {
        const char* name;
        ActorId actor;
        bool found;
    };
    // Epochs 3 and 5 sit on either side of the live epoch 4, so the match must be exact and not a
    // lower or upper bound. A reservation does not count as an occupant, and an index past the
    // table gives the same error as a free slot.
    const std::vector<Case> cases = {
        {"current occupant", actorId(1, 4), true},
        {"older occupant of the active slot", actorId(1, 3), false},
        {"later occupant of the active slot", actorId(1, 5), false},
        {"reserved slot, reservation's epoch", actorId(2, 0), false},
        {"free slot", actorId(3, 0), false},
        {"slot past the table", actorId(8, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<ActiveSlot, Error> result = requireActiveSlot(core, c.actor);
        if (c.found) {
            ASSERT_TRUE(result.has_value());
            // The expected value is read straight from the cell, so the lookup has to return the
            // stored occupant unaltered.
            EXPECT_EQ(*result, *SlotPhase::activeOf(Core::slotAt(core, slot(1)).phase));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), Error(Error::actorUnavailable{c.actor}));
        }
    }
}

TEST(SlotAccess, ReplacingKeepsTheCounterAndEveryOtherSlot) {
    const Core core = occupiedCore();
    const CounterState counterBefore = Core::slotAt(core, slot(1)).occupantEpochs;

    Actor renamed = requireActiveSlot(core, actorId(1, 4))->actor;
    renamed.name = "c";
    const Core written = replaceActiveActor(core, actorId(1, 4), renamed);
    const SlotCell& cell = Core::slotAt(written, slot(1));
    EXPECT_EQ(cell.occupantEpochs, counterBefore);
    EXPECT_EQ(cell.phase, SlotPhase::active(ActiveSlot{renamed, OccupantEpoch{4}}));
    // Start from the old core and swap in only slot 1. Equality then proves that the reservation
    // in slot 2 and everything else in the core were left alone.
    Core expected = core;
    expected.slots[1] = cell;
    EXPECT_EQ(written, expected);

    // Freeing must not reset the counter. If it did, a later occupant could receive an epoch
    // already used, and an old actor id would match again.
    const Core freed = replaceSlotPhase(written, slot(1), SlotPhase::free());
    EXPECT_EQ(Core::slotAt(freed, slot(1)), (SlotCell{counterBefore, SlotPhase::free()}));
    expected.slots[1] = Core::slotAt(freed, slot(1));
    EXPECT_EQ(freed, expected);
}

TEST(SlotAccess, FirstAllocatableFreeSlotSkipsTakenAndExhaustedSlots) {
    Core twoTaken = withActor(Core{}, 0, ActorSeat{.name = "a"});
    twoTaken = withActor(std::move(twoTaken), 1, ActorSeat{.name = "b"});
    // Each core extends the one before by a single obstacle, so the expected slot moves from 2 to
    // 3 to 4 as slot 2 is exhausted and slot 3 reserved.
    Core exhausted = twoTaken;
    exhausted.slots[2].occupantEpochs = CounterState::exhausted();
    Core reserved = exhausted;
    reserved.slots[3] = reservedCell(MachineEpoch{1}, 3, 0, 0, 9);
    Core full = Core{};
    for (uint64_t i = 0; i < maxPlayerSlots; ++i)
        full.slots[i].occupantEpochs = CounterState::exhausted();
    Core lastEpochLeft = full;
    // A counter whose next epoch is UINT64_MAX still has that one to give, so the slot counts as
    // allocatable. Only the exhausted state rules it out.
    lastEpochLeft.slots[7].occupantEpochs = CounterState::next(UINT64_MAX);

    struct Case {
        const char* name;
        const Core* core;
        std::optional<uint64_t> slot;
    };
    const Core empty;
    const std::vector<Case> cases = {
        {"empty core", &empty, 0},
        {"slots 0 and 1 taken", &twoTaken, 2},
        {"slot 2 exhausted", &exhausted, 3},
        {"slot 3 reserved", &reserved, 4},
        {"every free slot exhausted", &full, std::nullopt},
        {"one epoch left in slot 7", &lastEpochLeft, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<SlotIndex> found = tryFirstAllocatableFreeSlot(*c.core);
        // Stops on a mismatch, so below a found slot implies that an expected one exists to
        // dereference.
        ASSERT_EQ(found.has_value(), c.slot.has_value());
        if (found) {
            EXPECT_EQ(found->value(), *c.slot);
        }
    }
}

TEST(SlotAccess, BodyAtMatchDeathZeroesHealthAndArmourOnly) {
    AlivePlayer body = bodyAt(vec(0x3F800000u, 0x40000000u, 0xC0400000u));
    body.velocity = vec(0x41200000u, 0, 0);
    body.view = View{100, -20};
    body.resources = Resources{75, 30, 5, 6, 7};
    body.runtime.nextFireAt = 1234;
    body.poseRevision = PoseRevision{9};

    AlivePlayer expected = body;
    expected.resources.health = 0;
    expected.resources.armor = 0;
    EXPECT_EQ(bodyAtMatchDeath(body), expected);

    // Negative health is also set to 0, not kept. With armour already 0 the result equals the one
    // expected above.
    body.resources.health = -40;  // overkilled
    body.resources.armor = 0;
    EXPECT_EQ(bodyAtMatchDeath(body), expected);
}

}  // namespace
}  // namespace SlotAccessTest
}  // namespace QzGameMachine
