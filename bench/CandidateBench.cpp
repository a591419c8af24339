/*
 * Times how long it takes to open a candidate on a large state, once alone and once with a slot
 * change and another rewind frame before it is thrown away. The state is built once, ahead of each
 * loop, and stays const. Every pass opens its own candidate from it, so no change carries over
 * into the next pass.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/CoreFixtures.hpp"

namespace {

using namespace QzGameMachine;

Actor aliveHuman(uint64_t client) {
    using namespace CoreFixtures;
    // The three words are the float bits of 1.0, 2.0 and 3.0.
    Actor actor = humanActor(client, aliveAt(vec(0x3F800000u, 0x40000000u, 0x40400000u)));
    actor.name = "a player with a name";  // longer than the short-string buffer
    return actor;
}

// Eight alive players, 4000 world items each with a cooldown, 100 runtime
// triggers and a rewind history of 256 frames.
VersionedState largeState() {
    Core core;
    InstalledWorld world;
    for (uint16_t key = 0; key < 4000; ++key) {
        InstalledWorldItem item;
        item.key = key;
        item.amount = 25;
        world.items.items.push_back(item);
    }
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(100));
    for (const SlotIndex slot : slotIndices) {
        core.slots[slot.value()] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(ActiveSlot{aliveHuman(slot.value()), OccupantEpoch{0}})};
    }
    for (uint16_t key = 0; key < 4000; ++key) {
        // Each item gets its own cooldown value, from 1000 for key 0 to 4999 for key 3999.
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, key, 1000 + key);
    }
    // Goes round 300 times, more than the 256 frames the history holds, so that it ends up full.
    // The clock is set before each frame is retained and runs from 0 to 9867.
    for (uint64_t t = 0; t < 300; ++t) {
        core.gameNow = GameTime{t * 33};
        core = retainRewindFrame(std::move(core));
    }
    return VersionedState{std::move(core), MachineEpoch{1}, Revision{10}};
}

void openCandidate(benchmark::State& bench) {
    const VersionedState state = largeState();
    for (auto _ : bench) {
        Candidate candidate = Candidate::start(state);
        benchmark::DoNotOptimize(candidate);
    }
}
BENCHMARK(openCandidate);

// Opening, one slot change and one more rewind frame, then discarding.
void openChangeAndDiscard(benchmark::State& bench) {
    const VersionedState state = largeState();
    for (auto _ : bench) {
        Candidate candidate = Candidate::start(state);
        // The core is moved out of the candidate and the result moved back, which spares a copy
        // that would otherwise be timed. Only the candidate's slot 3 is emptied; the state keeps
        // its player.
        candidate.core = Core::setSlot(std::move(candidate.core), slotIndices[3], emptySlotCell);
        candidate.core = retainRewindFrame(std::move(candidate.core));
        benchmark::DoNotOptimize(candidate);
    }
}
BENCHMARK(openChangeAndDiscard);

}  // namespace
