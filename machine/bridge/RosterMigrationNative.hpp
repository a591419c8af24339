// A map change's roster move, from the old machine into the fresh one.
#pragma once

#include "machine/bridge/NativeMachine.hpp"

namespace QzGameMachine::Bridge::Native {

// The next value of target: the source's roster migrated into its state.
// Only the source's state is read; the target keeps its world and its
// frame tick whatever the answer.
NativeMachine machineMigrateRosterManaged(const NativeMachine& target, const NativeMachine& source);

}  // namespace QzGameMachine::Bridge::Native
