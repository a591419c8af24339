/*
 * Steps a sphere by pushing it out of overlaps, flying it, and pushing it out again; tryStep owns
 * that sequence and fly the contact loop inside it. Each contact mirrors the velocity and uses up
 * time, until the time is gone or a stop rule brings the sphere to rest. A value outside the
 * accepted range gives an empty result, not a partial one.
 */
#include "machine/movement/SphereDynamics.hpp"

#include <bit>
#include <cmath>

#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine::SphereDynamics {

namespace {

using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Hit;
using QzGamelogicModel::Geometry::Float64::Vec3;

// Removing the normal part once would slide the sphere along the surface; removing it twice
// mirrors the velocity and keeps the speed.
inline constexpr double reflectionFactor = 2.0;
inline constexpr double stopSpeedSquared = 1.0;
inline constexpr Vec3 zeroVelocity{0.0, 0.0, 0.0};

double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

double squaredLength(const Vec3& a) {
    return (a.x * a.x + a.y * a.y) + a.z * a.z;
}

// p + v * t, the product first in each component.
Vec3 advanced(const Vec3& p, const Vec3& v, double t) {
    return Vec3{v.x * t + p.x, v.y * t + p.y, v.z * t + p.z};
}

bool allFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The velocity is exactly zero when a contact stopped the sphere, otherwise the one it held when
// time ran out.
struct Flight {
    Vec3 position;
    Vec3 velocity;
    uint64_t contacts = 0;
};

// u is the velocity the flight starts with; a reflection against it stops
// the sphere. At most maxContacts - 1 sweeps meet something.
Flight fly(const Geometry& geometry, const Vec3& u, Vec3 p, Vec3 v, double r, double remaining) {
    // The budget falls from 3 to 2 at the first contact, which may reflect, and to 1 at the
    // second, which stops.
    uint64_t budget = maxContacts;
    uint64_t contacts = 0;
    for (;;) {
        if (remaining <= timeEpsilon) {
            return Flight{p, v, contacts};
        }
        const std::optional<Hit> hit =
            QzGamelogicModel::Geometry::Float64::sweepSphere(geometry, p, v, r, remaining);
        if (!hit.has_value()) {
            return Flight{advanced(p, v, remaining), v, contacts};
        }
        --budget;
        ++contacts;
        const double speed = std::sqrt(squaredLength(v));
        double advance = 0.0;
        if (speed > timeEpsilon) {
            // Dividing by the speed turns the cushion distance into time: a hit at 0.5 with speed
            // 100 gives 0.49, and a hit at 0.004 gives -0.006, raised to 0 below.
            advance = hit->time - contactCushion / speed;
            // Never backwards; a NaN gives 0 as well.
            if (!(advance >= 0.0)) {
                advance = 0.0;
            }
        }
        p = advanced(p, v, advance);
        const Vec3& n = hit->normal;
        // For v (3, -4, 0) and n (0, 1, 0), s is -8 and the new velocity is (3, 4, 0).
        const double s = dot(v, n) * reflectionFactor;
        v = Vec3{v.x - s * n.x, v.y - s * n.y, v.z - s * n.z};
        if (squaredLength(v) < stopSpeedSquared || dot(v, u) < 0.0 || budget == 1) {
            return Flight{p, zeroVelocity, contacts};
        }
        // The full hit time is charged, so time cut off by the cushion is not flown later.
        remaining = remaining - hit->time;
    }
}

}  // namespace

bool Input::wellFormed(const Input& input) {
    return Vec3F32::stable(input.position) && Vec3F32::stable(input.velocity) &&
           F32Bits::stable(input.radius) && F32Bits::stable(input.duration) &&
           F32Bits::stable(input.gravity) && F32Bits::lt(F32Bits::zero, input.radius) &&
           !F32Bits::lt(input.duration, F32Bits::zero) &&
           !F32Bits::lt(input.gravity, F32Bits::zero);
}

std::optional<Result> tryStep(const Geometry& geometry, const Input& input) {
    if (!Input::wellFormed(input)) {
        return std::nullopt;
    }
    const double r = widened(input.radius);
    // Both push-outs share this limit: a radius of 10 gives 9.9.
    const double depth = depenetrationDepthScale * r;
    const Vec3 p0 = QzGamelogicModel::Geometry::Float64::depenetrate(
        geometry, MovementF64::promoteVec(input.position), r, depenetrationPadding, depth);
    if (!allFinite(p0)) {
        return std::nullopt;
    }
    const double duration = widened(input.duration);
    Vec3 u = MovementF64::promoteVec(input.velocity);
    // Gravity for the whole step is applied before the flight, so each leg is straight. Gravity
    // 800 over 0.05 lowers y by 40, and fly measures reversals against this velocity.
    u.y = u.y - widened(input.gravity) * duration;
    const Flight flight = fly(geometry, u, p0, u, r, duration);
    const Vec3 p2 = QzGamelogicModel::Geometry::Float64::depenetrate(geometry, flight.position, r,
                                                                     depenetrationPadding, depth);
    if (!allFinite(p2) || !allFinite(flight.velocity)) {
        return std::nullopt;
    }
    const Vec3F32 position = MovementF64::projectVec(p2);
    const Vec3F32 velocity = MovementF64::projectVec(flight.velocity);
    // A finite double can still be too large for single precision, so the narrowed values need
    // their own check.
    if (!Vec3F32::stable(position) || !Vec3F32::stable(velocity)) {
        return std::nullopt;
    }
    return Result{input.position, position, velocity, flight.contacts};
}

}  // namespace QzGameMachine::SphereDynamics
