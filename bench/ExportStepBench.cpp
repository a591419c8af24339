// One client input through the C interface, as the host pays for every
// input datagram: the latch-player-input record written, the step export,
// the response read back and the buffer freed; and its parts alone on the
// same state (the managed step, the render, the check and copy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/ResponseReader.hpp"

namespace {

using namespace QzGameMachine;
using Bridge::Native::MachineCell;
using Bridge::Native::NativeMachine;

// The frame fixtures' scene (two humans, five bots of every profile, three
// NPCs, the small world) after 260 frames, so the rewind history is full.
const NativeMachine& typicalMachine() {
    // The static is filled on the first call, so the 260 frames run once and the benchmarks below
    // share the result by reference. They fetch it before their timed loops, which keeps this
    // build out of the measured time.
    static const NativeMachine machine = [] {
        NativeMachine m = NativeMachineFixtures::sceneMachine();
        for (uint64_t tick = 1; tick <= 260; ++tick) {
            // The clock moves by the same 16 ms the frame length states: tick 260 carries
            // 1'000'000'000 + 4'160'000'000 = 5'160'000'000 ns.
            const FrameInput input{
                m.state.machineEpoch, tick, 16, 1'000'000'000 + tick * 16'000'000, 3, 200};
            m = NativeMachine::runFrame(m, input);
        }
        return m;
    }();
    return machine;
}

// Takes the occupant epoch of slot 0 and the game time from the machine given, so the record fits
// that state. Slot 0 must be active, else std::get throws. Fire is held on each third sequence: 3
// and 6 fire, 7 does not.
TestSupport::CommandRecord inputRecord(const NativeMachine& machine, int64_t sequence) {
    PlayerInput input;
    input.view = View{1200, -300};
    input.sequence = sequence;
    input.forward = true;
    input.fire1 = sequence % 3 == 0;
    // The time is unsigned, so a game younger than 40 would wrap to a huge number; it gives 0
    // instead, while 4200 gives 4160.
    const uint64_t now = machine.state.core.gameNow.value;
    const Command command = Command::latchPlayerInput{
        ActorId{0, std::get<ActiveSlot>(machine.state.core.slots[0].phase.value).occupantEpoch},
        input, sequence, std::optional<uint64_t>(now > 40 ? now - 40 : 0)};
    return TestSupport::writeCommandRecord(command).value();
}

// The cell is built in a block from the bridge's own allocator because the caller ends by handing
// it to qz_game_machine_free, not to delete. The machine is copied, so the shared scene stays as
// it was.
MachineCell* cellHolding(const NativeMachine& machine) {
    void* block = Bridge::Native::allocateBlock(sizeof(MachineCell));
    return new (block) MachineCell{std::make_shared<const NativeMachine>(machine)};
}

void BM_InputStepThroughTheExport(benchmark::State& state) {
    MachineCell* cell = cellHolding(typicalMachine());
    int64_t sequence = 1;
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Written from the machine the cell holds at this moment, not from the starting scene, so
        // epoch and time follow the cell.
        const TestSupport::CommandRecord record = inputRecord(*cell->machine, sequence++);
        const auto& w = record.words;
        qz_game_machine_response_buffer out{nullptr, 0};
        // The increment above has already run: the first pass writes input 1 into the record and
        // passes 2 here.
        const uint32_t status =
            qz_game_machine_step(cell, record.tag, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                 static_cast<uint64_t>(sequence), &out);
        if (status != 0) state.SkipWithError("step refused");
        std::vector<std::string> faults;
        const TestResponse::Response response = TestResponse::readResponse(
            std::string_view(reinterpret_cast<const char*>(out.data), out.length), faults);
        benchmark::DoNotOptimize(response);
        bytes = out.length;
        // The response was read through a view of this buffer, and its length noted, so the buffer
        // is released last.
        qz_game_machine_buffer_free(&out);
    }
    state.counters["response_bytes"] = static_cast<double>(bytes);
    qz_game_machine_free(cell);
}
BENCHMARK(BM_InputStepThroughTheExport);

// Each pass steps the same const machine with the same record and drops the result, so the state
// does not drift as it may in the export loop. Sequence 7 is no multiple of 3, so this input does
// not fire.
void BM_ManagedStepAlone(benchmark::State& state) {
    const NativeMachine& machine = typicalMachine();
    const TestSupport::CommandRecord record = inputRecord(machine, 7);
    for (auto _ : state) {
        NativeMachine next = Bridge::Native::machineStepManaged(machine, record.tag, record.words);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_ManagedStepAlone);

// Renders the machine as it stands after one input, the kind of state a step reply describes; the
// step itself is done once, before the loop.
void BM_RenderAlone(benchmark::State& state) {
    const NativeMachine& machine = typicalMachine();
    const TestSupport::CommandRecord record = inputRecord(machine, 7);
    const NativeMachine next =
        Bridge::Native::machineStepManaged(machine, record.tag, record.words);
    for (auto _ : state) {
        std::string text = Bridge::Native::renderResponse(next, 9);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderAlone);

// The reply is rendered once up front. Freeing the buffer belongs to the loop, since each pass
// fills a new one, and so counts in the time.
void BM_CheckAndCopyAlone(benchmark::State& state) {
    const NativeMachine& machine = typicalMachine();
    const std::string text = Bridge::Native::renderResponse(machine, 9);
    for (auto _ : state) {
        qz_game_machine_response_buffer out{nullptr, 0};
        const uint32_t status =
            Bridge::Native::copyCheckedReply(text, Bridge::Native::stepResponseHeaderLine, out);
        benchmark::DoNotOptimize(status);
        qz_game_machine_buffer_free(&out);
    }
}
BENCHMARK(BM_CheckAndCopyAlone);

// The harness's own share of the export loop: a fresh record per pass, and one fixed reply parsed
// again and again. No step runs, so the records differ in sequence and fire but not in epoch or
// issue time.
void BM_WriteAndReadAlone(benchmark::State& state) {
    const NativeMachine& machine = typicalMachine();
    const std::string text = Bridge::Native::renderResponse(machine, 9);
    int64_t sequence = 1;
    for (auto _ : state) {
        TestSupport::CommandRecord record = inputRecord(machine, sequence++);
        benchmark::DoNotOptimize(record);
        std::vector<std::string> faults;
        TestResponse::Response response = TestResponse::readResponse(text, faults);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_WriteAndReadAlone);

}  // namespace
