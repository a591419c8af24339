/*
 * Checks single-precision arithmetic held as raw bit patterns, first for one number, then for
 * vectors of three, then for the conversions from integers and to doubles. Most tests walk a table
 * of inputs and expected patterns. Results are compared as integers, because a float comparison
 * would take -0.0 for +0.0 and would never match a NaN. The vector tests build on the scalar
 * rules: the dot product's stability flag follows the same idea of a stable number that the scalar
 * table pins down.
 */
#include "machine/model/Model.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace ModelTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Takes a pattern, not a value: f(1) is the smallest subnormal, 2^-149, and 1.0 has to be written
// f(0x3F800000).
constexpr F32Bits f(uint32_t bits) {
    return F32Bits{bits};
}
// The components are patterns too, so the small integers 1 and 2 in the calls below are
// subnormals.
Vec3F32 v3(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{f(x), f(y), f(z)};
}

TEST(F32Bits, NamedConstantsHaveTheirPatterns) {
    // The two zeros are spelled out as patterns, since they differ only in the sign bit and
    // compare equal as floats.
    EXPECT_EQ(F32Bits::zero.bits, 0x00000000u);
    EXPECT_EQ(F32Bits::negZero.bits, 0x80000000u);
    EXPECT_EQ(F32Bits::one.bits, std::bit_cast<uint32_t>(1.0f));
    EXPECT_EQ(F32Bits::negOne.bits, std::bit_cast<uint32_t>(-1.0f));
    EXPECT_EQ(F32Bits::two.bits, std::bit_cast<uint32_t>(2.0f));
    EXPECT_EQ(F32Bits::thousand.bits, std::bit_cast<uint32_t>(1000.0f));
}

// Stable means an exponent field that is neither all zeros nor all ones, with the two zeros let in
// as exceptions. The table sits on both sides of each border: 0x007FFFFF is the largest subnormal
// and fails, 0x00800000 is the smallest normal and passes.
TEST(F32Bits, StableAcceptsNormalsAndZerosOnly) {
    const struct {
        uint32_t bits;
        bool stable;
    } cases[] = {
        {0x00000000, true},  {0x80000000, true},  {0x00000001, false}, {0x807FFFFF, false},
        {0x007FFFFF, false}, {0x00800000, true},  {0x80800000, true},  {0x7F7FFFFF, true},
        {0xFF7FFFFF, true},  {0x7F800000, false}, {0xFF800000, false}, {0x7FC00000, false},
        {0x7F800001, false}, {0xFFFFFFFF, false}, {0x3F800000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(F32Bits::stable(f(c.bits)), c.stable);
    }
}

// Only the low 32 bits count, and they are rounded once. UINT64_MAX is thus cut to 0xFFFFFFFF and
// gives 2^32 (0x4F800000), not 2^64.
TEST(F32Bits, FromNatTakesTheLowWordThenRoundsOnce) {
    const struct {
        uint64_t n;
        uint32_t bits;
    } cases[] = {
        {0, 0x00000000},
        {4294967296u, 0x00000000},      // 2^32 wraps to 0
        {4294967296u + 5, 0x40A00000},  // 5.0
        {16777217, 0x4B800000},         // ties to even: 16777216
        {16777219, 0x4B800002},         // ties to even: 16777220
        {0xFFFFFFFFu, 0x4F800000},      // rounds up to 2^32
        {UINT64_MAX, 0x4F800000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(F32Bits::fromNat(c.n).bits, c.bits);
    }
}

// Unlike fromNat, this conversion does not wrap. A negative input gives the pattern of its
// positive twin with the top bit set, so ties go the same way on both sides of zero.
TEST(F32Bits, FromIntRoundsOnceAndKeepsSignSymmetric) {
    // The cast comes before the shift because 2^64 does not fit in a 64-bit integer.
    const __int128 two64 = static_cast<__int128>(1) << 64;
    const struct {
        const char* what;
        __int128 n;
        uint32_t bits;
    } cases[] = {
        {"zero is +0.0", 0, 0x00000000},
        {"-1", -1, 0xBF800000},
        {"1", 1, 0x3F800000},
        {"2^24+1 ties down", 16777217, 0x4B800000},
        {"-(2^24+1) mirrors", -16777217, 0xCB800000},
        {"2^24+3 ties up", 16777219, 0x4B800002},
        {"2^24+2 is exact", 16777218, 0x4B800001},
        {"int64 max", std::numeric_limits<int64_t>::max(), 0x5F000000},
        {"int64 min", std::numeric_limits<int64_t>::min(), 0xDF000000},
        {"2^64 - 1 rounds up to 2^64", two64 - 1, 0x5F800000},
        {"2^64", two64, 0x5F800000},
        {"-2^64", -two64, 0xDF800000},
        // 2^64 + 2^40 + 1: the cut drops the last bit, leaving a tie that
        // goes to even; a full rounding would give 2^64 + 2^41.
        {"cut before rounding", two64 + (static_cast<__int128>(1) << 40) + 1, 0x5F800000},
        {"-(cut before rounding)", -(two64 + (static_cast<__int128>(1) << 40) + 1), 0xDF800000},
        {"above the tie after the cut", two64 + (static_cast<__int128>(1) << 40) + 2, 0x5F800001},
        {"int128 min", std::numeric_limits<__int128>::min(), 0xFF000000},
        {"int128 max", std::numeric_limits<__int128>::max(), 0x7F000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(F32Bits::fromInt(c.n).bits, c.bits);
    }
}

// Subnormals must survive both as operands and as results. In the first row 2^-126 - 2^-149 gives
// 0x007FFFFF; flushing the operand would leave 0x00800000, and flushing the result would leave 0.
TEST(F32Bits, ArithmeticIsOneBinary32OperationWithoutFlushing) {
    const struct {
        const char* what;
        F32Bits result;
        uint32_t bits;
    } cases[] = {
        {"normal + negative subnormal gives a subnormal",
         F32Bits::add(f(0x00800000), f(0x80000001)), 0x007FFFFF},
        {"smallest normal halved", F32Bits::div(f(0x00800000), F32Bits::two), 0x00400000},
        {"subnormal times two", F32Bits::mul(f(0x00000001), F32Bits::two), 0x00000002},
        {"x - x is +0.0", F32Bits::sub(F32Bits::one, F32Bits::one), 0x00000000},
        {"-0.0 + -0.0 stays -0.0", F32Bits::add(F32Bits::negZero, F32Bits::negZero), 0x80000000},
        {"+0.0 + -0.0 is +0.0", F32Bits::add(F32Bits::zero, F32Bits::negZero), 0x00000000},
        {"1/0 is +inf", F32Bits::div(F32Bits::one, F32Bits::zero), 0x7F800000},
        {"1/-0 is -inf", F32Bits::div(F32Bits::one, F32Bits::negZero), 0xFF800000},
        {"largest finite doubled overflows", F32Bits::mul(f(0x7F7FFFFF), F32Bits::two), 0x7F800000},
        {"1 + 2^-24 ties to even", F32Bits::add(F32Bits::one, f(0x33800000)), 0x3F800000},
        {"1/3 rounded to nearest", F32Bits::div(F32Bits::one, f(0x40400000)), 0x3EAAAAAB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result.bits, c.bits);
    }
    // The first sum of the table again: a correct result, yet not a stable one, because it is
    // subnormal.
    EXPECT_FALSE(F32Bits::stable(F32Bits::add(f(0x00800000), f(0x80000001))));
}

// The order is that of the numbers, not of the patterns: as unsigned integers 0xBF800000 (-1.0) is
// above 0x3F800000 (1.0), yet it must come out as less.
TEST(F32Bits, LessThanFollowsFloatOrderAndIsFalseForNaN) {
    const F32Bits nan = f(0x7FC00000);
    const struct {
        F32Bits a, b;
        bool lt;
    } cases[] = {
        {F32Bits::negZero, F32Bits::zero, false},
        {F32Bits::zero, F32Bits::negZero, false},
        {F32Bits::negOne, F32Bits::one, true},
        {F32Bits::one, F32Bits::negOne, false},
        {F32Bits::one, F32Bits::one, false},
        {nan, F32Bits::one, false},
        {F32Bits::one, nan, false},
        {nan, nan, false},
        {f(0xFF800000), F32Bits::negOne, true},
        {f(0x00000001), f(0x00000002), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.bits << " < " << c.b.bits);
        EXPECT_EQ(F32Bits::lt(c.a, c.b), c.lt);
    }
}

// Equality and lt follow different rules. Neither zero is less than the other, yet they are
// unequal, so two failed lt calls do not prove equality.
TEST(F32Bits, EqualityIsBitPatternEquality) {
    EXPECT_NE(F32Bits::zero, F32Bits::negZero);
    EXPECT_EQ(f(0x7FC00001), f(0x7FC00001));
    EXPECT_NE(f(0x7FC00001), f(0x7FC00002));
}

TEST(Vec3F32, EqualityDistinguishesSignedZerosAndMatchesEqualNaNs) {
    EXPECT_NE(v3(0x00000000, 0, 0), v3(0x80000000, 0, 0));
    EXPECT_NE(v3(0, 0, 0x00000000), v3(0, 0, 0x80000000));
    EXPECT_EQ(v3(0x7FC00000, 1, 2), v3(0x7FC00000, 1, 2));
}

TEST(Vec3F32, AllStopsAtTheFirstFalse) {
    int calls = 0;
    // Counts its calls, which shows how many components were visited; the counter has to be reset
    // before each new vector.
    const auto countingStable = [&calls](F32Bits a) {
        ++calls;
        return F32Bits::stable(a);
    };
    EXPECT_FALSE(Vec3F32::all(v3(0x7F800000, 0, 0), countingStable));
    EXPECT_EQ(calls, 1);
    calls = 0;
    // x is zero and passes, y is subnormal and fails, so z is never asked and the count is 2.
    EXPECT_FALSE(Vec3F32::all(v3(0, 0x00000001, 0), countingStable));
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_TRUE(Vec3F32::all(v3(0, 0x80000000, 0x3F800000), countingStable));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(Vec3F32::stable(v3(0, 0, 0x7FC00000)));
    EXPECT_TRUE(Vec3F32::stable(v3(0x80000000, 0xBF800000, 0x7F7FFFFF)));
}

// The products are added from left to right onto +0.0. Starting from the first product instead
// would turn three -0.0 products into -0.0. In the second row, adding 1 + 1 first would give 2^24
// + 2, while the fixed order ties back to 2^24 twice.
TEST(Vec3F32, DotSumsInFixedOrderAndReportsStability) {
    const uint32_t one = 0x3F800000;
    const uint32_t big = 0x5F800000;  // 2^64: squares overflow binary32
    const struct {
        const char* what;
        Vec3F32 u, v;
        uint32_t value;
        // Judges the intermediate products as well as the sum, but not the inputs. A subnormal
        // product clears it even when the sum is exactly 1.0, while a subnormal input times zero
        // leaves it set.
        bool stable;
    } cases[] = {
        {"-0 products start from +0.0", v3(0x80000000, 0x80000000, 0x80000000), v3(one, one, one),
         0x00000000, true},
        {"left to right: (2^24 + 1) + 1 ties back to 2^24", v3(0x4B800000, one, one),
         v3(one, one, one), 0x4B800000, true},
        {"overflowing products", v3(big, big, big), v3(big, big, big), 0x7F800000, false},
        // 2^-100 * 2^-40 is subnormal; the sum with 1.0 is normal again.
        {"one subnormal product", v3(one, 0x0D800000, 0), v3(one, 0x2B800000, 0), one, false},
        {"subnormal inputs with zero products are fine", v3(0x00000001, 0, 0), v3(0, 0, 0),
         0x00000000, true},
        {"plain product", v3(0x40000000, 0x40400000, 0x40800000),
         v3(0x40A00000, 0x40C00000, 0x40E00000), 0x42600000, true},  // 10 + 18 + 28 = 56
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec3F32::Dot d = Vec3F32::dotWithStability(c.u, c.v);
        EXPECT_EQ(d.value.bits, c.value);
        EXPECT_EQ(d.stable, c.stable);
        // The plain dot must give the same bits as the version that also reports stability.
        EXPECT_EQ(Vec3F32::dot(c.u, c.v).bits, c.value);
    }
}

TEST(Vec3Conversions, FromIntConvertsEachComponent) {
    const Vec3F32 v = QzGameMachine::vec3F32FromInt({-1, 0, 16777217});
    EXPECT_EQ(v, v3(0xBF800000, 0x00000000, 0x4B800000));
}

// A double holds each finite single-precision value exactly, so no rounding is allowed: the
// subnormal 2^-149 arrives as a normal double. Comparing bits also checks that -0.0 keeps its
// sign.
TEST(Vec3Conversions, WideningIsExact) {
    const Vec3F32 v = v3(0x00000001, 0x80000000, 0x3EAAAAAB);
    const auto w = QzGameMachine::float64OfVec3F32(v);
    EXPECT_EQ(std::bit_cast<uint64_t>(w.x), std::bit_cast<uint64_t>(0x1p-149));
    EXPECT_EQ(std::bit_cast<uint64_t>(w.y), 0x8000000000000000u);
    EXPECT_EQ(std::bit_cast<uint64_t>(w.z), std::bit_cast<uint64_t>(0x1.555556p-2));

    const auto inf = QzGameMachine::float64OfVec3F32(v3(0xFF800000, 0x7FC00000, 0x7F7FFFFF));
    EXPECT_EQ(std::bit_cast<uint64_t>(inf.x), 0xFFF0000000000000u);
    // Only a NaN differs from itself, so this leaves its payload bits open, while the infinity and
    // the largest finite value are pinned exactly.
    EXPECT_NE(inf.y, inf.y);  // still a NaN
    EXPECT_EQ(std::bit_cast<uint64_t>(inf.z), std::bit_cast<uint64_t>(0x1.fffffep127));
}

}  // namespace
}  // namespace ModelTest
