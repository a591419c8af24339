// The native machine's record codecs: a frame record decoded and run through
// the managed frame beside the same frame run directly, and world records
// decoded (the 2000-polygon arena, and the largest surface section the
// limits allow).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/bridge/FrameRecord.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/RecordWriters.hpp"

namespace {

using namespace QzGameMachine;
using Bridge::Native::NativeMachine;
namespace World = QzGamelogicModel::Geometry::Float64;

// Built once and shared by the three frame benchmarks, which only read it.
const NativeMachine& recordBenchMachine() {
    static const NativeMachine machine = NativeMachineFixtures::sceneMachine();
    return machine;
}

FrameInput recordBenchFrame(const NativeMachine& machine) {
    // The epoch is read from the machine, so the frame carries the epoch of the machine it is run
    // on.
    return FrameInput{machine.state.machineEpoch, 1, 16, 2'000'000'000, 3, 200};
}

void frameRecordDecode(benchmark::State& bench) {
    // The record is written once, ahead of the loop, so the time covers reading it and not writing
    // it.
    const std::vector<uint8_t> record = TestRecords::bytesOfWords(
        TestRecords::frameWordsOf(recordBenchFrame(recordBenchMachine())));
    for (auto _ : bench) {
        auto input = Bridge::Native::tryFrameInputOfBytes(record);
        benchmark::DoNotOptimize(input);
    }
}

void managedFrame(benchmark::State& bench) {
    const NativeMachine& machine = recordBenchMachine();
    const std::vector<uint8_t> record =
        TestRecords::bytesOfWords(TestRecords::frameWordsOf(recordBenchFrame(machine)));
    for (auto _ : bench) {
        // The machine goes in const and the result is a new machine, so each pass runs the same
        // frame from the same state. The call takes the raw bytes, so decoding them is part of its
        // time.
        NativeMachine next = Bridge::Native::machineRunFrameManaged(machine, record);
        benchmark::DoNotOptimize(next);
    }
}

void directFrame(benchmark::State& bench) {
    const NativeMachine& machine = recordBenchMachine();
    // The step over the machine's world and the input are both made before the loop, so this
    // figure holds no decoding; set against managedFrame, it shows what going through the record
    // adds.
    const FrameStep step = Bridge::Native::frameStepOver(NativeMachine::frameWorld(machine));
    const FrameInput input = recordBenchFrame(machine);
    for (auto _ : bench) {
        auto report = Machine::runFrameWith(step, machine.state, input);
        benchmark::DoNotOptimize(report);
    }
}

std::vector<uint8_t> recordBenchWorld(std::vector<World::Surface> surfaces) {
    Bridge::Native::DecodedWorld world;
    world.staged.itemRadius = 512;
    world.collisionSurfaces = std::move(surfaces);
    return TestRecords::bytesOfWords(TestRecords::worldWordsOf(world));
}

void decodeWorld(benchmark::State& bench, const std::vector<uint8_t>& record) {
    for (auto _ : bench) {
        auto world = Bridge::Native::tryWorldInputOfBytes(record);
        // A refusal would make the timing meaningless, so it ends the run; the return also leaves
        // the size counter unset.
        if (!world) {
            bench.SkipWithError("the record was refused");
            return;
        }
        benchmark::DoNotOptimize(world);
    }
    // The size of one record in units of 1,000,000 bytes, not a rate: 2,500,000 bytes show as 2.5.
    bench.counters["MB"] = static_cast<double>(record.size()) / 1e6;
}

void arenaWorld(benchmark::State& bench) {
    // Static, because the library may call this function several times with growing iteration
    // counts; the record is built on the first call alone.
    static const std::vector<uint8_t> record = recordBenchWorld(TestSupport::arenaSurfacesYUp());
    decodeWorld(bench, record);
}

// 65536 surfaces of 64 vertices each, on a circle of radius 1000 at height
// i, all facing up.
void largestWorld(benchmark::State& bench) {
    static const std::vector<uint8_t> record = [] {
        std::vector<World::Vec3> ring;
        for (int k = 0; k < 64; ++k)
            ring.push_back(
                {1000.0 * static_cast<double>(k % 8), 0.0, 1000.0 * static_cast<double>(k / 8)});
        std::vector<World::Surface> surfaces;
        // The count is the codec's own limit, so the record follows if that limit changes.
        for (uint64_t i = 0; i < Bridge::Native::maxWorldSurfaces; ++i) {
            // Each surface needs its own copy, since the vertices are moved away below.
            std::vector<World::Vec3> vertices = ring;
            // Surface i lies flat at y = i, so surface 0 is at height 0 and surface 3 at height 3,
            // and no two surfaces coincide.
            for (World::Vec3& v : vertices) v.y = static_cast<double>(i);
            surfaces.push_back(
                World::tryMakeSurfaceWithNormal(true, std::move(vertices), {0, 1, 0}).value());
        }
        return recordBenchWorld(std::move(surfaces));
    }();
    decodeWorld(bench, record);
}

BENCHMARK(frameRecordDecode);
BENCHMARK(managedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(directFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(arenaWorld)->Unit(benchmark::kMillisecond);
BENCHMARK(largestWorld)->Unit(benchmark::kMillisecond);

}  // namespace
