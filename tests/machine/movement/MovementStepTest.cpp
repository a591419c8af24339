/*
 * Checks the velocity half of a movement tick: velocityStep takes velocity, jump timer, held
 * buttons, directions and the surfaces found, and returns the new velocity, the next jump time and
 * the jump velocity if there was one. With a ground normal and a speed along it of at most 0.01 it
 * jumps, or else applies friction, acceleration and the pull of the slope. Otherwise it handles a
 * wall jump, air acceleration, the dive and gravity. Results are compared bit for bit, so the
 * order of the arithmetic is part of what is checked.
 */
#include "machine/movement/MovementStep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"

namespace QzGameMachine::Movement {
namespace MovementStepTest {
namespace {

using TestSupport::bits;

constexpr MovementConstants standard = TestSupport::standardMovement;
constexpr Vec3 up{0.0, 1.0, 0.0};
constexpr Vec3 noLook{0.0, 0.0, 0.0};

// One step with the standard constants; the flags default to nothing held.
struct Step {
    Vec3 velocity = zeroVec;
    uint64_t nextJumpTime = 0;
    // Later than the default next jump time of 0, so a held jump is due unless a test moves the
    // timer.
    uint64_t now = 10000;
    bool jumpHeld = false;
    bool moving = false;
    bool forwardHeld = false;
    bool backHeld = false;
    Vec3 wish = zeroVec;
    Vec3 look = noLook;
    // Empty by default, so a step is in the air until a test sets a ground normal.
    std::optional<Vec3> ground;
    std::optional<Vec3> wall;
    int64_t dtMs = 16;

    // Leaves the struct unchanged, so a test can run it again after altering one field and still
    // start from the same velocity.
    VelocityStepResult run() const {
        return velocityStep(standard, velocity, nextJumpTime, now, jumpHeld, moving, forwardHeld,
                            backHeld, wish, look, ground, wall, dtMs);
    }
};

void expectBits(const Vec3& actual, const Vec3& expected) {
    EXPECT_EQ(bits(actual.x), bits(expected.x)) << actual.x << " vs " << expected.x;
    EXPECT_EQ(bits(actual.y), bits(expected.y)) << actual.y << " vs " << expected.y;
    EXPECT_EQ(bits(actual.z), bits(expected.z)) << actual.z << " vs " << expected.z;
}

TEST(VelocityStepGround, JumpFromRest) {
    Step s;
    s.ground = up;
    s.jumpHeld = true;
    const VelocityStepResult r = s.run();
    // On the ground the jump tick takes off no gravity, so the result equals the jump velocity
    // itself.
    expectBits(r.velocity, {0.0, 1350.0, 0.0});
    EXPECT_EQ(r.nextJumpTime, 10333u);
    ASSERT_TRUE(r.jumpVelocity.has_value());
    expectBits(*r.jumpVelocity, {0.0, 1350.0, 0.0});
}

TEST(VelocityStepGround, JumpNotYetDueAppliesFriction) {
    Step s;
    s.ground = up;
    s.jumpHeld = true;
    s.nextJumpTime = 10001;
    s.velocity = {100.0, 0.0, 0.0};
    const VelocityStepResult r = s.run();
    // Friction 8 over 16 ms removes 8 * 16 / 1000 = 0.128 of the speed: 100 * 0.872 = 87.2.
    expectBits(r.velocity, {87.2, 0.0, 0.0});
    EXPECT_EQ(r.nextJumpTime, 10001u);
    EXPECT_FALSE(r.jumpVelocity.has_value());
    // Due exactly at `now`.
    s.nextJumpTime = 10000;
    EXPECT_TRUE(s.run().jumpVelocity.has_value());
}

TEST(VelocityStepGround, JumpRemovesTheIntoGroundPartFirst) {
    Step s;
    s.ground = up;
    s.jumpHeld = true;
    s.velocity = {5.0, -300.0, 0.0};
    const VelocityStepResult r = s.run();
    // d = -300: the downward part is cancelled before the impulse, and no
    // friction is applied in a jumping tick.
    expectBits(*r.jumpVelocity, {5.0, 1350.0, 0.0});
    expectBits(r.velocity, {5.0, 1350.0, 0.0});
}

TEST(VelocityStepGround, FrictionThenAcceleration) {
    Step s;
    s.ground = up;
    s.velocity = {100.0, 0.0, 0.0};
    expectBits(s.run().velocity, {87.2, 0.0, 0.0});
    s.moving = true;
    s.forwardHeld = true;
    s.wish = {1.0, 0.0, 0.0};
    // Friction comes first, giving 87.2; then ground acceleration adds 20000 * 16 / 1000 = 320.
    // The other order would give (100 + 320) * 0.872 = 366.24.
    expectBits(s.run().velocity, {407.2, 0.0, 0.0});
}

TEST(VelocityStepGround, LongTickZeroesBeforeAccelerating) {
    Step s;
    s.ground = up;
    // At 200 ms the friction factor would be 1 - 8 * 200 / 1000 = -0.6. The velocity must stop at
    // zero and not reverse.
    s.dtMs = 200;
    s.velocity = {100.0, 0.0, -50.0};
    expectBits(s.run().velocity, {0.0, 0.0, 0.0});
    s.moving = true;
    s.wish = {1.0, 0.0, 0.0};
    // Acceleration limit 20000 * 200 / 1000 = 4000 = maxSpeed - 0.
    expectBits(s.run().velocity, {4000.0, 0.0, 0.0});
}

TEST(VelocityStepGround, NegativeZerosComeOutPositive) {
    Step s;
    s.ground = up;
    // Scaling -0.0 by friction would keep its sign. Adding the slope pull, which is +0.0 on flat
    // ground, turns it into +0.0.
    s.velocity = {-0.0, 0.0, -0.0};
    const VelocityStepResult r = s.run();
    expectBits(r.velocity, {0.0, 0.0, 0.0});
    EXPECT_EQ(bits(r.velocity.x), 0u);
    EXPECT_EQ(bits(r.velocity.z), 0u);
}

TEST(VelocityStepGround, AccelerationStopsAtMaxSpeed) {
    Step s;
    s.ground = up;
    s.moving = true;
    s.wish = {1.0, 0.0, 0.0};
    s.velocity = {5000.0, 0.0, 0.0};
    // Already above maxSpeed after friction: only friction acts.
    expectBits(s.run().velocity, {5000.0 * (1.0 - 0.128), 0.0, 0.0});
}

TEST(VelocityStepGround, SlopeStaysGroundedAndPullsDownhill) {
    const Vec3 n{0.2873479, 0.9578263, 0.0};
    Step s;
    s.ground = n;
    s.velocity = {279.137634, -83.741272, 0.0};
    const double d = (n.x * s.velocity.x + n.y * s.velocity.y) + n.z * s.velocity.z;
    // Guards the numbers of the test: the speed along the normal has to be positive yet within the
    // limit, or the step would not reach the grounded case with a small upward speed.
    ASSERT_GT(d, 0.0);
    ASSERT_LE(d, velocityNegligible);
    const VelocityStepResult r = s.run();
    const Vec3 f = applyFriction(s.velocity, 8, 16);
    const double gravityStep = 59.2;
    // The part of straight down, (0, -1, 0), that lies along the normal. Taking it away leaves the
    // pull along the slope, which is about 0.275 * 59.2 = 16.3 in x.
    const double rr = (n.x * 0.0 + n.y * (-1.0)) + n.z * 0.0;
    // Written out term by term in this order because the comparison is exact; an algebraically
    // equal form could differ in the last bit.
    expectBits(r.velocity,
               {f.x + (0.0 - n.x * rr) * gravityStep, f.y + (-1.0 - n.y * rr) * gravityStep,
                f.z + (0.0 - rr * n.z) * gravityStep});
    EXPECT_GT(r.velocity.x, f.x);  // pulled down the slope, towards +x
    EXPECT_LT(r.velocity.y, f.y);
}

TEST(VelocityStepGround, SlopeTangentIsZeroOnFlatGround) {
    expectBits(slopeTangent(up), {0.0, 0.0, 0.0});
    // For this normal the part along it is -0.8, so the tangent is (0.8 * 0.6, -1 + 0.8 * 0.8) =
    // (0.48, -0.36): sideways and down.
    const Vec3 t = slopeTangent({0.6, 0.8, 0.0});
    EXPECT_GT(t.x, 0.0);
    EXPECT_LT(t.y, 0.0);
}

TEST(VelocityStepBranch, GroundContactThreshold) {
    struct Case {
        const char* name;
        std::optional<Vec3> ground;
        double vy;
        bool grounded;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit itself still counts as ground. A NaN speed does not, so it falls to the air
    // branch.
    const Case cases[] = {
        {"exactly negligible", up, 0.01, true},
        {"just above negligible", up, 0.0100001, false},
        {"NaN speed", up, nan, false},
        {"no ground", std::nullopt, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Step s;
        s.ground = c.ground;
        // The x speed of 100 tells the branches apart: only the ground branch reduces it, to 87.2.
        s.velocity = {100.0, c.vy, 0.0};
        const VelocityStepResult r = s.run();
        if (c.grounded) {
            expectBits(r.velocity, applyFriction(s.velocity, 8, 16));
        } else {
            // No friction, plain gravity.
            expectBits(r.velocity, {100.0, c.vy - 59.2, 0.0});
        }
    }
}

TEST(VelocityStepAir, AccelerationAndDive) {
    Step s;
    s.moving = true;
    s.forwardHeld = true;
    s.wish = {0.0, 0.0, -1.0};
    s.look = {0.0, -0.8, -0.6};
    // Air acceleration is 3500 * 16 / 1000 = 56, giving z = -56. The dive adds only the y part of
    // the look, -0.8 * 56 = -44.8, and gravity takes 3700 * 16 / 1000 = 59.2, so y = -104.
    expectBits(s.run().velocity, {0.0, -104.0, -56.0});
}

TEST(VelocityStepAir, DiveNeedsASteepLookAndOneOfForwardOrBack) {
    struct Case {
        const char* name;
        bool forward;
        bool back;
        double lookY;
        double vy;
    };
    // A dive always pushes down: back reverses the look, so looking up at 0.8 counts as -0.8.
    // Holding both buttons cancels it, and -0.5 itself is not steep enough. The sums keep the
    // order of the step, since the bits must match.
    const Case cases[] = {
        {"forward looking down", true, false, -0.8, 0.0 + (-0.8) * 56.0 - 59.2},
        {"back looking up", false, true, 0.8, 0.0 + (-0.8) * 56.0 - 59.2},
        {"forward looking up", true, false, 0.8, -59.2},
        {"back looking down", false, true, -0.8, -59.2},
        {"both held", true, true, -0.8, -59.2},
        {"at the threshold", true, false, -0.5, -59.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Step s;
        s.moving = true;
        s.forwardHeld = c.forward;
        s.backHeld = c.back;
        s.wish = {1.0, 0.0, 0.0};
        s.look = {0.0, c.lookY, 0.0};
        expectBits(s.run().velocity, {56.0, c.vy, 0.0});
    }
}

TEST(VelocityStepAir, DiveTurnsNegativeZerosPositive) {
    Step s;
    s.moving = true;
    s.forwardHeld = true;
    s.velocity = {-0.0, 0.0, -0.0};
    s.wish = zeroVec;  // e = 4000 > 0 but the wish adds nothing
    s.look = {0.0, -1.0, 0.0};
    const VelocityStepResult r = s.run();
    // Checked as bits, because comparing with 0.0 would also accept -0.0.
    EXPECT_EQ(bits(r.velocity.x), 0u);
    EXPECT_EQ(bits(r.velocity.z), 0u);
}

TEST(VelocityStepAir, WallJump) {
    Step s;
    s.velocity = {10.0, -20.0, 0.0};
    s.jumpHeld = true;
    s.wall = Vec3{1.0, 0.0, 0.0};
    VelocityStepResult r = s.run();
    // Unlike on the ground, the downward speed is not removed first: -20 + 1350 = 1330 is the jump
    // velocity. Gravity of 59.2 then acts in the same tick and leaves 1270.8. The x speed is
    // unchanged.
    expectBits(r.velocity, {10.0, 1270.8, 0.0});
    ASSERT_TRUE(r.jumpVelocity.has_value());
    expectBits(*r.jumpVelocity, {10.0, 1330.0, 0.0});
    EXPECT_EQ(r.nextJumpTime, s.now + 333);

    s.wall.reset();
    // Any value other than now + 333 would do. It shows that a tick without a jump leaves the
    // timer alone, and y is then just -20 - 59.2.
    s.nextJumpTime = 42;
    r = s.run();
    expectBits(r.velocity, {10.0, -79.2, 0.0});
    EXPECT_EQ(r.nextJumpTime, 42u);
    EXPECT_FALSE(r.jumpVelocity.has_value());
}

TEST(VelocityStepAir, NotDueWallJumpWaits) {
    Step s;
    s.jumpHeld = true;
    s.wall = Vec3{1.0, 0.0, 0.0};
    s.nextJumpTime = 10001;
    const VelocityStepResult r = s.run();
    EXPECT_FALSE(r.jumpVelocity.has_value());
    EXPECT_EQ(r.nextJumpTime, 10001u);
}

TEST(VelocityStepAir, DiagonalWishIsUsedUnnormalised) {
    Step s;
    s.moving = true;
    const Vec3 wish = movementDirections(0, 0, true, false, false, true).wishDirection;
    s.wish = wish;
    const VelocityStepResult r = s.run();
    // The wish is (1, 0, -1), and each axis gains the full 56. A normalised wish would give about
    // 39.6 on each.
    expectBits(r.velocity, {56.0, -59.2, -56.0});
}

TEST(VelocityStepJumpReload, SaturatesAtTheEndOfGameTime) {
    Step s;
    s.ground = up;
    s.jumpHeld = true;
    s.now = UINT64_MAX - 10;
    s.nextJumpTime = 0;
    // The plain sum would wrap round to 322 and make the next jump due at once, so it stops at the
    // largest value.
    EXPECT_EQ(s.run().nextJumpTime, UINT64_MAX);
    s.now = UINT64_MAX - 333;
    // Here the sum reaches the largest value exactly, without overflowing.
    EXPECT_EQ(s.run().nextJumpTime, UINT64_MAX);
}

}  // namespace
}  // namespace MovementStepTest
}  // namespace QzGameMachine::Movement
