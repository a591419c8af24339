#include "machine/bridge/NativeMachine.hpp"

#include <utility>
#include <variant>

#include "machine/bridge/CommandRecord.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// Projectiles fly only inside frames; the host may not step them alone.
constexpr uint8_t advanceProjectilesTag = 40;
constexpr uint8_t decideBotTag = 51;

}  // namespace

NativeMachine NativeMachine::stepRaw(const NativeMachine& machine, uint8_t tag,
                                     const RawCommandWords& words) {
    if (tag == advanceProjectilesTag)
        return withOutcome(machine, NativeOutcome::rejected{Error::invalidState{}});
    std::optional<Command> command = tryCommandOfRaw(machine.state.machineEpoch.value, tag, words);
    if (!command) return withOutcome(machine, NativeOutcome::invalidCommand{tag});
    if (tag == decideBotTag && !std::holds_alternative<Command::decideBot>(command->value))
        return withOutcome(machine, NativeOutcome::invalidCommand{decideBotTag});
    // The current version, so the envelope's epoch and revision always match.
    const Request request{VersionedState::version(machine.state), std::move(*command),
                          requestSchemaVersion};
    return surfaceOutcome(machine, executeFrameRequest(machine, machine.state, request));
}

NativeMachine machineStepManaged(const NativeMachine& machine, uint8_t tag,
                                 const RawCommandWords& words) {
    return NativeMachine::stepRaw(machine, tag, words);
}

}  // namespace QzGameMachine::Bridge::Native
