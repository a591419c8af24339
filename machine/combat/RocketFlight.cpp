/*
 * Sweeps a rocket over one frame as a moving point and reports the earliest contact. The world
 * trace sets the first candidate time, and each living body is then tested as a sphere against a
 * bound that shrinks with every hit found. Times are seconds along the unnormalised velocity, so
 * world and body times compare directly and rocketPositionAt can turn a contact time into a
 * position. Nothing here changes the core.
 */
#include "machine/combat/RocketFlight.hpp"

#include <bit>
#include <cmath>
#include <variant>
#include <vector>

#include "machine/combat/ProjectileFlight.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// -0.5f and 4.0f
inline constexpr F32Bits minusHalf{0xBF000000u};
inline constexpr F32Bits four{0x40800000u};

F32Bits sqrtF32(F32Bits a) {
    return F32Bits{std::bit_cast<uint32_t>(std::sqrt(std::bit_cast<float>(a.bits)))};
}

// Strictly inside (0, maxTime).
bool within(F32Bits t, F32Bits maxTime) {
    return F32Bits::lt(F32Bits::zero, t) && F32Bits::lt(t, maxTime);
}

// The body's contact time within the best so far, or the frame.
std::optional<F32Bits> tryBodyTime(const AlivePlayer& body, const ProjectileEntity& rocket,
                                   F32Bits radius, const std::optional<RocketContact>& best,
                                   F32Bits dtSec) {
    // The bound is exclusive, so on equal times the earlier candidate stays: a wall beats a body,
    // and a lower slot beats a higher one.
    const F32Bits bound = best.has_value() ? best->time : dtSec;
    return tryLegacyPointSphereTime(body.position, rocket.position, rocket.velocity, radius, bound);
}

}  // namespace

F32Bits projectileDeltaSeconds(uint64_t deltaMs) {
    // The signed 128-bit type holds every uint64_t value, so the cast cannot turn negative. A
    // frame of 50 ms gives 50 / 1000 = 0.05 s.
    return F32Bits::div(F32Bits::fromInt(static_cast<__int128>(deltaMs)), msPerSecondF32);
}

// Solves a*t^2 + b*t + c = 0 for the distance to the centre equalling the radius. With a start 100
// before the centre, radius 40 and speed 1000, a = 1e6, b = -2e5, c = 8400 and disc = 6.4e9, so
// the roots are about 0.06 and 0.14 s.
std::optional<F32Bits> tryLegacyPointSphereTime(const Vec3F32& center, const Vec3F32& start,
                                                const Vec3F32& direction, F32Bits radius,
                                                F32Bits maxTime) {
    const F32Bits a = Vec3F32::dot(direction, direction);
    // A rocket at rest has no time of contact, and a is a divisor below. The negated test also
    // turns away a NaN.
    if (!F32Bits::lt(F32Bits::zero, a)) {
        return std::nullopt;
    }
    const Vec3F32 m{F32Bits::sub(start.x, center.x), F32Bits::sub(start.y, center.y),
                    F32Bits::sub(start.z, center.z)};
    const F32Bits b = F32Bits::mul(Vec3F32::dot(m, direction), F32Bits::two);
    const F32Bits c = F32Bits::sub(Vec3F32::dot(m, m), F32Bits::mul(radius, radius));
    const F32Bits disc = F32Bits::sub(F32Bits::mul(b, b), F32Bits::mul(c, F32Bits::mul(four, a)));
    // A NaN discriminant (both terms overflowed) is no meeting either.
    if (!(std::bit_cast<float>(disc.bits) >= 0.0f)) {
        return std::nullopt;
    }
    const F32Bits k = F32Bits::div(minusHalf, a);
    const F32Bits mid = F32Bits::mul(b, k);
    const F32Bits h =
        F32Bits::lt(F32Bits::zero, disc) ? F32Bits::mul(k, sqrtF32(disc)) : F32Bits::zero;
    // k is negative, so h is never positive and t1 is the entry, t2 the exit. The entry must be
    // tried first; the exit counts only when the entry is outside the open interval, as for a
    // start inside the sphere.
    const F32Bits t1 = F32Bits::add(mid, h);
    const F32Bits t2 = F32Bits::sub(mid, h);
    if (within(t1, maxTime)) {
        return t1;
    }
    if (within(t2, maxTime)) {
        return t2;
    }
    return std::nullopt;
}

Vec3F32 rocketPositionAt(const ProjectileEntity& rocket, bool early, F32Bits t) {
    // The factor is applied to the time before the velocity; another grouping could round
    // differently. At speed 1000 and t = 0.06, an early position lies about 59.4 along the path
    // instead of 60.
    const F32Bits s = F32Bits::mul(early ? rocketEarlyFactor : F32Bits::one, t);
    return ProjectileFlight::add(rocket.position, ProjectileFlight::scale(rocket.velocity, s));
}

std::optional<RocketContact> tryFirstRocketContact(const RocketGeometry& geometry, const Core& core,
                                                   const ProjectileEntity& rocket, F32Bits dtSec) {
    std::optional<RocketContact> best;
    const std::optional<QzGamelogicModel::Geometry::Float64::Hit> wall =
        QzGamelogicModel::Geometry::Float64::traceRay(
            geometry, float64OfVec3F32(rocket.position), float64OfVec3F32(rocket.velocity),
            static_cast<double>(std::bit_cast<float>(dtSec.bits)));
    if (wall.has_value()) {
        // Narrowed to single precision before any body is tested, so that all candidates are
        // compared in the same format.
        const float time = static_cast<float>(wall->time);
        best = RocketContact{std::nullopt, std::nullopt, F32Bits{std::bit_cast<uint32_t>(time)}};
    }
    const F32Bits radius = F32Bits::fromInt(core.rules.playerRadius);
    const auto* byActor = std::get_if<ProjectileOwner::ByActor>(&rocket.owner.form);
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) {
            continue;
        }
        const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        // Only the slot number is compared: the owner's later occupant is spared too.
        if (body == nullptr || (byActor != nullptr && byActor->actor.slot == slot.value())) {
            continue;
        }
        if (const std::optional<F32Bits> t = tryBodyTime(*body, rocket, radius, best, dtSec)) {
            best = RocketContact{ActiveSlot::actorId(slot, *active), std::nullopt, *t};
        }
    }
    // Without an owning actor the search ends with the players.
    if (byActor == nullptr) {
        return best;
    }
    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    // Counted once before the loop, so every NPC is judged against the same number of deaths. A
    // living NPC that is not yet active at that count is passed over.
    const uint64_t deaths = npcDeathCount(npcs);
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        const AlivePlayer* body = std::get_if<AlivePlayer>(&npcs[i].life.value);
        if (body == nullptr || !NpcEntity::activeAfter(npcs[i], deaths)) {
            continue;
        }
        if (const std::optional<F32Bits> t = tryBodyTime(*body, rocket, radius, best, dtSec)) {
            best = RocketContact{std::nullopt, i, *t};
        }
    }
    return best;
}

}  // namespace QzGameMachine
