// One frame's NPC advance on the 2000-polygon arena among eight players:
// 32 NPCs (modern brains of the three skills and a few dummies, armed with
// rails, rockets and shafts), and 8 NPCs. The measured advance starts from a
// state a few hundred frames into the fight, so that brains have targets and
// weapons fire.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "machine/model/MovementFloatState.hpp"
#include "machine/npc/NpcAdvance.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
namespace World = QzGamelogicModel::Geometry::Float64;
using QzGamelogicModel::F32Bits;

// 1500.0, the frame run's aim error.
constexpr uint64_t inaccuracyBits = 0x4097700000000000ull;
constexpr uint64_t frameMs = 16;

const World::Geometry& arena() {
    static const World::Geometry geometry =
        World::geometryOfSurfaces(TestSupport::arenaSurfacesYUp());
    return geometry;
}

using TestSupport::f32;

AlivePlayer bodyAt(const World::Vec3& position) {
    AlivePlayer body = TestStates::bodyAt(MovementF64::projectVec(position));
    body.movement = CanonicalMovementState{position, World::Vec3{0.0, 0.0, 0.0}};
    return body;
}

// A place on a 8 x 8 grid over the arena's floor, just above it.
World::Vec3 gridPlace(uint64_t cell) {
    const double x = -1750.0 + 500.0 * static_cast<double>(cell % 8);
    const double z = -1750.0 + 500.0 * static_cast<double>(cell / 8);
    return World::Vec3{x, 20.0, z};
}

BotBrain brainOf(uint64_t n) {
    switch (n % 8) {
        case 0:
        case 3:
            return BotBrain::initialize(BotProfile::modernV1, 100 + n);
        case 1:
        case 4:
            return BotBrain::initialize(BotProfile::noviceV1, 100 + n);
        case 2:
        case 5:
            return BotBrain::initialize(BotProfile::expertV1, 100 + n);
        default:
            return BotBrain{BotBrain::Dummy{}};
    }
}

NpcLoadout loadoutOf(uint64_t n) {
    switch (n % 3) {
        case 0:
            return NpcLoadout{WeaponSupply::armed, WeaponSupply::none, WeaponSupply::none};
        case 1:
            return NpcLoadout{WeaponSupply::none, WeaponSupply::armed, WeaponSupply::none};
        default:
            return NpcLoadout{WeaponSupply::none, WeaponSupply::none, WeaponSupply::armed};
    }
}

// Eight humans that take a lot of killing and npcCount NPCs, all standing on
// the grid.
Core fightCore(uint64_t npcCount) {
    TestStates::StateBuilder builder;
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        builder.human(slot);
    }
    Core core = builder.gameTime(10000).phase(MatchPhase::active).npcs(npcCount, 0).core();
    TestSupport::useStandardMovement(core.rules);
    core.rules.railDamage = 1;
    core.rules.shaftDamage = 1;
    core.rules.railReload = 1500;
    core.rules.shaftReload = 50;
    core.rules.rocketReload = 800;
    core.rules.railTrail = 300;
    core.rules.rocketSpeed = f32(900.0f);
    core.rules.shaftRange = f32(800.0f);
    core.rules.noWeapon = 0;
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        AlivePlayer body = bodyAt(gridPlace(8 * slot + 3));
        body.resources.health = 1000000;
        TestStates::activeAt(core, slot).actor.life = PlayerLife{body};
    }
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (uint64_t n = 0; n < npcs.size(); ++n) {
        NpcEntity& npc = npcs[n];
        npc.brain = brainOf(n);
        npc.loadout = loadoutOf(n);
        AlivePlayer body = bodyAt(gridPlace((n * 5 + 1) % 64));
        body.resources = NpcLoadout::resources(npc.loadout, Resources{100, 0, 0, 0, 0});
        npc.life = PlayerLife{body};
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    return core;
}

// The state after some frames of advances, the clock moving on between them.
std::expected<VersionedState, Error> warmedUp(uint64_t npcCount, int frames, uint64_t& shots) {
    VersionedState state{fightCore(npcCount), TestStates::kEpoch, Revision{1}};
    for (int frame = 0; frame < frames; ++frame) {
        std::expected<Commit, Error> commit =
            Machine::advanceNpcsWithGeometry(arena(), state, frameMs, inaccuracyBits);
        if (!commit.has_value()) {
            return std::unexpected(commit.error());
        }
        state = std::move(commit->state);
        shots += state.core.entities.projectiles->size() + state.core.entities.beams->size();
        TestStates::editCore(state, [](Core& core) {
            core.gameNow = GameTime{core.gameNow.value + frameMs};
            // Keep the tables from filling up: the flight and the pruning
            // that would clear them are not part of this benchmark.
            core.entities.projectiles = Shared<std::vector<ProjectileEntity>>();
            core.entities.sounds = Shared<std::vector<SoundEntity>>();
            core.entities.beams = Shared<std::vector<BeamEntity>>();
        });
    }
    return state;
}

void npcAdvance(benchmark::State& bench, uint64_t npcCount) {
    uint64_t warmupShots = 0;
    const std::expected<VersionedState, Error> start = warmedUp(npcCount, 300, warmupShots);
    if (!start.has_value()) {
        bench.SkipWithError("the warm-up advance was refused");
        return;
    }
    uint64_t rockets = 0;
    uint64_t beams = 0;
    for (auto _ : bench) {
        std::expected<Commit, Error> commit =
            Machine::advanceNpcsWithGeometry(arena(), *start, frameMs, inaccuracyBits);
        if (!commit.has_value()) {
            bench.SkipWithError("the advance was refused");
            return;
        }
        rockets = commit->state.core.entities.projectiles->size();
        beams = commit->state.core.entities.beams->size();
        benchmark::DoNotOptimize(commit);
    }
    bench.counters["rocketsFired"] = static_cast<double>(rockets);
    bench.counters["beams"] = static_cast<double>(beams);
    bench.counters["warmupShots"] = static_cast<double>(warmupShots);
}

void npcAdvance32(benchmark::State& bench) {
    npcAdvance(bench, 32);
}
void npcAdvance8(benchmark::State& bench) {
    npcAdvance(bench, 8);
}

BENCHMARK(npcAdvance32)->Unit(benchmark::kMicrosecond);
BENCHMARK(npcAdvance8)->Unit(benchmark::kMicrosecond);

}  // namespace
