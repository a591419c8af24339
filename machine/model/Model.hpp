// Single-precision values as raw bit patterns, and vectors of three.
//
// Stored state keeps every binary32 value as its 32-bit pattern, so equality
// and the state invariant never depend on how a compiler treats floats. Each
// arithmetic operation is exactly one IEEE binary32 operation, rounded to
// nearest-even; the build forbids contraction and the runtime check forbids
// flushing of subnormals.
#pragma once

#include <bit>
#include <cstdint>

#include "machine/model/Float64Vec3.hpp"

namespace QzGamelogicModel {

struct F32Bits {
    uint32_t bits = 0;

    static const F32Bits zero;
    static const F32Bits negZero;
    static const F32Bits one;
    static const F32Bits negOne;
    static const F32Bits two;
    static const F32Bits thousand;

    // The low 32 bits of n, rounded once to binary32.
    static F32Bits fromNat(uint64_t n);
    // Rounded once to binary32; 0 gives +0.0. Magnitudes of 2^64 and more are
    // cut to their 64 leading bits before the rounding.
    static F32Bits fromInt(__int128 n);

    static F32Bits add(F32Bits a, F32Bits b);
    static F32Bits sub(F32Bits a, F32Bits b);
    static F32Bits mul(F32Bits a, F32Bits b);
    static F32Bits div(F32Bits a, F32Bits b);
    // Float order: false when either is NaN, and -0.0 < +0.0 is false.
    static bool lt(F32Bits a, F32Bits b);
    // Normal numbers and both zeros; never infinities, NaNs or subnormals.
    static bool stable(F32Bits a);

    // Bit-pattern equality: +0.0 and -0.0 differ, equal NaN patterns match.
    friend constexpr bool operator==(F32Bits a, F32Bits b) { return a.bits == b.bits; }
};

inline constexpr F32Bits F32Bits::zero{0x00000000u};
inline constexpr F32Bits F32Bits::negZero{0x80000000u};
inline constexpr F32Bits F32Bits::one{0x3F800000u};
inline constexpr F32Bits F32Bits::negOne{0xBF800000u};
inline constexpr F32Bits F32Bits::two{0x40000000u};
inline constexpr F32Bits F32Bits::thousand{0x447A0000u};

// The binary32 value exactly, as a double.
inline double widened(F32Bits value) {
    return static_cast<double>(std::bit_cast<float>(value.bits));
}

struct Vec3F32 {
    F32Bits x;
    F32Bits y;
    F32Bits z;

    struct Dot {
        F32Bits value;
        bool stable = false;  // every product and partial sum was stable
    };

    // pred(x) && pred(y) && pred(z), stopping at the first false.
    template <typename Pred>
    static bool all(const Vec3F32& v, Pred&& pred) {
        return pred(v.x) && pred(v.y) && pred(v.z);
    }
    static bool stable(const Vec3F32& v);
    // ((+0.0 + x*x') + y*y') + z*z', each step rounded on its own.
    static Dot dotWithStability(const Vec3F32& u, const Vec3F32& v);
    static F32Bits dot(const Vec3F32& u, const Vec3F32& v);

    friend constexpr bool operator==(const Vec3F32& a, const Vec3F32& b) {
        return a.x.bits == b.x.bits && a.y.bits == b.y.bits && a.z.bits == b.z.bits;
    }
};

}  // namespace QzGamelogicModel

namespace QzGameMachine {

struct Vec3Int {
    int64_t x = 0;
    int64_t y = 0;
    int64_t z = 0;

    friend constexpr bool operator==(const Vec3Int&, const Vec3Int&) = default;
};

// F32Bits::fromInt of each component, x then y then z.
QzGamelogicModel::Vec3F32 vec3F32FromInt(const Vec3Int& v);
// Exact widening; infinities, NaNs and subnormals keep their value.
QzGamelogicModel::Geometry::Float64::Vec3 float64OfVec3F32(const QzGamelogicModel::Vec3F32& v);

}  // namespace QzGameMachine
