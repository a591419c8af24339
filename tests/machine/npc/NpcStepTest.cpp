/*
 * Exercises the step of a single NPC, the view of the world its brain decides on, and the memo
 * that shares ray answers between brains. A step first settles whether the NPC is alive and enough
 * others are dead; only an acting NPC needs a map and the movement states of the bodies around it.
 * It then builds the decision scene, takes the brain's input and moves the body as a player's
 * command would. The fixtures use one floor and two walls at known distances, so that sight and
 * wall probes have results that can be worked out by hand.
 */
#include "machine/npc/NpcStep.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Machine {
namespace NpcStepTest {
namespace {

using namespace TestStates;
using geometry_fixtures::surfaceOf;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
namespace World = QzGamelogicModel::Geometry::Float64;
using World::Vec3;

constexpr uint64_t nowMs = 10000;
constexpr double inaccuracy = 1500.0;

using TestSupport::f32;

// The floor y = 0, a wall x = 300 / sqrt 2 facing -x and a wall x = -100
// facing +x.
const World::Geometry& floorAndWalls() {
    // The value is about 212.13. From x = 0 a ray at 45 degrees runs 212.13 times the square root
    // of 2 before it meets this wall, which is exactly 300.
    const double right = 300.0 / std::sqrt(2.0);
    static const World::Geometry world = World::geometryOfSurfaces({
        surfaceOf({{-3000, 0, -3000}, {-3000, 0, 3000}, {3000, 0, 3000}, {3000, 0, -3000}},
                  {0, 1, 0}),
        surfaceOf(
            {{right, -500, 3000}, {right, 500, 3000}, {right, 500, -3000}, {right, -500, -3000}},
            {-1, 0, 0}),
        surfaceOf({{-100, -500, -3000}, {-100, 500, -3000}, {-100, 500, 3000}, {-100, -500, 3000}},
                  {1, 0, 0}),
    });
    return world;
}

// Humans in slots 0 (cyan) and 3 (gold), a bot in slot 1 (gold), a dead
// human in slot 2; the NPCs given, with the usual movement rules.
Core stepCore(uint64_t aliveNpcs, uint64_t deadNpcs) {
    Core core = StateBuilder(RespawnMode::tdm)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .human(0, SeatLife::alive, RespawnTeam::cyan)
                    .bot(1, SeatLife::alive, RespawnTeam::gold)
                    .human(2, SeatLife::dead, RespawnTeam::cyan)
                    .human(3, SeatLife::alive, RespawnTeam::gold)
                    .npcs(aliveNpcs, deadNpcs)
                    .core();
    TestSupport::useStandardMovement(core.rules);
    // Both fractions are exact in 32-bit floats, so widening them to double loses nothing and the
    // scene's values can be tested for equality.
    core.rules.rocketSpeed = f32(900.5f);
    core.rules.shaftRange = f32(1234.25f);
    return core;
}

void setNpcs(Core& core, std::vector<NpcEntity> npcs) {
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
}

// Steps one NPC for 16 ms against the very core that holds it. The index is not checked, so it
// must lie inside the NPC array.
std::expected<NpcEntity, Error> step(const Core& core, uint64_t index,
                                     const World::Geometry& world = floorAndWalls()) {
    const VersionedState state{core, kEpoch, Revision{1}};
    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    return stepNpc(world, state, npcs, index, npcs[index], 16, inaccuracy);
}

TEST(NpcStep, DeadAndInactiveNpcsNeverFail) {
    // Index 0 is alive but waiting, index 1 is an ordinary living NPC and index 2 is dead. Index 1
    // is not stepped here, because an active NPC would need the map removed below.
    Core core = stepCore(2, 1);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    npcs[0].activationThreshold = 2;  // one NPC is dead: inactive
    npcs[0].input.fire1 = true;
    npcs[0].input.view = View{5, 6};
    // Takes away what an active step cannot do without: the body's movement state here, and the
    // installed world with its revision counter further down. Success then proves that a waiting
    // or dead NPC returns before any of it is consulted.
    std::get<AlivePlayer>(npcs[0].life.value).movement.reset();
    npcs[2].input.fire2 = true;  // the dead NPC keeps its last input
    setNpcs(core, npcs);
    core.installedWorld.reset();
    core.mapRevisions = CounterState::next(0);
    for (const uint64_t index : std::initializer_list<uint64_t>{0, 2}) {
        SCOPED_TRACE(index);
        const std::expected<NpcEntity, Error> next = step(core, index);
        ASSERT_TRUE(next.has_value()) << repr(next.error());
        NpcEntity expected = npcs[index];
        // Waiting replaces the whole input with the idle one, so the held trigger and the view of
        // 5, 6 are dropped while the rest of the record stays. A dead NPC keeps even its input.
        if (index == 0) {
            expected.input = npcIdleInput();
        }
        EXPECT_EQ(*next, expected);
    }
    EXPECT_EQ(npcIdleInput(), PlayerInput{});
}

TEST(NpcStep, AnNpcActsOnceEnoughNpcsAreDead) {
    for (const uint64_t dead : std::initializer_list<uint64_t>{1, 2}) {
        SCOPED_TRACE(dead);
        Core core = stepCore(1, dead);
        std::vector<NpcEntity> npcs = *core.entities.npcs;
        // The threshold is met by an equal count: with one dead NPC this one waits, with two it
        // acts.
        npcs[0].activationThreshold = 2;
        setNpcs(core, npcs);
        const std::expected<NpcEntity, Error> next = step(core, 0);
        ASSERT_TRUE(next.has_value());
        // The dummy brain holds ready and stamps the time; the idle input does not.
        EXPECT_EQ(next->input.ready, dead == 2);
        EXPECT_EQ(next->input.gameTime, dead == 2 ? nowMs : 0u);
        // Read as an equivalence: the body is where it was exactly when only one NPC is dead. With
        // two dead it must have moved within the single frame.
        EXPECT_EQ(std::get<AlivePlayer>(next->life.value).position ==
                      std::get<AlivePlayer>(npcs[0].life.value).position,
                  dead == 1);
    }
}

TEST(NpcStep, AnActiveNpcNeedsMovementStatesAndAMap) {
    // Each case spoils one thing in an otherwise valid core and names the error that the step of
    // NPC 0 must then give, even when the damaged body belongs to someone else.
    struct Case {
        std::string name;
        std::function<void(Core&)> change;
        Error error;
    };
    const auto withoutMovement = [](NpcEntity& npc) {
        std::get<AlivePlayer>(npc.life.value).movement.reset();
    };
    const std::vector<Case> cases = {
        {"own body",
         [&](Core& c) {
             std::vector<NpcEntity> npcs = *c.entities.npcs;
             withoutMovement(npcs[0]);
             setNpcs(c, npcs);
         },
         Error::invalidState{}},
        {"no map",
         [](Core& c) {
             c.installedWorld.reset();
             c.mapRevisions = CounterState::next(0);
         },
         Error::mapNotInstalled{}},
        {"a living occupant",
         [](Core& c) { std::get<AlivePlayer>(activeAt(c, 3).actor.life.value).movement.reset(); },
         Error::invalidState{}},
        {"another active NPC",
         [&](Core& c) {
             std::vector<NpcEntity> npcs = *c.entities.npcs;
             withoutMovement(npcs[1]);
             setNpcs(c, npcs);
         },
         Error::invalidState{}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh core for each case keeps one case's damage out of the next.
        Core core = stepCore(2, 0);
        k.change(core);
        const std::expected<NpcEntity, Error> next = step(core, 0);
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error(), k.error);
    }
    // Neither the dead occupant's body nor an inactive NPC's is needed.
    Core core = stepCore(2, 0);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    withoutMovement(npcs[1]);
    // No NPC is dead, so a threshold of 1 leaves NPC 1 waiting. The same missing movement state
    // that fails the last case above is harmless once its owner is inactive.
    npcs[1].activationThreshold = 1;
    setNpcs(core, npcs);
    std::get<DeadPlayer>(activeAt(core, 2).actor.life.value).body.movement.reset();
    EXPECT_TRUE(step(core, 0).has_value());
}

TEST(NpcStep, TheBrainSeesEveryLivingOccupantAndTheWorldFromTheNpc) {
    Core core = stepCore(3, 0);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    // The three supplies differ, so the resources the brain sees must come from the loadout as
    // well as from the body; the body's own numbers passed straight through would not do.
    npcs[2].loadout =
        NpcLoadout{WeaponSupply::armed, WeaponSupply::none, WeaponSupply::decisionOnly};
    AlivePlayer body = bodyAt(at(0, 50, 0));
    body.resources = Resources{80, 20, 999, 0, 0};
    body.velocity = at(3, 0, 0);
    body.movement->velocity = Vec3{3, 0, 0};
    // The body is handed over separately from the record, so the scene looks out from x = 0, y =
    // 50, z = 0 and not from wherever the NPC's stored body stands.
    const NpcDecisionScene scene(floorAndWalls(), core, 2, npcs[2], body, inaccuracy);
    const DecisionContext& c = scene.context();
    // The NPC at index 2 appears as slot 10, clear of the occupants in slots 0 to 3.
    EXPECT_EQ(c.slot, 10u);
    EXPECT_EQ(c.position, (Vec3{0, 50, 0}));
    EXPECT_EQ(c.resources, NpcLoadout::decisionResources(npcs[2].loadout, body.resources));
    ASSERT_EQ(c.actors.size(), 3u);
    // Slot 2 is missing because its human is dead; the living keep their slot order.
    const std::vector<uint64_t> slots = {0, 1, 3};
    for (size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(slots[i]);
        const ActiveSlot& occupant = activeAt(core, slots[i]);
        const AlivePlayer& seen = std::get<AlivePlayer>(occupant.actor.life.value);
        EXPECT_EQ(c.actors[i].actor, seatId(slots[i]));
        // Others are seen through the 32-bit position and velocity widened to double, not through
        // the doubles of their movement state.
        EXPECT_EQ(c.actors[i].position, float64OfVec3F32(seen.position));
        EXPECT_EQ(c.actors[i].velocity, float64OfVec3F32(seen.velocity));
        EXPECT_EQ(c.actors[i].team, occupant.actor.team);
    }
    EXPECT_TRUE(c.items.empty());
    EXPECT_EQ(c.now, GameTime{nowMs});
    EXPECT_EQ(c.inaccuracy, inaccuracy);
    EXPECT_EQ(c.rocketSpeed, 900.5);
    EXPECT_EQ(c.shaftRange, 1234.25);
    EXPECT_EQ(c.mode, RespawnMode::tdm);
    EXPECT_EQ(c.team, RespawnTeam::unassigned);

    // Ahead right, 300 away along the diagonal: the time is over sqrt 2.
    const std::optional<double> diagonal = c.wallDistance(View{0, 0}, 1);
    ASSERT_TRUE(diagonal.has_value());
    // The probe moves one unit right and one ahead per unit of time, so it reaches the wall at
    // time 212.13 although it has travelled 300. The result is that time, not the length.
    EXPECT_NEAR(*diagonal, 212.13, 0.01);
    // A direction past 7 gets the answer for 7. It does not wrap round, which would turn 12 into
    // 4.
    EXPECT_EQ(c.wallDistance(View{0, 0}, 12), c.wallDistance(View{0, 0}, 7));
    // Direction 6 points straight left along one axis, so time and distance agree and the wall at
    // x = -100 gives 100.
    EXPECT_NEAR(c.wallDistance(View{0, 0}, 6).value_or(0.0), 100.0, 1e-9);
    // The right wall at 212.13 lies between the two targets: 150 is in front of it and visible,
    // 250 is behind it and hidden.
    EXPECT_TRUE(c.canSee(Vec3{150, 50, 0}));
    EXPECT_FALSE(c.canSee(Vec3{250, 50, 0}));
}

// Through the advance's memo a brain sees what it sees without one, and
// only a query the same to the bit shares an answer.
TEST(NpcStep, TheMemoAnswersOnlyTheSameQueryAndAsTheWorldDoes) {
    Core core = stepCore(3, 0);
    const std::vector<NpcEntity> npcs = *core.entities.npcs;
    const AlivePlayer body = bodyAt(at(0, 50, 0));
    TraceMemo memo(floorAndWalls());
    // One scene asks the world directly and two share the memo. The sharing scenes belong to
    // different NPCs but use the same body, so their queries are identical and the second should
    // add no entries.
    const NpcDecisionScene direct(floorAndWalls(), core, 2, npcs[2], body, inaccuracy);
    const NpcDecisionScene shared(memo, core, 2, npcs[2], body, inaccuracy);
    const NpcDecisionScene again(memo, core, 1, npcs[1], body, inaccuracy);
    for (const Vec3& target : {Vec3{150, 50, 0}, Vec3{250, 50, 0}, Vec3{-150, 50, 0}}) {
        EXPECT_EQ(shared.context().canSee(target), direct.context().canSee(target));
        EXPECT_EQ(again.context().canSee(target), direct.context().canSee(target));
    }
    for (uint64_t direction = 0; direction < 8; ++direction) {
        const std::optional<double> seen = direct.context().wallDistance(View{0, 0}, direction);
        EXPECT_EQ(shared.context().wallDistance(View{0, 0}, direction), seen);
        EXPECT_EQ(again.context().wallDistance(View{0, 0}, direction), seen);
    }
    // Three targets and eight probes from one position, asked twice each.
    EXPECT_EQ(memo.size(), 11u);
    // -0.0 is not +0.0: its own query, with the same answer here.
    EXPECT_EQ(memo.trace(Vec3{0, 50, -0.0}, Vec3{150, 0, 0}, 1.0),
              World::traceRay(floorAndWalls(), Vec3{0, 50, 0}, Vec3{150, 0, 0}, 1.0));
    EXPECT_EQ(memo.size(), 12u);
}

// Past the memo's first table (hundreds of distinct queries, as a crowded
// advance asks) every answer is still the world's, each query is kept once,
// and a trace and a sight query of the same segment stay apart.
TEST(NpcStep, TheMemoKeepsManyQueriesApart) {
    TraceMemo memo(floorAndWalls());
    // Starts lie on a grid 10 apart with 30 to a row, so 600 indices fill 20 rows without
    // repeating a start, and no two queries are the same. For example, 31 gives the start (-140,
    // 50, -140) and the direction (0, -40, 0). Index 52 gives a zero direction, so segments
    // without length are covered as well.
    const auto segment = [](int i) {
        return std::pair{Vec3{-150.0 + i % 30 * 10.0, 50, -150.0 + i / 30 * 10.0},
                         Vec3{(i % 7 - 3) * 100.0, (i % 5 - 2) * 40.0, (i % 3 - 1) * 120.0}};
    };
    constexpr int queries = 600;
    // The second round asks everything again. Its answers must still match the world, and the size
    // must not grow.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < queries; ++i) {
            const auto [o, d] = segment(i);
            const std::optional<World::Hit> hit = World::traceRay(floorAndWalls(), o, d, 1.0);
            ASSERT_EQ(memo.trace(o, d, 1.0), hit) << i;
            ASSERT_EQ(memo.meets(o, d, 1.0), hit.has_value()) << i;
        }
        // That is 1200 entries: 600 traces and 600 sight queries, although both kinds use the same
        // segments.
        EXPECT_EQ(memo.size(), 2u * queries);
    }
}

TEST(NpcStep, TheMoveIsWrittenBackAsAPlayersMoveIs) {
    // The same body moved as a human in one state and as an NPC in another.
    Core npcCore = stepCore(1, 0);
    Core humanCore = stepCore(0, 0);
    const Vec3 position{40.25, 30.5, 10.0};
    const Vec3 velocity{120.0, -5.0, 33.0};
    AlivePlayer body = bodyAt(MovementF64::projectVec(position));
    body.movement = CanonicalMovementState{position, velocity};
    body.velocity = MovementF64::projectVec(velocity);
    // The previous position, the view and the jump time all start at values of their own, so a
    // field that one of the two moves failed to write back would show up in the comparison.
    body.previousPosition = at(1, 2, 3);
    body.runtime.nextJumpAt = nowMs - 5;
    body.resources = Resources{70, 10, 1, 2, 3};
    body.view = View{99, 99};
    std::vector<NpcEntity> npcs = *npcCore.entities.npcs;
    npcs[0].life = PlayerLife{body};
    npcs[0].input.view = View{1200, -300};
    setNpcs(npcCore, npcs);
    activeAt(humanCore, 0).actor.life = PlayerLife{body};
    // The human in slot 0 of the NPC's state stands aside.
    std::get<AlivePlayer>(activeAt(npcCore, 0).actor.life.value) = bodyAt(at(-2000, 0, 2000));
    const VersionedState humanState{humanCore, kEpoch, Revision{1}};
    // The human is given the view the NPC already holds as its last input and the same 16 ms, so
    // the two moves have equal input.
    const std::expected<Commit, Error> moved =
        applyMovementWithGeometry(floorAndWalls(), humanState, seatId(0), View{1200, -300}, 0, 16);
    ASSERT_TRUE(moved.has_value()) << repr(moved.error());
    const AlivePlayer& human = std::get<AlivePlayer>(
        std::get<ActiveSlot>(moved->state.core.slots[0].phase.value).actor.life.value);

    const std::expected<NpcEntity, Error> next = step(npcCore, 0);
    ASSERT_TRUE(next.has_value()) << repr(next.error());
    EXPECT_EQ(std::get<AlivePlayer>(next->life.value), human);
    // The previous position is now where the move began, not the 1, 2, 3 set above, and the body
    // has left that place. Equality between two bodies that never moved would prove little.
    EXPECT_EQ(human.previousPosition, body.position);
    EXPECT_NE(human.position, body.position);
    EXPECT_EQ(human.view, (View{1200, -300}));
    EXPECT_EQ(next->brain, npcs[0].brain);
    EXPECT_EQ(next->input.view, (View{1200, -300}));
}

TEST(NpcStep, NineBodiesAndMoreStillMove) {
    // Three living humans and a bot, eight active NPCs: eleven others each.
    Core core = stepCore(8, 0);
    // Each NPC is stepped from the same unchanged core, so no success depends on an earlier step
    // having cleared the way.
    for (uint64_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const std::expected<NpcEntity, Error> next = step(core, i);
        EXPECT_TRUE(next.has_value()) << repr(next.error());
    }
}

}  // namespace
}  // namespace NpcStepTest
}  // namespace QzGameMachine::Machine
