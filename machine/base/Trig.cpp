#include "machine/base/Trig.hpp"

#include <cstdint>

#include "machine/base/Assert.hpp"

namespace QzGameMachine::Trig {

namespace {

// The step divisors of the series, (2k)(2k+1), which the work scale
// multiplies.
constexpr int64_t step3 = 6;
constexpr int64_t step5 = 20;
constexpr int64_t step7 = 42;
constexpr int64_t step9 = 72;
constexpr int64_t step11 = 110;
constexpr unsigned workShift = 40;  // workScale is 2^40
static_assert(workScale == Wide{1} << workShift);
static_assert(quarterTurn == 1u << 14);

// roundDivNearest(n, 2^shift): with d a power of two, half of it is a bit
// and the Euclidean quotient of a non-negative number a shift.
constexpr Wide roundShiftNearest(Wide n, unsigned shift) {
    const Wide h = Wide{1} << (shift - 1);
    if (n >= 0) {
        return (n + h) >> shift;
    }
    return -((-n + h) >> shift);
}

// roundDivNearest(n, step * workScale) for an even step, without a 128-bit
// division. For m >= 0, (m + h) / d with d = step * 2^40 and h = d / 2 =
// (step / 2) * 2^40 is floor(floor((m + h) / 2^40) / step) (nested floors),
// and floor((m + h) / 2^40) is (m >> 40) + step / 2 because h is a whole
// multiple of 2^40. The series keeps |m| below 2^83, so m >> 40 fits 64 bits.
constexpr Wide roundDivNearestStep(Wide n, int64_t step) {
    const Wide m = n >= 0 ? n : -n;
    const auto shifted = static_cast<int64_t>(m >> workShift);
    const Wide q = (shifted + step / 2) / step;
    return n >= 0 ? q : -q;
}

// Next term of the series from the previous rounded one; the rounding of
// every step is part of the result.
constexpr Wide nextTerm(Wide previous, Wide x2, int64_t step) {
    return -roundDivNearestStep(previous * x2, step);
}

}  // namespace

Wide roundDivNearest(Wide n, Wide d) {
    QZ_ASSERT(d > 0);
    // Both operands of each division are non-negative here, so C++ division
    // is the Euclidean one.
    const Wide h = d / 2;
    if (n >= 0) {
        return (n + h) / d;
    }
    return -((-n + h) / d);
}

Wide workMul(Wide a, Wide b) {
    return roundDivNearest(a * b, workScale);
}

int32_t quarterSin(uint32_t q) {
    // Beyond a quarter turn the series would still be exact integer
    // arithmetic, but no caller asks for it; keep the result in range.
    if (q > quarterTurn) {
        q = quarterTurn;
    }
    const Wide x = roundShiftNearest(Wide{q} * halfPiWork, 14);
    const Wide x2 = roundShiftNearest(x * x, workShift);
    const Wide t3 = nextTerm(x, x2, step3);
    const Wide t5 = nextTerm(t3, x2, step5);
    const Wide t7 = nextTerm(t5, x2, step7);
    const Wide t9 = nextTerm(t7, x2, step9);
    const Wide t11 = nextTerm(t9, x2, step11);
    const Wide s = x + t3 + t5 + t7 + t9 + t11;
    return static_cast<int32_t>(roundShiftNearest(s * unitScale, workShift));
}

int32_t sinByHalf(bool negate, uint32_t n) {
    if (n >= quarterTurn) {
        n = (n > halfTurn) ? 0 : halfTurn - n;
    }
    const int32_t r = quarterSin(n);
    return negate ? -r : r;
}

int32_t sinPhase(uint32_t p) {
    if (p < halfTurn) {
        if (p >= quarterTurn) {
            p = halfTurn - p;
        }
        return quarterSin(p);
    }
    return sinByHalf(true, p - halfTurn);
}

int32_t sinQ(uint16_t angle) {
    return sinPhase(angle);
}

int32_t cosQ(uint16_t angle) {
    // The quarter turn is added with 16-bit wrap-around.
    return sinPhase(static_cast<uint16_t>(angle + quarterTurn));
}

}  // namespace QzGameMachine::Trig
