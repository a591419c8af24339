/*
 * Solves body contacts exactly, as the moment when two equal spheres' centres come two radii
 * apart, and supplies the steps a driver strings into a move. beginPositionMove checks the input
 * and fills a PositionMove, which the leg test, the world query and the peer search then only
 * read. Nothing here writes back to it, so the driver must update position, displacement, contacts
 * and remaining time between legs. Contact times are seconds along the displacement, not fractions
 * of a leg.
 */
#include "machine/movement/MovementPosition.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine {

namespace {

// Compares bit patterns instead of values: 0.0 and -0.0 count as different, and a NaN equals a NaN
// with the same bits.
bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

bool operator==(const PositionMove& a, const PositionMove& b) {
    return a.input == b.input && a.position == b.position && a.displacement == b.displacement &&
           a.velocity == b.velocity && a.contacts == b.contacts &&
           sameBits(a.remaining, b.remaining);
}

bool operator==(const SphereContact& a, const SphereContact& b) {
    return a.normal == b.normal && sameBits(a.time, b.time);
}

}  // namespace QzGameMachine

namespace QzGameMachine::Movement {

namespace {

using QzGamelogicModel::F32Bits;

using QzGamelogicModel::Geometry::Float64::finite;

double squaredLength(const Vec3& v) {
    return (v.x * v.x + v.y * v.y) + v.z * v.z;
}

}  // namespace

bool otherBodiesNonFinite(const std::vector<Vec3>& peers) {
    for (const Vec3& q : peers) {
        if (!finite(q)) {
            return true;
        }
    }
    return false;
}

namespace {

bool positionMoveInputAccepted(const PositionMoveInput& input) {
    // A dt of 0 is accepted; it leaves no time remaining, so positionMoveCanContinue refuses the
    // first leg.
    return !otherBodiesNonFinite(input.peers) && input.peers.size() <= maxOtherBodies &&
           input.dt >= 0 && PositionAccumulator::wellFormed(input.position) &&
           finite(input.velocity);
}

}  // namespace

std::optional<PositionMove> beginPositionMove(const PositionMoveInput& input) {
    return beginPositionMove(PositionMoveInput(input));
}

std::optional<PositionMove> beginPositionMove(PositionMoveInput&& input) {
    if (!positionMoveInputAccepted(input)) {
        return std::nullopt;
    }
    // Read out before the return, because braced initialisers run left to right and input is moved
    // from first.
    const PositionAccumulator position = input.position;
    const Vec3 velocity = input.velocity;
    const double remaining = static_cast<double>(input.dt) / 1000.0;
    return PositionMove{std::move(input), position, velocity, velocity, 0, remaining};
}

SweepQuery positionSweepQuery(const PositionMove& move) {
    const float length = static_cast<float>(move.remaining);
    return SweepQuery{move.input.geometryKey, positionVectorToF32(move.position),
                      MovementF64::projectVec(move.displacement),
                      F32Bits::fromInt(move.input.radius),
                      F32Bits{std::bit_cast<uint32_t>(length)}};
}

bool positionMoveCanContinue(const PositionMove& move) {
    // The limit is on the squared length, so 1e-10 stands for a speed of 0.00001 units per second.
    return move.remaining > 0.0 && !(velocityIsSmall > squaredLength(move.displacement)) &&
           move.contacts < maxMoveContacts;
}

std::optional<SphereContact> trySphereContact(const PositionAccumulator& p, const Vec3& q,
                                              const Vec3& d, int64_t radius, double bound) {
    if (radius < 0 || !(bound > 0.0)) {
        return std::nullopt;
    }
    // Solves |r + d*t| = 2 * radius as a*t^2 + b*t + c = 0. With r = (100, 0, 0), d = (-200, 0, 0)
    // and radius 20: a = 40000, b = -40000, c = 8400, the root of disc is 16000 and t = 24000 /
    // 80000 = 0.3, where the centres are 40 apart.
    const double a = (d.x * d.x + d.y * d.y) + d.z * d.z;
    if (!(a > 0.0)) {
        return std::nullopt;
    }
    const Vec3 r{p.x - q.x, p.y - q.y, p.z - q.z};
    // Two radii apart; the product is taken as an integer.
    const double contactDistance = static_cast<double>(static_cast<__int128>(radius) * 2);
    const double b = ((d.x * r.x + d.y * r.y) + d.z * r.z) * 2.0;
    const double c = ((r.x * r.x + r.y * r.y) + r.z * r.z) - contactDistance * contactDistance;
    const double disc = b * b - (4.0 * a) * c;
    // A negative value means the path misses the body; the negated test also turns NaN away before
    // the square root.
    if (!(disc >= 0.0)) {
        return std::nullopt;
    }
    // The smaller root is the moment of entry; the larger would be where the spheres part again.
    const double t = (-b - std::sqrt(disc)) / (a * 2.0);
    // Already overlapping, touching at the start, or touching at the bound:
    // no contact.
    if (!(t > 0.0) || !(bound > t)) {
        return std::nullopt;
    }
    // A contact sooner than the round-down would get a negative time, so it becomes 0. In the
    // example above, 0.3 becomes 0.29998.
    double early = t - playerContactRoundDown;
    if (!(0.0 <= early)) {
        early = 0.0;
    }
    const Vec3 rAtContact{r.x + d.x * early, r.y + d.y * early, r.z + d.z * early};
    const double dist = std::sqrt(squaredLength(rAtContact));
    // Guards the division below, as the centres can coincide when the radius is 0.
    if (!(dist > 0.0)) {
        return std::nullopt;
    }
    if (!finite(early)) {
        return std::nullopt;
    }
    const double k = 1.0 / dist;
    const Vec3 normal{rAtContact.x * k, rAtContact.y * k, rAtContact.z * k};
    if (!finite(normal)) {
        return std::nullopt;
    }
    return SphereContact{normal, early};
}

std::optional<SphereContact> tryEarliestSphereContact(const PositionMove& move,
                                                      const std::optional<SphereContact>& best) {
    std::optional<SphereContact> earliest = best;
    for (const Vec3& q : move.input.peers) {
        // The bound shrinks with each hit, so a later peer wins only if its unrounded time lies
        // before the stored, rounded-down one. On a tie the earlier find stays.
        const double bound = earliest.has_value() ? earliest->time : move.remaining;
        const std::optional<SphereContact> contact =
            trySphereContact(move.position, q, move.displacement, move.input.radius, bound);
        if (contact.has_value()) {
            earliest = contact;
        }
    }
    return earliest;
}

PositionAccumulator advanceToCushionedContact(const PositionAccumulator& p, const Vec3& d,
                                              double t) {
    const double length = std::sqrt(squaredLength(d));
    // Without this, a zero displacement would divide by zero and a leg shorter than the cushion
    // would push the body backwards. At speed 200 and t = 0.3 the body goes 60 units forward and 1
    // back, 59 in all.
    if (0.0 >= length || contactCushion >= t * length) {
        return p;
    }
    const double k = 1.0 / length;
    return PositionAccumulator{(p.x + t * d.x) - k * d.x, (p.y + t * d.y) - k * d.y,
                               (p.z + t * d.z) - k * d.z};
}

}  // namespace QzGameMachine::Movement
