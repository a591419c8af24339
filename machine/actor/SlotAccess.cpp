#include "machine/actor/SlotAccess.hpp"

#include <utility>

#include "machine/base/Assert.hpp"

namespace QzGameMachine {

std::expected<ActiveSlot, Error> requireActiveSlot(const Core& core, ActorId actor) {
    const ActiveSlot* active = Core::occupantOf(core, actor);
    if (active == nullptr) return std::unexpected(Error::actorUnavailable{actor});
    return *active;
}

// Each writes the one cell in place: passing a Core on through another call
// would move all of it twice more.
Core replaceSlotPhase(Core core, SlotIndex slot, SlotPhase phase) {
    core.slots[slot.value()].phase = std::move(phase);
    return core;
}

Core replaceActiveActor(Core core, ActorId actor, Actor occupant) {
    setActiveActor(core, actor, std::move(occupant));
    return core;
}

void setActiveActor(Core& core, ActorId actor, Actor occupant) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    // Callers found the actor with requireActiveSlot, so its slot exists.
    QZ_ASSERT(slot.has_value());
    core.slots[slot->value()].phase =
        SlotPhase::active(ActiveSlot{std::move(occupant), actor.occupantEpoch});
}

std::optional<SlotIndex> tryFirstAllocatableFreeSlot(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        const SlotCell& cell = Core::slotAt(core, slot);
        if (SlotPhase::isFree(cell.phase) && CounterState::tryTake(cell.occupantEpochs))
            return slot;
    }
    return std::nullopt;
}

AlivePlayer bodyAtMatchDeath(AlivePlayer body) {
    body.resources.health = 0;
    body.resources.armor = 0;
    return body;
}

}  // namespace QzGameMachine
