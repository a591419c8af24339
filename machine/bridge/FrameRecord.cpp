#include "machine/bridge/FrameRecord.hpp"

#include <expected>
#include <utility>
#include <vector>

#include "machine/bridge/RecordWords.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// The outcome tag of a frame record that does not decode; no command has it.
constexpr uint8_t undecodableFrameTag = 255;

}  // namespace

std::optional<FrameInput> tryFrameInputOfBytes(std::span<const uint8_t> bytes) {
    // The length first: a caller's count is not read, let alone copied,
    // unless it is the record's.
    if (bytes.size() != frameRecordWords * 8) return std::nullopt;
    const std::optional<std::vector<uint64_t>> words = tryWordsOfBytes(bytes);
    if (!words) return std::nullopt;
    const std::vector<uint64_t>& w = *words;
    if (w[0] != frameInputCodecWord || w[5] > UINT32_MAX || w[6] > UINT16_MAX) return std::nullopt;
    return FrameInput{MachineEpoch{w[1]},         w[2], w[4], w[3], static_cast<uint32_t>(w[5]),
                      static_cast<uint16_t>(w[6])};
}

NativeMachine NativeMachine::runFrame(const NativeMachine& machine, const FrameInput& input) {
    const auto refused = [&machine](FrameError error) {
        return withOutcome(machine, NativeOutcome::frameRejected{std::move(error)});
    };
    if (machine.lastFrameTick && input.tick <= *machine.lastFrameTick)
        return refused(FrameError::staleTick{*machine.lastFrameTick, input.tick});
    // machine is held by the caller for the whole run, so the view stays good.
    std::expected<FrameReport, FrameError> report =
        Machine::runFrame(frameWorld(machine), machine.state, input);
    if (!report) return refused(std::move(report.error()));
    return NativeMachine{std::move(report->state),
                         NativeOutcome::committed{std::move(report->effects)},
                         machine.triggerSurfaces, machine.geometry, input.tick};
}

NativeMachine machineRunFrameManaged(const NativeMachine& machine, std::span<const uint8_t> bytes) {
    const std::optional<FrameInput> input = tryFrameInputOfBytes(bytes);
    if (!input)
        return NativeMachine::withOutcome(machine,
                                          NativeOutcome::invalidCommand{undecodableFrameTag});
    return NativeMachine::runFrame(machine, *input);
}

}  // namespace QzGameMachine::Bridge::Native
