#include "machine/Trig.hpp"

#include "machine/Assert.hpp"

namespace QzGameMachine::Trig {

namespace {

// The step divisors of the series: (2k)(2k+1) at work scale.
constexpr Wide div3 = 6 * workScale;
constexpr Wide div5 = 20 * workScale;
constexpr Wide div7 = 42 * workScale;
constexpr Wide div9 = 72 * workScale;
constexpr Wide div11 = 110 * workScale;

// Next term of the series from the previous rounded one; the rounding of
// every step is part of the result.
Wide nextTerm(Wide previous, Wide x2, Wide divisor) {
    return -roundDivNearest(previous * x2, divisor);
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
    const Wide x = roundDivNearest(Wide{q} * halfPiWork, quarterTurn);
    const Wide x2 = workMul(x, x);
    const Wide t3 = nextTerm(x, x2, div3);
    const Wide t5 = nextTerm(t3, x2, div5);
    const Wide t7 = nextTerm(t5, x2, div7);
    const Wide t9 = nextTerm(t7, x2, div9);
    const Wide t11 = nextTerm(t9, x2, div11);
    const Wide s = x + t3 + t5 + t7 + t9 + t11;
    return static_cast<int32_t>(roundDivNearest(s * unitScale, workScale));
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
