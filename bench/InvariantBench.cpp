// The whole-state invariant on a large valid state (a full rewind history,
// 16384 catalog items with a cooldown each, teleport chains, 120 rockets, 32
// NPCs, eight occupied slots and a full weapon decision journal) and on a
// typical one (60 items, 20 triggers, eight players, a full rewind history):
// the full check, the check before a command on a committed state, and the
// check a commit makes.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "machine/commit/Commit.hpp"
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
    const VersionedState versioned{coreOf(largeShape(state.range(0) != 0)), kEpoch, Revision{1}};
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

// A state as the machine holds it: the result of a commit.
VersionedState committedStateOf(const Shape& shape) {
    const VersionedState base{coreOf(shape), kEpoch, Revision{1}};
    return finishCommit(base, base.core, {})->state;
}

// The next command's core: one player's input changed, everything large shared.
Core nextCommandCore(const VersionedState& state) {
    Core core = state.core;
    std::get<ActiveSlot>(core.slots[1].phase.value).actor.input.ready = true;
    return core;
}

Shape shapeOfArg(int64_t arg) {
    return arg >= 2 ? typicalShape(arg == 3) : largeShape(arg == 1);
}

// The envelope check before a command, on the committed state.
void checkBeforeCommand(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const RequestEnvelope envelope{requestSchemaVersion, committed.machineEpoch,
                                   committed.revision};
    if (!validateRequestEnvelope(committed, envelope)) {
        state.SkipWithError("the committed state is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(validateRequestEnvelope(committed, envelope));
    }
}
// Argument 0: the large state; 1: with a full journal; 2: the typical state;
// 3: the typical state with a full journal.
BENCHMARK(checkBeforeCommand)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The commit of a small change on top of the committed state: the new state's
// check, with the copy of the core the command made.
void checkAtCommit(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const Core next = nextCommandCore(committed);
    if (!finishCommit(committed, next, {})) {
        state.SkipWithError("the commit is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(finishCommit(committed, next, {}));
    }
}
BENCHMARK(checkAtCommit)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The copy alone, to read the commit's check as the difference.
void copyCoreOnly(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const Core next = nextCommandCore(committed);
    for (auto _ : state) {
        Core copy = next;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copyCoreOnly)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
