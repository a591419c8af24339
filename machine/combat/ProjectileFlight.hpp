// Where an aim points: the single-precision look direction of a yaw and a
// pitch, and the two vector operations weapons and projectiles build on it.
// The angles go through the integer sine only; the single-precision steps
// are few and in a fixed order, so every machine gets the same bits.
#pragma once

#include <cstdint>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine::ProjectileFlight {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// 65536.0f: one unit of the integer sine and cosine.
inline constexpr F32Bits trigScale{0x47800000u};

// The angle reduced into 0 .. 65535 (Euclidean remainder, so -1 gives 65535).
uint16_t angleIndex(int64_t angle);

// An integer sine or cosine in units of 1/65536, as a single-precision value.
F32Bits trigF32(int32_t q);

// The unit look of an aim, not normalised further. Yaw 0, pitch 0 looks
// along -z; a positive pitch looks towards -y, a positive yaw towards +x.
Vec3F32 lookDirection(const View& aim);

// Each component times factor, one single-precision product each.
Vec3F32 scale(const Vec3F32& v, F32Bits factor);
// Component-wise single-precision sums.
Vec3F32 add(const Vec3F32& a, const Vec3F32& b);

}  // namespace QzGameMachine::ProjectileFlight
