// The whole-state invariant on a large valid state: a full rewind history,
// 16384 catalog items with a cooldown each, teleport chains, 120 rockets, 32
// NPCs, eight occupied slots and a full weapon decision journal.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "machine/types/Core.hpp"
#include "machine/types/Invariant.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

using namespace LargeState;

void wholeStateInvariantLargeState(benchmark::State& state) {
    const VersionedState versioned{largeCore(state.range(0) != 0), kEpoch, Revision{1}};
    if (!VersionedState::wellFormed(versioned)) {
        state.SkipWithError("the large state is not well formed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
// Argument 1: also a full weapon decision journal of 2048 decisions.
BENCHMARK(wholeStateInvariantLargeState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void wholeStateInvariantFreshState(benchmark::State& state) {
    Rules rules;
    rules.armorAbsorb = F32Bits{0x3F000000u};
    rules.rocketSpeed = F32Bits{0x44610000u};
    const VersionedState versioned{Core::initial(rules, MonotonicDurationNs{1000}, 1), kEpoch,
                                   Revision{0}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
BENCHMARK(wholeStateInvariantFreshState);

}  // namespace
