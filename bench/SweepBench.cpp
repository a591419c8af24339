// The timeout sweep opens every frame. On a large state with nothing due it
// should cost one copy of the core, the rebalance and duel-end tests that
// change nothing, and the commit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "machine/step/ClientReservation.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

constexpr uint64_t kObservedNs = 5'000'000'000;

VersionedState quietLargeState() {
    Core core = LargeState::largeCore(true);
    core.monotonicNow = MonotonicTimeNs{kObservedNs - 1'000'000};
    for (SlotCell& cell : core.slots) {
        if (auto* active = std::get_if<ActiveSlot>(&cell.phase.value)) {
            if (const HumanClient* human = ActorKind::humanOf(active->actor.kind)) {
                active->actor.kind = ActorKind::human(
                    HumanClient{human->client, MonotonicTimeNs{kObservedNs * 2}, false});
            }
        }
    }
    // Checked at creation, as every committed state is.
    std::optional<VersionedState> state =
        VersionedState::tryChecked(std::move(core), LargeState::kEpoch, Revision{10});
    if (!state) std::abort();  // the large state must hold the invariant
    return std::move(*state);
}

void sweepWithNothingDue(benchmark::State& bench) {
    const VersionedState state = quietLargeState();
    for (auto _ : bench) {
        std::expected<Commit, Error> commit =
            applySweepTimeouts(state, MonotonicTimeNs{kObservedNs});
        if (!commit) {
            bench.SkipWithError("the sweep was refused");
            return;
        }
        benchmark::DoNotOptimize(commit);
    }
}
BENCHMARK(sweepWithNothingDue);

// The commit of the unchanged core alone, for comparison: what the sweep
// adds on top of it is its own cost.
void commitAlone(benchmark::State& bench) {
    const VersionedState state = quietLargeState();
    for (auto _ : bench) {
        std::expected<Commit, Error> commit = finishCommit(state, state.core, {});
        benchmark::DoNotOptimize(commit);
    }
}
BENCHMARK(commitAlone);

}  // namespace
