// Any bytes as a frame record through the managed frame, on a small machine
// with a world: once fresh and once after an accepted tick, so that stale
// ticks and refused frames are reached too. Every record that decodes is
// written back to the same bytes, and every answer keeps the world.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "machine/bridge/FrameRecord.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/RecordWriters.hpp"

namespace {

using QzGameMachine::Bridge::Native::NativeMachine;

[[noreturn]] void frameRecordFault(const char* what) {
    std::fprintf(stderr, "frame record: %s\n", what);
    std::abort();
}

const std::vector<NativeMachine>& frameRecordMachines() {
    static const std::vector<NativeMachine> machines = [] {
        NativeMachine fresh = QzGameMachine::NativeMachineFixtures::sceneMachine();
        NativeMachine ticked = fresh;
        ticked.lastFrameTick = 1000;
        return std::vector<NativeMachine>{fresh, ticked};
    }();
    return machines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QzGameMachine;
    const std::span<const uint8_t> bytes(data, size);
    const std::optional<FrameInput> input = Bridge::Native::tryFrameInputOfBytes(bytes);
    if (input) {
        const std::vector<uint8_t> written =
            TestRecords::bytesOfWords(TestRecords::frameWordsOf(*input));
        if (written.size() != size || !std::equal(written.begin(), written.end(), data))
            frameRecordFault("an accepted record is not written back as it was");
    }
    for (const NativeMachine& machine : frameRecordMachines()) {
        const NativeMachine next = Bridge::Native::machineRunFrameManaged(machine, bytes);
        if (next.geometry != machine.geometry || next.triggerSurfaces != machine.triggerSurfaces)
            frameRecordFault("the world is not kept");
        const bool committed =
            std::holds_alternative<Bridge::Native::NativeOutcome::committed>(next.outcome.value);
        if (committed != (next.lastFrameTick != machine.lastFrameTick))
            frameRecordFault("the tick moved without an accepted frame, or stayed with one");
        if (!committed && !(next.state == machine.state))
            frameRecordFault("a refused frame changed the state");
    }
    return 0;
}
