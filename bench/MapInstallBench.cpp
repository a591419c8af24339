// A fresh machine taking its world: the largest world the rules accept, and a
// world of 16384 teleporters with one linked to all the others, whose links
// are applied before the entity budget refuses it. Then the commit that
// follows on the accepted world.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/step/MapInstall.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using TestStates::at;

constexpr MachineEpoch kEpoch{5};

VersionedState freshMachine() {
    Rules rules;
    rules.armorAbsorb = F32Bits{0x3F000000u};
    rules.rocketSpeed = F32Bits{0x44610000u};
    return *Machine::init(kEpoch, rules, MonotonicDurationNs{1000000}, 1);
}

RuntimeTrigger teleportAt(float x) {
    RuntimeTrigger t;
    t.kind = RuntimeTriggerKind::teleport;
    t.position = at(x, 0, 64);
    return t;
}

std::vector<SpawnSiteF32> fullSpawnCatalog() {
    std::vector<SpawnSiteF32> spawns;
    for (uint64_t i = 0; i < stagedSpawnLimit; ++i) {
        spawns.push_back(SpawnSiteF32{at(static_cast<float>(i) * 40, 0, 0), 0,
                                      i % 2 == 0 ? RespawnTeam::cyan : RespawnTeam::gold});
    }
    return spawns;
}

// 60 ordinary items and 60 teleports, each linked to the next eight, fill the
// 120 wire entities; the other 16324 items are powerups, which take none
// while powerups are off.
constexpr uint64_t kWireHalf = 60;

StagedWorld largestAcceptedWorld() {
    StagedWorld w;
    w.spawns = fullSpawnCatalog();
    for (uint64_t i = 0; i < stagedItemLimit; ++i) {
        const uint8_t kind = i < kWireHalf ? static_cast<uint8_t>(i % 5) : uint8_t{5};
        w.items.push_back(InstalledWorldItem{at(static_cast<float>(i), 8, 0), 25, 1000,
                                             static_cast<uint16_t>(i), kind});
    }
    for (uint64_t i = 0; i < kWireHalf; ++i) {
        w.triggers.push_back(teleportAt(static_cast<float>(i) * 3));
    }
    for (uint64_t i = 0; i < kWireHalf; ++i) {
        for (uint64_t k = 1; k <= 8; ++k) {
            w.triggerLinks.push_back(StagedTriggerLink{static_cast<uint16_t>(i),
                                                       static_cast<uint16_t>((i + k) % kWireHalf)});
        }
    }
    return w;
}

StagedWorld linkedTeleporterWorld() {
    StagedWorld w;
    w.spawns = fullSpawnCatalog();
    for (uint64_t i = 0; i < stagedTriggerLimit; ++i) {
        w.triggers.push_back(teleportAt(static_cast<float>(i)));
    }
    for (uint64_t target = 1; target < stagedTriggerLimit; ++target) {
        w.triggerLinks.push_back(StagedTriggerLink{0, static_cast<uint16_t>(target)});
    }
    return w;
}

void installLargestAcceptedWorld(benchmark::State& bench) {
    const VersionedState machine = freshMachine();
    const StagedWorld staged = largestAcceptedWorld();
    if (!applyInstallMap(machine, staged)) {
        bench.SkipWithError("the largest world is refused");
        return;
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(applyInstallMap(machine, staged));
    }
}
BENCHMARK(installLargestAcceptedWorld)->Unit(benchmark::kMillisecond);

void refuseLinkedTeleporterWorld(benchmark::State& bench) {
    const VersionedState machine = freshMachine();
    const StagedWorld staged = linkedTeleporterWorld();
    if (applyInstallMap(machine, staged)) {
        bench.SkipWithError("the teleporter world is accepted");
        return;
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(applyInstallMap(machine, staged));
    }
}
BENCHMARK(refuseLinkedTeleporterWorld)->Unit(benchmark::kMillisecond);

// The next command's commit on the installed world: only the clock changed.
void commitOnInstalledWorld(benchmark::State& bench) {
    const std::expected<Commit, Error> installed =
        applyInstallMap(freshMachine(), largestAcceptedWorld());
    if (!installed) {
        bench.SkipWithError("the largest world is refused");
        return;
    }
    const VersionedState& state = installed->state;
    Core next = state.core;
    next.gameNow = GameTime{next.gameNow.value + 16};
    if (!finishCommit(state, next, {})) {
        bench.SkipWithError("the commit is refused");
        return;
    }
    for (auto _ : bench) {
        benchmark::DoNotOptimize(finishCommit(state, next, {}));
    }
}
BENCHMARK(commitOnInstalledWorld)->Unit(benchmark::kMicrosecond);

}  // namespace
