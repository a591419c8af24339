/*
 * Resolves an instant-hit shot of the rail or the shaft as one transaction. prepareHitscanAttack
 * checks the shot and takes payment against the committed state, opens a Candidate, stores the
 * paid shooter, the beam and the sound in it, and then runs hitTarget for each slot of the mask.
 * applyHitscanAttack wraps this with fixed arguments and commits. Reload, ammunition, damage and
 * cause come from a traits record, while beam shape, sound spacing and shot counters branch on the
 * weapon. A refusal after the candidate is opened drops it, and the payment and beam with it.
 */
#include "machine/combat/RailTransaction.hpp"

#include <bit>
#include <utility>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/combat/Damage.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/movement/Knockback.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// The entries are functions because reload and damage are read from the rules in force at the
// shot. spend subtracts without checking, so it may be called only while ammunition is above 0, as
// payForShot does.
constexpr HitscanWeaponTraits railTraits{
    .reloadMs = [](const Rules& rules) { return rules.railReload; },
    .ammunition = [](const Resources& resources) { return resources.slugs; },
    .spend =
        [](const Resources& resources) {
            Resources spent = resources;
            spent.slugs = resources.slugs - 1;
            return spent;
        },
    .damage = [](const Rules& rules) { return rules.railDamage; },
    .disableBit = railDisabledBit,
    .cause = Combat::DamageCause::rail,
};

// The same record for the shaft, fed by cells instead of slugs; the precondition on spend holds
// here too.
constexpr HitscanWeaponTraits shaftTraits{
    .reloadMs = [](const Rules& rules) { return rules.shaftReload; },
    .ammunition = [](const Resources& resources) { return resources.cells; },
    .spend =
        [](const Resources& resources) {
            Resources spent = resources;
            spent.cells = resources.cells - 1;
            return spent;
        },
    .damage = [](const Rules& rules) { return rules.shaftDamage; },
    .disableBit = shaftDisabledBit,
    .cause = Combat::DamageCause::shaft,
};

F32Bits roundedToF32(double value) {
    return F32Bits{std::bit_cast<uint32_t>(static_cast<float>(value))};
}

// now + span, held at the weapon clock's limit.
uint64_t cappedEndMs(uint64_t nowMs, uint64_t spanMs) {
    uint64_t endMs = 0;
    // The builtin reports a wrapped sum, and the comparison catches one that fits 64 bits but
    // passes the clock. From 2147483000 a span of 1000 would end at 2147484000 and is held at
    // 2147483647.
    if (__builtin_add_overflow(nowMs, spanMs, &endMs) || endMs > weaponClockLimitMs) {
        return weaponClockLimitMs;
    }
    return endMs;
}

// The shooter after paying for the shot, and whether the shot is heard.
struct PaidShot {
    AlivePlayer body;
    // True when a round was there and was spent. A false value does not stop the shot; it only
    // weakens it.
    bool strong = false;
    bool sounded = false;
};

std::expected<PaidShot, Error> payForShot(HitscanWeapon weapon, const HitscanWeaponTraits& params,
                                          const Rules& rules, ActorId shooter,
                                          const AlivePlayer& body, uint64_t nowMs) {
    // The ready time itself is allowed: with nextFireAt 1000 a shot at 999 is refused and one at
    // 1000 goes through.
    if (nowMs < body.runtime.nextFireAt) {
        return std::unexpected(Error::railCoolingDown{shooter, GameTime{body.runtime.nextFireAt}});
    }
    // Checked before anything is spent. Passing it also proves that nowMs itself is within the
    // clock limit, which the sound time below relies on.
    const std::optional<GameTime> ready = GameTime::tryAdd(GameTime{nowMs}, params.reloadMs(rules));
    if (!ready.has_value() || ready->value > weaponClockLimitMs) {
        return std::unexpected(Error::railReloadOverflow{shooter});
    }
    // Ammunition is read before spending, so the last round still makes a strong shot. The rail
    // keeps sounded as true; only the shaft reconsiders it.
    PaidShot paid{body, params.ammunition(body.resources) > 0, true};
    if (paid.strong) {
        paid.body.resources = params.spend(body.resources);
    }
    // Weak shots pay the full reload as well.
    paid.body.runtime.nextFireAt = ready->value;
    if (weapon == HitscanWeapon::shaft) {
        // A sound at 1000 sets the mark to 1067: a shot at 1050 is silent and one at 1067 is
        // heard. Silent shots leave the mark alone, so steady fire keeps sounding at intervals.
        paid.sounded = body.runtime.shaftSoundUntil <= nowMs;
        if (paid.sounded) {
            // nowMs is below the clock limit here, so this cannot overflow.
            paid.body.runtime.shaftSoundUntil = nowMs + shaftSoundSpacingMs;
        }
    }
    return paid;
}

EntityTable::BeamPulse beamPulseOf(HitscanWeapon weapon, const Rules& rules, ActorId shooter,
                                   const AlivePlayer& body, const View& aim, bool strong,
                                   int64_t inputTiming, std::optional<double> geometryHit,
                                   uint64_t nowMs) {
    const bool shaft = weapon == HitscanWeapon::shaft;
    const F32Bits range = shaft ? rules.shaftRange : railBeamRange;
    // Twice a 64-bit reload cannot pass 2^65; held at the limit like the sum.
    uint64_t durationMs = rules.railTrail;
    // A shaft beam lasts two reloads, so a reload of 50 gives 100 ms. On overflow the product
    // holds a wrapped value and is replaced by the maximum, which cappedEndMs then brings down to
    // the clock limit. For the rail the first condition fails and railTrail stays.
    if (shaft && __builtin_mul_overflow(rules.shaftReload, uint64_t{2}, &durationMs)) {
        durationMs = UINT64_MAX;
    }
    // Clipping to the range is asked for the shaft alone. A rail beam without a geometry hit
    // therefore gets a zero endpoint and length 0, although rangeBits still carries the full rail
    // range.
    const BeamClip clip = beamClip(body.position, aim, shaft, range, geometryHit);
    EntityTable::BeamPulse pulse;
    pulse.shaft = shaft;
    pulse.owner = ProjectileOwner::byActor(shooter);
    pulse.origin = body.position;
    pulse.view = aim;
    pulse.rangeBits = range.bits;
    pulse.endpoint = clip.endpoint;
    pulse.lengthBits = clip.length.bits;
    pulse.strong = strong;
    pulse.activationSequence = inputTiming;
    pulse.startMs = nowMs;
    pulse.expiresAtMs = cappedEndMs(nowMs, durationMs);
    return pulse;
}

// Push and damage one named slot on the running candidate.
std::expected<Candidate, Error> hitTarget(Candidate candidate, const HitscanWeaponTraits& params,
                                          ActorId shooter, SlotIndex slot, const Vec3F32& look,
                                          uint64_t damage, uint64_t effective) {
    // Looked up on the running candidate, so the slot must hold a living player at its turn in the
    // loop. Naming an empty slot or a dead player refuses the whole shot.
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(candidate.core, slot).phase);
    if (active == nullptr || !std::holds_alternative<AlivePlayer>(active->actor.life.value)) {
        return std::unexpected(Error::invalidHitMask{});
    }
    const ActorId target = ActiveSlot::actorId(slot, *active);
    // Neither push nor damage is applied here, but the shot goes on to the next slot.
    if (Combat::suppressBotTeammateEffect(candidate.core, shooter, target)) {
        return candidate;
    }
    // The exact natural product, rounded once: it may pass 2^32.
    const unsigned __int128 push = static_cast<unsigned __int128>(effective) *
                                   static_cast<unsigned __int128>(candidate.core.rules.knockback);
    // An effective amount of 80 with knockback 10 gives a push of 800 along the look direction.
    const F32Bits magnitude = F32Bits::fromInt(static_cast<__int128>(push));
    std::expected<Candidate, Error> pushed = Step::Internal::applyMovementImpulse(
        std::move(candidate), target, ProjectileFlight::scale(look, magnitude));
    // Two cases share this return: a failed push passes on its error, and midairRocket mode keeps
    // the push but does no damage. The mode is read from pushed because candidate has been moved
    // away.
    if (!pushed.has_value() ||
        pushed->core.rules.mode == QzGamelogicModel::RespawnMode::midairRocket) {
        return pushed;
    }
    // The blow is given damage, not effective; the multiplied amount sizes only the push.
    return Combat::applyDirectDamage(std::move(*pushed), shooter, target, damage, params.cause,
                                     false);
}

}  // namespace

// Both records have static storage, so the returned reference stays valid.
const HitscanWeaponTraits& traits(HitscanWeapon weapon) {
    switch (weapon) {
        case HitscanWeapon::rail:
            return railTraits;
        case HitscanWeapon::shaft:
            return shaftTraits;
    }
    QZ_UNREACHABLE();
}

std::vector<SlotIndex> railHitSlots(uint8_t hitMask) {
    std::vector<SlotIndex> slots;
    for (const SlotIndex slot : slotIndices) {
        // The shift binds before the mask with 1. A mask of 37, binary 100101, names slots 0, 2
        // and 5; a mask of 0 names none, and the shot then hits nobody.
        if ((static_cast<uint32_t>(hitMask) >> slot.value() & 1u) != 0) {
            slots.push_back(slot);
        }
    }
    return slots;
}

BeamClip beamClip(const Vec3F32& origin, const View& aim, bool clipToRange, F32Bits range,
                  std::optional<double> geometryHit) {
    double distance = 0.0;
    // A geometry distance wins over the range and is used as given, without being limited to it.
    if (geometryHit.has_value()) {
        distance = *geometryHit;
    } else if (clipToRange) {
        distance = static_cast<double>(std::bit_cast<float>(range.bits));
    } else {
        return BeamClip{zeroVec3F32, F32Bits::zero};
    }
    const QzGamelogicModel::Geometry::Float64::Vec3 from = float64OfVec3F32(origin);
    const QzGamelogicModel::Geometry::Float64::Vec3 direction =
        float64OfVec3F32(ProjectileFlight::lookDirection(aim));
    // From (0, 0, 10) with yaw and pitch 0, a distance of 5.5 ends the beam at z = 4.5.
    const Vec3F32 endpoint{roundedToF32(from.x + direction.x * distance),
                           roundedToF32(from.y + direction.y * distance),
                           roundedToF32(from.z + direction.z * distance)};
    return BeamClip{endpoint, roundedToF32(distance)};
}

std::expected<PreparedHitscan, Error> prepareHitscanAttack(HitscanWeapon weapon,
                                                           const VersionedState& state,
                                                           ActorId shooter, const View& aim,
                                                           uint8_t hitMask, int64_t inputTiming,
                                                           std::optional<double> geometryHit) {
    const Core& core = state.core;
    const Rules& rules = core.rules;
    const HitscanWeaponTraits& params = traits(weapon);
    const uint64_t nowMs = core.gameNow.value;
    // The order of the checks decides which error a shot gets when several apply: a disabled
    // weapon comes before a missing map, then a shooter who is not alive, then the reload.
    if ((rules.noWeapon & params.disableBit) != 0) {
        return std::unexpected(Error::pickupIneligible{shooter});
    }
    if (Core::worldOf(core) == nullptr) {
        return std::unexpected(Error::mapNotInstalled{});
    }
    const std::expected<Combat::Combatant, Error> combatant =
        Combat::requireAliveCombatant(core, shooter);
    if (!combatant.has_value()) {
        return std::unexpected(combatant.error());
    }
    const AlivePlayer& body = combatant->body;
    // Payment works on a copy. body keeps the state from before the shot, and the beam and sound
    // below take position and velocity from it.
    const std::expected<PaidShot, Error> paid =
        payForShot(weapon, params, rules, shooter, body, nowMs);
    if (!paid.has_value()) {
        return std::unexpected(paid.error());
    }

    Candidate candidate = Candidate::start(state);
    // Counts every paid shot, weak ones and misses included.
    if (weapon == HitscanWeapon::rail) {
        candidate.core.railShots += 1;
    } else {
        candidate.core.shaftShots += 1;
    }
    Actor occupant = combatant->slot.actor;
    occupant.life = PlayerLife{paid->body};
    occupant.input.rewindClaim = std::nullopt;
    setActiveActor(candidate.core, shooter, std::move(occupant));
    // The beam first, so that it takes the lower transient wire slot. Beams
    // and sounds take no part in the transient base: it is reckoned once.
    const uint64_t base = transientSlotBase(candidate.core);
    candidate.core.entities =
        EntityTable::withBeamPulse(candidate.core.entities, base,
                                   beamPulseOf(weapon, rules, shooter, body, aim, paid->strong,
                                               inputTiming, geometryHit, nowMs));
    if (paid->sounded) {
        const SoundKind kind =
            weapon == HitscanWeapon::rail ? SoundKind::fireRail : SoundKind::fireShaft;
        candidate.core.entities = EntityTable::withSound(candidate.core.entities, base, kind,
                                                         ProjectileOwner::byActor(shooter),
                                                         body.position, body.velocity, nowMs);
    }

    const std::optional<SlotIndex> ownSlot = SlotIndex::tryOf(shooter.slot);
    QZ_ASSERT(ownSlot.has_value());  // the shooter holds an active slot
    // A shooter cannot be among the targets: from slot 2, a mask with the bit of value 4 set is
    // refused, and the payment is dropped with the candidate.
    if ((static_cast<uint32_t>(hitMask) >> ownSlot->value() & 1u) != 0) {
        return std::unexpected(Error::invalidHitMask{});
    }
    const uint64_t baseDamage = params.damage(rules);
    // With base damage 80 and weakFactor 2, a shot without ammunition does 40.
    const uint64_t damage =
        paid->strong ? baseDamage
                     : RocketSplash::floorToNat(F32Bits::div(
                           F32Bits::fromInt(static_cast<__int128>(baseDamage)), rules.weakFactor));
    // Reckoned once before the loop, so each target is pushed with the same amount whatever the
    // earlier hits changed.
    const std::expected<uint64_t, Error> effective =
        Combat::effectiveDamageAmount(candidate.core, shooter, damage);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    const Vec3F32 look = ProjectileFlight::lookDirection(aim);
    // Each hit builds on the one before. An error on a later slot also discards the hits already
    // made on earlier ones.
    for (const SlotIndex slot : railHitSlots(hitMask)) {
        std::expected<Candidate, Error> hit =
            hitTarget(std::move(candidate), params, shooter, slot, look, damage, *effective);
        if (!hit.has_value()) {
            return std::unexpected(hit.error());
        }
        candidate = std::move(*hit);
    }
    // Built in the result: the candidate's core is moved once.
    return std::expected<PreparedHitscan, Error>(std::in_place, std::move(candidate), damage,
                                                 paid->strong);
}

std::expected<Commit, Error> applyHitscanAttack(HitscanWeapon weapon, const VersionedState& state,
                                                ActorId shooter, const View& aim, uint8_t hitMask) {
    // Without a geometry hit, a rail shot from here records a beam of length 0, while a shaft beam
    // runs to its full range.
    std::expected<PreparedHitscan, Error> prepared =
        prepareHitscanAttack(weapon, state, shooter, aim, hitMask, 0, std::nullopt);
    if (!prepared.has_value()) {
        return std::unexpected(prepared.error());
    }
    return finishCandidate(state, std::move(prepared->candidate));
}

}  // namespace QzGameMachine
