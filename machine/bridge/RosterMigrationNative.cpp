/*
 * Passes both states to migrateRoster and lets surfaceOutcome form the returned machine from
 * target and the migration's outcome.
 */
#include "machine/bridge/RosterMigrationNative.hpp"

#include "machine/RosterMigration.hpp"

namespace QzGameMachine::Bridge::Native {

NativeMachine machineMigrateRosterManaged(const NativeMachine& target,
                                          const NativeMachine& source) {
    return NativeMachine::surfaceOutcome(target, migrateRoster(target.state, source.state));
}

}  // namespace QzGameMachine::Bridge::Native
