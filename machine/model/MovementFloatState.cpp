/*
 * Converts vectors component by component between binary32 patterns and the doubles used for
 * motion, keeping all rounding and flushing inside one helper.
 */
#include "machine/model/MovementFloatState.hpp"

#include <bit>
#include <cstdint>

namespace QzGameMachine::MovementF64 {

namespace {

using QzGamelogicModel::F32Bits;

constexpr uint32_t exponentMask = 0x7F800000u;
constexpr uint32_t fractionMask = 0x007FFFFFu;
constexpr uint32_t signMask = 0x80000000u;

double promote(F32Bits f) {
    return static_cast<double>(std::bit_cast<float>(f.bits));
}

F32Bits project(double c) {
    const auto s = static_cast<float>(c);
    uint32_t b = std::bit_cast<uint32_t>(s);
    // An all-zero exponent field with a non-zero fraction marks a subnormal. Keeping only the sign
    // bit turns 0x80000001 into 0x80000000, which is -0.0.
    if ((b & exponentMask) == 0 && (b & fractionMask) != 0) {
        b = b & signMask;
    }
    return F32Bits{b};
}

}  // namespace

Vec3 promoteVec(const Vec3F32& v) {
    return Vec3{promote(v.x), promote(v.y), promote(v.z)};
}

Vec3F32 projectVec(const Vec3& v) {
    const F32Bits x = project(v.x);
    const F32Bits y = project(v.y);
    const F32Bits z = project(v.z);
    return Vec3F32{x, y, z};
}

State State::ofLegacySeed(const LegacySeed& seed) {
    return State{promoteVec(seed.position), promoteVec(seed.velocity)};
}

}  // namespace QzGameMachine::MovementF64
