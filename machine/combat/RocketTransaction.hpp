// What an exploding player rocket does to the player bodies of a flight
// transaction: the direct hit on the body it met, the explosion with its
// boom, and the splash on every body in reach and in sight, under the
// self-damage, team and midair rules. The single-precision vector steps
// are shared with the explosions on NPC bodies and of NPC rockets; each is
// one IEEE binary32 operation per component, in the order written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/model/GeometryFloat.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

using RocketGeometry = QzGamelogicModel::Geometry::Float64::Geometry;

// The rocket's explosion applied to the player bodies of the candidate.
// directVictim is the body the rocket met, direction its velocity. An
// attacker that no longer holds its slot with a body leaves the explosion
// and its boom and touches nobody. Refused with invalidRocketGeometryAnswer
// for an unstable point or a direct victim that is not alive, and with the
// errors of the push and damage steps; the candidate is then dropped.
std::expected<Candidate, Error> applyRocketExplosionToCandidate(
    const RocketGeometry& geometry, Candidate candidate, ActorId attacker,
    const QzGamelogicModel::Vec3F32& point, bool strong, std::optional<ActorId> directVictim,
    const QzGamelogicModel::Vec3F32& direction);

// v times (1 / |v|), the reciprocal taken once; the zero vector for a
// length that is zero or NaN.
QzGamelogicModel::Vec3F32 rocketNormalize(const QzGamelogicModel::Vec3F32& v);

// The single-precision value of amount * knockback: the exact product,
// rounded once. It passes 2^32 with legal rules and must not wrap.
QzGamelogicModel::F32Bits rocketKnockbackScale(uint64_t amount, uint64_t knockback);

// The splash push, pointing from origin to body.
QzGamelogicModel::Vec3F32 rocketKnockbackImpulse(const QzGamelogicModel::Vec3F32& body,
                                                 const QzGamelogicModel::Vec3F32& origin,
                                                 uint64_t amount, uint64_t knockback);
// The direct-hit push along the rocket's velocity; zero for a rocket at rest.
QzGamelogicModel::Vec3F32 rocketDirectKnockbackImpulse(const QzGamelogicModel::Vec3F32& direction,
                                                       uint64_t amount, uint64_t knockback);

// sqrt((a - b) . (a - b)), the dot product summed from +0.0.
QzGamelogicModel::F32Bits rocketDistanceTo(const QzGamelogicModel::Vec3F32& a,
                                           const QzGamelogicModel::Vec3F32& b);

// No front face on the segment: the ray from `from` along (to - from),
// taken in single precision, up to time 1.0.
bool rocketLineClear(const RocketGeometry& geometry, const QzGamelogicModel::Vec3F32& from,
                     const QzGamelogicModel::Vec3F32& to);

// The alive occupant of the slot with no surface within 2 * playerRadius
// straight below it.
bool midairRocketVictim(const RocketGeometry& geometry, const Candidate& candidate, ActorId actor);

// A living body a splash can reach: in its slot, within the rocket radius
// of the point (NaN distances included) and in sight of it.
struct RocketSplashTarget {
    ActorId victim;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::F32Bits distance;
};

// The slot's occupant when it is alive and the splash reaches it.
std::optional<RocketSplashTarget> tryRocketSplashTarget(const RocketGeometry& geometry,
                                                        const Core& core, SlotIndex slot,
                                                        const QzGamelogicModel::Vec3F32& point);

// The core with the explosion entity (wire slot from the transient base,
// none when all are taken) and then its boom sound appended, both at the
// core's game time.
Core withRocketExplosion(Core core, const ProjectileOwner& owner,
                         const QzGamelogicModel::Vec3F32& point, bool strong);

}  // namespace QzGameMachine
