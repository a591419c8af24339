#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/types/Core.hpp"
#include "machine/types/Projection.hpp"

namespace {

using namespace QzGameMachine;

// A world of 16384 items, every one with a cooldown, in free for all: the
// snapshot numbers the first 120 and looks each one's cooldown up.
Core fullWorldCore() {
    Core core;
    InstalledWorld world;
    std::vector<ItemCooldown> cooldowns;
    for (uint32_t key = 0; key < maxWorldItems; ++key) {
        InstalledWorldItem item;
        item.key = static_cast<uint16_t>(key);
        item.amount = 25;
        world.items.items.push_back(item);
        // Newest first, so the projected items' entries sit at the far end.
        cooldowns.insert(cooldowns.begin(), ItemCooldown{1000u + key, static_cast<uint16_t>(key)});
    }
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(cooldowns));
    return core;
}

void BM_SnapshotWorldProjection(benchmark::State& state) {
    const Core core = fullWorldCore();
    for (auto _ : state) {
        SnapshotWorldProjection projection = snapshotWorldProjection(core);
        benchmark::DoNotOptimize(projection);
    }
}
BENCHMARK(BM_SnapshotWorldProjection);

void BM_TransientSlotBase(benchmark::State& state) {
    const Core core = fullWorldCore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(transientSlotBase(core));
    }
}
BENCHMARK(BM_TransientSlotBase);

}  // namespace
