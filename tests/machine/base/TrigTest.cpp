/*
 * Tests integer sine and cosine in which 65536 angle units make a full turn and 65536 stands for
 * 1.0. The rounding helpers are checked first, then the quarter sine against a plain series, then
 * the folding that extends it to every angle. The small ranges let most properties be checked
 * exhaustively.
 */
#include "machine/base/Trig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

namespace QzGameMachine::Trig {
namespace TrigTest {
namespace {

TEST(TrigRoundDiv, HalvesGoAwayFromZeroSymmetrically) {
    struct Case {
        int64_t n;
        int64_t d;
        int64_t expected;
    };
    // Halves move away from zero on both sides, so -3/2 gives -2 just as 3/2 gives 2. Smaller
    // fractions go to the nearest integer: 1/4 gives 0 and 5/6 gives 1.
    const Case cases[] = {
        {-3, 2, -2}, {3, 2, 2},   {1, 2, 1}, {-1, 2, -1}, {-1, 4, 0}, {1, 4, 0},   {0, 6, 0},
        {5, 6, 1},   {-5, 6, -1}, {2, 4, 1}, {-2, 4, -1}, {7, 1, 7},  {-7, 1, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " / " << c.d);
        EXPECT_EQ(static_cast<int64_t>(roundDivNearest(c.n, c.d)), c.expected);
    }
}

TEST(TrigRoundDiv, WorkMulKeepsWorkScale) {
    EXPECT_EQ(workMul(workScale, workScale), workScale);
    EXPECT_EQ(workMul(-workScale, workScale / 2), -(workScale / 2));
    // 1.5 units of the last place times 1/2 rounds the half away from zero.
    EXPECT_EQ(workMul(3, workScale / 2), 2);
    EXPECT_EQ(workMul(-3, workScale / 2), -2);
}

TEST(TrigQuarterSin, EndsAreExact) {
    EXPECT_EQ(quarterSin(0), 0);
    EXPECT_EQ(quarterSin(16384), 65536);
}

// The series written with the general rounded division at every step: the
// shortcuts of quarterSin must give its value for every quarter angle.
int32_t referenceQuarterSin(uint32_t q) {
    // Turns the angle into radians at work scale; q = quarterTurn gives half pi.
    const Wide x = roundDivNearest(Wide{q} * halfPiWork, quarterTurn);
    const Wide x2 = workMul(x, x);
    Wide term = x;
    Wide sum = x;
    // The divisors are 2*3, 4*5, 6*7, 8*9 and 10*11. Each turns one term of the sine series into
    // the next, so the sum runs from x to the x^11 term.
    for (const Wide step : {Wide{6}, Wide{20}, Wide{42}, Wide{72}, Wide{110}}) {
        // Multiplies before the one division, so each term is rounded once. Splitting it into two
        // divisions could change the last digit.
        term = -roundDivNearest(term * x2, step * workScale);
        sum += term;
    }
    return static_cast<int32_t>(roundDivNearest(sum * unitScale, workScale));
}

TEST(TrigQuarterSin, MatchesTheGeneralDivisionSeriesOnEveryAngle) {
    for (uint32_t q = 0; q <= quarterTurn; ++q) {
        ASSERT_EQ(quarterSin(q), referenceQuarterSin(q)) << "q = " << q;
    }
    // An angle past the quarter is held at the quarter: 16385 gives the value of 16384.
    EXPECT_EQ(quarterSin(quarterTurn + 1), referenceQuarterSin(quarterTurn));
}

TEST(TrigQuarterSin, NonDecreasingOverTheQuadrant) {
    int32_t previous = quarterSin(0);
    for (uint32_t q = 1; q <= 16384; ++q) {
        const int32_t current = quarterSin(q);
        ASSERT_LE(previous, current) << "q = " << q;
        previous = current;
    }
}

TEST(TrigSinCos, TableValues) {
    struct Case {
        uint16_t angle;
        int32_t sin;
    };
    // One unit is 65536 * 2 pi / 65536, about 6.28, hence 6; two units are about 12.57, hence 13.
    // At 16383 the true value is so close to 1 that it rounds to the full 65536.
    const Case sines[] = {
        {0, 0},         {16384, 65536}, {32768, 0},    {49152, -65536}, {1, 6},
        {2, 13},        {100, 628},     {4096, 25080}, {8192, 46341},   {12288, 60547},
        {16383, 65536}, {32767, 6},     {32769, -6},   {65535, -6},
    };
    for (const Case& c : sines) {
        SCOPED_TRACE(testing::Message() << "sinQ(" << c.angle << ")");
        EXPECT_EQ(sinQ(c.angle), c.sin);
    }
    // The sin member holds the expected cosine here.
    const Case cosines[] = {
        {0, 65536}, {16384, 0},  {32768, -65536}, {49152, 0},
        {16383, 6}, {16385, -6}, {65535, 65536},
    };
    for (const Case& c : cosines) {
        SCOPED_TRACE(testing::Message() << "cosQ(" << c.angle << ")");
        EXPECT_EQ(cosQ(c.angle), c.sin);
    }
}

TEST(TrigSinCos, SymmetriesAndWrappedCosineHoldForEveryAngle) {
    // The counter is wider than the angle because a 16-bit one would wrap at 65535 and the loop
    // would never end. The casts below wrap on purpose, so 32768 - a is valid past the half turn
    // as well.
    for (uint32_t a = 0; a < 65536; ++a) {
        const auto angle = static_cast<uint16_t>(a);
        ASSERT_EQ(sinQ(static_cast<uint16_t>(a + 32768)), -sinQ(angle)) << "a = " << a;
        ASSERT_EQ(sinQ(static_cast<uint16_t>(32768 - a)), sinQ(angle)) << "a = " << a;
        ASSERT_EQ(cosQ(angle), sinQ(static_cast<uint16_t>(a + 16384))) << "a = " << a;
    }
    // 65535 + 16384 = 81919, which wraps to 16383. Likewise 49152 + k plus a quarter comes to
    // 65536 + k, which is k.
    EXPECT_EQ(cosQ(65535), sinQ(16383));
    for (const uint16_t k : std::initializer_list<uint16_t>{0, 1, 100, 16383}) {
        EXPECT_EQ(cosQ(static_cast<uint16_t>(49152 + k)), sinQ(k));
    }
}

TEST(TrigSinCos, StaysWithinHalfAUnitOfTheTrueSine) {
    // Reference only; the machine never calls a library sine.
    for (uint32_t a = 0; a < 65536; ++a) {
        const double reference =
            65536.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(a) / 65536.0);
        // Half a unit is the price of rounding to an integer; the extra 0.01 leaves room for the
        // error of the cut-off series.
        ASSERT_LE(std::fabs(static_cast<double>(sinQ(static_cast<uint16_t>(a))) - reference), 0.51)
            << "a = " << a;
    }
}

TEST(TrigSinByHalf, FoldsPastTheQuarterAndNegates) {
    EXPECT_EQ(sinByHalf(false, 16384), 65536);
    EXPECT_EQ(sinByHalf(true, 16384), -65536);
    // 32767 folds to 32768 - 32767 = 1, whose sine is 6, and the flag negates it.
    EXPECT_EQ(sinByHalf(true, 32767), -6);
    EXPECT_EQ(sinByHalf(false, 20000), quarterSin(32768 - 20000));
    // Natural subtraction: past the half turn the folded angle is 0.
    EXPECT_EQ(sinByHalf(true, 40000), 0);
    EXPECT_EQ(sinPhase(0), 0);
    EXPECT_EQ(sinPhase(65535), -6);
}

}  // namespace
}  // namespace TrigTest
}  // namespace QzGameMachine::Trig
