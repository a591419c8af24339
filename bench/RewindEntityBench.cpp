// Cost of the per-frame appends to the rewind history and the entity table on
// large states: neither should grow with the history or the cooldown list.
#include <benchmark/benchmark.h>

#include "machine/types/EntityTable.hpp"
#include "machine/types/Rewind.hpp"

namespace {

using namespace QzGameMachine;

// Makes living NPCs with dummy brains for both the rewind and the entity table benchmarks.
std::vector<NpcEntity> livingNpcs(uint64_t count) {
    std::vector<NpcEntity> npcs;
    for (uint64_t n = 0; n < count; ++n) {
        NpcEntity npc;
        // Ids count down from 119, so 32 NPCs take 119 to 88. The subtraction is unsigned, so the
        // count must not exceed 120.
        npc.id = DynamicEntityId{119 - n, 0};
        npc.brain = BotBrain{BotBrain::Dummy{}};
        npc.life = PlayerLife{AlivePlayer{}};
        npcs.push_back(npc);
    }
    return npcs;
}

void retainFrameOnFullHistory(benchmark::State& state) {
    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    for (uint64_t s = 0; s < maxPlayerSlots; ++s) {
        // Every player slot gets a pose, so a frame carries the largest number of player samples.
        poses[s] = RewindPoseSample{ActorId{s, OccupantEpoch{1}}, {}, {}, {}, {}};
    }
    const std::vector<NpcEntity> npcs = livingNpcs(32);
    RewindHistory history;
    uint64_t nowMs = 0;
    // Fills the history untimed, so that the loop below measures appends to a full one.
    for (; nowMs < maxRewindFrames; ++nowMs) {
        history = retainRewindFrameOf(history, poses, npcs, nowMs);
    }
    for (auto _ : state) {
        // Each result is the next iteration's input, and the time carries on from the filling
        // loop, so every frame is newer than the one before.
        history = retainRewindFrameOf(history, poses, npcs, nowMs);
        ++nowMs;
        benchmark::DoNotOptimize(history);
    }
}
BENCHMARK(retainFrameOnFullHistory);

void copyFullHistory(benchmark::State& state) {
    RewindHistory history;
    for (uint64_t t = 0; t < maxRewindFrames; ++t) {
        history = history.appended(RewindFrame{{}, {}, t, 1});
    }
    for (auto _ : state) {
        // The copy dies at the end of each iteration, so its destruction is timed along with the
        // copying.
        RewindHistory copy = history;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copyFullHistory);

void soundOnTableWithManyCooldowns(benchmark::State& state) {
    std::vector<ItemCooldown> cooldowns;
    // The highest key is 16383, which fits the 16-bit item key without wrapping.
    for (uint32_t k = 0; k < 16384; ++k) {
        cooldowns.push_back(ItemCooldown{k, uint16_t(k)});
    }
    EntityTable table = EntityTable::empty();
    table.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(cooldowns));
    table.npcs = Shared<std::vector<NpcEntity>>(livingNpcs(32));
    for (auto _ : state) {
        // The result goes into a separate value and the table is not reassigned, so sounds do not
        // pile up from one iteration to the next.
        const EntityTable next =
            EntityTable::withSound(table, 20, SoundKind::death3, std::nullopt, {}, {}, 5);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(soundOnTableWithManyCooldowns);

}  // namespace
