/*
 * Builds machine states by hand, binds a decision context to one slot and checks what that bot is
 * told: its own state, the rules, the living actors and the items it could pick up. The context's
 * sight and wall queries are then run against real surfaces, and finally whole decisions of a
 * modern and a legacy bot are made through it. Every test keeps the geometry, the core and the
 * bound context as locals for as long as it uses the context. The time is part of the context, so
 * a later decision needs a newly bound one.
 */
#include "machine/bridge/BotDecisionContext.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machine/bot/Dispatch.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine::Bridge::Native {
namespace BotDecisionContextTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Vec3;
using TestSupport::bits;

// The model holds floats as their bit patterns, so the value has to be bit-cast: 1.0f becomes
// 0x3F800000, where a numeric conversion would store 1.
Vec3F32 f32(float x, float y, float z) {
    return Vec3F32{F32Bits{std::bit_cast<uint32_t>(x)}, F32Bits{std::bit_cast<uint32_t>(y)},
                   F32Bits{std::bit_cast<uint32_t>(z)}};
}

// A wall 100 ahead of the origin (at z = -100, facing +z), 400 wide and high.
Geometry wallAhead() {
    // The corners run counter-clockwise seen from +z, which agrees with the normal passed with
    // them.
    auto wall = QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(
        true, {{-200, -200, -100}, {200, -200, -100}, {200, 200, -100}, {-200, 200, -100}},
        {0, 0, 1});
    EXPECT_TRUE(wall);
    return QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({*wall});
}

// The respawn time is the same for every item, as scene() sets the cooldowns that matter directly
// in the entity table.
InstalledWorldItem worldItem(uint16_t key, uint8_t kind, Vec3F32 position, uint64_t amount) {
    InstalledWorldItem item;
    item.key = key;
    item.kind = kind;
    item.position = position;
    item.amount = amount;
    item.respawnMs = 1000;
    return item;
}

// Slot 0 a living human, 1 the deciding bot (cyan) with its resources and a
// velocity, 2 a dead bot, 3 a reserved slot, 5 a living gold bot; world
// items of every kind, two of them cooling down and one a powerup.
Core scene() {
    Core core = coreIn(RespawnMode::tdm);
    core.rules.powerups = true;
    // 900.5f is exact in binary but 0.1f is not, so the second value shows whether widening to
    // double keeps the float's own value.
    core.rules.rocketSpeed = F32Bits{std::bit_cast<uint32_t>(900.5f)};
    core.rules.shaftRange = F32Bits{std::bit_cast<uint32_t>(0.1f)};
    // The reference point for the item cooldowns below, which are absolute game times and not
    // durations.
    core.gameNow = GameTime{5000};

    // The core is moved into each helper and comes back as the result, so every call must be
    // assigned back to core.
    core = Core::setSlot(std::move(core), slot(0),
                         activeCell(2, humanActor(7, aliveAt(f32(10, 0, 0)))));
    // Position, velocity and resources all differ from zero and from the other bodies, so values
    // taken from the wrong actor would show.
    AlivePlayer self = bodyAt(f32(0.5f, 0, 0));
    self.velocity = f32(0.1f, -3, 4);
    self.resources = Resources{90, 30, 4, 5, 6};
    core = withActor(std::move(core), 1,
                     ActorSeat{"self", 0, PlayerLife{self}, 4, 0, 0, RespawnTeam::cyan});
    core = withActor(std::move(core), 2, ActorSeat{"dead", 0, deadAt(f32(1, 1, 1), 9000), 1});
    core = Core::setSlot(std::move(core), slot(3), reservedCell(MachineEpoch{1}, 3, 0, 1, 9));
    AlivePlayer gold = bodyAt(f32(-20, 1, 300));
    gold.velocity = f32(1, 2, 3);
    core = withActor(std::move(core), 5,
                     ActorSeat{"gold", 0, PlayerLife{gold}, 8, 0, 0, RespawnTeam::gold});

    InstalledWorld world;
    world.items.items = {
        worldItem(2, 0, f32(1, 2, 3), 25),     // health, available
        worldItem(4, 5, f32(4, 5, 6), 1),      // a powerup: no pickup kind
        worldItem(6, 1, f32(7, 8, 9.5f), 40),  // rockets, available again exactly now
        worldItem(9, 4, f32(-1, -2, -3), 50),  // armour, one ms to wait
        worldItem(11, 2, f32(0, 0, 1), 5),     // slugs
        worldItem(12, 3, f32(0, 0, 2), 6),     // cells
        worldItem(13, 4, f32(0, 0, 3), 7),     // armour
    };
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    // Compared with gameNow at 5000, an end at 5000 is already over and an end at 5001 is not,
    // which pins the comparison as inclusive. The health and the last three items have no cooldown
    // set at all.
    core.entities = *EntityTable::tryWithItemCooldown(core.entities, 6, 5000);
    core.entities = *EntityTable::tryWithItemCooldown(core.entities, 9, 5001);
    return core;
}

TEST(BotDecisionContext, DescribesTheBotItsSurroundingsAndTheRules) {
    const Geometry world = wallAhead();
    const Core core = scene();
    // The epoch 99 does not match the seat's 4, yet the context is bound: the bot is looked up by
    // its slot alone.
    const std::optional<BoundDecisionContext> bound =
        tryBotDecisionContext(&world, core, ActorId{1, OccupantEpoch{99}}, 0xFFF8000000000001u);
    ASSERT_TRUE(bound);
    const DecisionContext& c = bound->context();
    EXPECT_EQ(c.slot, 1u);
    EXPECT_EQ(c.position, (Vec3{0.5, 0.0, 0.0}));
    EXPECT_EQ(c.resources, (Resources{90, 30, 4, 5, 6}));
    EXPECT_EQ(c.now, GameTime{5000});
    // The last argument is a NaN pattern, and NaN is not equal to itself, so only comparing bits
    // can show that it arrives unchanged.
    EXPECT_EQ(bits(c.inaccuracy), 0xFFF8000000000001u);  // any pattern as it is
    EXPECT_EQ(bits(c.rocketSpeed), bits(900.5));
    // The expected value is 0.1f widened, which differs from the double 0.1.
    EXPECT_EQ(bits(c.shaftRange), bits(static_cast<double>(0.1f)));
    EXPECT_EQ(c.mode, RespawnMode::tdm);
    EXPECT_EQ(c.team, RespawnTeam::cyan);

    // Every living occupant in slot order, the bot itself included.
    const std::vector<ActorCandidate> actors = {
        {ActorId{0, OccupantEpoch{2}}, {10, 0, 0}, {0, 0, 0}, RespawnTeam::unassigned},
        {ActorId{1, OccupantEpoch{4}},
         {0.5, 0, 0},
         {static_cast<double>(0.1f), -3, 4},
         RespawnTeam::cyan},
        {ActorId{5, OccupantEpoch{8}}, {-20, 1, 300}, {1, 2, 3}, RespawnTeam::gold},
    };
    // The epochs 2, 4 and 8 come from the seats, not from the id passed in. Velocities are widened
    // to double just as positions are.
    EXPECT_EQ(c.actors, actors);

    // Available now (a cooldown ending now included), with a pickup kind.
    const std::vector<ItemCandidate> items = {
        {{1, 2, 3}, 25, 0}, {{7, 8, 9.5}, 40, 3}, {{0, 0, 1}, 5, 2},
        {{0, 0, 2}, 6, 4},  {{0, 0, 3}, 7, 1},
    };
    // The last field is a pickup kind with its own numbering, not the world's kind: rockets go
    // from 1 to 3, cells from 3 to 4, armour from 4 to 1, while health stays 0 and slugs stay 2.
    // The powerup of kind 5 has no counterpart and is left out even though it is available.
    EXPECT_EQ(c.items, items);
}

TEST(BotDecisionContext, RefusesWhatIsNotAnAliveBotOnAWorld) {
    const Geometry world = wallAhead();
    const Core core = scene();
    // Slot 0 is a human, 2 is dead, 3 is only reserved, and 4, 8 and 200 hold nobody.
    for (const uint64_t slotIndex : {0u, 2u, 3u, 4u, 8u, 200u}) {
        SCOPED_TRACE(slotIndex);
        EXPECT_FALSE(tryBotDecisionContext(&world, core, ActorId{slotIndex, OccupantEpoch{0}}, 0));
    }
    EXPECT_FALSE(tryBotDecisionContext(nullptr, core, ActorId{1, OccupantEpoch{4}}, 0));
    // The counter-check: slot 5 is accepted even with an epoch that is not its own, so the
    // refusals above are not caused by the epoch 0.
    EXPECT_TRUE(tryBotDecisionContext(&world, core, ActorId{5, OccupantEpoch{0}}, 0));
}

TEST(BotDecisionContext, QueriesTraceTheWorldFromTheBotsPosition) {
    const Geometry world = wallAhead();
    Core core = scene();
    // Seats the bot again at the origin, so that the expected distances are the wall coordinates
    // themselves.
    core = withActor(std::move(core), 1, ActorSeat{"self", 0, aliveAt(f32(0, 0, 0)), 4});
    const std::optional<BoundDecisionContext> bound =
        tryBotDecisionContext(&world, core, ActorId{1, OccupantEpoch{4}}, 0);
    ASSERT_TRUE(bound);
    const DecisionContext& c = bound->context();

    // A point just in front of the wall is visible and one just behind it is not. The far point at
    // z = 5000 lies on the open side. The line to (150, 150, -300) crosses z = -100 at (50, 50),
    // well within the wall, so it is blocked as well.
    EXPECT_TRUE(c.canSee(Vec3{0, 0, -99}));
    EXPECT_FALSE(c.canSee(Vec3{0, 0, -101}));
    EXPECT_TRUE(c.canSee(Vec3{0, 0, 5000}));
    EXPECT_FALSE(c.canSee(Vec3{150, 150, -300}));

    struct Case {
        View view;
        uint64_t direction;
        std::optional<double> time;
    };
    // A yaw of 16384 is a quarter turn to the right. -49152 and 81920 are each one full turn of
    // 65536 away from it, so they must give the same answers. An empty time means the probe meets
    // no surface.
    const std::vector<Case> cases = {
        {{0, 0}, 0, 100.0},         // ahead is -z
        {{0, 9000}, 0, 100.0},      // the pitch plays no part
        {{0, 0}, 1, 100.0},         // ahead right: 141 away, time over sqrt 2
        {{0, 0}, 7, 100.0},         // ahead left
        {{0, 0}, 9, 100.0},         // 8 and above probe like 7
        {{0, 0}, 2, std::nullopt},  // right is +x
        {{0, 0}, 4, std::nullopt},  // behind
        {{16384, 0}, 6, 100.0},     // facing +x, left is -z
        {{-16384, 0}, 2, 100.0},    // facing -x, right is -z
        {{32768, 0}, 4, 100.0},     // facing +z, behind is -z
        {{16384, 0}, 0, std::nullopt},
        {{-49152, 0}, 6, 100.0},  // the yaw taken modulo 65536
        {{81920, 0}, 6, 100.0},
        {{-49152, 0}, 0, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.view.yaw << "," << k.view.pitch << " " << k.direction);
        const std::optional<double> t = c.wallDistance(k.view, k.direction);
        // Whether there is a hit is checked before the time, as an empty result is a valid answer
        // here and must not be read.
        ASSERT_EQ(t.has_value(), k.time.has_value());
        if (t) {
            EXPECT_NEAR(*t, *k.time, 1e-9);
        }
    }
}

// The wall ahead, and one 300 to the right (x = 300, facing -x).
Geometry wallAheadAndRight() {
    auto ahead = QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(
        true, {{-200, -200, -100}, {200, -200, -100}, {200, 200, -100}, {-200, 200, -100}},
        {0, 0, 1});
    // This wall spans z from -400 to 400, so a probe straight to the right meets it at 300, while
    // one ahead right still meets the nearer wall at (100, -100).
    auto right = QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(
        true, {{300, -200, -400}, {300, -200, 400}, {300, 200, 400}, {300, 200, -400}}, {-1, 0, 0});
    EXPECT_TRUE(ahead && right);
    return QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({*ahead, *right});
}

// The deciding bot stands at the origin in slot 1. The optional enemy is 300 along +x, where
// wallAhead() does not block the view.
Core botsOnly(bool withEnemy) {
    Core core = coreIn(RespawnMode::ffa);
    core.rules.rocketSpeed = F32Bits{std::bit_cast<uint32_t>(15000.0f)};
    core.rules.shaftRange = F32Bits{std::bit_cast<uint32_t>(5000.0f)};
    AlivePlayer self = bodyAt(f32(0, 0, 0));
    self.resources = Resources{100, 0, 10, 10, 10};
    core = withActor(std::move(core), 1, ActorSeat{"self", 0, PlayerLife{self}, 4});
    if (withEnemy) {
        core = withActor(std::move(core), 6, ActorSeat{"enemy", 0, aliveAt(f32(300, 0, 0)), 2});
    }
    return core;
}

// Two decisions 180 ms apart: the first picks the target and starts the reaction delay, the second
// begins to turn. Each decision returns a new brain and input, and both have to be passed to the
// next one.
TEST(BotDecisionContext, AModernBotSeesWaitsAndTurnsThroughTheRealContext) {
    const Geometry world = wallAhead();
    Core core = botsOnly(true);
    BotBrain brain = BotBrain::initialize(BotProfile::modernV1, 5);
    PlayerInput input = initialBotInput();

    core.gameNow = GameTime{5000};
    const std::optional<BoundDecisionContext> bound =
        tryBotDecisionContext(&world, core, ActorId{1, OccupantEpoch{4}}, 0);
    ASSERT_TRUE(bound);
    const BotDecisionResult first = decideBot(brain, input, bound->context());
    const auto& reacting = std::get<ModernBotStateV1>(first.brain.value);
    EXPECT_EQ(reacting.target, (ActorId{6, OccupantEpoch{2}}));
    // 5000 plus a reaction time of 180 ms. Until then the view stays where it is and the bot holds
    // its fire.
    EXPECT_EQ(reacting.acquireAt, GameTime{5180});
    EXPECT_EQ(first.input.view, (View{0, 0}));
    EXPECT_FALSE(first.input.fire3);

    core.gameNow = GameTime{5180};
    const std::optional<BoundDecisionContext> later =
        tryBotDecisionContext(&world, core, ActorId{1, OccupantEpoch{4}}, 0);
    ASSERT_TRUE(later);
    const BotDecisionResult second = decideBot(first.brain, first.input, later->context());
    const auto& aiming = std::get<ModernBotStateV1>(second.brain.value);
    // The pending time goes back to zero once the reaction is over.
    EXPECT_EQ(aiming.acquireAt, GameTime{0});
    // 32 units per ms for 180 ms toward yaw 16383 plus an error of at most 350.
    EXPECT_EQ(second.input.view.yaw, 5760);
}

TEST(BotDecisionContext, ALegacyBotsProbesFindTheFarthestWall) {
    const Geometry world = wallAheadAndRight();
    const Core core = botsOnly(false);
    const std::optional<BoundDecisionContext> bound =
        tryBotDecisionContext(&world, core, ActorId{1, OccupantEpoch{4}}, 0);
    ASSERT_TRUE(bound);
    // Ahead 100 taken, right 300 taken, an even pick: right.
    GameplayRng rng;
    // Searches for a seed whose first three draws give the wanted choices: the first two not
    // divisible by 3, so that each longer distance is taken, and the third even. About two seeds
    // in nine qualify, so the open loop ends quickly.
    for (uint64_t seed = 1;; ++seed) {
        GameplayRng g = GameplayRng::seed(seed);
        uint64_t v[3];
        for (uint64_t& x : v) {
            const GameplayRng::Draw d = GameplayRng::next(g);
            // The same low 31 bits that a bot's draw uses.
            x = d.output & 0x7FFFFFFFu;
            g = d.rng;
        }
        if (v[0] % 3 != 0 && v[1] % 3 != 0 && v[2] % 2 == 0) {
            // Seeds afresh, because g has already been advanced by three draws and the bot must
            // start from the first.
            rng = GameplayRng::seed(seed);
            break;
        }
    }
    const BotBrain brain{LegacyBotStateV1{rng, 0, 0}};
    const BotDecisionResult result = decideBot(brain, initialBotInput(), bound->context());
    EXPECT_TRUE(result.input.right);
    EXPECT_FALSE(result.input.forward || result.input.back || result.input.left);
    // Pins the number of draws as well as the choice: one draw more or less would shift every
    // later random decision of this bot.
    GameplayRng after = rng;
    for (int i = 0; i < 5; ++i) {
        after = GameplayRng::next(after).rng;  // two probes, the pick, the length, the jump
    }
    EXPECT_EQ(std::get<LegacyBotStateV1>(result.brain.value).rng, after);
}

}  // namespace
}  // namespace BotDecisionContextTest
}  // namespace QzGameMachine::Bridge::Native
