#include "machine/bot/WorldQueries.hpp"

#include <bit>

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

std::size_t TraceMemo::KeyHash::operator()(const Key& key) const {
    uint64_t h = 0;
    for (const uint64_t word : key) {
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;  // wraps
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

// The two kinds of query; a meets answer is held as a hit or none.
constexpr uint64_t worldQueryTraceKind = 0;
constexpr uint64_t worldQueryMeetsKind = 1;

TraceMemo::Key TraceMemo::keyOf(uint64_t kind, const Vec3& o, const Vec3& d, double maxT) {
    return Key{kind,
               std::bit_cast<uint64_t>(o.x),
               std::bit_cast<uint64_t>(o.y),
               std::bit_cast<uint64_t>(o.z),
               std::bit_cast<uint64_t>(d.x),
               std::bit_cast<uint64_t>(d.y),
               std::bit_cast<uint64_t>(d.z),
               std::bit_cast<uint64_t>(maxT)};
}

std::optional<QzGamelogicModel::Geometry::Float64::Hit> TraceMemo::trace(const Vec3& o,
                                                                         const Vec3& d,
                                                                         double maxT) {
    const Key key = keyOf(worldQueryTraceKind, o, d, maxT);
    const auto known = answers_.find(key);
    if (known != answers_.end()) {
        return known->second;
    }
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit =
        QzGamelogicModel::Geometry::Float64::traceRay(*world_, o, d, maxT);
    answers_.emplace(key, hit);
    return hit;
}

bool TraceMemo::meets(const Vec3& o, const Vec3& d, double maxT) {
    const Key key = keyOf(worldQueryMeetsKind, o, d, maxT);
    const auto known = answers_.find(key);
    if (known != answers_.end()) {
        return known->second.has_value();
    }
    const bool met = QzGamelogicModel::Geometry::Float64::traceRayMeetsSurface(*world_, o, d, maxT);
    answers_.emplace(key, met ? std::optional(QzGamelogicModel::Geometry::Float64::Hit{})
                              : std::nullopt);
    return met;
}

std::optional<QzGamelogicModel::Geometry::Float64::Hit> GeometryDecisionQueries::trace(
    const Vec3& d, double maxT) const {
    const std::array<uint64_t, 5> key{worldQueryTraceKind, std::bit_cast<uint64_t>(d.x),
                                      std::bit_cast<uint64_t>(d.y), std::bit_cast<uint64_t>(d.z),
                                      std::bit_cast<uint64_t>(maxT)};
    for (std::size_t i = 0; i < recentCount_; ++i) {
        if (recent_[i].key == key) {
            return recent_[i].hit;
        }
    }
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit =
        memo_ != nullptr ? memo_->trace(position_, d, maxT)
                         : QzGamelogicModel::Geometry::Float64::traceRay(*world_, position_, d, maxT);
    if (recentCount_ < recent_.size()) {
        recent_[recentCount_++] = Recent{key, hit};
    }
    return hit;
}

bool GeometryDecisionQueries::meets(const Vec3& d, double maxT) const {
    const std::array<uint64_t, 5> key{worldQueryMeetsKind, std::bit_cast<uint64_t>(d.x),
                                      std::bit_cast<uint64_t>(d.y), std::bit_cast<uint64_t>(d.z),
                                      std::bit_cast<uint64_t>(maxT)};
    for (std::size_t i = 0; i < recentCount_; ++i) {
        if (recent_[i].key == key) {
            return recent_[i].hit.has_value();
        }
    }
    const bool met = memo_ != nullptr ? memo_->meets(position_, d, maxT)
                                      : QzGamelogicModel::Geometry::Float64::traceRayMeetsSurface(
                                            *world_, position_, d, maxT);
    if (recentCount_ < recent_.size()) {
        recent_[recentCount_++] =
            Recent{key, met ? std::optional(QzGamelogicModel::Geometry::Float64::Hit{})
                            : std::nullopt};
    }
    return met;
}

bool GeometryDecisionQueries::canSee(const Vec3& target) const {
    const Vec3 d{target.x - position_.x, target.y - position_.y, target.z - position_.z};
    return !meets(d, 1.0);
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
        trace(wish, wallProbeReach);
    if (!hit) {
        return std::nullopt;
    }
    return hit->time;
}

}  // namespace QzGameMachine
