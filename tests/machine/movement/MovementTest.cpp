/*
 * Pins the numeric results of the movement helpers: copying the rules, wrapping angles, the sine
 * and cosine, and the wish and look directions built from them. Sines and the tabled directions
 * are compared as raw 64-bit patterns, because an ordinary == takes 0.0 and -0.0 for equal. The
 * directions are computed from the sine and cosine, so when both groups of tests fail, the sine is
 * the place to start.
 */
#include "machine/movement/Movement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace MovementTest {
namespace {

using QzGamelogicModel::Geometry::Float64::Vec3;

using TestSupport::bits;

// posZero and negZero differ in the top bit alone, which is the sign. ORing negZero into a pattern
// therefore negates the value: sinOfOne | negZero is the expected sine of 32769 and of 65535.
constexpr uint64_t posZero = 0x0000000000000000;
constexpr uint64_t negZero = 0x8000000000000000;
constexpr uint64_t posOne = 0x3FF0000000000000;
constexpr uint64_t negOne = 0xBFF0000000000000;
constexpr uint64_t sinOfOne = 0x3F1921FB539ECF31;

TEST(MovementConstantsTest, CopiesTheSixRuleValuesInOrder) {
    Rules rules;
    rules.gravity = 3700;
    rules.jumpSpeed = 1350;
    rules.maxSpeed = 4000;
    rules.groundAccel = 20000;
    rules.airAccel = 3500;
    rules.friction = -8;
    // Not one of the six copied values; 99 differs from all of them, so it would show if it landed
    // in one of their places.
    rules.physicsMode = 99;
    const MovementConstants c = movementConstants(rules);
    EXPECT_EQ(c, (MovementConstants{3700, 1350, 4000, 20000, 3500, -8}));
}

TEST(MovementAngle, WrapsEuclidean) {
    struct Case {
        int64_t angle;
        uint16_t expected;
    };
    // A full turn is 65536 and the remainder must not be negative, unlike that of the % operator:
    // -131077 + 3 * 65536 = 65531. INT64_MIN is a multiple of 65536, so it gives 0.
    const Case cases[] = {
        {0, 0},          {-1, 65535},        {-16384, 49152},
        {65536, 0},      {70000, 4464},      {-65536, 0},
        {-65537, 65535}, {65535, 65535},     {-131072 - 5, 65531},
        {INT64_MIN, 0},  {INT64_MAX, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        EXPECT_EQ(movementAngle(c.angle), c.expected);
    }
}

TEST(MovementSine, BitPatterns) {
    struct Case {
        uint16_t angle;
        uint64_t sin;
    };
    const Case sines[] = {
        {0, posZero},
        {16384, posOne},
        {32768, negZero},
        {49152, negOne},
        {1, sinOfOne},
        {8192, 0x3FE6A09E667E480A},
        {16383, 0x3FEFFFFFDF5A4BCE},
        {32769, sinOfOne | negZero},
        {65535, sinOfOne | negZero},
    };
    for (const Case& c : sines) {
        SCOPED_TRACE(testing::Message() << "sin(" << c.angle << ")");
        EXPECT_EQ(bits(movementSin(c.angle)), c.sin);
    }
    // The field named sin holds the expected cosine here. The cosine is the sine a quarter turn
    // on, which decides the signs of the zeros: 16384 becomes 32768 and gives -0.0, while 49152
    // becomes 65536, wraps to 0 and gives +0.0.
    const Case cosines[] = {
        {0, posOne},
        {16384, negZero},
        {32768, negOne},
        {49152, posZero},
    };
    for (const Case& c : cosines) {
        SCOPED_TRACE(testing::Message() << "cos(" << c.angle << ")");
        EXPECT_EQ(bits(movementCos(c.angle)), c.sin);
    }
    EXPECT_EQ(movementSin(1), 9.587379909597734e-05);
    EXPECT_EQ(movementSin(8192), 0.7071067811796194);
    EXPECT_EQ(movementSin(16383), 0.9999999391897008);
}

TEST(MovementSine, SymmetricBitForBitAndCloseToTheTrueSine) {
    // The counter is wider than the angle: a uint16_t would wrap from 65535 to 0 and the loop
    // would not end.
    for (uint32_t a = 0; a < 65536; ++a) {
        const auto angle = static_cast<uint16_t>(a);
        const double value = movementSin(angle);
        // The mirror holds except at the two zeros, whose signs differ.
        if (a != 0 && a != 32768) {
            // Above 32768 the unsigned subtraction wraps and the cast brings it back into range: a
            // = 40000 is compared with angle 58304.
            ASSERT_EQ(bits(movementSin(static_cast<uint16_t>(32768 - a))), bits(value)) << a;
        }
        ASSERT_EQ(bits(movementSin(static_cast<uint16_t>(a + 32768))), bits(-value)) << a;
        ASSERT_EQ(bits(movementCos(angle)), bits(movementSin(static_cast<uint16_t>(a + 16384))))
            << a;
        // Reference only; the machine never calls a library sine.
        const double reference = std::sin(std::numbers::pi * static_cast<double>(a) / 32768.0);
        // The bound leaves little room: at 16383 the true sine is about 0.9999999954 and the
        // pinned one 0.9999999392, a difference of 5.6e-8.
        ASSERT_LE(std::fabs(value - reference), 6e-8) << a;
    }
}

struct DirectionCase {
    const char* name;
    uint16_t yaw;
    uint16_t pitch;
    bool forward, back, left, right;
    uint64_t wish[3];
    uint64_t look[3];
};

TEST(MovementDirectionsTest, SignedZerosAndAxes) {
    // The zero signs follow from the formula in the next test. For yaw 32768 forward, c = -1, s =
    // -0.0, r = 0 and b = -1, so wish x is (-1 * 0) - (-0.0 * -1) = -0.0 - 0.0 = -0.0.
    const DirectionCase cases[] = {
        {"yaw 0 forward and right",
         0,
         0,
         true,
         false,
         false,
         true,
         {posOne, posZero, negOne},
         {posZero, negZero, negOne}},
        {"yaw 16384 forward",
         16384,
         0,
         true,
         false,
         false,
         false,
         {posOne, posZero, posZero},
         {posOne, negZero, posZero}},
        {"yaw 32768 forward",
         32768,
         0,
         true,
         false,
         false,
         false,
         {negZero, posZero, posOne},
         {negZero, negZero, posOne}},
        {"pitch 16384 looks straight down",
         0,
         16384,
         false,
         false,
         false,
         false,
         {posZero, posZero, posZero},
         {negZero, negOne, posZero}},
        {"opposite controls cancel",
         0,
         0,
         true,
         true,
         true,
         true,
         {posZero, posZero, posZero},
         {posZero, negZero, negOne}},
    };
    for (const DirectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MovementDirections d =
            movementDirections(c.yaw, c.pitch, c.forward, c.back, c.left, c.right);
        EXPECT_EQ(bits(d.wishDirection.x), c.wish[0]);
        EXPECT_EQ(bits(d.wishDirection.y), c.wish[1]);
        EXPECT_EQ(bits(d.wishDirection.z), c.wish[2]);
        EXPECT_EQ(bits(d.lookDirection.x), c.look[0]);
        EXPECT_EQ(bits(d.lookDirection.y), c.look[1]);
        EXPECT_EQ(bits(d.lookDirection.z), c.look[2]);
    }
}

TEST(MovementDirectionsTest, DiagonalIsNotNormalisedAndFollowsTheFormula) {
    const uint16_t yaw = 5000;
    const uint16_t pitch = 60000;
    const MovementDirections d = movementDirections(yaw, pitch, false, true, true, false);
    const double c = movementCos(yaw);
    const double s = movementSin(yaw);
    // r is right minus left and b is back minus forward, here -1 and 1. The expected vectors are
    // compared exactly, so regrouping the terms could change a last bit and fail the test.
    const double r = 0.0 - 1.0;
    const double b = 1.0 - 0.0;
    EXPECT_EQ(d.wishDirection, (Vec3{c * r - s * b, 0.0, s * r + c * b}));
    const double m = movementCos(pitch);
    const double o = movementSin(pitch);
    EXPECT_EQ(d.lookDirection, (Vec3{s * m, -o, (-c) * m}));
    const Vec3& w = d.wishDirection;
    // Two controls at right angles give a length of sqrt(r * r + b * b), the square root of 2. The
    // tolerance covers the small error of the sine and cosine.
    EXPECT_NEAR(std::sqrt(w.x * w.x + w.z * w.z), std::numbers::sqrt2, 1e-7);
    EXPECT_GT(d.lookDirection.y, 0.0);  // negative pitch looks up
}

}  // namespace
}  // namespace MovementTest
}  // namespace QzGameMachine
