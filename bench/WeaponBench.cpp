/*
 * Times three transitions of the game state: a rail shot, a rocket launch and the clearing of
 * per-frame publication. Each benchmark builds one armed state before its loop and applies the
 * transition to that same const value every time, dropping the commit, so no iteration sees the
 * result of the one before. A refused transition ends the run with an error.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/step/FramePublication.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

const ActorId shooter{0, OccupantEpoch{0}};
const View aim{1200, -300};

// The large state with 100 rockets in flight, armed players with 100
// health and the weapon rules set; every player has dealt some damage.
VersionedState armedState() {
    Core core = LargeState::largeCore(false);
    core.rules.railDamage = 50;
    core.rules.railReload = 1500;
    core.rules.rocketReload = 800;
    core.rules.knockback = 100;
    core.rules.weakFactor = QzGamelogicModel::F32Bits::two;
    // The list is copied out, cut or padded with default rockets to exactly 100, then put back as
    // a new shared value.
    std::vector<ProjectileEntity> rockets = *core.entities.projectiles;
    rockets.resize(100);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    for (SlotCell& cell : core.slots) {
        // Both std::get calls throw on another alternative, so every slot must hold an active,
        // living player.
        auto& active = std::get<ActiveSlot>(cell.phase.value);
        auto& body = std::get<AlivePlayer>(active.actor.life.value);
        body.resources.health = 100;
        body.resources.slugs = 10;
        body.resources.rockets = 10;
        active.actor.damagePulse = 30;
    }
    return VersionedState{std::move(core), LargeState::kEpoch, Revision{10}};
}

void railShotOnTwoTargets(benchmark::State& bench) {
    const VersionedState state = armedState();
    for (auto _ : bench) {
        // The mask 0b110 sets bits 1 and 2 and leaves bit 0, the shooter's index, clear.
        auto commit = applyHitscanAttack(HitscanWeapon::rail, state, shooter, aim, 0b110);
        if (!commit.has_value()) {
            // SkipWithError does not leave a range-for loop by itself, hence the break.
            bench.SkipWithError("the shot was refused");
            break;
        }
        benchmark::DoNotOptimize(commit);
    }
}

void rocketLaunch(benchmark::State& bench) {
    const VersionedState state = armedState();
    for (auto _ : bench) {
        auto commit = Combat::applyFireRocket(state, shooter, aim);
        if (!commit.has_value()) {
            bench.SkipWithError("the launch was refused");
            break;
        }
        benchmark::DoNotOptimize(commit);
    }
}

// Eight hit cues and the pulses reset.
void clearFramePublication(benchmark::State& bench) {
    const VersionedState state = armedState();
    for (auto _ : bench) {
        auto commit = applyClearFramePublication(state);
        if (!commit.has_value()) {
            bench.SkipWithError("the clearing was refused");
            break;
        }
        benchmark::DoNotOptimize(commit);
    }
}

BENCHMARK(railShotOnTwoTargets);
BENCHMARK(rocketLaunch);
BENCHMARK(clearFramePublication);

}  // namespace
