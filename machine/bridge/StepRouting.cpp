/*
 * Runs one raw host command: the tag and words are decoded into a Command, wrapped in a request
 * that carries the machine's own version and routed by routeHostCommand, whose result
 * surfaceOutcome turns into the next machine.
 */
#include "machine/bridge/NativeMachine.hpp"

#include <utility>

#include "machine/Router.hpp"
#include "machine/bridge/CommandRecord.hpp"

namespace QzGameMachine::Bridge::Native {

NativeMachine NativeMachine::stepRaw(const NativeMachine& machine, uint8_t tag,
                                     const RawCommandWords& words) {
    std::optional<Command> command = tryCommandOfRaw(machine.state.machineEpoch.value, tag, words);
    // Words that do not decode never reach the router; the outcome names the refused tag.
    if (!command) return withOutcome(machine, NativeOutcome::invalidCommand{tag});
    // The current version, so the envelope's epoch and revision always match.
    const Request request{VersionedState::version(machine.state), std::move(*command),
                          requestSchemaVersion};
    return surfaceOutcome(machine,
                          Machine::routeHostCommand(frameWorld(machine), machine.state, request));
}

NativeMachine machineStepManaged(const NativeMachine& machine, uint8_t tag,
                                 const RawCommandWords& words) {
    return NativeMachine::stepRaw(machine, tag, words);
}

}  // namespace QzGameMachine::Bridge::Native
