// World items picked up by the bodies that touch them: health and armour up
// to 200, ammunition without a cap. A taken item goes on cooldown for its
// respawn time and a pickup sound is published; nothing here ever refuses,
// an item that cannot be granted simply stays where it is.
#pragma once

#include <optional>

#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Projection.hpp"

namespace QzGameMachine::Step::Internal {

// One frame's pickups: every projected item, in catalog order, against the
// living bodies of slots 0..7 in ascending order, so the lowest touching
// slot takes an item (and with a respawn time of 0 every touching slot
// does). Touching is (dx*dx + dy*dy) + dz*dz <= r*r in double precision,
// with r the item radius read as a signed 16-bit number. Adds no effects.
Core resolveWorldItemContacts(Core core);
void resolveWorldItemContactsInPlace(Core& core);

// The item handed to the actor, its cooldown set and its sound added at
// position, sourced from the actor; none when nothing happens: no pickup
// kind, still cooling down, the actor gone or not alive, health or armour
// above 200, or the cooldown past the clock or the cooldown list full.
std::optional<Core> grantWorldItem(const Core& core, ActorId actor, const WorldItemProjection& item,
                                   const QzGamelogicModel::Vec3F32& position);

}  // namespace QzGameMachine::Step::Internal
