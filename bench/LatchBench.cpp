// One latched client input on a large valid state: a full rewind history,
// 16384 catalog items with a cooldown each, teleport chains, 120 rockets, 32
// NPCs, eight humans and a full weapon decision journal. The latch runs for
// every client input, so it copies the slots and the core's small records,
// never the shared catalogs, triggers or rewind history; the commit checks
// the new state.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "machine/step/InputLatch.hpp"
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

PlayerInput heldFire(bool ready) {
    PlayerInput input;
    input.view = View{1200, -300};
    input.gameTime = kNowMs - 40;
    input.forward = true;
    input.fire1 = true;
    input.ready = ready;
    return input;
}

// Argument 0: the button held as the list has it (no readiness change);
// argument 1: readiness changes (announced) on every latch.
void latchPlayerInputLargeState(benchmark::State& state) {
    const VersionedState versioned{largeCore(true), kEpoch, Revision{1}};
    if (!VersionedState::wellFormed(versioned)) {
        state.SkipWithError("the large state is not well formed");
        return;
    }
    const PlayerInput input = heldFire(state.range(0) != 0);
    const ActorId actor{3, OccupantEpoch{0}};
    if (!applyLatchPlayerInput(versioned, actor, input, 17, kNowMs - 80)) {
        state.SkipWithError("the latch is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyLatchPlayerInput(versioned, actor, input, 17, kNowMs - 80));
    }
}
BENCHMARK(latchPlayerInputLargeState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
