// Finding an actor by its identity and writing it back. An actor id names an
// occupant, not a slot: once the slot is freed and taken again, the old id
// finds nothing.
#pragma once

#include <expected>
#include <optional>

#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// The actor's slot when it is active with that very occupant epoch;
// actorUnavailable (actor) when the slot is free, reserved, held by another
// occupant or out of range.
std::expected<ActiveSlot, Error> requireActiveSlot(const Core& core, ActorId actor);

// The core with the slot's phase replaced; its occupant-epoch counter and
// every other slot stay.
Core replaceSlotPhase(Core core, SlotIndex slot, SlotPhase phase);

// Writes occupant back into the actor's slot under the actor's occupant
// epoch. The slot must hold that actor (obtain it with requireActiveSlot
// first); the slot's counter is kept.
Core replaceActiveActor(Core core, ActorId actor, Actor occupant);
// The same on the core where it lies.
void setActiveActor(Core& core, ActorId actor, Actor occupant);

// The lowest free slot whose occupant-epoch counter can still issue an
// epoch; the counter is only tested. None when no slot qualifies.
std::optional<SlotIndex> tryFirstAllocatableFreeSlot(const Core& core);

// The body kept by an actor put to death without damage: health and armour
// 0, everything else as it was.
AlivePlayer bodyAtMatchDeath(AlivePlayer body);

}  // namespace QzGameMachine
