/*
 * Turns a body's movement state into single-precision collision queries and reads sweep answers
 * back as optional double-precision normals for the velocity step. An answer is checked against
 * the query it belongs to, so the reader must be given that same query. An empty normal is a
 * successful miss, while an unusable answer travels as an error. No state is kept between calls.
 */
#include "machine/movement/MovementGeometry.hpp"

#include <bit>

#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine::Movement {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

constexpr uint32_t signMask = 0x80000000u;
constexpr uint32_t magnitudeMask = 0x7FFFFFFFu;

F32Bits toF32(double v) {
    return F32Bits{std::bit_cast<uint32_t>(static_cast<float>(v))};
}

F32Bits flipSign(F32Bits v) {
    return F32Bits{v.bits ^ signMask};
}

F32Bits radiusF32(int64_t radius) {
    return F32Bits::fromInt(radius);
}

// Masking the sign makes -0 (0x80000000) count as zero, which a test of the whole pattern against
// 0 would miss.
bool isZeroEitherSign(F32Bits v) {
    return (v.bits & magnitudeMask) == 0;
}

}  // namespace

VelocityGeometryInput velocityInput(const MoveState& state, const MoveInput& input) {
    // Filled by position in the field order of VelocityGeometryInput, which differs from that of
    // MoveInput. The last four are all booleans, so a swap there would compile unnoticed.
    return VelocityGeometryInput{
        input.constants,     input.geometryKey,  state.position, input.radius,
        state.velocity,      state.nextJumpTime, input.now,      input.wishDirection,
        input.lookDirection, input.dt,           input.jumpHeld, input.moving,
        input.forwardHeld,   input.backHeld,
    };
}

Vec3F32 positionVectorToF32(const Vec3& v) {
    const F32Bits x = toF32(v.x);
    const F32Bits y = toF32(v.y);
    const F32Bits z = toF32(v.z);
    return Vec3F32{x, y, z};
}

Vec3F32 positionVectorToF32(const PositionAccumulator& p) {
    return positionVectorToF32(Vec3{p.x, p.y, p.z});
}

SweepQuery groundSweepQuery(const VelocityGeometryInput& input) {
    return SweepQuery{input.geometryKey, positionVectorToF32(input.position), groundProbeDirection,
                      radiusF32(input.radius), groundThicknessBits};
}

SweepQuery wallSweepQuery(const VelocityGeometryInput& input) {
    const Vec3F32 wish = positionVectorToF32(input.wishDirection);
    const Vec3F32 behind{flipSign(wish.x), flipSign(wish.y), flipSign(wish.z)};
    const F32Bits radius = radiusF32(input.radius);
    // A radius of 16 gives a length of 16 / 4 = 4. The length scales the direction, which is not
    // normalised, so two perpendicular controls stretch the reach to about 5.7 units.
    return SweepQuery{input.geometryKey, positionVectorToF32(input.position), behind, radius,
                      F32Bits::div(radius, wallKickDistanceDivisorBits)};
}

bool sweepQuerySupported(const SweepQuery& query) {
    return Vec3F32::stable(query.origin) && Vec3F32::stable(query.direction) &&
           F32Bits::stable(query.radius) && F32Bits::stable(query.length) &&
           !F32Bits::lt(query.radius, F32Bits::zero) && !F32Bits::lt(query.length, F32Bits::zero);
}

HitNormal trySweepHitNormal(const SweepQuery& query, const MovementQueryAnswer& answer) {
    const auto* sweep = std::get_if<SweepAnswer>(&answer);
    if (sweep == nullptr) {
        return std::unexpected(MovementQueryError::unexpectedAnswer);
    }
    const Vec3F32& n = sweep->normal;
    const F32Bits d = sweep->distance;
    if (!F32Bits::stable(d) || !Vec3F32::stable(n) || F32Bits::lt(d, F32Bits::zero)) {
        return std::unexpected(MovementQueryError::invalidAnswer);
    }
    if (F32Bits::lt(query.length, d)) {
        return std::unexpected(MovementQueryError::invalidAnswer);
    }
    if (isZeroEitherSign(n.x) && isZeroEitherSign(n.y) && isZeroEitherSign(n.z)) {
        // A zero normal only ever means a miss over the whole probe.
        if (d == query.length) {
            return std::optional<Vec3>{};
        }
        return std::unexpected(MovementQueryError::invalidAnswer);
    }
    return std::optional<Vec3>{MovementF64::promoteVec(n)};
}

HitNormal isOnGround(const SweepQuery& groundQuery, const MovementQueryAnswer& answer) {
    const HitNormal hit = trySweepHitNormal(groundQuery, answer);
    // Errors and misses go back unchanged, so the caller can still tell a bad answer from empty
    // space. The outer test must come first because the inner one dereferences the result.
    if (!hit.has_value() || !hit->has_value()) {
        return hit;
    }
    // Steeper surfaces are walls, not ground.
    if ((*hit)->y > groundMinVerticalNormal) {
        return hit;
    }
    // The limit is strict and compared in double precision: the float nearest 0.7 promotes to
    // about 0.69999999 and so ends here, reported just like a miss.
    return std::optional<Vec3>{};
}

bool needsWallProbe(const VelocityGeometryInput& input, const std::optional<Vec3>& ground) {
    // Equal times pass, so a jump is due from the moment now reaches nextJumpTime.
    if (!input.jumpHeld || input.nextJumpTime > input.now) {
        return false;
    }
    if (!ground.has_value()) {
        return true;
    }
    const Vec3& n = *ground;
    const Vec3& v = input.velocity;
    // Speed along the ground normal. With normal (0, 1, 0), velocity (3, 2, 0) gives 2, a body
    // leaving the surface, and (3, 0, 0) gives 0, one sliding along it. A body rising fast enough
    // counts as airborne although the probe found ground.
    const double d = (n.x * v.x + n.y * v.y) + n.z * v.z;
    return d > velocityNegligible;
}

VelocityStepResult runVelocityGeometry(const VelocityGeometryInput& input,
                                       const std::optional<Vec3>& ground,
                                       const std::optional<Vec3>& wall) {
    return velocityStep(input.constants, input.velocity, input.nextJumpTime, input.now,
                        input.jumpHeld, input.moving, input.forwardHeld, input.backHeld,
                        input.wishDirection, input.lookDirection, ground, wall, input.dt);
}

MovementQuery depenetrateQuery(const MoveInput& input, const PositionAccumulator& position) {
    const F32Bits radius = radiusF32(input.radius);
    // The position is passed separately because MoveInput holds none for the mover. For a radius
    // of 16 the depth limit is about 15.84.
    return DepenetrationQuery{input.geometryKey, positionVectorToF32(position), radius,
                              depenetrationPaddingBits,
                              F32Bits::mul(radius, depenetrationDepthFactorBits)};
}

}  // namespace QzGameMachine::Movement
