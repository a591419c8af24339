/*
 * Checks how view angles, a byte of buttons and the surrounding rules become the input of a
 * movement step, and how stored movement becomes its starting state.
 * MovementInputContext::toMoveInput does the conversion; the movementInput overloads gather the
 * context from rules, world, peers and time, or from the core, and must agree with it. Results are
 * compared by value and, where the sign of a zero or the last bit of a sine matters, by bit
 * pattern.
 */
#include "machine/movement/MovementInput.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace MovementInputTest {
namespace {

using QzGamelogicModel::Geometry::Float64::Vec3;

using TestSupport::bits;

// Compares bits because 0.0 == -0.0 holds for doubles, so a plain comparison could not tell the
// two zeros apart.
void expectBits(const Vec3& actual, uint64_t x, uint64_t y, uint64_t z) {
    EXPECT_EQ(bits(actual.x), x);
    EXPECT_EQ(bits(actual.y), y);
    EXPECT_EQ(bits(actual.z), z);
}

// Each number is used once, so a field copied from the wrong place gives a visible mismatch.
const MovementInputContext reference{MovementConstants{1, 2, 3, 4, 5, 6},
                                     Movement::GeometryKey{7, 8},
                                     9,
                                     {Vec3{10.0, 11.0, 12.0}},
                                     13};

// The expected result for yaw 0, pitch 0, buttons 25 and a tick of 14. 25 is 1 + 8 + 16: forward,
// right and jump.
Movement::MoveInput referenceResult() {
    Movement::MoveInput r;
    r.constants = reference.constants;
    r.geometryKey = reference.geometryKey;
    r.radius = reference.radius;
    r.peers = reference.peers;
    r.now = reference.now;
    r.dt = 14;
    // Forward is -z and right is +x at yaw 0. The two are added without normalising, so a diagonal
    // wish is longer than 1.
    r.wishDirection = Vec3{1.0, 0.0, -1.0};
    r.lookDirection = Vec3{0.0, -0.0, -1.0};
    r.jumpHeld = true;
    r.moving = true;
    r.forwardHeld = true;
    r.backHeld = false;
    return r;
}

TEST(MovementInputContext, ReferenceEvaluation) {
    const Movement::MoveInput r = MovementInputContext::toMoveInput(reference, 0, 0, 25, 14);
    EXPECT_EQ(r, referenceResult());
    // 0x3FF0000000000000 is 1.0, 0xBFF0000000000000 is -1.0 and 0x8000000000000000 is -0.0. The
    // level view has a y of -0.0, while the wish has +0.0.
    expectBits(r.wishDirection, 0x3FF0000000000000u, 0x0000000000000000u, 0xBFF0000000000000u);
    expectBits(r.lookDirection, 0x0000000000000000u, 0x8000000000000000u, 0xBFF0000000000000u);
}

TEST(MovementInputContext, UnusedButtonBitsChangeNothing) {
    for (unsigned k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Adds every combination of the top three bits to 25. The largest value is 25 + 224 = 249,
        // so the cast loses nothing.
        const auto buttons = static_cast<uint8_t>(25 + 32 * k);
        EXPECT_EQ(MovementInputContext::toMoveInput(reference, 0, 0, buttons, 14),
                  referenceResult());
    }
}

TEST(MovementInputContext, AnglesAreReducedFirst) {
    // 65536 units make a full turn, so one turn either way must give the same result as 0.
    EXPECT_EQ(MovementInputContext::toMoveInput(reference, 65536, -65536, 25, 14),
              referenceResult());
    // -16384 and 49152 are one full turn apart, and both mean a quarter turn to the left: forward
    // now points along -x.
    const Movement::MoveInput a = MovementInputContext::toMoveInput(reference, -16384, 0, 1, 14);
    EXPECT_EQ(a, MovementInputContext::toMoveInput(reference, 49152, 0, 1, 14));
    EXPECT_EQ(a.wishDirection, (Vec3{-1.0, 0.0, -0.0}));
    EXPECT_EQ(a.lookDirection, (Vec3{-1.0, -0.0, -0.0}));
}

TEST(MovementInputContext, ButtonFlags) {
    struct Case {
        uint8_t buttons;
        Vec3 wish;
        bool jump, moving, forward, back;
    };
    // The button bits are 1 forward, 2 back, 4 left, 8 right and 16 jump. Opposite buttons cancel
    // in the wish, but moving stays true, because it follows the buttons held and not the
    // resulting direction; jump alone does not set it.
    const Case cases[] = {
        {3, Vec3{0.0, 0.0, 0.0}, false, true, true, true},     // forward and back cancel
        {12, Vec3{0.0, 0.0, 0.0}, false, true, false, false},  // left and right cancel
        {16, Vec3{0.0, 0.0, 0.0}, true, false, false, false},  // jump alone
        {0, Vec3{0.0, 0.0, 0.0}, false, false, false, false},  // nothing
        {2, Vec3{0.0, 0.0, 1.0}, false, true, false, true},    // back
        {4, Vec3{-1.0, 0.0, 0.0}, false, true, false, false},  // left
        {31, Vec3{0.0, 0.0, 0.0}, true, true, true, true},     // everything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        const Movement::MoveInput r =
            MovementInputContext::toMoveInput(reference, 0, 0, c.buttons, 0);
        EXPECT_EQ(r.wishDirection, c.wish);
        EXPECT_EQ(r.jumpHeld, c.jump);
        EXPECT_EQ(r.moving, c.moving);
        EXPECT_EQ(r.forwardHeld, c.forward);
        EXPECT_EQ(r.backHeld, c.back);
        EXPECT_EQ(r.dt, 0);
    }
    // Together with the 0 used in the loop, this shows that the tick length passes through at both
    // ends of a byte's range.
    EXPECT_EQ(MovementInputContext::toMoveInput(reference, 0, 0, 0, 255).dt, 255);
}

TEST(MovementInput, ReadsRulesWorldAndTime) {
    Rules rules;
    rules.gravity = 3700;
    rules.jumpSpeed = 1350;
    rules.maxSpeed = 4000;
    rules.groundAccel = 20000;
    rules.airAccel = 3500;
    rules.friction = 8;
    rules.playerRadius = -3;  // widened with its sign
    InstalledWorld world;
    world.geometryKey = {41, 42};
    const std::vector<Vec3> peers{Vec3{1.0, 2.0, 3.0}, Vec3{-4.0, 5.0, 6.0}};
    const View view{16384, 8192};

    const Movement::MoveInput r = movementInput(rules, GameTime{123456}, world, peers, view, 9, 33);
    // Builds by hand the context that movementInput should gather, with the radius of -3 kept
    // negative. Yaw and pitch stay outside it and are passed separately.
    const MovementInputContext context{movementConstants(rules), world.geometryKey, -3, peers,
                                       123456};
    EXPECT_EQ(r, MovementInputContext::toMoveInput(context, view.yaw, view.pitch, 9, 33));
    EXPECT_EQ(r.constants, (MovementConstants{3700, 1350, 4000, 20000, 3500, 8}));
    EXPECT_EQ(r.radius, -3);
    EXPECT_EQ(r.now, 123456u);
    EXPECT_EQ(r.geometryKey, (Movement::GeometryKey{41, 42}));
    // The overload that takes just the geometry key must agree with the one that takes the whole
    // world.
    EXPECT_EQ(r, movementInput(rules, GameTime{123456}, world.geometryKey, peers, view, 9, 33));

    // The state's form reads the same values off the core.
    Core core = Core::initial(rules, MonotonicDurationNs{}, 7);
    // The core supplies the time in this form, so it has to be set to the same 123456 for the
    // results to match.
    core.gameNow = GameTime{123456};
    EXPECT_EQ(movementInput(core, world, peers, view, 9, 33), r);
}

// Through the core's form, as the movement commands build it.
TEST(MovementInput, WishAndViewBitForBit) {
    constexpr uint64_t p0 = 0x0000000000000000u;
    constexpr uint64_t n0 = 0x8000000000000000u;
    constexpr uint64_t p1 = 0x3FF0000000000000u;
    constexpr uint64_t n1 = 0xBFF0000000000000u;
    constexpr uint64_t sin8192 = 0x3FE6A09E667E480Au;  // 0.7071067811796194
    struct Case {
        const char* name;
        int64_t yaw;
        uint8_t controls;
        uint64_t wish[3];
        uint64_t view[3];
        bool jump, moving;
    };
    // At a quarter turn the zero components are exact zeros, but their sign depends on the
    // direction: z is +0.0 at yaw 16384 and -0.0 at -16384. Cancelled buttons give a wish of +0.0
    // throughout, while the view still follows the yaw.
    const Case cases[] = {
        {"yaw 0 forward", 0, 1, {p0, p0, n1}, {p0, n0, n1}, false, true},
        {"yaw 16384 forward", 16384, 1, {p1, p0, p0}, {p1, n0, p0}, false, true},
        {"yaw -16384 forward", -16384, 1, {n1, p0, n0}, {n1, n0, n0}, false, true},
        {"yaw 49152 forward", 49152, 1, {n1, p0, n0}, {n1, n0, n0}, false, true},
        {"yaw 8192 forward",
         8192,
         1,
         {sin8192, p0, 0xBFE6A09E667E480Au},
         {sin8192, n0, 0xBFE6A09E667E480Au},
         false,
         true},
        {"forward and back cancel", 0, 3, {p0, p0, p0}, {p0, n0, n1}, false, true},
        {"left and right cancel", 0, 12, {p0, p0, p0}, {p0, n0, n1}, false, true},
        {"jump alone", 0, 16, {p0, p0, p0}, {p0, n0, n1}, true, false},
    };
    Core core = Core::initial(Rules{}, MonotonicDurationNs{}, 1);
    const InstalledWorld world;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Movement::MoveInput r =
            movementInput(core, world, {}, View{c.yaw, 0}, c.controls, 16);
        expectBits(r.wishDirection, c.wish[0], c.wish[1], c.wish[2]);
        expectBits(r.lookDirection, c.view[0], c.view[1], c.view[2]);
        EXPECT_EQ(r.jumpHeld, c.jump);
        EXPECT_EQ(r.moving, c.moving);
    }
    // 8192 is an eighth of a turn. The expected value differs from the true sine,
    // 0.7071067811865476, from the eleventh decimal on, so swapping in a library sine would change
    // the results.
    EXPECT_EQ(movementSin(8192), 0.7071067811796194);
}

TEST(MovementState, CopiesTheExactMovementAndTheJumpTime) {
    // Negative zeros and subnormal doubles, down to the smallest one (0x1p-1074), must survive the
    // copy: nothing is rounded to single or flushed here.
    const CanonicalMovementState movement{Vec3{-0.0, 1e-310, 3.5}, Vec3{0x1p-1074, -0.0, -7.25}};
    // The jump time is copied unchanged over its whole range, from zero to the largest value.
    for (const uint64_t nextJumpAt : {uint64_t{0}, uint64_t{10333}, UINT64_MAX}) {
        SCOPED_TRACE(nextJumpAt);
        const Movement::MoveState s = movementState(movement, nextJumpAt);
        EXPECT_EQ(s.position, (Movement::PositionAccumulator{-0.0, 1e-310, 3.5}));
        EXPECT_EQ(s.velocity, movement.velocity);
        EXPECT_EQ(s.nextJumpTime, nextJumpAt);
    }
}

}  // namespace
}  // namespace MovementInputTest
}  // namespace QzGameMachine
