// Cost of one frame's time advance on a large state when no time-driven
// event falls due: the rewind sample, the clock and the regeneration pass
// over eight players, with the world, triggers, cooldowns and NPCs shared.
#include <benchmark/benchmark.h>

#include <expected>
#include <utility>

#include "machine/step/TimeAdvance.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

void quietAdvance(benchmark::State& bench) {
    const VersionedState large{LargeState::largeCore(false), LargeState::kEpoch, Revision{1}};
    // One advance first, so that every body's next regeneration lies ahead.
    std::expected<Commit, Error> settled = applyAdvanceGameBy(large, 16);
    if (!settled) {
        bench.SkipWithError("the large state does not advance");
        return;
    }
    const VersionedState state = std::move(settled->state);
    for (auto _ : bench) {
        std::expected<Commit, Error> commit = applyAdvanceGameBy(state, 16);
        benchmark::DoNotOptimize(commit);
    }
}

BENCHMARK(quietAdvance);

}  // namespace
