// One rocket explosion on the large state over the 2000-polygon arena: a
// player's rocket among 8 players and 32 NPCs, all within reach (one
// line-of-sight ray each, a few kills), and an NPC's rocket among the 8
// players.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "machine/combat/NpcExplosion.hpp"
#include "machine/combat/NpcRocketDamage.hpp"
#include "machine/combat/RocketTransaction.hpp"
#include "machine/types/Candidate.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Built on the first call and shared by both benchmarks through the reference, so the surfaces are
// converted only once.
const RocketGeometry& arena() {
    static const RocketGeometry geometry =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(TestSupport::arenaSurfaces());
    return geometry;
}

// Above the arena floor (z up), clear of the boxes' usual heights.
const Vec3F32 point = LargeState::at(0, 0, 750);

// A body on a ring around the point, radius 40 to 240.
Vec3F32 ringAt(uint64_t i, uint64_t count) {
    // A full turn split evenly by the count: 45 degrees between the 8 players, 11.25 between the
    // 32 NPCs.
    const float step = 6.2831853f / static_cast<float>(count);
    const float angle = step * static_cast<float>(i);
    // The distance grows with the index, so the ring is really one turn of a spiral. The last of 8
    // bodies is at 215 and the last of 32 at 233.75; 240 itself is not reached. Count must not be
    // zero.
    const float reach = 40.0f + 200.0f * static_cast<float>(i) / static_cast<float>(count);
    return LargeState::at(reach * std::cos(angle), reach * std::sin(angle), 750);
}

// Health varies by caller, while armor is the same 20 for every body.
AlivePlayer bodyWith(const Vec3F32& position, int64_t health) {
    AlivePlayer body = LargeState::bodyAt(position);
    body.resources.health = health;
    body.resources.armor = 20;
    return body;
}

// Every fourth body has 10 health and dies.
Candidate explosionCandidate() {
    Core core = LargeState::largeCore(false);
    core.rules.rocketDamage = 100;
    core.rules.knockback = 4;
    // Greater than the farthest body's 233.75, so the whole ring lies inside the blast. Widening
    // the ring past this radius would leave bodies out and shrink the measured work.
    core.rules.rocketRadius = F32Bits{0x43960000u};  // 300.0
    core.rules.selfFactor = F32Bits::two;
    core.rules.weakFactor = F32Bits::two;
    // The shooter is slot 0, which stands on the ring 40 from the point and so is within reach of
    // its own rocket.
    core.rules.selfDamage = true;
    for (const SlotIndex slot : slotIndices) {
        // Needs every slot to be active, as the result is dereferenced unchecked. The copy is
        // edited and moved back as a whole phase.
        ActiveSlot active = *SlotPhase::activeOf(core.slots[slot.value()].phase);
        active.actor.life = PlayerLife{
            bodyWith(ringAt(slot.value(), maxPlayerSlots), slot.value() % 4 == 3 ? 10 : 100)};
        core.slots[slot.value()].phase = SlotPhase::active(std::move(active));
    }
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        npcs[i].life = PlayerLife{bodyWith(ringAt(i, npcs.size()), i % 4 == 3 ? 10 : 100)};
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    // The candidate is built once per benchmark and then kept const, so every timed explosion
    // starts from the same unhurt bodies.
    return Candidate::start(VersionedState{std::move(core), LargeState::kEpoch, Revision{10}});
}

void playerRocket(benchmark::State& bench) {
    const Candidate candidate = explosionCandidate();
    // Slot 0 with epoch 0 has to match the occupant in the large core, since an actor is named by
    // both.
    const ActorId shooter{0, OccupantEpoch{0}};
    const Vec3F32 velocity = LargeState::at(0, 900, 0);
    // An untimed trial that reports a refusal as an error. It also builds the arena, which keeps
    // that cost out of the loop.
    if (!applyRocketExplosionToCandidate(arena(), candidate, shooter, point, true, std::nullopt,
                                         velocity)) {
        bench.SkipWithError("the explosion was refused");
        return;
    }
    for (auto _ : bench) {
        // An explosion is two calls in a row: this one handles the players, and the next one takes
        // its result and handles the NPCs.
        std::expected<Candidate, Error> players = applyRocketExplosionToCandidate(
            arena(), candidate, shooter, point, true, ActorId{1, OccupantEpoch{0}}, velocity);
        // The players' result is moved in, so one candidate ends up with the effects on both
        // groups. The measured time is the sum of the two calls.
        std::expected<Candidate, Error> npcs = applyRocketExplosionToNpcs(
            arena(), std::move(*players), shooter, point, true, 0, velocity);
        benchmark::DoNotOptimize(npcs);
    }
}

void npcRocket(benchmark::State& bench) {
    const Candidate candidate = explosionCandidate();
    // The id is read from the candidate itself, so it names an NPC that is really there. Index 5
    // is not one of the weak bodies, because 5 % 4 is 1, and it starts with 100 health.
    const DynamicEntityId npc = (*candidate.core.entities.npcs)[5].id;
    const Vec3F32 velocity = LargeState::at(0, 900, 0);
    for (auto _ : bench) {
        // Only this one call is timed, without a second pass over the NPCs as in the player's
        // case, so the two benchmarks' times do not cover the same work.
        std::expected<Candidate, Error> players = applyNpcRocketExplosion(
            arena(), candidate, npc, point, true, ActorId{1, OccupantEpoch{0}}, velocity);
        benchmark::DoNotOptimize(players);
    }
}

BENCHMARK(playerRocket);
BENCHMARK(npcRocket);

}  // namespace
