/*
 * Checks the two calls that turn a movement step into a new machine state: one moves a single
 * actor with a view and controls passed in, the other moves the alive players from their stored
 * input. Tests build a Core, place bodies in a fixed arena, wrap the Core with epoch and revision,
 * and compare the result with a step computed outside the transaction or with an expected error.
 * Bodies carry an exact double-precision movement state beside single-precision fields projected
 * from it, and both must stay in step. A long scripted run at the end folds its states into one
 * pinned digest.
 */
#include "machine/movement/MovementTransaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/movement/MovementInput.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MovementTransactionTest {
namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using TestStates::activeAt;
using TestStates::kEpoch;
using TestStates::seatId;
using TestStates::StateBuilder;
using World::Vec3;

// ---- The world -------------------------------------------------------------

double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// A solid quad whose normal comes from its winding (counter-clockwise seen
// from the front); a wrongly wound quad fails here.
World::Surface quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 front) {
    // The normal is the cross product of the first two edges. For the floor, u = (0, 0, 6000) and
    // v = (4000, 0, 0) give n = (0, 24000000, 0), which points up. The front vector needs to lie
    // on the right side but not along the normal, since the sign of the dot product is what
    // counts.
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 v{c.x - b.x, c.y - b.y, c.z - b.z};
    const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    EXPECT_GT(dot(n, front), 0.0) << "quad wound against its front";
    std::optional<World::Surface> s = World::tryMakeSurfaceWithNormal(true, {a, b, c, d}, n);
    EXPECT_TRUE(s.has_value());
    return *s;
}

// A closed arena: a floor at y = 0, walls at x = -3000 and x = 1000 and at
// z = -3000 and z = 3000 facing inwards, and a walkable ramp (normal y about
// 0.89) rising towards -z from z = -1000 up to the far wall.
const World::Geometry& floorWallRamp() {
    // Built on the first call and then shared, so the transaction under test and expectedStep work
    // on the very same geometry.
    static const World::Geometry world = World::geometryOfSurfaces({
        quad({-3000, 0, -3000}, {-3000, 0, 3000}, {1000, 0, 3000}, {1000, 0, -3000},
             {0.0, 1.0, 0.0}),
        quad({1000, 0, -3000}, {1000, 0, 3000}, {1000, 2000, 3000}, {1000, 2000, -3000},
             {-1.0, 0.0, 0.0}),
        quad({-3000, 0, -3000}, {-3000, 2000, -3000}, {-3000, 2000, 3000}, {-3000, 0, 3000},
             {1.0, 0.0, 0.0}),
        quad({-3000, 0, 3000}, {-3000, 2000, 3000}, {1000, 2000, 3000}, {1000, 0, 3000},
             {0.0, 0.0, -1.0}),
        quad({-3000, 0, -3000}, {1000, 0, -3000}, {1000, 2000, -3000}, {-3000, 2000, -3000},
             {0.0, 0.0, 1.0}),
        quad({-600, 0, -1000}, {600, 0, -1000}, {600, 1000, -3000}, {-600, 1000, -3000},
             {0.0, 1.0, 0.5}),
    });
    return world;
}

// ---- States ----------------------------------------------------------------

constexpr uint64_t nowMs = 10000;

// The builder's state with the usual movement rules at game time 10 s.
Core movementCore(StateBuilder builder) {
    // The clock is set before the rules are filled in, and jump times in the tests are relative to
    // it: a jump at 10000 allows the next one at 10333.
    Core core = builder.gameTime(nowMs).core();
    TestSupport::useStandardMovement(core.rules);
    return core;
}

// Works for alive bodies alone: std::get throws std::bad_variant_access when the slot holds a dead
// or spectating player, so tests that kill a mover must set its motion first.
AlivePlayer& aliveBody(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}

const AlivePlayer& aliveBody(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(
        std::get<ActiveSlot>(core.slots[slot].phase.value).actor.life.value);
}

// Puts a body at an exact position and velocity; the stored
// single-precision fields follow.
void place(AlivePlayer& body, Vec3 position, Vec3 velocity) {
    // The exact state is the source and the single-precision fields are derived from it. Setting
    // one without the other would give a body whose stored position disagrees with the one the
    // step starts from. The previous position equals the current one, as if the body had not moved
    // yet.
    body.movement = CanonicalMovementState{position, velocity};
    body.position = MovementF64::projectVec(position);
    body.previousPosition = body.position;
    body.velocity = MovementF64::projectVec(velocity);
}

void setMotion(Core& core, uint64_t slot, Vec3 position, Vec3 velocity) {
    place(aliveBody(core, slot), position, velocity);
}

// Fills the stored input that the all-movement call reads; the single-actor call ignores this
// route and takes view and controls as arguments. The bits are the same in both: 1 forward, 2
// back, 4 left, 8 right, 16 jump. So 17 is forward with jump, 31 is everything, and 32 is refused
// by the single-actor call.
void setInput(Core& core, uint64_t slot, View view, uint8_t controls) {
    PlayerInput& input = activeAt(core, slot).actor.input;
    input.view = view;
    input.forward = (controls & 1u) != 0;
    input.back = (controls & 2u) != 0;
    input.left = (controls & 4u) != 0;
    input.right = (controls & 8u) != 0;
    input.jump = (controls & 16u) != 0;
}

// Takes the Core by value, so a test can go on using its own copy as the state before the move.
// With the default revision 5, one successful call must give revision 6.
VersionedState stateOf(Core core, uint64_t revision = 5) {
    return VersionedState{std::move(core), kEpoch, Revision{revision}};
}

// What the step makes of this body in this core, computed without the
// transaction.
Prediction::MovementStepOutcome expectedStep(const Core& core, uint64_t slot, View view,
                                             uint8_t controls, uint8_t dtMs) {
    // Needs an installed world, an alive body in the slot and a movement state in it, since each
    // is dereferenced. The other bodies are read from the core passed in, so a caller can pass a
    // core where some bodies have already moved and get the step as seen from there.
    const ActorId id = seatId(slot);
    const auto peers = movementPeerPositions(core, id);
    EXPECT_TRUE(peers.has_value());
    const AlivePlayer& body = aliveBody(core, slot);
    const Movement::MoveInput input =
        movementInput(core, *Core::worldOf(core), *peers, view, controls, dtMs);
    const auto outcome = Prediction::runMovementStepDirect(
        floorWallRamp(), movementState(*body.movement, body.runtime.nextJumpAt), input);
    EXPECT_TRUE(outcome.has_value());
    return *outcome;
}

// Yaw 16384 is a quarter turn and looks along +x. The negative yaw wraps to 49152, whose sine is
// -1, and looks along -x.
constexpr View facingPlusX{16384, 0};
constexpr View facingMinusX{-16384, 0};
constexpr uint8_t forward = 1;
constexpr uint8_t jump = 16;

// The bodies are spheres of radius 16, so a centre at y = 20 leaves 4 units above the floor. That
// is still near enough to the ground to jump, which the jump tests rely on.
const Vec3 standing{0.0, 20.0, 0.0};
const Vec3 still{};

// ---- move-player refusals --------------------------------------------------

TEST(MovePlayer, RefusesInTheOrderOfItsChecks) {
    // Early rows carry several faults at once, so the reported error shows which check runs first:
    // controls and tick, then the map, then the actor, then whether it is alive. The remaining
    // rows have one fault each. Accepted ranges are 0 to 31 for controls and 1 to 64 for the tick.
    struct Case {
        const char* name;
        std::function<void(Core&)> change;
        bool withWorld;
        ActorId actor;
        uint8_t controls;
        uint8_t dtMs;
        Error expected;
    };
    const ActorId mover = seatId(0);
    // Same slot as the mover but another occupant epoch, so it stands for someone who is not the
    // present occupant.
    const ActorId stranger = seatId(0, 9);
    const auto none = [](Core&) {};
    const Case cases[] = {
        {"controls 32, no map, unknown actor", none, false, stranger, 32, 16,
         Error::unsupportedGeometryQueryInput{}},
        {"tick 0, no map, unknown actor", none, false, stranger, 0, 0,
         Error::unsupportedGeometryQueryInput{}},
        {"tick 65", none, true, mover, 0, 65, Error::unsupportedGeometryQueryInput{}},
        {"no map before the actor", none, false, stranger, 31, 64, Error::mapNotInstalled{}},
        {"no map", none, false, mover, 0, 16, Error::mapNotInstalled{}},
        {"another occupant epoch", none, true, stranger, 0, 16, Error::actorUnavailable{stranger}},
        {"an empty slot", none, true, seatId(6), 0, 16, Error::actorUnavailable{seatId(6)}},
        {"a slot out of range", none, true, seatId(8), 0, 16, Error::actorUnavailable{seatId(8)}},
        {"a dead mover", [](Core& c) { activeAt(c, 0).actor.life = PlayerLife{DeadPlayer{}}; },
         true, mover, 0, 16, Error::playerNotAlive{mover}},
        {"a spectating mover",
         [](Core& c) { activeAt(c, 0).actor.life = PlayerLife{PlayerLife::Absent{}}; }, true, mover,
         0, 16, Error::playerNotAlive{mover}},
        {"a mover without movement state", [](Core& c) { aliveBody(c, 0).movement.reset(); }, true,
         mover, 0, 16, Error::invalidState{}},
        {"a blocking player without movement state",
         [](Core& c) { aliveBody(c, 3).movement.reset(); }, true, mover, 0, 16,
         Error::invalidState{}},
        {"a blocking NPC without movement state",
         [](Core& c) {
             // The NPC list sits in a Shared handle, so it is changed through the edit helper and
             // not in place.
             TestStates::edit(c.entities.npcs, [](std::vector<NpcEntity>& npcs) {
                 std::get<AlivePlayer>(npcs[0].life.value).movement.reset();
             });
         },
         true, mover, 0, 16, Error::invalidState{}},
        {"a position beyond single precision",
         [](Core& c) { aliveBody(c, 0).movement->position.x = 1e39; }, true, mover, 0, 16,
         Error::unsupportedGeometryQueryInput{}},
        {"a velocity beyond single precision",
         [](Core& c) { aliveBody(c, 0).movement->velocity.x = 1e300; }, true, mover, 0, 16,
         Error::unsupportedGeometryQueryInput{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder;
        // Player 3 and the alive NPC are there as blocking bodies; two rows take away their
        // movement state to show that a fault in another body also refuses the move.
        builder.human(0).bot(3).npcs(1, 0);
        if (!c.withWorld) {
            builder.withoutWorld();
        }
        Core core = movementCore(builder);
        setMotion(core, 0, standing, still);
        // Runs after the mover has been placed. The other way round, setMotion would throw for a
        // dead mover and would restore the movement state that a row had removed.
        c.change(core);
        const auto r = applyMovementWithGeometry(floorWallRamp(), stateOf(std::move(core)), c.actor,
                                                 facingPlusX, c.controls, c.dtMs);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.expected);
    }
}

TEST(MovePlayer, AcceptsTheLargestControlsAndTick) {
    Core core = movementCore(StateBuilder().human(0));
    setMotion(core, 0, standing, still);
    const auto r =
        applyMovementWithGeometry(floorWallRamp(), stateOf(core), seatId(0), facingPlusX, 31, 64);
    ASSERT_TRUE(r.has_value());
    // The result carries both versions: the new state at revision 6, and the version it was
    // computed from, still at revision 5.
    EXPECT_EQ(r->state.revision, Revision{6});
    EXPECT_EQ(r->baseVersion, (MachineVersion{kEpoch, Revision{5}}));
}

// ---- Writing the outcome back ----------------------------------------------

TEST(MovePlayer, WritesTheStepIntoTheBodyAndNothingElse) {
    Core core = movementCore(StateBuilder().human(0).bot(3).npcs(1, 0));
    // In the air, drifting along z so slowly that single precision has only
    // subnormals for the velocity and the new position: the stored fields get
    // zeros of their sign, the exact state keeps the values.
    setMotion(core, 0, Vec3{100.0, 300.25, 0.0}, Vec3{250.5, 10.0, -1e-40});
    // Refers into core, which the call below does not touch because stateOf receives a copy. After
    // the move it still shows the values from before, and the last checks use it that way.
    AlivePlayer& before = aliveBody(core, 0);
    // Values unlike one another, so that the comparison of whole Cores further down notices a
    // field that is reset or swapped.
    before.resources = Resources{90, 40, 3, 4, 5};
    before.runtime.nextFireAt = 777;
    before.runtime.nextCadenceAt = 888;
    before.runtime.protectedUntil = 999;
    before.runtime.nextJumpAt = 20000;  // no jump due
    before.poseRevision = PoseRevision{4};
    before.view = View{1, 2};
    activeAt(core, 0).actor.score = 7;
    // Reduced to one turn these would be 4464 and 65236. The step may wrap them for its own use,
    // but the body must keep the numbers it was given.
    const View view{70000, -300};  // stored as given, not reduced
    const Prediction::MovementStepOutcome step = expectedStep(core, 0, view, 0, 16);
    ASSERT_FALSE(step.jumpEvent.has_value());

    const auto r =
        applyMovementWithGeometry(floorWallRamp(), stateOf(core), seatId(0), view, 0, 16);
    ASSERT_TRUE(r.has_value());
    const Vec3 position{step.state.position.x, step.state.position.y, step.state.position.z};
    // Starts from the core before the move and changes just what a step may write. Everything else
    // must come through untouched, including the score, the resources, the other timers and the
    // pose revision, even though the body moved and turned.
    Core expected = core;
    AlivePlayer& body = aliveBody(expected, 0);
    // Must come before the position is overwritten, or the previous position would be the new one.
    body.previousPosition = body.position;
    body.position = MovementF64::projectVec(position);
    body.velocity = MovementF64::projectVec(step.state.velocity);
    body.movement = CanonicalMovementState{position, step.state.velocity};
    body.view = view;
    body.runtime.nextJumpAt = step.state.nextJumpTime;
    EXPECT_EQ(r->state.core, expected);
    EXPECT_TRUE(r->effects.empty());

    const AlivePlayer& after = aliveBody(r->state.core, 0);
    // The sign bit alone, which is -0.0 in single precision. The exact values are about -1e-40 and
    // smaller in size, below the smallest normal float of about 1.2e-38, so the projection drops
    // the amount and keeps the sign.
    EXPECT_EQ(after.position.z.bits, 0x80000000u);
    EXPECT_EQ(after.velocity.z.bits, 0x80000000u);
    EXPECT_LT(after.movement->position.z, 0.0);
    EXPECT_EQ(after.movement->velocity.z, -1e-40);
    EXPECT_EQ(after.previousPosition, before.position);
    EXPECT_EQ(after.view, view);
}

TEST(MovePlayer, AJumpAddsOneJumpSoundAtTheNewBody) {
    Core core = movementCore(StateBuilder().human(0).human(2));
    setMotion(core, 0, standing, still);
    setMotion(core, 2, Vec3{500.0, 400.0, 0.0}, still);  // in the air: no jump
    // Both rounds start from the same unmoved core, so the sound made in the first round cannot
    // appear in the second.
    for (const uint64_t slot : {uint64_t{0}, uint64_t{2}}) {
        SCOPED_TRACE(slot);
        const auto r = applyMovementWithGeometry(floorWallRamp(), stateOf(core), seatId(slot),
                                                 facingPlusX, jump, 16);
        ASSERT_TRUE(r.has_value());
        const std::vector<SoundEntity>& sounds = *r->state.core.entities.sounds;
        if (slot == 2) {
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        const AlivePlayer& body = aliveBody(r->state.core, 0);
        // The step hands back the next time a jump is allowed: 10000 + 333 = 10333.
        EXPECT_EQ(body.runtime.nextJumpAt, nowMs + 333);
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].kind, SoundKind::jump);
        EXPECT_EQ(sounds[0].source, ProjectileOwner::byActor(seatId(0)));
        // The sound sits where the body is after the step, not where it jumped off, and takes the
        // new velocity too.
        EXPECT_EQ(sounds[0].position, body.position);
        EXPECT_EQ(sounds[0].velocity, body.velocity);
        EXPECT_EQ(sounds[0].startMs, nowMs);
        EXPECT_TRUE(sounds[0].wireSlot.has_value());
    }
}

TEST(MovePlayer, ThePreviousPositionIsWhereTheLastMoveStarted) {
    Core core = movementCore(StateBuilder().human(0));
    setMotion(core, 0, Vec3{0.0, 300.0, 0.0}, Vec3{400.0, 0.0, 0.0});
    const auto first =
        applyMovementWithGeometry(floorWallRamp(), stateOf(core), seatId(0), facingPlusX, 0, 16);
    ASSERT_TRUE(first.has_value());
    // Continues from the state the first call returned, not from core; the previous position can
    // be told from the start only after two moves.
    const auto second =
        applyMovementWithGeometry(floorWallRamp(), first->state, seatId(0), facingPlusX, 0, 16);
    ASSERT_TRUE(second.has_value());
    const AlivePlayer& once = aliveBody(first->state.core, 0);
    const AlivePlayer& twice = aliveBody(second->state.core, 0);
    // Without real movement in the second step, the check on the previous position would also pass
    // for a body that stood still.
    EXPECT_NE(once.position, twice.position);
    EXPECT_EQ(twice.previousPosition, once.position);
}

TEST(MovePlayer, FinishMovementLooksTheActorUpAgain) {
    Core core = movementCore(StateBuilder().human(0));
    setMotion(core, 0, standing, still);
    const VersionedState state = stateOf(core);
    // Computed while the actor is still alive, so the step itself is valid and the refusals below
    // come from finishMovement alone.
    const Prediction::MovementStepOutcome step = expectedStep(core, 0, facingPlusX, 0, 16);
    Candidate gone = Candidate::start(state);
    // Changes the candidate and leaves the state as it was, with the actor alive in it. The error
    // therefore shows that the lookup is made in the candidate.
    activeAt(gone.core, 0).actor.life = PlayerLife{PlayerLife::Absent{}};
    EXPECT_EQ(finishMovement(state, gone, seatId(0), facingPlusX, step).error(),
              Error{Error::playerNotAlive{seatId(0)}});
    // The candidate is unchanged here; the occupant epoch in the id is what fails to match.
    EXPECT_EQ(
        finishMovement(state, Candidate::start(state), seatId(0, 1), facingPlusX, step).error(),
        Error{Error::actorUnavailable{seatId(0, 1)}});
}

TEST(MovePlayer, SharesEverythingLargeWithTheStateBefore) {
    Core core = movementCore(StateBuilder().human(0).bot(1).npcs(2, 1));
    setMotion(core, 0, standing, still);
    // Serves the all-movement call, while the single-actor call gets the same view and jump as
    // arguments. Both then add one sound, and the loop can check them alike.
    setInput(core, 0, facingPlusX, jump);
    // The frame has to be retained before the state is wrapped, so that there is rewind history
    // for both calls to carry over.
    core = retainRewindFrame(core);
    const VersionedState before = stateOf(core);
    const auto moved =
        applyMovementWithGeometry(floorWallRamp(), before, seatId(0), facingPlusX, jump, 16);
    const auto all = applyAllMovementWithGeometry(floorWallRamp(), before, 16);
    for (const auto* r : {&moved, &all}) {
        ASSERT_TRUE(r->has_value());
        const Core& after = (*r)->state.core;
        // sharesWith asks for the same storage, not equal contents. A deep copy would pass an
        // equality check but cost time and memory on every tick, so this is what guards against
        // one creeping in.
        EXPECT_TRUE(after.installedWorld->sharesWith(*before.core.installedWorld));
        EXPECT_TRUE(after.runtimeTriggers.sharesWith(before.core.runtimeTriggers));
        EXPECT_TRUE(after.entities.itemCooldowns.sharesWith(before.core.entities.itemCooldowns));
        EXPECT_TRUE(after.entities.npcs.sharesWith(before.core.entities.npcs));
        EXPECT_TRUE(after.entities.projectiles.sharesWith(before.core.entities.projectiles));
        ASSERT_EQ(after.rewind.size(), 1u);
        // Comparing addresses proves that the frame is the same object and not an equal copy.
        EXPECT_EQ(&after.rewind.frameAt(0), &before.core.rewind.frameAt(0));
        EXPECT_EQ(after.entities.sounds->size(), 1u);  // the jump
    }
}

// ---- Other bodies ----------------------------------------------------------

TEST(MovementPeers, PlayersInSlotOrderThenActiveNpcs) {
    // One player of each kind: alive in 1, 5 and 6, dead in 2, spectating in 3 and reserved in 4.
    // Just the alive ones may be listed. The NPCs are four alive and one dead, and the dead one
    // matters because activation thresholds are compared with the number of deaths.
    Core core = movementCore(StateBuilder()
                                 .human(1)
                                 .bot(2, TestStates::SeatLife::dead)
                                 .human(3, TestStates::SeatLife::spectating)
                                 .reserve(4, 50)
                                 .bot(5)
                                 .human(6)
                                 .npcs(4, 1));
    setMotion(core, 1, Vec3{1.0, 20.0, 0.0}, still);
    setMotion(core, 5, Vec3{5.0, 20.0, 0.25}, still);
    setMotion(core, 6, Vec3{6.0, 20.0, 0.0}, still);
    std::vector<NpcEntity> npcs = *core.entities.npcs;  // alive 119..116, dead 115
    // With one death, a threshold of 1 is reached and a threshold of 2 is not, so npcs[1] blocks
    // and npcs[2] does not.
    npcs[1].activationThreshold = 1;                    // active: one NPC is dead
    npcs[2].activationThreshold = 2;                    // waits for a second death
    // The exact state, not the stored single-precision position, is listed.
    std::get<AlivePlayer>(npcs[3].life.value).movement->position.z = 0x1p-30;
    // Copies the edited list into the core; npcs stays separate and is edited again below without
    // changing the core.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(npcs);
    const Vec3 n0{119.0, 5.0, 0.0};
    const Vec3 n1{118.0, 5.0, 0.0};
    const Vec3 n3{116.0, 5.0, 0x1p-30};

    const auto fromSix = movementPeerPositions(core, seatId(6));
    ASSERT_TRUE(fromSix.has_value());
    EXPECT_EQ(*fromSix, (std::vector<Vec3>{{1.0, 20.0, 0.0}, {5.0, 20.0, 0.25}, n0, n1, n3}));
    // Another occupant of slot 6 is not the mover, so slot 6 blocks it.
    const auto fromStranger = movementPeerPositions(core, seatId(6, 3));
    ASSERT_TRUE(fromStranger.has_value());
    // Players 1, 5 and 6 and three active NPCs. The id must match slot and occupant epoch to be
    // left out.
    EXPECT_EQ(fromStranger->size(), 6u);

    // An NPC is left out by its id in the same way. Passing nullopt leaves none out, which is the
    // list a player sees.
    const auto excluding = npcMovementPeerPositions(npcs, npcs[1].id);
    ASSERT_TRUE(excluding.has_value());
    EXPECT_EQ(*excluding, (std::vector<Vec3>{n0, n3}));
    const auto npcOnly = npcMovementPeerPositions(npcs, std::nullopt);
    ASSERT_TRUE(npcOnly.has_value());
    EXPECT_EQ(*npcOnly, (std::vector<Vec3>{n0, n1, n3}));
    EXPECT_TRUE(npcMovementPeerPositions({}, std::nullopt)->empty());

    // An inactive or dead NPC without a movement state is never read.
    std::get<AlivePlayer>(npcs[2].life.value).movement.reset();
    std::get<DeadPlayer>(npcs[4].life.value).body.movement.reset();
    EXPECT_TRUE(npcMovementPeerPositions(npcs, std::nullopt).has_value());
    // The same fault in an active NPC does matter: its position is needed, so the whole list is
    // refused and the entry is not skipped.
    std::get<AlivePlayer>(npcs[3].life.value).movement.reset();
    EXPECT_EQ(npcMovementPeerPositions(npcs, std::nullopt).error(), Error{Error::invalidState{}});
}

// ---- all-movement ----------------------------------------------------------

TEST(AllMovement, RefusesInTheOrderOfItsChecks) {
    // The order differs from the single-actor call: after the tick come the movement states of the
    // mover and of the other bodies, and the map is asked for later. Two rows prove this by
    // removing a movement state and the map together and expecting invalidState.
    struct Case {
        const char* name;
        std::function<void(Core&)> change;
        bool withWorld;
        uint8_t dtMs;
        Error expected;
    };
    const auto none = [](Core&) {};
    const Case cases[] = {
        {"tick 0 before anything", [](Core& c) { aliveBody(c, 2).movement.reset(); }, false, 0,
         Error::unsupportedGeometryQueryInput{}},
        {"tick 65", none, true, 65, Error::unsupportedGeometryQueryInput{}},
        {"no map", none, false, 16, Error::mapNotInstalled{}},
        {"the movement state before the map", [](Core& c) { aliveBody(c, 2).movement.reset(); },
         false, 16, Error::invalidState{}},
        {"the other bodies before the map", [](Core& c) { aliveBody(c, 6).movement.reset(); },
         false, 16, Error::invalidState{}},
        {"a later actor's failing step refuses all",
         [](Core& c) { aliveBody(c, 6).movement->position.y = 1e39; }, true, 16,
         Error::unsupportedGeometryQueryInput{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder;
        builder.human(2).bot(6);
        if (!c.withWorld) {
            builder.withoutWorld();
        }
        Core core = movementCore(builder);
        setMotion(core, 2, standing, still);
        setMotion(core, 6, Vec3{300.0, 20.0, 0.0}, still);
        c.change(core);
        const auto r =
            applyAllMovementWithGeometry(floorWallRamp(), stateOf(std::move(core)), c.dtMs);
        // A refusal returns an error in place of a state, so there is no half-finished tick in
        // which slot 2 has moved and slot 6 has not.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.expected);
    }
}

// A map is needed only once there is a body to move, so a core without one is accepted here. The
// revision still rises from 5 to 6 although the Core compares equal to the one before.
TEST(AllMovement, WithNobodyAliveItCommitsOneRevision) {
    const Core worldless = movementCore(StateBuilder().withoutWorld());
    const Core nobodyAlive = movementCore(StateBuilder()
                                              .human(0, TestStates::SeatLife::dead)
                                              .bot(1, TestStates::SeatLife::spectating)
                                              .reserve(2, 40)
                                              .npcs(1, 1));
    for (const Core* core : {&worldless, &nobodyAlive}) {
        const auto r = applyAllMovementWithGeometry(floorWallRamp(), stateOf(*core), 64);
        ASSERT_TRUE(r.has_value()) << repr(r.error());
        EXPECT_EQ(r->state.revision, Revision{6});
        EXPECT_EQ(r->state.core, *core);
        EXPECT_TRUE(r->effects.empty());
    }
}

TEST(AllMovement, LowerSlotsMoveFirstAndBlockAtTheirNewPositions) {
    // Two bodies in the air closing at 1000 units per second each, 18 units
    // of gap between their spheres: alone each would fly 16 units freely.
    Core core = movementCore(StateBuilder().human(1).bot(5));
    setMotion(core, 1, Vec3{-25.0, 500.0, 0.0}, Vec3{1000.0, 0.0, 0.0});
    setMotion(core, 5, Vec3{25.0, 500.0, 0.0}, Vec3{-1000.0, 0.0, 0.0});
    setInput(core, 1, facingPlusX, 0);
    setInput(core, 5, facingMinusX, 0);

    // A second core in which the lower slot's move is written by hand. The higher slot's step is
    // then computed against it, which copies the order the call has to follow.
    Core expected = core;
    const Prediction::MovementStepOutcome lower = expectedStep(expected, 1, facingPlusX, 0, 16);
    EXPECT_EQ(lower.report.contacts, 0u);  // against the other's old position
    {
        AlivePlayer& b = aliveBody(expected, 1);
        const Vec3 p{lower.state.position.x, lower.state.position.y, lower.state.position.z};
        b.previousPosition = b.position;
        b.position = MovementF64::projectVec(p);
        b.velocity = MovementF64::projectVec(lower.state.velocity);
        b.movement = CanonicalMovementState{p, lower.state.velocity};
        b.view = facingPlusX;
    }
    // The lower body now stands near x = -9, so the centres are about 34 apart and the gap is
    // about 2 units. The 16 units this body would fly no longer fit, hence the contact.
    const Prediction::MovementStepOutcome higher = expectedStep(expected, 5, facingMinusX, 0, 16);
    EXPECT_EQ(higher.report.contacts, 1u);  // against the lower one's new position
    // The counter-check: against the old positions the same step meets nothing, so the contact
    // comes from the order of the moves and not from the setup.
    EXPECT_EQ(expectedStep(core, 5, facingMinusX, 0, 16).report.contacts, 0u);

    const auto r = applyAllMovementWithGeometry(floorWallRamp(), stateOf(core), 16);
    ASSERT_TRUE(r.has_value());
    // Two bodies moved, yet the tick counts as one revision.
    EXPECT_EQ(r->state.revision, Revision{6});
    EXPECT_EQ(aliveBody(r->state.core, 1), aliveBody(expected, 1));
    const AlivePlayer& moved = aliveBody(r->state.core, 5);
    const Vec3 p{higher.state.position.x, higher.state.position.y, higher.state.position.z};
    EXPECT_EQ(moved.movement, (CanonicalMovementState{p, higher.state.velocity}));
    EXPECT_EQ(moved.position, MovementF64::projectVec(p));
}

TEST(AllMovement, OnlyAliveBodiesMoveAndBlock) {
    Core core = movementCore(StateBuilder()
                                 .human(0)
                                 .bot(1, TestStates::SeatLife::dead)
                                 .human(2, TestStates::SeatLife::spectating)
                                 .reserve(3, 60)
                                 .npcs(1, 0));
    setMotion(core, 0, Vec3{0.0, 500.0, 0.0}, Vec3{1000.0, 0.0, 0.0});
    // A dead body and an inactive NPC straight ahead.
    place(std::get<DeadPlayer>(activeAt(core, 1).actor.life.value).body, Vec3{40.0, 500.0, 0.0},
          still);
    TestStates::edit(core.entities.npcs, [](std::vector<NpcEntity>& npcs) {
        // No NPC is dead here, so a threshold of 1 is not reached and this alive NPC stays
        // inactive.
        npcs[0].activationThreshold = 1;
        place(std::get<AlivePlayer>(npcs[0].life.value), Vec3{36.0, 500.0, 0.0}, still);
    });
    EXPECT_TRUE(movementPeerPositions(core, seatId(0))->empty());
    const auto r = applyAllMovementWithGeometry(floorWallRamp(), stateOf(core), 16);
    ASSERT_TRUE(r.has_value()) << repr(r.error());
    // 1000 units per second for 16 ms is 16 units. The spheres touch at 32 between centres, so the
    // NPC at 36 would have stopped the body near x = 4 and the dead body at 40 near x = 8.
    // Reaching 16 shows that neither blocked.
    EXPECT_NEAR(aliveBody(r->state.core, 0).movement->position.x, 16.0, 1e-3);
    for (const uint64_t slot : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(r->state.core.slots[slot], core.slots[slot]);
    }
}

TEST(AllMovement, EightPlayersAndThirtyTwoNpcsAllMove) {
    StateBuilder builder;
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        builder.human(slot);
    }
    Core core = movementCore(builder.npcs(maxNpcs, 0));
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        // Places the players 300 units apart, from x = -2000 to x = 100, far enough that they do
        // not touch in one tick.
        setMotion(core, slot, Vec3{-2000.0 + 300.0 * static_cast<double>(slot), 20.0, 2000.0},
                  still);
        setInput(core, slot, facingPlusX, forward | jump);
    }
    // The fullest case the step must take: the other players and the greatest number of NPCs
    // together reach its limit on other bodies exactly.
    EXPECT_EQ(movementPeerPositions(core, seatId(3))->size(), Movement::maxOtherBodies);
    const auto r = applyAllMovementWithGeometry(floorWallRamp(), stateOf(core), 16);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->state.revision, Revision{6});
    EXPECT_EQ(r->state.core.entities.sounds->size(), maxPlayerSlots);
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        SCOPED_TRACE(slot);
        const AlivePlayer& after = aliveBody(r->state.core, slot);
        EXPECT_GT(after.movement->position.x, aliveBody(core, slot).movement->position.x);
        EXPECT_EQ(after.runtime.nextJumpAt, nowMs + 333);
        // The sounds are appended as the bodies move, so their order in the list gives the order
        // of the slots.
        EXPECT_EQ((*r->state.core.entities.sounds)[slot].source,
                  ProjectileOwner::byActor(seatId(slot)));
    }
}

// ---- A scripted run --------------------------------------------------------

// FNV-1a over the words of every tick's bodies and sounds.
struct Digest {
    // The usual 64-bit starting value and multiplier of FNV-1a. Bytes are taken by shifting,
    // lowest first, so the result does not depend on the byte order of the machine.
    uint64_t value = 0xCBF29CE484222325u;
    void add(uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            value ^= (word >> (8 * i)) & 0xFFu;
            value *= 0x100000001B3u;
        }
    }
    // Hashes the bit pattern, which tells 0.0 from -0.0 and notices a change in the last bit.
    void add(double v) { add(std::bit_cast<uint64_t>(v)); }
    void add(const Vec3& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const Vec3F32& v) {
        // The widening is written out because a 32-bit value converts equally well to uint64_t and
        // to double, and the overloaded call would be ambiguous.
        add(uint64_t{v.x.bits});
        add(uint64_t{v.y.bits});
        add(uint64_t{v.z.bits});
    }
    // The pinned digest depends on this exact sequence of words. Adding, dropping or reordering a
    // field changes it even when movement behaves as before.
    void add(const Core& core) {
        add(core.gameNow.value);
        for (const SlotCell& cell : core.slots) {
            const ActiveSlot* active = SlotPhase::activeOf(cell.phase);
            const AlivePlayer* body =
                active ? std::get_if<AlivePlayer>(&active->actor.life.value) : nullptr;
            if (body == nullptr) {
                // A marker word keeps a slot without an alive body visible in the stream; in the
                // scripted run slots 1, 3, 4 and 6 are such slots.
                add(uint64_t{0xDEAD});
                continue;
            }
            add(body->position);
            add(body->previousPosition);
            add(body->velocity);
            add(body->movement->position);
            add(body->movement->velocity);
            // A negative yaw such as -16384 converts modulo 2^64, which is well defined and keeps
            // different yaws different.
            add(static_cast<uint64_t>(body->view.yaw));
            add(static_cast<uint64_t>(body->view.pitch));
            add(body->runtime.nextJumpAt);
        }
        for (const SoundEntity& s : *core.entities.sounds) {
            add(uint64_t{soundKindByte(s.kind)});
            add(s.position);
            add(s.velocity);
            add(s.startMs);
        }
    }
};

TEST(AllMovement, ScriptedRunOfFourBodiesIsPinned) {
    // Slots 2 and 5 start as mirror images about x = 0 and get mirrored yaws, so they keep
    // meeting. Slot 7 starts 200 units above the ramp, whose height at z = -1800 is 400.
    Core core = movementCore(StateBuilder().human(0).bot(2).human(5).bot(7).npcs(1, 0));
    setMotion(core, 0, Vec3{0.0, 300.0, 0.0}, still);
    setMotion(core, 2, Vec3{-400.0, 20.0, 300.0}, still);
    setMotion(core, 5, Vec3{400.0, 20.0, 300.0}, still);
    setMotion(core, 7, Vec3{0.0, 600.0, -1800.0}, still);
    VersionedState state = stateOf(core);
    Digest digest;
    int jumps = 0;
    uint64_t contacts = 0;  // ticks with 2 and 5 nearly touching
    double rampHeight = 0.0;
    double wallReach = -3000.0;
    constexpr int ticks = 480;
    // 480 ticks of 16 ms are 7.68 seconds of game time. The phase goes from 0 to 7 and changes
    // every 60 ticks, which is when the bodies turn.
    for (int tick = 0; tick < ticks; ++tick) {
        Core next = state.core;
        const auto phase = static_cast<int64_t>(tick / 60);
        // 0 runs at the wall and hops; 2 and 5 run head on and turn; 7 runs
        // up and down the ramp, strafing.
        setInput(next, 0, View{16384 + 2000 * (phase % 3), 0},
                 static_cast<uint8_t>(forward | ((tick % 40 < 20) ? jump : 0)));
        // 4096 is a sixteenth of a turn per phase. The next line subtracts the same amount from
        // the opposite yaw, which keeps the pair mirrored.
        setInput(next, 2, View{16384 + 4096 * phase, 0}, forward);
        setInput(next, 5, View{-16384 - 4096 * phase, 100}, forward);
        // Yaw 0 runs towards -z, up the ramp, and 32768 runs back down. The strafe changes from
        // right (8) to left (4) every 15 ticks.
        setInput(next, 7, View{(phase % 2 == 0) ? 0 : 32768, -2000},
                 static_cast<uint8_t>(forward | ((tick % 30 < 15) ? 8 : 4)));
        const auto r = applyAllMovementWithGeometry(
            floorWallRamp(), VersionedState{std::move(next), kEpoch, state.revision}, 16);
        ASSERT_TRUE(r.has_value()) << "tick " << tick;
        ASSERT_EQ(r->state.revision.value, state.revision.value + 1);
        digest.add(r->state.core);
        // Counted from the state the tick began with, after old sounds were pruned. Movement just
        // adds sounds, so the difference is the number of jumps in this tick.
        const uint64_t soundsBefore = state.core.entities.sounds->size();
        jumps += static_cast<int>(r->state.core.entities.sounds->size() - soundsBefore);
        for (const uint64_t slot : {uint64_t{0}, uint64_t{2}, uint64_t{5}, uint64_t{7}}) {
            const AlivePlayer& body = aliveBody(r->state.core, slot);
            // The centre of a sphere of radius 16 cannot come nearer than 16 to the floor; the
            // wall at x = 1000 limits x to 984 in the same way.
            EXPECT_GE(body.movement->position.y, 16.0)
                << "tick " << tick << " slot " << slot << " x " << body.movement->position.x
                << " z " << body.movement->position.z;
            EXPECT_LE(body.movement->position.x, 1000.0 - 16.0) << "tick " << tick;
        }
        const double y7 = aliveBody(r->state.core, 7).movement->position.y;
        rampHeight = (rampHeight <= y7) ? y7 : rampHeight;
        const double x0 = aliveBody(r->state.core, 0).movement->position.x;
        wallReach = (wallReach <= x0) ? x0 : wallReach;
        const AlivePlayer& a = aliveBody(r->state.core, 2);
        const AlivePlayer& b = aliveBody(r->state.core, 5);
        const Vec3 d{a.movement->position.x - b.movement->position.x,
                     a.movement->position.y - b.movement->position.y,
                     a.movement->position.z - b.movement->position.z};
        // Squared distances spare the square root. Below 40 counts as a meeting, while 32, two
        // radii, is the least the centres may have between them; the next check allows 1e-6 for
        // rounding.
        contacts += (dot(d, d) < 40.0 * 40.0) ? 1u : 0u;
        EXPECT_GE(dot(d, d), 32.0 * 32.0 - 1e-6) << "tick " << tick;
        // The time advance between frames: the clock and the sounds' lifetime.
        Core advanced = r->state.core;
        // Movement leaves the clock alone, so the test moves it on by the length of the tick.
        // Without this the next jump time of 10333 would not be reached and a body could jump once
        // at most.
        advanced.gameNow = GameTime{advanced.gameNow.value + 16};
        advanced.entities = EntityTable::pruneExplosions(advanced.entities, advanced.gameNow.value);
        // Keeps the revision from the result, so that the next tick can be checked to raise it by
        // exactly one.
        state = VersionedState{std::move(advanced), kEpoch, r->state.revision};
    }
    // These bounds make sure the script did what it is for: hopping, meeting, being on the ramp
    // and reaching the wall at x = 984 to within 10 units. A digest alone would not show that a
    // run had become uneventful.
    EXPECT_GT(jumps, 4);
    EXPECT_GT(contacts, 0u);
    EXPECT_GT(rampHeight, 200.0) << rampHeight;
    EXPECT_GT(wallReach, 1000.0 - 16.0 - 10.0) << wallReach;
    // Every tick of the 480, bit for bit, in every build.
    EXPECT_EQ(digest.value, 0x678D1AC31FC68100u) << std::hex << digest.value;
}

}  // namespace
}  // namespace MovementTransactionTest
}  // namespace QzGameMachine
