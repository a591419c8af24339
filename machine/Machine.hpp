// The machine's entry points. Creation builds the first state of a machine.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Machine {

// The state of a new machine: revision 0 and the initial core (eight free
// slots, empty tables, no world, the generator seeded with seed). Refused
// with invalidState when that state does not hold the whole-state invariant.
std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed);

}  // namespace QzGameMachine::Machine
