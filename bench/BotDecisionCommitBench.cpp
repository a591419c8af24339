// One decide-bot commit as a frame makes it: the context built from the
// committed state on the 2000-polygon arena (its slot pass, its item pass,
// the world queries), the brain's decision, and the commit with its checks.
// Eight bots and 40 items, a few of them cooling down.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "machine/Machine.hpp"
#include "machine/bot/Dispatch.hpp"
#include "machine/bridge/BotDecisionContext.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Geometry;

constexpr uint64_t kInaccuracyBits = 0x4075E00000000000u;  // 350.0

// Keeps the float's bits unchanged: 20.0f becomes 0x41A00000.
F32Bits f(float v) {
    return F32Bits{std::bit_cast<uint32_t>(v)};
}

const Geometry& arena() {
    // The arena is built once, on the first call, and shared by the four benchmarks. Each of them
    // calls arena() ahead of its loop, so the building stays out of the timing.
    static const Geometry world =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(TestSupport::arenaSurfaces());
    return world;
}

// Free for all at 10 s: eight alive bots of the profile spread over the
// arena, each with its own brain.
std::optional<VersionedState> botState(BotProfile profile) {
    TestStates::StateBuilder builder(QzGamelogicModel::RespawnMode::ffa);
    builder.gameTime(10000);
    // The bots must be seated before the loop below, which looks up the active actor of each slot
    // and expects an alive body there; std::get throws if the life holds anything else.
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) builder.bot(slot);
    Core core = builder.core();
    core.rules.rocketSpeed = f(15000.0f);
    core.rules.shaftRange = f(5000.0f);
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        // A reference into the core, so the changes below edit the seated bot in place.
        AlivePlayer& body =
            std::get<AlivePlayer>(TestStates::activeAt(core, slot).actor.life.value);
        const float x = -1500.0f + 400.0f * static_cast<float>(slot);
        // Replaces the whole body, so the velocity, movement and resources have to be set after
        // this line or they would be overwritten.
        body = TestStates::bodyAt(
            Vec3F32{f(x), f(300.0f - 80.0f * static_cast<float>(slot)), f(60.0f)});
        body.velocity = Vec3F32{f(20.0f), f(-10.0f), f(0.0f)};
        // The velocity is held twice, as float bits in the body and as doubles in its movement.
        // Both copies get the same values, so that the body does not contradict itself.
        body.movement->velocity = {20.0, -10.0, 0.0};
        body.resources = Resources{80, 10, 5, 8, 12};
        // The second argument runs from 11 for slot 0 to 18 for slot 7, a different one for each
        // bot.
        core.bots[slot] = BotBrain::initialize(profile, 11 + slot);
    }
    TestStates::editWorld(core, [](InstalledWorld& world) {
        // Removes whatever items the builder's world came with, so that keys 0 to 39 are the only
        // ones and none occurs twice.
        world.items.items.clear();
        for (uint16_t key = 0; key < 40; ++key) {
            InstalledWorldItem item;
            item.key = key;
            item.kind = static_cast<uint8_t>(key % 5);
            item.amount = 25;
            item.respawnMs = 1000;
            item.position = Vec3F32{f(-1800.0f + 90.0f * static_cast<float>(key)),
                                    f(1200.0f - 60.0f * static_cast<float>(key)), f(20.0f)};
            world.items.items.push_back(item);
        }
    });
    // Six items cool down, those with keys 0, 7, 14, 21, 28 and 35. Each call returns a new table
    // that replaces the old one, and an empty result abandons the whole setup.
    for (uint16_t key = 0; key < 40; key += 7) {
        std::optional<EntityTable> cooled =
            EntityTable::tryWithItemCooldown(core.entities, key, 20000);
        if (!cooled) return std::nullopt;
        core.entities = std::move(*cooled);
    }
    // Returns nothing if the finished core does not pass the check; the benchmarks then skip with
    // an error instead of timing a malformed state.
    return VersionedState::tryChecked(std::move(core), TestStates::kEpoch, Revision{1});
}

// Each pass builds the context from the current state, commits the decision and puts the committed
// state in place of the old one. The next decision therefore starts from the result of the last,
// and the context is built anew every time.
void decideCommit(benchmark::State& bench, BotProfile profile) {
    const Geometry& world = arena();
    std::optional<VersionedState> state = botState(profile);
    if (!state) {
        bench.SkipWithError("the bot state fails the invariant");
        return;
    }
    const ActorId actor{3, OccupantEpoch{0}};
    for (auto _ : bench) {
        const std::optional<Bridge::Native::BoundDecisionContext> bound =
            Bridge::Native::tryBotDecisionContext(&world, state->core, actor, kInaccuracyBits);
        // Built inside the loop because it must name the version of the state it is applied to,
        // and that state is replaced on each pass. The actor and the inaccuracy bits are the same
        // ones the context was built with, so the command and the context describe one decision.
        const Request request{state->version(), Command::decideBot{actor, kInaccuracyBits},
                              requestSchemaVersion};
        std::expected<Commit, Error> commit =
            Machine::decideBotWithContext(*state, request, bound->context());
        // A refusal ends the run with an error, so that refused decisions are never averaged in as
        // if they were cheap commits.
        if (!commit) {
            bench.SkipWithError("the decision is refused");
            return;
        }
        // Comes last in the pass, since it destroys the state that the request and the context
        // were made from.
        state.emplace(std::move(commit->state));
    }
}

// The same decision on the same state without the commit: the difference is
// what the checks and the commit cost.
void decideOnly(benchmark::State& bench, BotProfile profile) {
    const Geometry& world = arena();
    const std::optional<VersionedState> state = botState(profile);
    if (!state) {
        bench.SkipWithError("the bot state fails the invariant");
        return;
    }
    const ActorId actor{3, OccupantEpoch{0}};
    // The brain and the input are copied out of slot 3 because the state is const here. The copies
    // develop from pass to pass, while the context is built from the same unchanged core each
    // time.
    BotBrain brain = state->core.bots[3];
    PlayerInput input = std::get<ActiveSlot>(state->core.slots[3].phase.value).actor.input;
    for (auto _ : bench) {
        const std::optional<Bridge::Native::BoundDecisionContext> bound =
            Bridge::Native::tryBotDecisionContext(&world, state->core, actor, kInaccuracyBits);
        BotDecisionResult result = decideBot(brain, input, bound->context());
        brain = std::move(result.brain);
        input = result.input;
        benchmark::DoNotOptimize(input);
    }
}

void BM_DecideBotCommitModern(benchmark::State& bench) {
    decideCommit(bench, BotProfile::modernV1);
}

void BM_DecideBotCommitLegacy(benchmark::State& bench) {
    decideCommit(bench, BotProfile::legacyV1);
}

void BM_DecideBotUncommittedModern(benchmark::State& bench) {
    decideOnly(bench, BotProfile::modernV1);
}

void BM_DecideBotUncommittedLegacy(benchmark::State& bench) {
    decideOnly(bench, BotProfile::legacyV1);
}

// Read the results in pairs of the same profile, since the two profiles run different decision
// code.
BENCHMARK(BM_DecideBotCommitModern);
BENCHMARK(BM_DecideBotCommitLegacy);
BENCHMARK(BM_DecideBotUncommittedModern);
BENCHMARK(BM_DecideBotUncommittedLegacy);

}  // namespace
