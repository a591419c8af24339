// One frame's capture-the-flag contact pass on a large valid state: a full
// rewind history, 16384 catalog items with a cooldown each, teleport chains,
// 120 rockets, 32 NPCs and a full weapon decision journal, with eight human
// participants. The pass checks the whole state before and after.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/objectives/CtfInstall.hpp"
#include "machine/objectives/CtfObjective.hpp"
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

// The large state in capture the flag: both bases far from everybody, the
// flags installed, eight humans on alternating teams, and slot 0 carrying
// gold's flag so that the pass also measures one base.
Core largeCtfCore() {
    Core core = largeCore(true);
    core.rules.mode = RespawnMode::ctf;
    core.rules.playerRadius = 16;
    InstalledWorld world = **core.installedWorld;
    world.ctfBases = InstalledCtfBaseCatalog{
        InstalledCtfBase{at(-5000, 0, 0), F32Bits{0x43480000u}, 8, ObjectiveTeam::cyan},
        InstalledCtfBase{at(5000, 0, 0), F32Bits{0x43480000u}, 9, ObjectiveTeam::gold}};
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    core.entities = *Step::Internal::installCtfObjectives(core.entities);
    // The flags and bases take four of the 120 dynamic entity numbers.
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
        triggerChains(maxDynamicEntitySlots - ctfWorldEntityPrefixSlots));
    for (const SlotIndex slot : slotIndices) {
        ActiveSlot& active = std::get<ActiveSlot>(core.slots[slot.value()].phase.value);
        active.actor.team = slot.value() % 2 == 0 ? RespawnTeam::cyan : RespawnTeam::gold;
    }
    core.entities.ctf = setFlagState(*core.entities.ctf, ctfSecondFlag,
                                     CtfFlagState{CtfFlagState::Carried{ActorId{0, {}}}});
    return core;
}

void ctfContactPassLargeState(benchmark::State& state) {
    const VersionedState versioned{largeCtfCore(), kEpoch, Revision{1}};
    const std::optional<CtfObjective::CtfPostpassResult> once =
        CtfObjective::previewCtfObjectivePostpass(versioned);
    if (!once || once->observations.size() != maxCtfTouchObservations) {
        state.SkipWithError("the large capture-the-flag state does not run the full pass");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CtfObjective::previewCtfObjectivePostpass(versioned));
    }
}
BENCHMARK(ctfContactPassLargeState)->Unit(benchmark::kMicrosecond);

// The whole-state invariant alone on the same state, for comparison: the
// pass checks it twice.
void ctfWholeStateInvariantLargeState(benchmark::State& state) {
    const VersionedState versioned{largeCtfCore(), kEpoch, Revision{1}};
    if (!VersionedState::wellFormed(versioned)) {
        state.SkipWithError("the large capture-the-flag state is not well formed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
BENCHMARK(ctfWholeStateInvariantLargeState)->Unit(benchmark::kMicrosecond);

}  // namespace
