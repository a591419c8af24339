/*
 * Does binary32 arithmetic on values held as bit patterns: each scalar operation turns its
 * patterns into floats, performs one float operation and stores the result as a pattern again.
 * Integers are converted by magnitude, with the sign put back afterwards. The dot product chains
 * the scalar operations in a fixed order and also reports whether each intermediate was stable.
 * Nothing is kept between calls.
 */
#include "machine/model/Model.hpp"

#include <bit>

namespace QzGamelogicModel {

namespace {

float asFloat(F32Bits a) {
    return std::bit_cast<float>(a.bits);
}
F32Bits ofFloat(float f) {
    return F32Bits{std::bit_cast<uint32_t>(f)};
}

constexpr uint32_t signBit = 0x80000000u;
constexpr uint32_t exponentField = 0x7F800000u;

// Exactly 2^e for 0 <= e <= 127.
float powerOfTwo(unsigned e) {
    // The exponent field is biased by 127, so e = 1 gives 128 << 23 = 0x40000000, which is 2.0; e
    // = 128 would fill the field and give infinity.
    return std::bit_cast<float>(static_cast<uint32_t>(127 + e) << 23);
}

// Rounded once to nearest-even, except that a magnitude of 2^64 or more
// keeps only its 64 leading bits before the rounding.
float magnitudeToFloat(unsigned __int128 magnitude) {
    const uint64_t high = static_cast<uint64_t>(magnitude >> 64);
    if (high == 0) {
        // The compiler's unsigned 64-bit conversion rounds correctly.
        return static_cast<float>(static_cast<uint64_t>(magnitude));
    }
    // The number of significant bits in the high half, 1 to 64, so that leading always has its top
    // bit set. For 2^64, high is 1 and shift is 1: leading is 2^63, scaled back by 2.
    const unsigned shift = 64 - static_cast<unsigned>(std::countl_zero(high));
    const uint64_t leading = static_cast<uint64_t>(magnitude >> shift);
    // Scaling by a power of two is exact here: the result stays below 2^128.
    return static_cast<float>(leading) * powerOfTwo(shift);
}

}  // namespace

F32Bits F32Bits::fromNat(uint64_t n) {
    // The narrowing comes before the rounding, so 2^32 + 1 gives 1.0.
    return ofFloat(static_cast<float>(static_cast<uint32_t>(n)));
}

F32Bits F32Bits::fromInt(__int128 n) {
    if (n == 0) {
        return zero;
    }
    const bool negative = n < 0;
    // Negation modulo 2^128 also gives the magnitude of the most negative value.
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n)
                 : static_cast<unsigned __int128>(n);
    const F32Bits converted = ofFloat(magnitudeToFloat(magnitude));
    // Rounding to nearest-even is symmetric about zero, so flipping the sign bit afterwards gives
    // the same result as rounding the negative value.
    return negative ? F32Bits{converted.bits ^ signBit} : converted;
}

F32Bits F32Bits::add(F32Bits a, F32Bits b) {
    return ofFloat(asFloat(a) + asFloat(b));
}
F32Bits F32Bits::sub(F32Bits a, F32Bits b) {
    return ofFloat(asFloat(a) - asFloat(b));
}
F32Bits F32Bits::mul(F32Bits a, F32Bits b) {
    return ofFloat(asFloat(a) * asFloat(b));
}
F32Bits F32Bits::div(F32Bits a, F32Bits b) {
    return ofFloat(asFloat(a) / asFloat(b));
}

bool F32Bits::lt(F32Bits a, F32Bits b) {
    return asFloat(a) < asFloat(b);
}

bool F32Bits::stable(F32Bits a) {
    const uint32_t e = a.bits & exponentField;
    if (e == exponentField) {
        return false;
    }
    if (e != 0) {
        return true;
    }
    return (a.bits & ~signBit) == 0;
}

bool Vec3F32::stable(const Vec3F32& v) {
    return all(v, F32Bits::stable);
}

Vec3F32::Dot Vec3F32::dotWithStability(const Vec3F32& u, const Vec3F32& v) {
    const F32Bits p1 = F32Bits::mul(u.x, v.x);
    // Starting from +0.0 turns a first product of -0.0 into +0.0, which matters because equality
    // compares bit patterns.
    const F32Bits s1 = F32Bits::add(F32Bits::zero, p1);
    const F32Bits p2 = F32Bits::mul(u.y, v.y);
    const F32Bits s2 = F32Bits::add(s1, p2);
    const F32Bits p3 = F32Bits::mul(u.z, v.z);
    const F32Bits s3 = F32Bits::add(s2, p3);
    // The final sum alone can't show this: a subnormal p1 disappears once 1.0 is added to it.
    const bool allStable = F32Bits::stable(p1) && F32Bits::stable(s1) && F32Bits::stable(p2) &&
                           F32Bits::stable(s2) && F32Bits::stable(p3) && F32Bits::stable(s3);
    return Dot{s3, allStable};
}

F32Bits Vec3F32::dot(const Vec3F32& u, const Vec3F32& v) {
    return dotWithStability(u, v).value;
}

}  // namespace QzGamelogicModel

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

Vec3F32 vec3F32FromInt(const Vec3Int& v) {
    const F32Bits x = F32Bits::fromInt(v.x);
    const F32Bits y = F32Bits::fromInt(v.y);
    const F32Bits z = F32Bits::fromInt(v.z);
    return Vec3F32{x, y, z};
}

QzGamelogicModel::Geometry::Float64::Vec3 float64OfVec3F32(const Vec3F32& v) {
    return {static_cast<double>(std::bit_cast<float>(v.x.bits)),
            static_cast<double>(std::bit_cast<float>(v.y.bits)),
            static_cast<double>(std::bit_cast<float>(v.z.bits))};
}

}  // namespace QzGameMachine
