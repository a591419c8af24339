// The synchronous entry point beside the dispatcher it routes to, on the
// large state: advance-game-by checks the envelope in the entry point and
// again in the dispatcher, and the second check of a committed value must
// cost nothing. A fresh, unchecked copy of the state shows what one full
// whole-state check costs.
#include <benchmark/benchmark.h>

#include <expected>
#include <optional>
#include <utility>

#include "machine/Machine.hpp"
#include "machine/step/Apply.hpp"
#include "machine/step/TimeAdvance.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

// The large state after one advance, so that every body's next regeneration
// lies ahead; the commit has checked it.
std::optional<VersionedState> committedLargeState() {
    const VersionedState large{LargeState::largeCore(false), LargeState::kEpoch, Revision{1}};
    std::expected<Commit, Error> settled = applyAdvanceGameBy(large, 16);
    if (!settled) return std::nullopt;
    return std::move(settled->state);
}

Request advanceRequest(const VersionedState& state) {
    return Request{state.version(), Command::advanceGameBy{16}, requestSchemaVersion};
}

void machineStepAdvance(benchmark::State& bench) {
    const std::optional<VersionedState> state = committedLargeState();
    if (!state) {
        bench.SkipWithError("the large state does not advance");
        return;
    }
    const Request request = advanceRequest(*state);
    for (auto _ : bench) {
        std::expected<Commit, Error> commit = Machine::step(*state, request);
        benchmark::DoNotOptimize(commit);
    }
}

void applyAdvance(benchmark::State& bench) {
    const std::optional<VersionedState> state = committedLargeState();
    if (!state) {
        bench.SkipWithError("the large state does not advance");
        return;
    }
    const Request request = advanceRequest(*state);
    for (auto _ : bench) {
        std::expected<Commit, Error> commit = apply(*state, request);
        benchmark::DoNotOptimize(commit);
    }
}

// The same request on a state built anew from the same core: its first
// envelope check is a full one.
void machineStepAdvanceUnchecked(benchmark::State& bench) {
    const std::optional<VersionedState> committed = committedLargeState();
    if (!committed) {
        bench.SkipWithError("the large state does not advance");
        return;
    }
    const Request request = advanceRequest(*committed);
    for (auto _ : bench) {
        bench.PauseTiming();
        const VersionedState fresh{committed->core, committed->machineEpoch, committed->revision};
        bench.ResumeTiming();
        std::expected<Commit, Error> commit = Machine::step(fresh, request);
        benchmark::DoNotOptimize(commit);
    }
}

BENCHMARK(machineStepAdvance);
BENCHMARK(applyAdvance);
BENCHMARK(machineStepAdvanceUnchecked);

}  // namespace
