#include "machine/combat/ProjectileFlight.hpp"

#include "machine/base/Trig.hpp"

namespace QzGameMachine::ProjectileFlight {

namespace {

// Sign bit flipped, nothing else: +0.0 becomes -0.0.
F32Bits negated(F32Bits a) {
    return F32Bits{a.bits ^ 0x80000000u};
}

}  // namespace

uint16_t angleIndex(int64_t angle) {
    // 65536 divides 2^64, so the low 16 bits of the two's-complement value are
    // the Euclidean remainder for negative angles too.
    return static_cast<uint16_t>(static_cast<uint64_t>(angle) & 0xFFFFu);
}

F32Bits trigF32(int32_t q) {
    return F32Bits::div(F32Bits::fromInt(q), trigScale);
}

Vec3F32 lookDirection(const View& aim) {
    const uint16_t yaw = angleIndex(aim.yaw);
    const uint16_t pitch = angleIndex(aim.pitch);
    const F32Bits sy = trigF32(Trig::sinQ(yaw));
    const F32Bits cy = trigF32(Trig::cosQ(yaw));
    const F32Bits sp = trigF32(Trig::sinQ(pitch));
    const F32Bits cp = trigF32(Trig::cosQ(pitch));
    const F32Bits x = F32Bits::mul(cp, sy);
    const F32Bits y = negated(sp);
    const F32Bits z = negated(F32Bits::mul(cp, cy));
    return Vec3F32{x, y, z};
}

Vec3F32 scale(const Vec3F32& v, F32Bits factor) {
    return Vec3F32{F32Bits::mul(v.x, factor), F32Bits::mul(v.y, factor), F32Bits::mul(v.z, factor)};
}

Vec3F32 add(const Vec3F32& a, const Vec3F32& b) {
    return Vec3F32{F32Bits::add(a.x, b.x), F32Bits::add(a.y, b.y), F32Bits::add(a.z, b.z)};
}

}  // namespace QzGameMachine::ProjectileFlight
