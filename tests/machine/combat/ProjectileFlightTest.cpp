/*
 * Tests the arithmetic that turns a view into a flight direction, down to the last bit. An angle
 * is first reduced to one of 65536 steps of a full turn, sine values in units of 1/65536 become
 * single-precision floats, and their products form the look vector, which is then scaled and added
 * to positions. Results are compared as bit patterns, so a different order of rounding or a lost
 * sign of zero fails here even where the numbers look equal.
 */
#include "machine/combat/ProjectileFlight.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace QzGameMachine::ProjectileFlight {
namespace ProjectileFlightTest {
namespace {

Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// Comparing the bits keeps +0.0 and -0.0 apart, which a float comparison would treat as equal, and
// a failure names the component.
void expectBits(const Vec3F32& actual, const Vec3F32& expected) {
    EXPECT_EQ(actual.x.bits, expected.x.bits);
    EXPECT_EQ(actual.y.bits, expected.y.bits);
    EXPECT_EQ(actual.z.bits, expected.z.bits);
}

// The remainder must be non-negative, unlike that of the % operator: -1 gives 65535, and -65537
// gives -65537 + 2 * 65536 = 65535. The smallest 64-bit value is a multiple of 65536 and so gives
// 0, which also rules out negating the angle first, as that would overflow.
TEST(ProjectileFlightAngleIndex, ReducesAnySixtyFourBitAngleEuclidean) {
    struct Case {
        int64_t angle;
        uint16_t index;
    };
    const Case cases[] = {
        {0, 0},
        {-1, 65535},
        {65535, 65535},
        {65536, 0},
        {65537, 1},
        {-16384, 49152},
        {-65536, 0},
        {-65537, 65535},
        {std::numeric_limits<int64_t>::min(), 0},
        {std::numeric_limits<int64_t>::max(), 65535},
        {std::numeric_limits<int64_t>::min() + 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(angleIndex(c.angle), c.index);
    }
}

// No rounding happens here, because a value of at most 17 bits fits the 24-bit significand: 46341
// / 65536 is held exactly.
TEST(ProjectileFlightTrig, ConvertsSineUnitsExactly) {
    EXPECT_EQ(trigF32(0).bits, 0x00000000u);  // +0.0, never -0.0
    EXPECT_EQ(trigF32(65536).bits, 0x3F800000u);
    EXPECT_EQ(trigF32(-65536).bits, 0xBF800000u);
    EXPECT_EQ(trigF32(46341).bits, 0x3F350500u);
    EXPECT_EQ(trigF32(-31).bits, 0xB9F80000u);
}

// Expected patterns derived apart from the product code: sine table values
// from the rounded real sine, each product rounded once.
TEST(ProjectileFlightLook, DirectionsAreBitExact) {
    struct Case {
        int64_t yaw;
        int64_t pitch;
        Vec3F32 look;
    };
    // A quarter turn is 16384. Yaw 0 looks along -z, yaw 16384 along +x, and a positive pitch
    // looks down. At 8192 both ways x is (46341 / 65536) squared, just above 0.5, hence the 0x12
    // in its low bits. The last row reduces to yaw 777 and pitch -5.
    const Case cases[] = {
        // Pitch 0 gives y = -0.0.
        {0, 0, vec(0x00000000u, 0x80000000u, 0xBF800000u)},
        {16384, 0, vec(0x3F800000u, 0x80000000u, 0x80000000u)},
        {32768, 0, vec(0x00000000u, 0x80000000u, 0x3F800000u)},
        {49152, 0, vec(0xBF800000u, 0x80000000u, 0x80000000u)},
        {0, 16384, vec(0x00000000u, 0xBF800000u, 0x80000000u)},
        {0, -16384, vec(0x00000000u, 0x3F800000u, 0x80000000u)},
        {8192, 0, vec(0x3F350500u, 0x80000000u, 0xBF350500u)},
        {0, 8192, vec(0x00000000u, 0xBF350500u, 0xBF350500u)},
        {8192, 8192, vec(0x3F000012u, 0xBF350500u, 0xBF000012u)},
        {12345, -3000, vec(0x3F634F4Eu, 0x3E913E00u, 0xBEB966DFu)},
        {-20000, 40000, vec(0x3F392D43u, 0x3F239E00u, 0xBE85CCD1u)},
        {(int64_t{1} << 40) + 777, -(int64_t{1} << 33) - 5,
         vec(0x3D987000u, 0x39F80000u, 0xBF7F4A00u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
        expectBits(lookDirection(View{c.yaw, c.pitch}), c.look);
    }
}

TEST(ProjectileFlightLook, CongruentAnglesAgree) {
    struct Pair {
        View a;
        View b;
    };
    // The angles in a pair differ by whole turns, so they must share an index and with it each bit
    // of the look.
    const Pair pairs[] = {
        {{-16384, 0}, {49152, 0}},
        {{65536, 0}, {0, 0}},
        {{-1, -1}, {65535, 65535}},
        {{12345 - 65536 * 7, 300}, {12345, 300 + 65536 * 3}},
        {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, {0, 65535}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.a.yaw << "," << p.a.pitch);
        expectBits(lookDirection(p.a), lookDirection(p.b));
    }
}

TEST(ProjectileFlightVectors, ScaleAndAddRoundEachComponentOnItsOwn) {
    const Vec3F32 look = lookDirection(View{0, 0});  // (+0, -0, -1)
    // Scaling by zero keeps the signs of the products.
    expectBits(scale(look, F32Bits::zero), vec(0x00000000u, 0x80000000u, 0x80000000u));
    // A negative zero flips the sign of each product, so the three zeros come out opposite to
    // those above.
    expectBits(scale(look, F32Bits::negZero), vec(0x80000000u, 0x00000000u, 0x00000000u));
    // 1/3 * 3 rounds to exactly 1.0 in single precision.
    expectBits(scale(vec(0x3EAAAAABu, 0x3F800000u, 0xC0000000u), F32Bits{0x40400000u}),
               vec(0x3F800000u, 0x40400000u, 0xC0C00000u));
    // Overflow is not checked here.
    expectBits(scale(vec(0x7F7FFFFFu, 0u, 0u), F32Bits::two), vec(0x7F800000u, 0u, 0u));

    // 1 + 2^-24 rounds to even (1.0); -0 + -0 stays -0; no normalisation.
    expectBits(
        add(vec(0x3F800000u, 0x80000000u, 0x40400000u), vec(0x33800000u, 0x80000000u, 0x40800000u)),
        vec(0x3F800000u, 0x80000000u, 0x40E00000u));
    // Zeros of opposite sign, and 1 + -1, sum to +0.0 when rounding to nearest.
    expectBits(
        add(vec(0x80000000u, 0x00000000u, 0x3F800000u), vec(0x00000000u, 0x80000000u, 0xBF800000u)),
        vec(0x00000000u, 0x00000000u, 0x00000000u));
}

}  // namespace
}  // namespace ProjectileFlightTest
}  // namespace QzGameMachine::ProjectileFlight
