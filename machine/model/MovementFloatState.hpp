// Between stored single precision and the double precision bodies move in.
// Promotion is exact; projection rounds to nearest-even and flushes a
// subnormal result to a zero of the same sign. Projection is not the inverse
// of promotion: the movement state keeps its extra precision between ticks
// and only published and stored forms are rounded.
#pragma once

#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Model.hpp"

namespace QzGameMachine::MovementF64 {

using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

// Exact for every value, subnormals included; infinities and NaNs (quiet,
// sign kept) pass through.
Vec3 promoteVec(const Vec3F32& v);

// Each component rounded to binary32, x then y then z; a subnormal result
// becomes a signed zero. Overflow gives an infinity and NaN a quiet NaN, both
// passed on: callers that must refuse them test with Vec3F32::stable.
Vec3F32 projectVec(const Vec3& v);

// A single-precision position and velocity, as bodies store them.
struct LegacySeed {
    Vec3F32 position;
    Vec3F32 velocity;

    friend constexpr bool operator==(const LegacySeed&, const LegacySeed&) = default;
};

struct State {
    Vec3 position;
    Vec3 velocity;

    static State ofLegacySeed(const LegacySeed& seed);

    friend bool operator==(const State&, const State&) = default;
};

}  // namespace QzGameMachine::MovementF64
