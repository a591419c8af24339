// A free sphere, such as a dropped soul, through one time step against the
// collision world: pushed out of what it overlaps, pulled down by gravity,
// flown along its velocity with at most one reflection (a second contact
// stops it), and pushed out again. Computed in double precision in a fixed
// order and rounded to single precision once at the end.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/model/GeometryFloat.hpp"
#include "machine/model/Model.hpp"

namespace QzGameMachine::SphereDynamics {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Contact budget of one flight: the second contact ends it.
inline constexpr uint64_t maxContacts = 3;
// Remaining time at or below which the flight ends; speed at or below which
// no cushion is kept.
inline constexpr double timeEpsilon = 1e-5;
// Distance kept from a contact surface along the path.
inline constexpr double contactCushion = 1.0;
inline constexpr double depenetrationPadding = 4.0;
inline constexpr double depenetrationDepthScale = 0.99;

struct Input {
    Vec3F32 position;
    Vec3F32 velocity;  // units per second
    F32Bits radius;
    F32Bits duration;  // seconds
    F32Bits gravity;   // downward, units per second squared

    // Stable vectors and values, radius above 0, duration and gravity not
    // below 0.
    static bool wellFormed(const Input& input);

    friend constexpr bool operator==(const Input&, const Input&) = default;
};

struct Result {
    Vec3F32 start;  // the input position
    Vec3F32 position;
    Vec3F32 velocity;
    uint64_t contacts = 0;  // 0, 1 or 2

    friend constexpr bool operator==(const Result&, const Result&) = default;
};

// None for an input that is not well formed, and when the motion leaves the
// stable single-precision range (a flushed subnormal is a zero, not a
// failure).
std::optional<Result> tryStep(const QzGamelogicModel::Geometry::Float64::Geometry& geometry,
                              const Input& input);

}  // namespace QzGameMachine::SphereDynamics
