/*
 * Checks one frame of projectile flight, and the separate step that moves a dropped soul, against
 * states built by hand. The flight tests build a Core with flightCore, wrap it with stateOf and
 * pass it with a world and a duration; they then inspect the returned error or the new state
 * inside the commit. The soul test calls its step on a bare Core and reads back a round. Expected
 * numbers come from plain kinematics, so changing the fixture's positions, speeds or frame length
 * means working them out again.
 */
#include "machine/combat/FlightTransaction.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/combat/RocketFlight.hpp"
#include "machine/types/Projection.hpp"
#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine {
namespace FlightTransactionTest {
namespace {

using namespace RocketFixtures;
using QzGamelogicModel::RespawnMode;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::StateBuilder;

// An eighth of a second is exact in binary floating point, which lets the tests compare positions
// and speeds for equality instead of within a tolerance.
constexpr uint64_t frameMs = 125;

// The rocket belongs to slot 0, was launched 100 ms ago and has 9900 ms left, so it outlives a 125
// ms frame unless a test overwrites expiresAtMs. No wire slot is set here; the test that depends
// on wire slots assigns them itself.
ProjectileEntity rocketAt(uint64_t id, const Vec3F32& position, const Vec3F32& velocity) {
    ProjectileEntity rocket;
    rocket.owner = ProjectileOwner::byActor(seatId(0));
    rocket.position = position;
    rocket.velocity = velocity;
    rocket.id = id;
    rocket.launchedAtMs = nowMs - 100;
    rocket.expiresAtMs = nowMs + 9900;
    rocket.strong = true;
    return rocket;
}

// Slot 0 fires; slot 1 stands at x = 80 in the path of a rocket flying +x
// from the origin at 1024 units per second (met at t = 0.0625 s).
Core flightCore(std::vector<ProjectileEntity> rockets) {
    Core core =
        StateBuilder().gameTime(nowMs).seat(0, Seat{.name = "a"}).seat(1, Seat{.name = "v"}).core();
    setRocketRules(core);
    // The shooter stands behind the origin, out of the way of rockets that leave it along +x. The
    // victim's centre is 16 units beyond the contact point: 1024 * 0.0625 = 64, and 80 - 64 = 16.
    place(core, 0, at(-500, 0, 0));
    place(core, 1, at(80, 0, 0));
    // The counter starts above ids 0 to 3, which the tests give to their own rockets, so a newly
    // issued id cannot repeat one already in the state.
    core.entities.projectileIds = CounterState::next(10);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    return core;
}

// Starting at revision 3 makes a commit recognisable by its revision 4.
VersionedState stateOf(Core core) {
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{3}};
}

TEST(ProjectileFlight, RefusalsInOrder) {
    const World::Geometry world = worldOf({});
    const Core core = flightCore({});
    // A zero duration is refused even with a valid core, an installed map and no rocket in flight.
    EXPECT_EQ(applyDynamicFlightWithGeometry(world, stateOf(core), 0).error(),
              Error(Error::unsupportedGeometryQueryInput{}));
    // Each refusal gets its own copy of the good core, so one change alone accounts for the error.
    Core noMap = core;
    noMap.installedWorld.reset();
    EXPECT_EQ(applyDynamicFlightWithGeometry(world, stateOf(noMap), frameMs).error(),
              Error(Error::mapNotInstalled{}));
    Core sacrifice = core;
    // Mode and phase announce a running sacrifice match, but no round is filled in. The step
    // reports that contradiction as a broken invariant instead of treating the missing round as
    // nothing to do.
    sacrifice.rules.mode = RespawnMode::sacrifice;
    sacrifice.match.phase = MatchPhase::active;
    EXPECT_EQ(applyDynamicFlightWithGeometry(world, stateOf(sacrifice), frameMs).error(),
              Error(Error::internalInvariantViolation{}));
}

TEST(ProjectileFlight, NothingInFlightStillCommitsWithThePruning) {
    Core core = flightCore({});
    // The two explosions straddle the age limit: at exactly 500 ms one is dropped, at 499 ms the
    // other is kept.
    ExplosionEntity old;
    old.startMs = nowMs - 500;
    ExplosionEntity young;
    young.startMs = nowMs - 499;
    core.entities.explosions = Shared<std::vector<ExplosionEntity>>({old, young});
    const std::expected<Commit, Error> commit =
        applyDynamicFlightWithGeometry(worldOf({}), stateOf(core), frameMs);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // The revision goes from 3 to 4 although no rocket moved, so an idle frame still counts as a
    // commit.
    EXPECT_EQ(commit->state.revision, Revision{4});
    ASSERT_EQ(commit->state.core.entities.explosions->size(), 1u);
    EXPECT_EQ(commit->state.core.entities.explosions->front().startMs, young.startMs);
    // The committed core must point to the same installed world as the input, not to an equal copy
    // of it.
    EXPECT_TRUE(commit->state.core.installedWorld->sharesWith(*core.installedWorld));
    EXPECT_TRUE(commit->state.core.rewind == core.rewind);
}

TEST(ProjectileFlight, RocketsExpireFlyOrExplodeInArrayOrder) {
    ProjectileEntity expired = rocketAt(0, at(0, 300, 0), at(1024, 0, 0));
    // Expiry is inclusive: a rocket whose end equals the current time is gone before it flies. It
    // leaves no explosion, since the single one found below belongs to the rocket that hit.
    expired.expiresAtMs = nowMs;
    ProjectileEntity hitting = rocketAt(1, at(0, 0, 0), at(1024, 0, 0));
    ProjectileEntity free = rocketAt(2, at(1, 300, 3), at(900, 0, -450));
    // The three rockets occupy base, base + 1 and base + 2, which makes base + 3 the first wire
    // slot open to anything created during this frame.
    const uint64_t base = transientSlotBase(flightCore({}));
    expired.wireSlot = static_cast<uint8_t>(base);
    hitting.wireSlot = static_cast<uint8_t>(base + 1);
    free.wireSlot = static_cast<uint8_t>(base + 2);
    const Core core = flightCore({expired, hitting, free});
    const std::expected<Commit, Error> commit =
        applyDynamicFlightWithGeometry(worldOf({}), stateOf(core), frameMs);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& out = commit->state.core;
    ASSERT_EQ(out.entities.projectiles->size(), 1u);
    // The expected rocket is a copy of the original with a new position, so the whole-entity
    // comparison also fails if flight alters its id, velocity, expiry or wire slot.
    ProjectileEntity flown = free;
    flown.position = rocketPositionAt(free, false, f32(0.125f));
    EXPECT_EQ(out.entities.projectiles->front(), flown);
    // Worked by hand, so the test does not lean on rocketPositionAt alone: x is 1 + 900 * 0.125 =
    // 113.5 and z is 3 - 450 * 0.125 = -53.25.
    EXPECT_EQ(flown.position, at(113.5f, 300, -53.25f));
    // One explosion, at 0.99 of the way to the contact, hurting slot 1.
    ASSERT_EQ(out.entities.explosions->size(), 1u);
    EXPECT_EQ(out.entities.explosions->front().position,
              rocketPositionAt(hitting, true, f32(0.0625f)));
    // The full path to the contact would end at x = 64; 0.99 of it is about 63.36, so the blast
    // starts just short of the body.
    EXPECT_NE(out.entities.explosions->front().position, at(64, 0, 0));
    // Wire slots avoid every rocket of the frame's start, the expired and the
    // exploded one included: the direct hit's pain sound takes base + 3.
    EXPECT_EQ(out.entities.sounds->front().wireSlot, static_cast<uint8_t>(base + 3));
    // The explosion's slot follows the sound's, which fixes the order of allocation: the direct
    // hit is handled before the explosion is added.
    EXPECT_EQ(out.entities.explosions->front().wireSlot, static_cast<uint8_t>(base + 4));
    EXPECT_LT(healthIn(out, 1), 100);
}

TEST(ProjectileFlight, AnErrorInTheSecondRocketKeepsNothing) {
    // Slot 2's body has no movement state, so pushing it is refused.
    Core core = flightCore({rocketAt(1, at(0, 0, 0), at(1024, 0, 0)),
                            rocketAt(2, at(0, 0, 500), at(1024, 0, 0)),
                            rocketAt(3, at(0, 300, 0), at(1024, 0, 0))});
    // The builder seats only slots 0 and 1, so slot 2 starts as a copy of slot 1. It is then moved
    // to z = 500, where the second rocket meets it just as the first one meets slot 1.
    core.slots[2] = core.slots[1];
    place(core, 2, at(80, 0, 500));
    TestStates::activeAt(core, 2).occupantEpoch = OccupantEpoch{0};
    bodyIn(core, 2).movement.reset();
    const std::expected<Commit, Error> commit =
        applyDynamicFlightWithGeometry(worldOf({}), stateOf(core), frameMs);
    // The first rocket's hit on slot 1 is valid by itself, yet the result holds an error and no
    // state, so its damage cannot leak out of the failed frame.
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error(), Error(Error::invalidState{}));
}

TEST(ProjectileFlight, TheDroppedSoulFallsOneStep) {
    Core core = flightCore({});
    core.rules.mode = RespawnMode::sacrifice;
    core.rules.gravity = 800;
    SacrificeDroppedSoul soul;
    // The previous position (5, 5, 5) has nothing to do with the path; the step has to replace it
    // with the position the soul starts from.
    soul.motion = SacrificeSoulMotion{at(0, 1000, 0), at(5, 5, 5), at(0, 0, 0), GameTime{9000}};
    soul.dropper = seatId(0);
    soul.immunityEndsAt = GameTime{6000};
    core.sacrificeRound = SacrificeRoundState{SacrificeOpeningSoul{soul}};
    const std::expected<SacrificeRoundState, Error> round =
        advanceDroppedSacrificeSoul(worldOf({}), core, frameMs);
    ASSERT_TRUE(round.has_value());
    const auto& opening = std::get<SacrificeOpeningSoul>(round->value);
    const SacrificeDroppedSoul& moved = std::get<SacrificeDroppedSoul>(opening.value);
    // 0.125 s of gravity 800: speed 100 down, 12.5 down.
    EXPECT_EQ(moved.motion.velocity, at(0, -100, 0));
    // Speed is updated before position, so the fall uses the new speed: 100 * 0.125 = 12.5. Using
    // the average speed would give 6.25 and break this check.
    EXPECT_EQ(moved.motion.position, at(0, 987.5f, 0));
    EXPECT_EQ(moved.motion.previousPosition, at(0, 1000, 0));
    EXPECT_EQ(moved.motion.returnAt, GameTime{9000});
    EXPECT_EQ(moved.dropper, seatId(0));

    // A carried soul does not move; neither does any soul outside an active match.
    core.sacrificeRound = SacrificeRoundState{SacrificeOpeningSoul{SacrificeParticipant{}}};
    EXPECT_EQ(advanceDroppedSacrificeSoul(worldOf({}), core, frameMs), *core.sacrificeRound);
    core.sacrificeRound = SacrificeRoundState{SacrificeOpeningSoul{soul}};
    core.rules.gravity = 0;
    // This speed still fits a float, whose largest value is about 3.4e38, but ten seconds of it
    // would be 3e39. Gravity is zero, so the sideways motion alone causes the overflow.
    soul.motion.velocity = at(3e38f, 0, 0);
    core.sacrificeRound = SacrificeRoundState{SacrificeOpeningSoul{soul}};
    // A step past the stable range ends the flight: the soul stays, at rest,
    // and keeps its return time.
    const std::expected<SacrificeRoundState, Error> stopped =
        advanceDroppedSacrificeSoul(worldOf({}), core, 10000);
    // Leaving the range is a normal outcome here, not an error.
    ASSERT_TRUE(stopped.has_value()) << repr(stopped.error());
    const auto& still =
        std::get<SacrificeDroppedSoul>(std::get<SacrificeOpeningSoul>(stopped->value).value);
    EXPECT_EQ(still.motion.position, soul.motion.position);
    EXPECT_EQ(still.motion.previousPosition, soul.motion.position);
    EXPECT_EQ(still.motion.velocity, at(0, 0, 0));
    EXPECT_EQ(still.motion.returnAt, soul.motion.returnAt);
}

}  // namespace
}  // namespace FlightTransactionTest
}  // namespace QzGameMachine
