// What the machine owes recipients outside itself: the weapon decision
// journal kept in the state, and the per-slot deliveries the host must act on
// after a step (a reservation to prepare, a forced view to hand over).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/types/ForcedView.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Shared.hpp"
#include "machine/types/WeaponLedger.hpp"

namespace QzGameMachine {

// The weapon decision journal. Nothing fills it, so its two lists sit behind
// shared holders and a state copy never copies them.
struct DeliveryState {
    CounterState journalNumbers = CounterState::next(1);  // 0 is never issued
    Shared<std::vector<WeaponDecision>> journal;          // ascending journal numbers
    Shared<std::array<std::optional<WeaponRecipientState>, maxPlayerSlots>> recipients;

    friend bool operator==(const DeliveryState&, const DeliveryState&) = default;
};

struct Delivery {
    // The slot's reservation, waiting for the host to prepare the client.
    struct PrepareHuman {
        ReservationToken token;
        uint64_t client = 0;
        friend bool operator==(const PrepareHuman&, const PrepareHuman&) = default;
    };
    // The forced view pending for the slot's occupant.
    struct ForcedView {
        ForcedViewDelivery delivery;
        friend bool operator==(const ForcedView&, const ForcedView&) = default;
    };
    std::variant<PrepareHuman, ForcedView> form;

    friend bool operator==(const Delivery&, const Delivery&) = default;
};

using PendingDeliveries = std::array<std::optional<Delivery>, maxPlayerSlots>;

// What the deliveries read of one slot cell.
struct DeliverySlot {
    struct Free {};
    struct Reserved {
        ReservationToken token;
        uint64_t client = 0;
    };
    struct Active {
        ForcedViewState forcedView;  // the occupant's
    };
    std::variant<Free, Reserved, Active> phase;
};

// A free slot owes nothing, a reserved one its reservation, an active one
// its occupant's pending forced view when there is one.
std::optional<Delivery> deliveryOf(const DeliverySlot& slot);

// The deliveries of the 8 slots by slot index.
PendingDeliveries pendingDeliveriesOf(const std::array<DeliverySlot, maxPlayerSlots>& slots);

}  // namespace QzGameMachine
