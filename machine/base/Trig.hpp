// Integer sine and cosine of 16-bit angles (65536 units per turn), results in
// units of 1/65536. Pure integer arithmetic, so every machine agrees bit for
// bit; used for projectile look directions. Movement has its own
// double-precision sine (Movement.hpp); the two are not interchangeable.
#pragma once

#include <cstdint>

namespace QzGameMachine::Trig {

using Wide = __int128;

inline constexpr Wide unitScale = 65536;           // 1.0 in results
inline constexpr Wide workScale = Wide{1} << 40;   // 1.0 inside the series
inline constexpr Wide halfPiWork = 1727108826179;  // pi/2 at work scale, nearest
inline constexpr uint32_t quarterTurn = 16384;
inline constexpr uint32_t halfTurn = 32768;

// Nearest integer to n / d, halves away from zero, symmetric in the sign of n.
// d > 0 (asserted; every caller passes a positive constant).
Wide roundDivNearest(Wide n, Wide d);

// Product of two work-scale values, at work scale.
Wide workMul(Wide a, Wide b);

// Sine of q in 0 .. 16384 (first quadrant); result in 0 .. 65536.
int32_t quarterSin(uint32_t q);

// Sine of n folded into the first quadrant, negated when `negate` is set;
// n is measured from the start of a half turn.
int32_t sinByHalf(bool negate, uint32_t n);

// Sine of a phase p in 0 .. 65535.
int32_t sinPhase(uint32_t p);

int32_t sinQ(uint16_t angle);
int32_t cosQ(uint16_t angle);

}  // namespace QzGameMachine::Trig
