// The double-precision vector of the collision world and of movement.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace QzGamelogicModel::Geometry::Float64 {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // The unit vector of v, none when v has no usable length (zero, NaN, or a
    // squared length that underflows). The components are multiplied by the
    // reciprocal of the length, not divided by it: the bits differ.
    static std::optional<Vec3> tryNormalized(const Vec3& v) {
        const double length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
        if (!(length > 0.0)) return std::nullopt;
        const double inverse = 1.0 / length;
        return Vec3{v.x * inverse, v.y * inverse, v.z * inverse};
    }

    // Bit-pattern equality: +0.0 and -0.0 differ, equal NaN patterns match.
    friend bool operator==(const Vec3& a, const Vec3& b) {
        return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
               std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
               std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
    }
};

// Finite: the exponent field is not all ones. Read off the bits so that no
// build flag can turn the test into a constant.
inline bool finite(double v) {
    constexpr uint64_t exponentMask = 0x7FF0000000000000u;
    return (std::bit_cast<uint64_t>(v) & exponentMask) != exponentMask;
}

inline bool finite(const Vec3& v) {
    return finite(v.x) && finite(v.y) && finite(v.z);
}

}  // namespace QzGamelogicModel::Geometry::Float64
