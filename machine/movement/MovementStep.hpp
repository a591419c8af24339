// One tick of a body's velocity: ground branch (jump or friction, ground
// acceleration, gravity along the slope) or airborne branch (wall jump, air
// acceleration, dive, plain gravity). Pure double-precision arithmetic whose
// operation order is part of the result; the position is moved elsewhere.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/model/Float64Vec3.hpp"
#include "machine/movement/Movement.hpp"

namespace QzGameMachine::Movement {

using QzGamelogicModel::Geometry::Float64::Vec3;

inline constexpr double accelDelta = 1000.0;  // ms per second
inline constexpr uint64_t jumpReload = 333;   // ms between jumps
inline constexpr double velocityNegligible =
    0.01;  // largest speed off the ground normal still grounded
inline constexpr double divebombThreshold = 0.5;  // |look.y| beyond which diving applies
inline constexpr Vec3 zeroVec{0.0, 0.0, 0.0};

struct VelocityStepResult {
    Vec3 velocity;
    uint64_t nextJumpTime = 0;
    // Velocity right after the impulse of a jump taken in this tick, before
    // acceleration and gravity.
    std::optional<Vec3> jumpVelocity;

    friend bool operator==(const VelocityStepResult&, const VelocityStepResult&) = default;
};

// v scaled by 1 - friction*dt/1000, never by less than 0.0.
Vec3 applyFriction(const Vec3& velocity, int64_t friction, int64_t dtMs);

// World down minus its component along the ground normal n; zero on flat
// ground, pointing down the slope otherwise.
Vec3 slopeTangent(const Vec3& normal);

// Times are game milliseconds. `ground` is the normal of walkable ground under
// the body; `wall` the normal of a wall to kick off, when one was probed.
VelocityStepResult velocityStep(const MovementConstants& constants, const Vec3& velocity,
                                uint64_t nextJumpTime, uint64_t now, bool jumpHeld, bool moving,
                                bool forwardHeld, bool backHeld, const Vec3& wishDirection,
                                const Vec3& lookDirection, const std::optional<Vec3>& ground,
                                const std::optional<Vec3>& wall, int64_t dtMs);

}  // namespace QzGameMachine::Movement
