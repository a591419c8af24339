/*
 * Derives what a slot still owes from its phase alone and records nothing, so asking again over
 * unchanged slots gives the same deliveries.
 */
#include "machine/types/Deliveries.hpp"

namespace QzGameMachine {

std::optional<Delivery> deliveryOf(const DeliverySlot& slot) {
    if (const auto* reserved = std::get_if<DeliverySlot::Reserved>(&slot.phase)) {
        return Delivery{Delivery::PrepareHuman{reserved->token, reserved->client}};
    }
    if (const auto* active = std::get_if<DeliverySlot::Active>(&slot.phase)) {
        // An occupant with no pending view falls through to the same empty result as a free slot.
        if (active->forcedView.pending.has_value()) {
            return Delivery{Delivery::ForcedView{*active->forcedView.pending}};
        }
    }
    return std::nullopt;
}

PendingDeliveries pendingDeliveriesOf(const std::array<DeliverySlot, deliverySlotCount>& slots) {
    PendingDeliveries deliveries;
    for (uint64_t s = 0; s < deliverySlotCount; ++s) {
        deliveries[s] = deliveryOf(slots[s]);
    }
    return deliveries;
}

}  // namespace QzGameMachine
