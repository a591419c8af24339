// The stability test of the state checks, inline: the invariant runs it on
// every body, rocket and rewind sample of every commit, and the out-of-line
// test costs a call per component.
#pragma once

#include <cstdint>

#include "machine/model/Model.hpp"

namespace QzGameMachine {

// The same answer as F32Bits::stable: a zero, or a finite normal number.
// With the sign cleared, the normal numbers are exactly the magnitudes from
// the smallest normal (0x00800000) up to, not including, the infinity
// (0x7F800000); the subtraction wraps every smaller non-zero magnitude (a
// subnormal) above that range.
constexpr bool stableF32Bits(uint32_t bits) {
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    return magnitude == 0 || magnitude - 0x00800000u < 0x7F000000u;
}

// The same answer as Vec3F32::stable.
constexpr bool stableVec3F32(const QzGamelogicModel::Vec3F32& v) {
    return stableF32Bits(v.x.bits) && stableF32Bits(v.y.bits) && stableF32Bits(v.z.bits);
}

}  // namespace QzGameMachine
