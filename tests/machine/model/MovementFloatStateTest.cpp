/*
 * Checks the step between the single-precision bit patterns a pose is published in and the
 * double-precision state that movement works on. Promotion must keep the value of finite numbers
 * and infinities, and the sign of zeros and NaNs. Projection rounds back to single precision and
 * turns subnormal results into zeros of the same sign, so a round trip changes subnormals. Many
 * checks compare bit patterns, because ordinary equality cannot tell the two zeros apart or match
 * a NaN.
 */
#include "machine/model/MovementFloatState.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/support/Bits.hpp"

namespace QzGameMachine::MovementF64 {
namespace MovementFloatStateTest {
namespace {

using QzGamelogicModel::F32Bits;

using TestSupport::bits;
// Takes raw bits, so the u suffix matters: f32(0x80000000u) is negative zero, while f32(1.5f)
// picks the imported overload and encodes the value.
F32Bits f32(uint32_t b) {
    return F32Bits{b};
}
using TestSupport::f32;

TEST(MovementF64Promote, SeedPairIsWidenedExactly) {
    const LegacySeed seed{
        {f32(25000.0f), f32(0x80000000u), f32(1.5f)},
        {f32(0xC26CCCCEu), f32(0.0f), f32(4000.0f)},
    };
    const State state = State::ofLegacySeed(seed);
    EXPECT_EQ(state.position, (Vec3{25000.0, -0.0, 1.5}));
    EXPECT_EQ(bits(state.position.y), 0x8000000000000000u);
    EXPECT_EQ(state.velocity, (Vec3{static_cast<double>(-59.200005f), 0.0, 4000.0}));
    EXPECT_EQ(state.velocity.x, static_cast<double>(std::bit_cast<float>(0xC26CCCCEu)));

    // Extra precision is a different state but publishes the same pose.
    State moved = state;
    // Near 25000 neighbouring floats are 2^-9 (about 0.00195) apart, so adding 0.00001 is far less
    // than half a step and rounds back to 25000.0f.
    moved.position.x = moved.position.x + 1e-5;
    EXPECT_EQ(moved.position.x, 25000.00001);
    EXPECT_FALSE(moved == state);
    EXPECT_EQ(projectVec(moved.position), seed.position);
    EXPECT_EQ(projectVec(moved.position).x.bits, 0x46C35000u);
}

TEST(MovementF64Promote, SubnormalsInfinitiesAndNaNsPassThrough) {
    const Vec3 v = promoteVec({f32(0x00000001u), f32(0xFF800000u), f32(0xFFC00001u)});
    EXPECT_EQ(v.x, 1.401298464324817e-45);
    // The smallest single-precision subnormal, 2^-149, is an ordinary normal number in double, so
    // promotion has no reason to flush it.
    EXPECT_EQ(v.x, std::ldexp(1.0, -149));
    EXPECT_EQ(bits(v.y), bits(-std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(std::isnan(v.z));
    EXPECT_TRUE(std::signbit(v.z));
}

TEST(MovementF64Project, RoundsAndFlushesSubnormalsPerComponent) {
    struct Case {
        const char* name;
        double in;
        uint32_t out;
    };
    // Flushing is decided after rounding: 1.17549435e-38 lies slightly below 2^-126 but rounds up
    // to it and survives, while 1.1754942e-38 rounds to a subnormal and becomes zero. The tie 1 +
    // 2^-24 lies halfway between 1.0f and the next float.
    const Case cases[] = {
        {"positive subnormal", 1e-40, 0x00000000u},
        {"negative subnormal", -1e-40, 0x80000000u},
        {"underflow to zero", 1e-300, 0x00000000u},
        {"just below the smallest normal", 1.1754942e-38, 0x00000000u},
        {"rounds up to the smallest normal", 1.17549435e-38, 0x00800000u},
        {"negative smallest normal", -1.1754943508222875e-38, 0x80800000u},
        {"overflow", 1e39, 0x7F800000u},
        {"negative overflow", -1e39, 0xFF800000u},
        {"negative zero", -0.0, 0x80000000u},
        {"ties to even", 1.0 + std::ldexp(1.0, -24), 0x3F800000u},
        {"rounded", 25000.00001, 0x46C35000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3F32 r = projectVec({c.in, c.in, c.in});
        EXPECT_EQ(r.x.bits, c.out);
        EXPECT_EQ(r.y.bits, c.out);
        EXPECT_EQ(r.z.bits, c.out);
    }
    const Vec3F32 mixed = projectVec({1e-40, -1e-40, 1e-300});
    EXPECT_EQ(mixed, (Vec3F32{f32(0x00000000u), f32(0x80000000u), f32(0x00000000u)}));
}

TEST(MovementF64Project, NaNStaysAQuietNaNWithItsSign) {
    const double negNaN = -std::numeric_limits<double>::quiet_NaN();
    const Vec3F32 r = projectVec({negNaN, 0.0, 0.0});
    // The payload is left open; only the all-ones exponent, the quiet bit and the sign are
    // required. The quiet bit also rules out infinity, whose fraction is zero.
    EXPECT_EQ(r.x.bits & 0x7F800000u, 0x7F800000u);
    EXPECT_NE(r.x.bits & 0x00400000u, 0u);
    EXPECT_NE(r.x.bits & 0x80000000u, 0u);
}

TEST(MovementF64RoundTrip, ProjectionUndoesPromotionExceptForSubnormals) {
    const uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x00800000u, 0x80800000u,
                                 0x3F800000u, 0xC26CCCCEu, 0x7F7FFFFFu, 0xFF7FFFFFu,
                                 0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu};
    for (uint32_t p : patterns) {
        SCOPED_TRACE(testing::Message() << std::hex << p);
        const Vec3F32 v{f32(p), f32(p), f32(p)};
        // A zero exponent field with a nonzero fraction marks a subnormal, and only its sign bit
        // comes back: 0x807FFFFF returns as 0x80000000, and 0x00000001 as 0.
        const bool subnormal = (p & 0x7F800000u) == 0 && (p & 0x007FFFFFu) != 0;
        const uint32_t expected = subnormal ? (p & 0x80000000u) : p;
        EXPECT_EQ(projectVec(promoteVec(v)).x.bits, expected);
    }
}

}  // namespace
}  // namespace MovementFloatStateTest
}  // namespace QzGameMachine::MovementF64
