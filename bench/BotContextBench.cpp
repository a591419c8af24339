// One managed bot's decision as a frame makes it, short of the commit: the
// context built from the state on the 2000-polygon arena (its slot pass, its
// item pass, the world queries), then the brain's decision.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "machine/bot/Dispatch.hpp"
#include "machine/bridge/BotDecisionContext.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/CoreFixtures.hpp"

namespace {

using namespace QzGameMachine;
using namespace QzGameMachine::CoreFixtures;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Geometry;

// Copies the bit pattern instead of converting the number, so 1.0f becomes 0x3F800000 and not the
// integer 1.
F32Bits f(float v) {
    return F32Bits{std::bit_cast<uint32_t>(v)};
}

const Geometry& arena() {
    // Built on the first call and shared by both benchmarks. decide() calls arena() before its
    // loop, so the building is never timed.
    static const Geometry world =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(TestSupport::arenaSurfaces());
    return world;
}

// Eight bots in free for all, 40 world items, a few of them cooling down.
Core botCore() {
    Core core = coreIn(QzGamelogicModel::RespawnMode::ffa);
    core.rules.rocketSpeed = f(15000.0f);
    core.rules.shaftRange = f(5000.0f);
    core.gameNow = GameTime{10000};
    for (uint64_t slot = 0; slot < 8; ++slot) {
        // x runs from -1500 for slot 0 to 1300 for slot 7, while y falls from 300 to -260, so no
        // two bots stand on the same spot.
        const float x = -1500.0f + 400.0f * static_cast<float>(slot);
        AlivePlayer body =
            bodyAt(Vec3F32{f(x), f(300.0f - 80.0f * static_cast<float>(slot)), f(60.0f)});
        body.velocity = Vec3F32{f(20.0f), f(-10.0f), f(0.0f)};
        body.resources = Resources{80, 10, 5, 8, 12};
        core = withActor(std::move(core), slot, ActorSeat{"bot", 0, PlayerLife{body}, slot});
    }
    InstalledWorld world;
    for (uint16_t key = 0; key < 40; ++key) {
        InstalledWorldItem item;
        item.key = key;
        // The kinds cycle through 0 to 4, which gives eight items of each.
        item.kind = static_cast<uint8_t>(key % 5);
        item.amount = 25;
        item.respawnMs = 1000;
        item.position = Vec3F32{f(-1800.0f + 90.0f * static_cast<float>(key)),
                                f(1200.0f - 60.0f * static_cast<float>(key)), f(20.0f)};
        world.items.items.push_back(item);
    }
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    // Cools down the six items with keys 0, 7, 14, 21, 28 and 35; the other 34 get no cooldown.
    for (uint16_t key = 0; key < 40; key += 7) {
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, key, 20000);
    }
    return core;
}

// Each pass builds a new context from the core and then decides. The brain and the input are
// carried from pass to pass but never written back into the core, so the bodies and items the
// context is built from stay the same and only the clock differs.
void decide(benchmark::State& bench, BotProfile profile) {
    const Geometry& world = arena();
    Core core = botCore();
    BotBrain brain = BotBrain::initialize(profile, 11);
    PlayerInput input = initialBotInput();
    for (auto _ : bench) {
        // Moves the clock one 33 ms frame on, so that the brain does not decide twice at the same
        // time.
        core.gameNow.value += 33;
        const std::optional<Bridge::Native::BoundDecisionContext> bound =
            Bridge::Native::tryBotDecisionContext(&world, core, ActorId{3, OccupantEpoch{3}},
                                                  std::bit_cast<uint64_t>(350.0));
        const BotDecisionResult result = decideBot(brain, input, bound->context());
        // The next decision continues from this brain and input, as it would over successive
        // frames; without this every pass would repeat the first decision.
        brain = result.brain;
        input = result.input;
        benchmark::DoNotOptimize(input);
    }
}

void BM_DecideModernBotWithContext(benchmark::State& bench) {
    decide(bench, BotProfile::modernV1);
}

void BM_DecideLegacyBotWithContext(benchmark::State& bench) {
    decide(bench, BotProfile::legacyV1);
}

BENCHMARK(BM_DecideModernBotWithContext);
BENCHMARK(BM_DecideLegacyBotWithContext);

}  // namespace
