/*
 * Computes a body's next velocity from its current one, the held buttons and the surfaces it
 * touches, keeping no state between calls. velocityStep works out the per-tick amounts once, then
 * either hands over to airborneStep or finishes on the ground itself. Both paths go through jump,
 * acceleration and gravity in that order, and each step works on the velocity left by the one
 * before. The jump velocity is therefore captured before the later steps alter it.
 */
#include "machine/movement/MovementStep.hpp"

namespace QzGameMachine::Movement {

namespace {

double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// v + direction * amount, product first in each component.
Vec3 addScaled(const Vec3& v, const Vec3& direction, double amount) {
    return Vec3{v.x + direction.x * amount, v.y + direction.y * amount, v.z + direction.z * amount};
}

// Game time never reaches the top of its range in practice; should it, the
// reload saturates instead of wrapping into the past.
uint64_t reloadedJumpTime(uint64_t now) {
    uint64_t next = 0;
    if (__builtin_add_overflow(now, jumpReload, &next)) {
        return UINT64_MAX;
    }
    return next;
}

// Accelerate v along wish up to maxSpeed, by at most `limit`. NaN never
// accelerates.
Vec3 accelerate(const Vec3& v, const Vec3& wish, double maxSpeed, double limit) {
    // e is the speed still missing along wish; sideways speed is not counted, so the total may
    // exceed maxSpeed. With maxSpeed 320, wish (1, 0, 0), v = (300, 0, 50) and limit 30, e is 20
    // and the result (320, 0, 50). The cap fits a wish of unit length.
    const double e = maxSpeed - dot(wish, v);
    if (!(e > 0.0)) {
        return v;
    }
    const double amount = (e <= limit) ? e : limit;
    return addScaled(v, wish, amount);
}

// What both branches share, prepared once.
struct Prepared {
    double maxSpeed;
    double jumpSpeed;
    double tickMs;
    double gravityStep;
    bool jumpDue;
};

VelocityStepResult airborneStep(const MovementConstants& constants, const Prepared& p, Vec3 v,
                                uint64_t nextJumpTime, uint64_t now, bool moving, bool forwardHeld,
                                bool backHeld, const Vec3& wish, const Vec3& look,
                                const std::optional<Vec3>& wall) {
    std::optional<Vec3> jumpVelocity;
    // Only the presence of a wall counts here: the impulse goes straight up and adds to the
    // vertical speed the body already has.
    if (p.jumpDue && wall.has_value()) {
        v.y = p.jumpSpeed + v.y;
        nextJumpTime = reloadedJumpTime(now);
        jumpVelocity = v;
    }
    if (moving) {
        const double a = (p.tickMs * static_cast<double>(constants.airAccel)) / accelDelta;
        v = accelerate(v, wish, p.maxSpeed, a);
        const bool diveDown = forwardHeld && !backHeld && look.y < -divebombThreshold;
        const bool diveUp = !forwardHeld && backHeld && look.y > divebombThreshold;
        if (diveDown || diveUp) {
            // k is minus the absolute value of look.y, so both dives push downwards: with a = 10,
            // a look.y of 0.8 or -0.8 takes 8 off v.y.
            const double k = (look.y >= 0.0) ? -look.y : look.y;
            // The x and z sums with 0.0 * a are kept: they turn -0.0 into +0.0.
            v = Vec3{v.x + 0.0 * a, v.y + k * a, v.z + 0.0 * a};
        }
    }
    v.y = v.y - p.gravityStep;
    return VelocityStepResult{v, nextJumpTime, jumpVelocity};
}

}  // namespace

Vec3 applyFriction(const Vec3& velocity, int64_t friction, int64_t dtMs) {
    const double k = 1.0 - (static_cast<double>(friction) * static_cast<double>(dtMs)) / accelDelta;
    // Clamped so that strong friction stops the body instead of reversing it: friction 5 over 16
    // ms gives 0.92, while friction 100 gives -0.6 and so 0.
    const double factor = (0.0 <= k) ? k : 0.0;
    return Vec3{velocity.x * factor, velocity.y * factor, velocity.z * factor};
}

Vec3 slopeTangent(const Vec3& n) {
    // r is the share of the down vector (0, -1, 0) along n. For n = (0.6, 0.8, 0) it is -0.8 and
    // the tangent is (0.48, -0.36, 0), whose length 0.6 makes the pull grow with the slope.
    const double r = (n.x * 0.0 + n.y * (-1.0)) + n.z * 0.0;
    return Vec3{0.0 - n.x * r, -1.0 - n.y * r, 0.0 - r * n.z};
}

VelocityStepResult velocityStep(const MovementConstants& constants, const Vec3& velocity,
                                uint64_t nextJumpTime, uint64_t now, bool jumpHeld, bool moving,
                                bool forwardHeld, bool backHeld, const Vec3& wishDirection,
                                const Vec3& lookDirection, const std::optional<Vec3>& ground,
                                const std::optional<Vec3>& wall, int64_t dtMs) {
    const double tickMs = static_cast<double>(dtMs);
    const Prepared p{
        static_cast<double>(constants.maxSpeed),
        static_cast<double>(constants.jumpSpeed),
        tickMs,
        (static_cast<double>(constants.gravity) * tickMs) / accelDelta,
        jumpHeld && nextJumpTime <= now,
    };
    // A NaN d, a body moving away from the ground or no ground at all: airborne.
    const double d = ground.has_value() ? dot(*ground, velocity) : 0.0;
    if (!ground.has_value() || !(d <= velocityNegligible)) {
        return airborneStep(constants, p, velocity, nextJumpTime, now, moving, forwardHeld,
                            backHeld, wishDirection, lookDirection, wall);
    }
    const Vec3& n = *ground;
    Vec3 v = velocity;
    std::optional<Vec3> jumpVelocity;
    if (p.jumpDue) {
        // Speed into the ground is removed first, or it would eat into the jump: v = (200, -50, 0)
        // on flat ground has d = -50 and becomes (200, 0, 0) before jumpSpeed is added.
        if (0.0 > d) {
            v = Vec3{v.x - n.x * d, v.y - n.y * d, v.z - n.z * d};
        }
        v.y = p.jumpSpeed + v.y;
        nextJumpTime = reloadedJumpTime(now);
        jumpVelocity = v;
    } else {
        // Friction applies only without a jump, so a body that jumps as it lands keeps its speed
        // along the ground.
        v = applyFriction(v, constants.friction, dtMs);
    }
    if (moving) {
        const double a = (tickMs * static_cast<double>(constants.groundAccel)) / accelDelta;
        v = accelerate(v, wishDirection, p.maxSpeed, a);
    }
    // A jump from the ground also gets this slope pull in its first tick, not the full gravity of
    // the airborne branch.
    v = addScaled(v, slopeTangent(n), p.gravityStep);
    return VelocityStepResult{v, nextJumpTime, jumpVelocity};
}

}  // namespace QzGameMachine::Movement
