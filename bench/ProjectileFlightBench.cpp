// One advance-projectiles command on the large state over the 2000-polygon
// arena (z up): 120 rockets among 8 players and 32 NPCs, once with every
// rocket flying free above the arena and once with a dozen of them meeting
// bodies; and one step of a falling soul.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "machine/combat/FlightTransaction.hpp"
#include "machine/movement/SphereDynamics.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// The static local is built on the first call and handed out by reference afterwards, so the
// surfaces are converted once per process however many benchmarks and iterations ask for them.
const RocketGeometry& arena() {
    static const RocketGeometry geometry =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(TestSupport::arenaSurfaces());
    return geometry;
}

// Bodies 100 apart on a line at height 750; rockets at height 1500 fly
// along x, except the first `hitting`, which fly down onto the bodies.
VersionedState flightState(uint64_t hitting) {
    // Starts from the shared large core and overrides only the rules, bodies and rockets that
    // decide what this flight meets.
    Core core = LargeState::largeCore(false);
    core.rules.rocketDamage = 100;
    core.rules.knockback = 4;
    core.rules.playerRadius = 16;
    // The radius is larger than the spacing of 100 between bodies, so a blast at one body also
    // covers the centres of its direct neighbours, but not of those 200 away.
    core.rules.rocketRadius = F32Bits{0x42F00000u};  // 120.0
    core.rules.selfFactor = F32Bits::two;
    core.rules.weakFactor = F32Bits::two;
    for (const SlotIndex slot : slotIndices) {
        // The dereference requires every slot of the large core to be active. The slot is copied,
        // edited and moved back as a whole phase.
        ActiveSlot active = *SlotPhase::activeOf(core.slots[slot.value()].phase);
        // Slots 0 to 7 stand at x -1500 to -800, and NPC 0 follows at -700, so players and NPCs
        // form one unbroken line without sharing a spot.
        AlivePlayer body = LargeState::bodyAt(
            LargeState::at(-1500.0f + 100.0f * static_cast<float>(slot.value()), 0, 750));
        body.resources.health = 100;
        active.actor.life = PlayerLife{body};
        core.slots[slot.value()].phase = SlotPhase::active(std::move(active));
    }
    // The list is copied out, edited and wrapped in a new Shared below; the rockets are replaced
    // the same way.
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        AlivePlayer body =
            LargeState::bodyAt(LargeState::at(-700.0f + 100.0f * static_cast<float>(i), 0, 750));
        body.resources.health = 100;
        npcs[i].life = PlayerLife{body};
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    std::vector<ProjectileEntity> rockets = *core.entities.projectiles;
    for (uint64_t i = 0; i < rockets.size(); ++i) {
        ProjectileEntity& rocket = rockets[i];
        // Free rockets keep their place by index, 30 apart: with 12 hitting, the first free one is
        // rocket 12 at x -1440.
        const float x = -1800.0f + 30.0f * static_cast<float>(i);
        if (i < hitting) {
            // Onto NPC i (owners are players 0..7): 10 units above it.
            const float target = -700.0f + 100.0f * static_cast<float>(i);
            // The target repeats the NPC placement above, so rocket 3 comes down at x -400, where
            // NPC 3 stands. The two formulas must change together, and `hitting` must not exceed
            // the number of NPCs.
            rocket.position = LargeState::at(target, 0, 776);
            rocket.velocity = LargeState::at(0, 0, -900);
        } else {
            rocket.position = LargeState::at(x, 0, 1500);
            rocket.velocity = LargeState::at(900, 0, 0);
        }
    }
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    return VersionedState{std::move(core), LargeState::kEpoch, Revision{10}};
}

void flight(benchmark::State& bench, uint64_t hitting) {
    const VersionedState state = flightState(hitting);
    // An untimed trial run: a refused command would otherwise be timed as if it were a flight. It
    // also builds the arena before the loop starts.
    const std::expected<Commit, Error> first = applyDynamicFlightWithGeometry(arena(), state, 33);
    if (!first.has_value()) {
        bench.SkipWithError("the flight was refused");
        return;
    }
    // Shows whether the intended rockets really exploded. The trial's count also describes the
    // timed runs, since they get the same state and arguments.
    bench.counters["rocketsLeft"] =
        static_cast<double>(first->state.core.entities.projectiles->size());
    for (auto _ : bench) {
        // The state is const and the commit is dropped, so each iteration repeats the same first
        // step and the rockets never move on.
        std::expected<Commit, Error> commit = applyDynamicFlightWithGeometry(arena(), state, 33);
        benchmark::DoNotOptimize(commit);
    }
}

void flightWithoutContact(benchmark::State& bench) {
    flight(bench, 0);
}
void flightWithTwelveExplosions(benchmark::State& bench) {
    flight(bench, 12);
}

void soulStep(benchmark::State& bench) {
    // The three bit patterns are the floats 200.0, about 0.033 and 800.0.
    const SphereDynamics::Input input{LargeState::at(100, 100, 300), LargeState::at(50, 0, -400),
                                      F32Bits{0x43480000u}, F32Bits{0x3D072B02u},
                                      F32Bits{0x44480000u}};
    for (auto _ : bench) {
        // The result is not fed back into the input, so this times one identical step over and
        // over, not a fall that goes on.
        std::optional<SphereDynamics::Result> result = SphereDynamics::tryStep(arena(), input);
        benchmark::DoNotOptimize(result);
    }
}

BENCHMARK(flightWithoutContact);
BENCHMARK(flightWithTwelveExplosions);
BENCHMARK(soulStep);

}  // namespace
