/*
 * Answers a bot's sight and wall-distance questions with ray traces, and keeps the answers so that
 * an identical ray need not be traced twice. A question first goes through the decision's own
 * short list of recent answers, then through the shared memo's hash table where one is attached,
 * and only then to the collision world. Both stores match rays by bit pattern and put the kind of
 * query into the key, so that a bare yes or no is never handed back as a full hit.
 */
#include "machine/bot/WorldQueries.hpp"

#include <bit>

#include "machine/movement/Movement.hpp"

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
    // No row presses two opposite buttons. Direction 3, for example, presses back and right, which
    // is 135 degrees to the right of straight ahead.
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

// The two kinds of query; a meets answer is held as a hit or none.
constexpr uint64_t worldQueryTraceKind = 0;
constexpr uint64_t worldQueryMeetsKind = 1;

TraceMemo::Key TraceMemo::keyOf(uint64_t kind, const Vec3& o, const Vec3& d, double maxT) {
    // Bit patterns make equality exact and total: 0.0 and -0.0 give two keys and so two traces,
    // while a NaN still matches itself, which a comparison of doubles would not allow.
    return Key{kind,
               std::bit_cast<uint64_t>(o.x),
               std::bit_cast<uint64_t>(o.y),
               std::bit_cast<uint64_t>(o.z),
               std::bit_cast<uint64_t>(d.x),
               std::bit_cast<uint64_t>(d.y),
               std::bit_cast<uint64_t>(d.z),
               std::bit_cast<uint64_t>(maxT)};
}

namespace {

// Must stay a power of two: the slot table starts at twice this, 1024, and is indexed by a mask of
// its size less one.
constexpr std::size_t memoFirstCapacity = 512;

std::size_t worldQueryKeyHash(const std::array<uint64_t, 8>& key) {
    uint64_t h = 0;
    for (const uint64_t word : key) {
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;  // wraps
        // A product carries only upward, so a difference in a word's high bits could not reach the
        // low bits the mask keeps. The shift moves it down for the rounds that follow.
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

}  // namespace

// Walks the slots from the hash's own place until the key or a free slot turns up. The walk ends
// because remember keeps at least half the slots free. The pointer is good only until the next
// remember, which may move the answers.
const TraceMemo::Answer* TraceMemo::find(const Key& key, std::size_t hash) const {
    if (slots_.empty()) {
        return nullptr;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const uint32_t entry = slots_[at];
        if (entry == 0) {
            return nullptr;
        }
        // Different keys can share a slot or a whole hash, so the full key decides.
        if (answers_[entry - 1].key == key) {
            return &answers_[entry - 1];
        }
    }
}

void TraceMemo::remember(const Key& key, std::size_t hash,
                         const std::optional<QzGamelogicModel::Geometry::Float64::Hit>& hit) {
    // An answer more than the 32-bit slots can name is simply not kept.
    if (answers_.size() >= UINT32_MAX / 2) {
        return;
    }
    // Room at once for the queries of a few dozen NPCs, so that an advance
    // neither regrows the answers nor rehashes the slots.
    if (answers_.empty()) {
        answers_.reserve(memoFirstCapacity);
    }
    answers_.push_back(Answer{key, hit});
    // The new answer is already counted here. With 1024 slots the 512th answer still fits, as 1024
    // is not above 1024; the 513th gives 1026 and doubles the table to 2048.
    if (2 * answers_.size() > slots_.size()) {
        slots_.assign(slots_.empty() ? 2 * memoFirstCapacity : 2 * slots_.size(), 0);
        // Stops short of the newest answer, which is entered below; including it would enter it
        // twice. The hashes are worked out again because an Answer does not store its own.
        for (std::size_t i = 0; i + 1 < answers_.size(); ++i) {
            const std::size_t mask = slots_.size() - 1;
            std::size_t at = worldQueryKeyHash(answers_[i].key) & mask;
            while (slots_[at] != 0) {
                at = (at + 1) & mask;
            }
            slots_[at] = static_cast<uint32_t>(i + 1);
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != 0) {
        at = (at + 1) & mask;
    }
    // The size after the push is the newest answer's index plus one, which keeps 0 free to mean an
    // empty slot.
    slots_[at] = static_cast<uint32_t>(answers_.size());
}

// Nothing removes an answer, so the world must stay unchanged for as long as the memo is used.
std::optional<QzGamelogicModel::Geometry::Float64::Hit> TraceMemo::trace(const Vec3& o,
                                                                         const Vec3& d,
                                                                         double maxT) {
    const Key key = keyOf(worldQueryTraceKind, o, d, maxT);
    const std::size_t hash = worldQueryKeyHash(key);
    if (const Answer* known = find(key, hash)) {
        return known->hit;
    }
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit =
        QzGamelogicModel::Geometry::Float64::traceRay(*world_, o, d, maxT);
    remember(key, hash, hit);
    return hit;
}

bool TraceMemo::meets(const Vec3& o, const Vec3& d, double maxT) {
    const Key key = keyOf(worldQueryMeetsKind, o, d, maxT);
    const std::size_t hash = worldQueryKeyHash(key);
    if (const Answer* known = find(key, hash)) {
        return known->hit.has_value();
    }
    const bool met = QzGamelogicModel::Geometry::Float64::traceRayMeetsSurface(*world_, o, d, maxT);
    // The empty Hit only marks that something was met; its fields carry no result.
    remember(key, hash,
             met ? std::optional(QzGamelogicModel::Geometry::Float64::Hit{}) : std::nullopt);
    return met;
}

std::optional<QzGamelogicModel::Geometry::Float64::Hit> GeometryDecisionQueries::trace(
    const Vec3& d, double maxT) const {
    // The origin is left out because every query of this object starts at the same position_.
    const std::array<uint64_t, 5> key{worldQueryTraceKind, std::bit_cast<uint64_t>(d.x),
                                      std::bit_cast<uint64_t>(d.y), std::bit_cast<uint64_t>(d.z),
                                      std::bit_cast<uint64_t>(maxT)};
    for (std::size_t i = 0; i < recentCount_; ++i) {
        if (recent_[i].key == key) {
            return recent_[i].hit;
        }
    }
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit =
        memo_ != nullptr
            ? memo_->trace(position_, d, maxT)
            : QzGamelogicModel::Geometry::Float64::traceRay(*world_, position_, d, maxT);
    // Once the list is full, later answers are not kept and none is replaced. The result stays the
    // same; a repeated ray just costs another look at the memo or the world.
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
        recent_[recentCount_++] = Recent{
            key, met ? std::optional(QzGamelogicModel::Geometry::Float64::Hit{}) : std::nullopt};
    }
    return met;
}

bool GeometryDecisionQueries::canSee(const Vec3& target) const {
    // The vector is left at full length so that time 1 is the target itself: from (0, 0, 0) to
    // (300, 400, 0), time 0.5 is the point (150, 200, 0).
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
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> hit = trace(wish, wallProbeReach);
    // No wall within reach is reported as none, not as the reach, so callers can tell it from a
    // very distant wall.
    if (!hit) {
        return std::nullopt;
    }
    return hit->time;
}

}  // namespace QzGameMachine
