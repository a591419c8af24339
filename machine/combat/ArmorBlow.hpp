// The resources of a body after a projectile blow that is not a player's
// weapon damage: the armour takes the floored share of the amount it
// absorbs, never more than it holds, and the rest comes off health with no
// floor. Shared by the NPC bodies a player's rocket hits and the players an
// NPC's rocket hits.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/types/Body.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::ProjectileTransaction {

// The share follows Combat::armorShareOf: a share past 2^31 or past the
// amount counts as the amount. unsupportedArmorAbsorb (the factor's bits)
// only when the product is negative or not stable. Ammunition is kept.
std::expected<Resources, Error> tryResourcesAfterBlow(const Rules& rules,
                                                      const Resources& resources, uint64_t amount);

}  // namespace QzGameMachine::ProjectileTransaction
