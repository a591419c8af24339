/*
 * Times a direct rail hit by slot 0 on slot 1 in a large state, once with an amount the victim
 * survives and once with a deadly one. The candidate is built before the loop and is const, so
 * every pass hits the same unhurt victim and gets its outcome as a separate value. A third
 * benchmark copies the same candidate and does nothing else, which shows how much of a hit is the
 * copying.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "machine/combat/Damage.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::Vec3F32;

Actor aliveHuman(uint64_t client) {
    AlivePlayer body;
    body.position = Vec3F32{{0x3F800000u}, {0x40000000u}, {0x40400000u}};
    body.previousPosition = body.position;
    // Derived from the position, so it has to follow the assignment above; moving the body later
    // would need a new movement too.
    body.movement = canonicalMovementAt(body.position);
    body.resources.health = 100;
    body.resources.armor = 50;
    Actor actor;
    actor.kind = ActorKind::human(HumanClient{client, MonotonicTimeNs{1}, false});
    actor.name = "a player with a name";
    actor.life = PlayerLife{body};
    return actor;
}

// Eight alive players in a running match, 4000 world items each with a
// cooldown, 100 runtime triggers and a rewind history of 256 frames.
Candidate largeCandidate() {
    Core core;
    core.rules.armorAbsorb = QzGamelogicModel::F32Bits{0x3F000000u};  // 0.5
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
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, key, 1000 + key);
    }
    // Retains 300 frames, from time 0 to 9867, to fill the history of 256. The core is passed by
    // copy here, which is slow but happens only in the setup.
    for (uint64_t t = 0; t < 300; ++t) {
        core.gameNow = GameTime{t * 33};
        core = retainRewindFrame(core);
    }
    core.match.phase = MatchPhase::active;
    return Candidate::start(VersionedState{std::move(core), MachineEpoch{1}, Revision{10}});
}

// The amount alone decides the case. The victim has 100 health and 50 armor: 40 is less than the
// health by itself, while 500 exceeds the 150 of both together.
void damage(benchmark::State& bench, uint64_t amount) {
    const Candidate candidate = largeCandidate();
    const ActorId attacker{0, OccupantEpoch{0}};
    const ActorId victim{1, OccupantEpoch{0}};
    for (auto _ : bench) {
        // The result is a new candidate or an error, and the input is left as it was. Damage
        // therefore does not add up over the passes, and the victim of the non-lethal run never
        // dies however long it lasts.
        std::expected<Candidate, Error> hit = Combat::applyDirectDamage(
            candidate, attacker, victim, amount, Combat::DamageCause::rail, false);
        benchmark::DoNotOptimize(hit);
    }
}

void nonLethalDamage(benchmark::State& bench) {
    damage(bench, 40);
}
void lethalDamage(benchmark::State& bench) {
    damage(bench, 500);
}

// The copy of the candidate every damage call above starts from.
void candidateCopy(benchmark::State& bench) {
    // Uses the same builder as the damage runs, so the times can be set against each other
    // directly.
    const Candidate candidate = largeCandidate();
    for (auto _ : bench) {
        Candidate copy = candidate;
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(nonLethalDamage);
BENCHMARK(lethalDamage);
BENCHMARK(candidateCopy);

}  // namespace
