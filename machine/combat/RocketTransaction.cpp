/*
 * Carries a Candidate through the blows of one explosion. Each step takes the candidate by value
 * and hands back the changed one or an error, so later blows see the lives and positions left by
 * earlier ones. Within a blow the push comes before the damage: the push uses the amount after the
 * attacker's damage adjustment, while the damage routine receives the unadjusted amount. The
 * vector helpers compute distances and impulses, RocketSplash supplies the amounts, and the world
 * traces decide sight and midair state.
 */
#include "machine/combat/RocketTransaction.hpp"

#include <bit>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/combat/Damage.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/movement/Knockback.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::traceRay;
using QzGamelogicModel::Geometry::Float64::Vec3;

F32Bits splashSqrtF32(F32Bits a) {
    return F32Bits{std::bit_cast<uint32_t>(std::sqrt(std::bit_cast<float>(a.bits)))};
}

Vec3F32 minus(const Vec3F32& a, const Vec3F32& b) {
    return Vec3F32{F32Bits::sub(a.x, b.x), F32Bits::sub(a.y, b.y), F32Bits::sub(a.z, b.z)};
}

// What every blow of one explosion reads from the rules.
struct RocketRules {
    F32Bits damage;
    F32Bits playerRadius;
    F32Bits radius;
    // A divisor, not a multiplier: 2 halves the attacker's own splash.
    F32Bits selfFactor;
    F32Bits weakFactor;
    uint64_t knockback = 0;
    bool midairMode = false;
    // Needs both the rule and the mode's policy; when false, the attacker's own splash still
    // pushes but does no damage.
    bool selfAllowed = false;
};

// Returns copies, so the values stay usable after the candidate they came from has been moved into
// the push step.
RocketRules rocketRulesOf(const Rules& rules) {
    return RocketRules{
        F32Bits::fromInt(static_cast<__int128>(rules.rocketDamage)),
        F32Bits::fromInt(rules.playerRadius),
        rules.rocketRadius,
        rules.selfFactor,
        rules.weakFactor,
        rules.knockback,
        rules.mode == QzGamelogicModel::RespawnMode::midairRocket,
        rules.selfDamage && QzGamelogicModel::policy(rules.mode).selfDamageAllowed,
    };
}

std::expected<Candidate, Error> applyDirectHit(const RocketGeometry& geometry, Candidate candidate,
                                               ActorId attacker, ActorId victim, bool strong,
                                               const Vec3F32& direction) {
    // The struck body must still be alive when the blow lands. A victim that is not means the
    // contact does not fit this candidate, and the whole explosion is refused.
    if (!Core::tryAlivePosition(candidate.core, victim).has_value()) {
        return std::unexpected(Error::invalidRocketGeometryAnswer{});
    }
    // Tested before the push, so a suppressed hit leaves the victim's movement alone as well as
    // its health.
    if (Combat::suppressBotTeammateEffect(candidate.core, attacker, victim)) {
        return candidate;
    }
    const RocketRules rules = rocketRulesOf(candidate.core.rules);
    const uint64_t amount = RocketSplash::directAmount(rules.damage, rules.playerRadius,
                                                       rules.radius, rules.weakFactor, strong);
    // Must be settled before the candidate is moved away below. In midair mode a victim with
    // ground close beneath it is pushed but not damaged.
    const bool noDirectDamage =
        rules.midairMode && !midairRocketVictim(geometry, candidate, victim);
    // Used for the push only. Passing it on to the damage step would apply the powerup twice.
    const std::expected<uint64_t, Error> effective =
        Combat::effectiveDamageAmount(candidate.core, attacker, amount);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    std::expected<Candidate, Error> pushed = Step::Internal::applyMovementImpulse(
        std::move(candidate), victim,
        rocketDirectKnockbackImpulse(direction, *effective, rules.knockback));
    // Also passes on a failed push, which must not be dereferenced below.
    if (!pushed.has_value() || noDirectDamage) {
        return pushed;
    }
    // The damage routine applies the powerup itself: it gets the plain amount.
    return Combat::applyDirectDamage(std::move(*pushed), attacker, victim, amount,
                                     Combat::DamageCause::directRocket, rules.midairMode);
}

std::expected<Candidate, Error> applySplashOn(const RocketGeometry& geometry, Candidate candidate,
                                              SlotIndex slot, ActorId attacker,
                                              const Vec3F32& point, bool strong,
                                              std::optional<ActorId> directVictim) {
    // Looked up afresh in the current candidate, so a body that an earlier blow left dead is not
    // splashed.
    const std::optional<RocketSplashTarget> target =
        tryRocketSplashTarget(geometry, candidate.core, slot, point);
    if (!target.has_value()) {
        return candidate;
    }
    const ActorId victim = target->victim;
    const RocketRules rules = rocketRulesOf(candidate.core.rules);
    // Compares the whole actor identity, not just the slot, so a later occupant of the attacker's
    // slot is not taken for the attacker.
    const bool isSelf = victim == attacker;
    const std::optional<RocketSplash::SplashOutcome> outcome =
        RocketSplash::outcomeFor(target->distance, rules.radius, rules.damage, rules.selfFactor,
                                 rules.weakFactor, isSelf, rules.selfAllowed, strong);
    // The target search used the same radius test on the same distance, so a missing outcome means
    // the two disagree and is reported as an error instead of a miss.
    if (!outcome.has_value()) {
        return std::unexpected(Error::invalidRocketGeometryAnswer{});
    }
    if (Combat::suppressBotTeammateEffect(candidate.core, attacker, victim)) {
        return candidate;
    }
    // The struck body takes this splash on top of its direct hit. Without a direct victim the
    // empty optional equals no actor, so this is false for everyone.
    const bool isDirect = directVictim == victim;
    // Midair mode gives splash damage to the struck body alone, and only while it is off the
    // ground; everyone else in reach is just pushed.
    const bool applyDamage =
        !rules.midairMode || (isDirect && midairRocketVictim(geometry, candidate, victim));
    const std::expected<uint64_t, Error> effective =
        Combat::effectiveDamageAmount(candidate.core, attacker, outcome->amount);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    // Every body in reach is pushed, the attacker's own included.
    std::expected<Candidate, Error> pushed = Step::Internal::applyMovementImpulse(
        std::move(candidate), victim,
        rocketKnockbackImpulse(target->position, point, *effective, rules.knockback));
    if (!pushed.has_value() || outcome->pushOnly || !applyDamage) {
        return pushed;
    }
    // Splash damage to the struck body is recorded as a direct rocket too, so both of its blows
    // carry the same cause.
    const Combat::DamageCause cause =
        isDirect ? Combat::DamageCause::directRocket : Combat::DamageCause::rocketSplash;
    return Combat::applyDirectDamage(std::move(*pushed), attacker, victim, outcome->amount, cause,
                                     rules.midairMode);
}

}  // namespace

// The vector (3, 0, 4) has length 5 and is scaled by 0.2 to about (0.6, 0, 0.8).
Vec3F32 rocketNormalize(const Vec3F32& v) {
    const F32Bits length = splashSqrtF32(Vec3F32::dot(v, v));
    // Not taken for a NaN length.
    if (!F32Bits::lt(F32Bits::zero, length)) {
        return zeroVec3F32;
    }
    return ProjectileFlight::scale(v, F32Bits::div(F32Bits::one, length));
}

F32Bits rocketKnockbackScale(uint64_t amount, uint64_t knockback) {
    // The knockback rule is at most 32767, so the product stays far below
    // 2^127 and converts with one rounding of its exact value.
    const unsigned __int128 product =
        static_cast<unsigned __int128>(amount) * static_cast<unsigned __int128>(knockback);
    // The cast to a signed type below needs this bound. A 64-bit amount times a knockback below
    // 2^15 stays under 2^79.
    QZ_ASSERT(product < (static_cast<unsigned __int128>(1) << 127));
    return F32Bits::fromInt(static_cast<__int128>(product));
}

// A body exactly at the origin has no direction to be pushed in, so its impulse is the zero vector
// whatever the amount.
Vec3F32 rocketKnockbackImpulse(const Vec3F32& body, const Vec3F32& origin, uint64_t amount,
                               uint64_t knockback) {
    return ProjectileFlight::scale(rocketNormalize(minus(body, origin)),
                                   rocketKnockbackScale(amount, knockback));
}

// Only the direction of the velocity counts: a faster rocket does not push harder, because the
// vector is normalised before scaling.
Vec3F32 rocketDirectKnockbackImpulse(const Vec3F32& direction, uint64_t amount,
                                     uint64_t knockback) {
    return ProjectileFlight::scale(rocketNormalize(direction),
                                   rocketKnockbackScale(amount, knockback));
}

F32Bits rocketDistanceTo(const Vec3F32& a, const Vec3F32& b) {
    const Vec3F32 d = minus(a, b);
    return splashSqrtF32(Vec3F32::dot(d, d));
}

bool rocketLineClear(const RocketGeometry& geometry, const Vec3F32& from, const Vec3F32& to) {
    const Vec3 origin = float64OfVec3F32(from);
    // The difference is left unnormalised, so time 1.0 on this ray is the end point itself and
    // surfaces beyond it do not block. It is subtracted in single precision and only then widened;
    // widening first could give a slightly different ray.
    const Vec3 along = float64OfVec3F32(minus(to, from));
    return !traceRay(geometry, origin, along, 1.0).has_value();
}

bool midairRocketVictim(const RocketGeometry& geometry, const Candidate& candidate, ActorId actor) {
    const std::optional<Vec3F32> position = Core::tryAlivePosition(candidate.core, actor);
    if (!position.has_value()) {
        return false;
    }
    // Widened before doubling, so a large radius cannot overflow. The ray below has unit length
    // per time, which makes the time limit a distance: radius 40 looks 80 down from the body's
    // position.
    const int64_t reach = 2 * static_cast<int64_t>(candidate.core.rules.playerRadius);
    const Vec3 down{0.0, -1.0, 0.0};
    return !traceRay(geometry, float64OfVec3F32(*position), down, static_cast<double>(reach))
                .has_value();
}

std::optional<RocketSplashTarget> tryRocketSplashTarget(const RocketGeometry& geometry,
                                                        const Core& core, SlotIndex slot,
                                                        const Vec3F32& point) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    if (active == nullptr) {
        return std::nullopt;
    }
    const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    if (body == nullptr) {
        return std::nullopt;
    }
    // Kept in the result so that the falloff uses the very distance that passed the radius test.
    // The test also spares bodies out of range the world trace.
    const F32Bits distance = rocketDistanceTo(body->position, point);
    if (!RocketSplash::withinRadius(distance, core.rules.rocketRadius)) {
        return std::nullopt;
    }
    // From the body towards the point: only faces turned to the body shield it.
    if (!rocketLineClear(geometry, body->position, point)) {
        return std::nullopt;
    }
    return RocketSplashTarget{ActiveSlot::actorId(slot, *active), body->position, distance};
}

Core withRocketExplosion(Core core, const ProjectileOwner& owner, const Vec3F32& point,
                         bool strong) {
    // Taken once, before anything is appended, and shared by the explosion and its sound so that
    // both search for a wire slot from the same base.
    const uint64_t base = transientSlotBase(core);
    ExplosionEntity explosion;
    explosion.owner = owner;
    explosion.position = point;
    explosion.wireSlot = EntityTable::allocateTransientWireSlot(core.entities, base);
    explosion.startMs = core.gameNow.value;
    explosion.strong = strong;
    // The list is held through Shared, so it is copied, extended and put back as a new one instead
    // of being changed where it lies.
    std::vector<ExplosionEntity> explosions = *core.entities.explosions;
    explosions.push_back(std::move(explosion));
    core.entities.explosions = Shared<std::vector<ExplosionEntity>>(std::move(explosions));
    // The explosion holds its wire slot now, so the boom takes the next one.
    core.entities = EntityTable::withSound(core.entities, base, SoundKind::boom, std::nullopt,
                                           point, zeroVec3F32, core.gameNow.value);
    return core;
}

std::expected<Candidate, Error> applyRocketExplosionToCandidate(
    const RocketGeometry& geometry, Candidate candidate, ActorId attacker, const Vec3F32& point,
    bool strong, std::optional<ActorId> directVictim, const Vec3F32& direction) {
    // Checked before any blow, so a bad point is refused before the candidate has been touched.
    if (!Vec3F32::stable(point)) {
        return std::unexpected(Error::invalidRocketGeometryAnswer{});
    }
    // Asked once, ahead of all blows, and not again in the loop: splash on the attacker's own slot
    // does not change the answer for the slots after it.
    const bool retained = Combat::requireRetainedCombatant(candidate.core, attacker).has_value();
    if (retained && directVictim.has_value()) {
        std::expected<Candidate, Error> hit = applyDirectHit(
            geometry, std::move(candidate), attacker, *directVictim, strong, direction);
        if (!hit.has_value()) {
            return hit;
        }
        candidate = std::move(*hit);
    }
    // Comes after the direct hit and before the splash, and also runs when the attacker is gone,
    // since the explosion is still to be seen and heard.
    candidate.core = withRocketExplosion(std::move(candidate.core),
                                         ProjectileOwner::byActor(attacker), point, strong);
    if (!retained) {
        return candidate;
    }
    // Slot order is part of the result, because each splash works on the candidate the previous
    // one returned. The struck body and the attacker are visited like the rest.
    for (const SlotIndex slot : slotIndices) {
        std::expected<Candidate, Error> splashed = applySplashOn(
            geometry, std::move(candidate), slot, attacker, point, strong, directVictim);
        // The candidate was moved into the call, so after a failure there is nothing left to go on
        // with and the error ends the explosion.
        if (!splashed.has_value()) {
            return splashed;
        }
        candidate = std::move(*splashed);
    }
    return candidate;
}

}  // namespace QzGameMachine
