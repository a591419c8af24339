// The double-precision vector of the collision world and of movement.
#pragma once

#include <bit>
#include <cstdint>

namespace QzGamelogicModel::Geometry::Float64 {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // Bit-pattern equality: +0.0 and -0.0 differ, equal NaN patterns match.
    friend bool operator==(const Vec3& a, const Vec3& b) {
        return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
               std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
               std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
    }
};

}  // namespace QzGamelogicModel::Geometry::Float64
