// One frame's commands for eight players through the dispatcher on the large
// state: sweep-timeouts, advance-game-by, resolve-frame-contacts and
// clear-frame-publication, each after the envelope check and committed. The
// envelope check and the bare commit of the same state stand beside it, so
// the share of the invariant checks can be read off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "machine/commit/Commit.hpp"
#include "machine/step/Apply.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

VersionedState committedLargeState() {
    const VersionedState base{LargeState::largeCore(false), LargeState::kEpoch, Revision{1}};
    return finishCommit(base, base.core, {})->state;
}

Request requestOn(const VersionedState& state, Command command) {
    return Request{state.version(), std::move(command), requestSchemaVersion};
}

// The four commands of one frame, each on the state the previous committed.
std::optional<VersionedState> runFrame(const VersionedState& start, uint64_t hostNowNs) {
    std::optional<VersionedState> state = start;
    const Command frame[] = {
        Command::sweepTimeouts{MonotonicTimeNs{hostNowNs}},
        Command::advanceGameBy{16},
        Command::resolveFrameContacts{},
        Command::clearFramePublication{},
    };
    for (const Command& command : frame) {
        std::expected<Commit, Error> commit = apply(*state, requestOn(*state, command));
        if (!commit) return std::nullopt;
        state.emplace(std::move(commit->state));
    }
    return state;
}

void frameThroughApply(benchmark::State& bench) {
    const VersionedState start = committedLargeState();
    const uint64_t hostNowNs = start.core.monotonicNow.value;
    if (!runFrame(start, hostNowNs)) {
        bench.SkipWithError("a command of the frame is refused");
        return;
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(runFrame(start, hostNowNs));
    }
}
BENCHMARK(frameThroughApply)->Unit(benchmark::kMicrosecond);

// What the frame pays for the invariant: four envelope checks on committed
// states and four commits of an unchanged core.
void frameInvariantChecksOnly(benchmark::State& bench) {
    const VersionedState start = committedLargeState();
    const RequestEnvelope envelope{requestSchemaVersion, start.machineEpoch, start.revision};
    for (auto _ : bench) {
        for (int i = 0; i < 4; ++i) {
            benchmark::DoNotOptimize(validateRequestEnvelope(start, envelope));
            benchmark::DoNotOptimize(finishCommit(start, start.core, {}));
        }
    }
}
BENCHMARK(frameInvariantChecksOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
