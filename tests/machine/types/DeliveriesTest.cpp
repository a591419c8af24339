/*
 * Checks which message each slot owes the host, derived from the slot's phase alone, and the
 * delivery bookkeeping of a new machine. A reserved slot owes a prepare message and an active slot
 * owes its pending forced view, if it has one.
 */
#include "machine/types/Deliveries.hpp"

#include <gtest/gtest.h>

namespace QzGameMachine {
namespace DeliveriesTest {
namespace {

ForcedViewDelivery forcedView(uint64_t slot, int64_t yaw) {
    const MapId map{MachineEpoch{2}, MapRevision{1}};
    const ActorId actor{slot, OccupantEpoch{4}};
    return ForcedViewDelivery{ForcedViewId{MachineEpoch{2}, map, actor, ViewRevision{1}},
                              View{yaw, 0}};
}

// Slots 0, 2, 5 and 7 keep their default phase and must owe nothing, like the active slots 3 and
// 6.
TEST(PendingDeliveries, OneEntryPerSlotByPhase) {
    const ReservationToken token{MachineEpoch{2}, ActorId{1, OccupantEpoch{0}},
                                 ReservationSerial{12}};
    ForcedViewState pending;
    pending.pending = forcedView(4, -90);
    ForcedViewState lockedOnly;  // a lock alone owes the host nothing
    lockedOnly.clientLock = ClientForcedViewLock{forcedView(6, 5), std::nullopt};

    std::array<DeliverySlot, maxPlayerSlots> slots;
    slots[1].phase = DeliverySlot::Reserved{token, 77};
    slots[3].phase = DeliverySlot::Active{ForcedViewState{}};
    slots[4].phase = DeliverySlot::Active{pending};
    slots[6].phase = DeliverySlot::Active{lockedOnly};

    const PendingDeliveries d = pendingDeliveriesOf(slots);
    for (uint64_t s : {0u, 2u, 3u, 5u, 6u, 7u}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(d[s].has_value());
    }
    EXPECT_EQ(d[1], (Delivery{Delivery::PrepareHuman{token, 77}}));
    EXPECT_EQ(d[4], (Delivery{Delivery::ForcedView{forcedView(4, -90)}}));
    // A yaw differing by one degree of the integer must make the deliveries unequal, so the
    // comparison reaches into the view.
    EXPECT_NE(d[4], (Delivery{Delivery::ForcedView{forcedView(4, -91)}}));
}

TEST(DeliveryStateRecord, NewMachineValue) {
    const DeliveryState s;
    EXPECT_EQ(s.journalNumbers, CounterState::next(1));
    EXPECT_TRUE(s.journal->empty());
    for (const auto& r : *s.recipients) {
        EXPECT_FALSE(r.has_value());
    }
    // A copy shares the journal and still compares equal.
    const DeliveryState copy = s;
    EXPECT_TRUE(copy.journal.sharesWith(s.journal));
    EXPECT_EQ(copy, s);
}

}  // namespace
}  // namespace DeliveriesTest
}  // namespace QzGameMachine
