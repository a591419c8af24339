// The sacrifice objective's turn in the frame's contact resolution: which
// bodies touch the soul and the two obelisks, and the one round transition
// those touches make.
#pragma once

#include <expected>

#include "machine/objectives/SacrificeContact.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Step::Internal {

// The bodies of slots 0..7 (corpses included) within the player radius plus
// the soul's radius of the soul, and within the player radius plus the
// obelisk radius of each obelisk. The soul can be touched at its spawn while
// the opening soul is available and where it lies while dropped, nowhere
// otherwise (a carried soul cannot be touched away). internalInvariantViolation
// without a sacrifice layout or without a round state.
std::expected<SacrificeContactMasks, Error> sacrificeContactMasks(const Core& core);

// The round state after this frame's touches; outside an active sacrifice
// match the core as it is. Nothing but the round state changes.
std::expected<Core, Error> finishSacrificeContacts(Core core);
// The same on the core where it lies; a refusal leaves it untouched.
std::expected<void, Error> finishSacrificeContactsInPlace(Core& core);

}  // namespace QzGameMachine::Step::Internal
