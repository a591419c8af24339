/*
 * Times the snapshot projection at three depths, so that the cost of each layer can be found by
 * subtraction: the exported C call with its buffer, the rendering to text, and the building of the
 * projection that the text is made from. Each runs on a typical and on the largest core. The core
 * is built before the timed loop begins and the loop does not change it, so iterations are alike.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/support/SnapshotStates.hpp"

namespace {

using namespace QzGameMachine;
namespace Native = Bridge::Native;

// The core is moved into a fresh machine, which the cell holds through a shared pointer to const.
// Epoch 7 and revision 1234 match those in snapshotRender, so both render the same versioned
// state.
Native::MachineCell cellOf(Core core) {
    return Native::MachineCell{
        std::make_shared<const Native::NativeMachine>(Native::NativeMachine::fresh(
            VersionedState{std::move(core), MachineEpoch{7}, Revision{1234}}))};
}

// The export as the host calls it once per tick: render, check, copy, free.
void snapshotExport(benchmark::State& state, Core core) {
    qz_game_machine_initialize();
    Native::MachineCell cell = cellOf(std::move(core));
    uint64_t bytes = 0;
    for (auto _ : state) {
        qz_game_machine_response_buffer out{nullptr, 0};
        if (qz_game_machine_snapshot_projection(&cell, &out) != QZ_GAME_MACHINE_OK) {
            state.SkipWithError("snapshot refused");
            break;
        }
        // The length is read before the buffer is freed. The free belongs to the timed work, and
        // without it each iteration would leave one rendered text behind.
        bytes = out.length;
        benchmark::DoNotOptimize(out.data);
        qz_game_machine_buffer_free(&out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The renderer alone, for the breakdown.
void snapshotRender(benchmark::State& state, Core core) {
    const VersionedState versioned{std::move(core), MachineEpoch{7}, Revision{1234}};
    for (auto _ : state) {
        std::string text = Native::renderSnapshotWorldProjection(versioned);
        benchmark::DoNotOptimize(text.data());
    }
}

// The projection the renderer starts from.
void snapshotProjectionOnly(benchmark::State& state, Core core) {
    for (auto _ : state) {
        SnapshotWorldProjection projection = snapshotWorldProjection(core);
        benchmark::DoNotOptimize(projection.items.data());
    }
}

BENCHMARK_CAPTURE(snapshotExport, typical, SnapshotStates::typicalSnapshotCore());
BENCHMARK_CAPTURE(snapshotExport, full, SnapshotStates::largestSnapshotCore());
BENCHMARK_CAPTURE(snapshotRender, typical, SnapshotStates::typicalSnapshotCore());
BENCHMARK_CAPTURE(snapshotRender, full, SnapshotStates::largestSnapshotCore());
BENCHMARK_CAPTURE(snapshotProjectionOnly, typical, SnapshotStates::typicalSnapshotCore());
BENCHMARK_CAPTURE(snapshotProjectionOnly, full, SnapshotStates::largestSnapshotCore());

}  // namespace
