/*
 * Checks the pure arithmetic behind a rocket's damage: the conversion from float to whole number,
 * the radius test, the splash amount and the direct-hit amount. Inputs are exact single-precision
 * bit patterns, so a different order of operations or a wider intermediate type shows up as a
 * wrong integer. The conversion and the radius test come first, because the two amounts show the
 * same rules at work: NaN gives 0, huge values saturate, and only a distance above the radius is
 * outside. The tables share no state and need no world or players.
 */
#include "machine/combat/RocketSplash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace QzGameMachine::RocketSplash {
namespace RocketSplashTest {
namespace {

// Builds a value from its raw bits, so that no decimal literal is rounded on the way and NaNs keep
// their sign.
constexpr F32Bits f(uint32_t bits) {
    return F32Bits{bits};
}

constexpr F32Bits nan = f(0x7FC00000u);
constexpr F32Bits negNan = f(0xFFC00000u);
constexpr F32Bits inf = f(0x7F800000u);
constexpr F32Bits negInf = f(0xFF800000u);
constexpr F32Bits maxFloat = f(0x7F7FFFFFu);
constexpr F32Bits v0_5 = f(0x3F000000u);
constexpr F32Bits v1 = f(0x3F800000u);
constexpr F32Bits v1_5 = f(0x3FC00000u);
constexpr F32Bits v2 = f(0x40000000u);
constexpr F32Bits v3 = f(0x40400000u);
constexpr F32Bits v7 = f(0x40E00000u);
constexpr F32Bits v30 = f(0x41F00000u);
constexpr F32Bits v32 = f(0x42000000u);
constexpr F32Bits v40 = f(0x42200000u);
constexpr F32Bits v60 = f(0x42700000u);
constexpr F32Bits v75 = f(0x42960000u);
constexpr F32Bits v100 = f(0x42C80000u);
constexpr F32Bits v100_7 = f(0x42C96666u);
constexpr F32Bits v120 = f(0x42F00000u);
// The very next float after 120, one step in the last place; it proves that the radius test has no
// tolerance.
constexpr F32Bits above120 = f(0x42F00001u);

// Casting a NaN, a negative value below -1 or a too large float to an unsigned integer is
// undefined in C++, so floorToNat has to settle these inputs before it converts. NaN and
// everything below 1 give 0. From 2^32 upwards the result stays at 4294967295, a number no float
// can hold exactly, so it appears here only through saturation.
TEST(RocketSplashFloorToNat, TruncatesAndSaturatesWithoutUndefinedConversions) {
    struct Case {
        uint32_t bits;
        uint64_t expected;
    };
    const Case cases[] = {
        {0x00000000u, 0},           // +0.0
        {0x80000000u, 0},           // -0.0
        {0x7FC00000u, 0},           // NaN
        {0xFFC00000u, 0},           // negative NaN
        {0x7F800001u, 0},           // signalling NaN
        {0x7F800000u, 4294967295},  // +infinity
        {0xFF800000u, 0},           // -infinity
        {0x00000001u, 0},           // smallest subnormal
        {0x807FFFFFu, 0},           // negative subnormal
        {0x3F7FFFFEu, 0},           // 0.9999999
        {0x3F7FFFFFu, 0},           // largest below 1
        {0x3F800000u, 1},           // 1.0
        {0x4039999Au, 2},           // 2.9
        {0xBF000000u, 0},           // -0.5
        {0xC2C80000u, 0},           // -100
        {0x4EFFFFFFu, 2147483520},  // 2^31 - 128
        {0x4F000000u, 2147483648},  // 2^31
        {0x4F7FFFFFu, 4294967040},  // largest below 2^32
        {0x4F800000u, 4294967295},  // 2^32
        {0x7F7FFFFFu, 4294967295},  // largest finite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bits);
        EXPECT_EQ(floorToNat(f(c.bits)), c.expected);
    }
}

// The rule is "not radius < distance" rather than "distance <= radius". The two differ only for
// NaN, where each comparison is false: the negated form then counts the body as within, and the
// other form would leave it out.
TEST(RocketSplashWithinRadius, IsTheNegationOfRadiusBelowDistance) {
    struct Case {
        F32Bits distance;
        F32Bits radius;
        bool within;
    };
    const Case cases[] = {
        {v60, v120, true},
        {v120, v120, true},
        {above120, v120, false},
        {nan, v120, true},
        {v60, nan, true},
        {negNan, negNan, true},
        {F32Bits::zero, F32Bits::negZero, true},
        {F32Bits::negZero, F32Bits::zero, true},
        {v1, F32Bits::zero, false},
        {inf, maxFloat, false},
        {negInf, F32Bits::zero, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.distance.bits << " " << c.radius.bits);
        EXPECT_EQ(withinRadius(c.distance, c.radius), c.within);
    }
}

// The amount is damage * (1 - distance / radius), floored, then divided by selfFactor for the
// shooter's own body and by weakFactor for a weak rocket, with a floor after each division. For
// the weak self hit at distance 0 that is 75, then 75 / 2 = 37, then 37 / 2 = 18.
TEST(RocketSplashOutcome, FalloffSelfAndWeakDivisions) {
    struct Case {
        const char* label;
        F32Bits distance;
        F32Bits radius;
        F32Bits damage;
        F32Bits selfFactor;
        F32Bits weakFactor;
        bool isSelf;
        bool selfDamageApplies;
        bool strong;
        // Empty means beyond the radius. That is not the same as an amount of 0, which a body
        // exactly on the radius gets. The flag in the outcome marks a self hit while self damage
        // is off; the amount is still computed and kept beside it.
        std::optional<SplashOutcome> expected;
    };
    const Case cases[] = {
        {"half way", v60, v120, v100, v2, v2, false, true, true, SplashOutcome{50, false}},
        {"self hit", v60, v120, v100, v2, v2, true, true, true, SplashOutcome{25, false}},
        {"self hit, self damage off", v60, v120, v100, v2, v2, true, false, true,
         SplashOutcome{25, true}},
        {"other's hit ignores self damage off", v60, v120, v100, v2, v2, false, false, true,
         SplashOutcome{50, false}},
        {"weak", v60, v120, v100, v2, v2, false, true, false, SplashOutcome{25, false}},
        {"weak self hit floors each division", F32Bits::zero, v120, v75, v2, v2, true, true, false,
         SplashOutcome{18, false}},
        // 7 / 1.5 -> 4, 4 / 1.5 -> 2; one division by 2.25 would give 3.
        {"floors before the second division", F32Bits::zero, v120, v7, v1_5, v1_5, true, true,
         false, SplashOutcome{2, false}},
        {"distance zero floors the damage", F32Bits::zero, v120, v100_7, v2, v2, false, true, true,
         SplashOutcome{100, false}},
        // 1 - 1/3 rounds down, so 3 * (1 - 1/3) is 1.9999999 and floors to 1.
        {"single precision in the written order", v1, v3, v3, v2, v2, false, true, true,
         SplashOutcome{1, false}},
        {"a third of the way", v40, v120, v100, v2, v2, false, true, true,
         SplashOutcome{66, false}},
        {"on the radius", v120, v120, v100, v2, v2, false, true, true, SplashOutcome{0, false}},
        {"just beyond the radius", above120, v120, v100, v2, v2, false, true, true, std::nullopt},
        {"NaN distance is inside with nothing", nan, v120, v100, v2, v2, true, false, false,
         SplashOutcome{0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(outcomeFor(c.distance, c.radius, c.damage, c.selfFactor, c.weakFactor, c.isSelf,
                             c.selfDamageApplies, c.strong),
                  c.expected);
    }
}

// The amount is damage * playerRadius / rocketRadius rounded up, whereas splash rounds down. A
// weak rocket divides the whole number already rounded up: 100 * 32 / 120 = 26.67 becomes 27, and
// 27 / 2 gives 13. With a rocketRadius of 0 the quotient is infinity, which saturates instead of
// failing.
TEST(RocketSplashDirect, RoundsUpThenDividesWeakRockets) {
    struct Case {
        const char* label;
        F32Bits damage;
        F32Bits playerRadius;
        F32Bits rocketRadius;
        F32Bits weakFactor;
        bool strong;
        uint64_t expected;
    };
    const Case cases[] = {
        {"3200 / 120 rounds up", v100, v32, v120, v2, true, 27},
        {"weak: 27 / 2 floors", v100, v32, v120, v2, false, 13},
        {"integral quotient stays", v100, v30, v120, v2, true, 25},
        {"weak factor below one", v100, v32, v120, v0_5, false, 54},
        {"zero damage", F32Bits::zero, v32, v120, v2, true, 0},
        {"negative rounds up to -0 and gives 0", f(0xBF800000u), v60, v120, v2, true, 0},
        {"negative amount", f(0xC2C80000u), v32, v120, v2, true, 0},
        {"NaN", nan, v32, v120, v2, false, 0},
        {"overflow saturates", maxFloat, maxFloat, v120, v2, true, 4294967295},
        // 4294967295 becomes 2^32 in single precision before the division.
        {"saturated weak", maxFloat, maxFloat, v120, v2, false, 2147483648},
        {"zero radius", v100, v32, F32Bits::zero, v2, true, 4294967295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(directAmount(c.damage, c.playerRadius, c.rocketRadius, c.weakFactor, c.strong),
                  c.expected);
    }
}

}  // namespace
}  // namespace RocketSplashTest
}  // namespace QzGameMachine::RocketSplash
