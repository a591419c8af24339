/*
 * Checks that a body's stored single-precision vectors agree with its exact double-precision
 * movement state, and writes views as text. The numeric check exists twice: as the
 * CanonicalMovementState functions, and as bit-level helpers that PlayerLife::numericallySupported
 * uses. Both forms must keep the same rounding and flushing rules, or a state accepted by one
 * would be refused by the other.
 */
#include "machine/types/Body.hpp"

#include <bit>
#include <cstdint>

#include "machine/base/Text.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

using QzGamelogicModel::Geometry::Float64::finite;

}  // namespace

CanonicalMovementState canonicalMovementAt(const Vec3F32& position) {
    return CanonicalMovementState{MovementF64::promoteVec(position), Vec3{0.0, 0.0, 0.0}};
}

bool CanonicalMovementState::wellFormed(const CanonicalMovementState& m) {
    return finite(m.position) && finite(m.velocity);
}

bool CanonicalMovementState::projectsTo(const CanonicalMovementState& m, const Vec3F32& position,
                                        const Vec3F32& velocity) {
    return MovementF64::projectVec(m.position) == position &&
           MovementF64::projectVec(m.velocity) == velocity;
}

namespace {

constexpr uint64_t doubleExponentMask = 0x7FF0000000000000u;
constexpr uint32_t floatExponentMask = 0x7F800000u;
constexpr uint32_t floatFractionMask = 0x007FFFFFu;
constexpr uint32_t floatSignMask = 0x80000000u;

// finite(v) for each component.
bool finiteComponents(const Vec3& v) {
    // An exponent field of all ones means infinity or NaN, so a component is finite when at least
    // one of these bits is clear.
    return ((std::bit_cast<uint64_t>(v.x) & doubleExponentMask) != doubleExponentMask) &&
           ((std::bit_cast<uint64_t>(v.y) & doubleExponentMask) != doubleExponentMask) &&
           ((std::bit_cast<uint64_t>(v.z) & doubleExponentMask) != doubleExponentMask);
}

// The bits MovementF64::projectVec gives one component: rounded to float,
// a subnormal result flushed to the zero of its sign.
uint32_t projectedBits(double c) {
    const uint32_t b = std::bit_cast<uint32_t>(static_cast<float>(c));
    // A zero exponent with a nonzero fraction is subnormal. For example, 1e-40 becomes the bits 0
    // and -1e-40 becomes 0x80000000, while a plain zero passes through with its sign.
    const bool subnormal = (b & floatExponentMask) == 0 && (b & floatFractionMask) != 0;
    return subnormal ? (b & floatSignMask) : b;
}

// MovementF64::projectVec(exact) == stored, inline: this runs for every body
// of every commit.
bool projectsExactly(const Vec3& exact, const Vec3F32& stored) {
    // Compares bits rather than float values, so +0.0 and -0.0 count as different.
    return projectedBits(exact.x) == stored.x.bits && projectedBits(exact.y) == stored.y.bits &&
           projectedBits(exact.z) == stored.z.bits;
}

}  // namespace

bool PlayerLife::numericallySupported(const PlayerLife& life) {
    const AlivePlayer* body = nullptr;
    if (const auto* alive = std::get_if<AlivePlayer>(&life.value)) {
        body = alive;
    } else if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        // The body kept at death has to meet the same rules as a living one.
        body = &dead->body;
    } else {
        // An absent life has no body, so there is nothing to test.
        return true;
    }
    if (!stableVec3F32(body->position) || !stableVec3F32(body->velocity)) {
        return false;
    }
    // The exact state is optional; without it, stable stored vectors are enough.
    if (!body->movement) {
        return true;
    }
    // CanonicalMovementState::wellFormed and projectsTo, folded into one
    // expression.
    const CanonicalMovementState& m = *body->movement;
    // Finiteness is tested first, so the projection never rounds an infinity or a NaN.
    return finiteComponents(m.position) && finiteComponents(m.velocity) &&
           projectsExactly(m.position, body->position) &&
           projectsExactly(m.velocity, body->velocity);
}

bool SpawnSiteF32::stable(const SpawnSiteF32& site) {
    return stableVec3F32(site.position);
}

bool PlayerLife::physicallyPresent(const PlayerLife& life) {
    return !std::holds_alternative<Absent>(life.value);
}

// The precedence is ignored because a record is never put in parentheses.
std::string repr(const View& view, unsigned /*prec*/) {
    std::string text;
    appendRepr(text, view);
    return text;
}

void appendRepr(std::string& out, const View& view) {
    Text::RecordAppender record(out);
    Text::appendInteger(record.field("yaw"), view.yaw, 0);
    Text::appendInteger(record.field("pitch"), view.pitch, 0);
    record.close();
}

}  // namespace QzGameMachine
