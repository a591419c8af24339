#include "machine/bot/WorldQueries.hpp"

#include "machine/Movement.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

// The probe's reach in ray time.
constexpr double wallProbeReach = 100000.0;

struct Controls {
    bool forward, back, left, right;
};

// Turning from straight ahead toward the right; 7 and above ahead left.
Controls probeControls(uint64_t direction) {
    switch (direction) {
        case 0:
            return {true, false, false, false};
        case 1:
            return {true, false, false, true};
        case 2:
            return {false, false, false, true};
        case 3:
            return {false, true, false, true};
        case 4:
            return {false, true, false, false};
        case 5:
            return {false, true, true, false};
        case 6:
            return {false, false, true, false};
        default:
            return {true, false, true, false};
    }
}

}  // namespace

bool GeometryDecisionQueries::canSee(const Vec3& target) const {
    const Vec3 d{target.x - position_.x, target.y - position_.y, target.z - position_.z};
    return !QzGamelogicModel::Geometry::Float64::traceRay(*world_, position_, d, 1.0);
}

std::optional<double> GeometryDecisionQueries::wallDistance(const View& view,
                                                            uint64_t direction) const {
    const Controls c = probeControls(direction);
    // The wish direction of movement, not normalised: a diagonal's time is
    // its distance over sqrt 2. The pitch takes no part in it.
    const Vec3 wish =
        movementDirections(movementAngle(view.yaw), 0, c.forward, c.back, c.left, c.right)
            .wishDirection;
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit =
        QzGamelogicModel::Geometry::Float64::traceRay(*world_, position_, wish, wallProbeReach);
    if (!hit) {
        return std::nullopt;
    }
    return hit->time;
}

}  // namespace QzGameMachine
