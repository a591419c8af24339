// The per-body clock work of a time advance: an expired powerup ends, and
// once per regeneration period health and armour grow by the rules' amounts
// up to the regeneration caps.
#pragma once

#include "machine/types/Body.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Step::Internal {

// The body after the advance to now. A powerup ending exactly now stays. When
// regeneration is due, health and armour grow up to the caps (values already
// above a cap stay as they are) and the next one is due at now + 1000,
// saturated at 2^64 - 1.
AlivePlayer advanceBodyCadence(const Rules& rules, GameTime now, AlivePlayer body);

}  // namespace QzGameMachine::Step::Internal
