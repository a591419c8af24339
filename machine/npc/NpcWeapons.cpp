/*
 * Resolves the one shot an NPC may take in a frame, as a rocket or as an instant rail or shaft
 * hit. fireNpcsInPlace walks the NPCs in order, asks a due test whether each shoots, then moves
 * the core through the matching fire function and back, so a later NPC meets the damage and deaths
 * left by earlier ones. The functions hand back the NPC's changed record beside the core, and the
 * caller has to store it. Rocket, rail and shaft share one reload deadline, nextFireAt, so firing
 * one of them holds back the others.
 */
#include "machine/npc/NpcWeapons.hpp"

#include <bit>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/ArmorBlow.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/combat/RocketFlight.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine::Machine {

namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Narrows a wall time with a single rounding, so that it can serve as the limit in the F32Bits
// sphere tests.
F32Bits roundedToF32(double value) {
    return F32Bits{std::bit_cast<uint32_t>(static_cast<float>(value))};
}

// The exact natural rounded once: a damage times the knockback may pass 2^32
// and must not wrap.
F32Bits f32OfNatural(unsigned __int128 n) {
    return F32Bits::fromInt(static_cast<__int128>(n));
}

// now + span on the 31-bit beam clock; the sum is taken without wrapping,
// so a span past 64 bits is held at the limit too.
uint64_t beamExpiryMs(uint64_t nowMs, unsigned __int128 spanMs) {
    // Both terms are 128 bits wide before the addition. Ten milliseconds before the limit, a span
    // of 25 ends at the limit, not 15 past it.
    const unsigned __int128 endMs = static_cast<unsigned __int128>(nowMs) + spanMs;
    return endMs <= weaponClockLimitMs ? static_cast<uint64_t>(endMs) : weaponClockLimitMs;
}

// Holds a sum that would wrap at UINT64_MAX. A wrapped deadline would lie in the past and count as
// already over.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// The answer for a shot that is not due: a success with the same core and record and no effects,
// so callers need not tell it from an error.
NpcFireResult unchanged(Core core, const NpcEntity& npc) {
    return NpcFireResult{std::move(core), npc, {}};
}

// Replaces the whole life value with an alive body and copies the rest of the record, so input,
// loadout and score survive the shot.
NpcEntity withBody(const NpcEntity& npc, AlivePlayer body) {
    NpcEntity next = npc;
    next.life = PlayerLife{std::move(body)};
    return next;
}

// The wall along the look, widened exactly to double precision.
std::optional<World::Hit> wallAlong(const World::Geometry& geometry, const Vec3F32& origin,
                                    const Vec3F32& direction, F32Bits range) {
    return World::traceRay(geometry, float64OfVec3F32(origin), float64OfVec3F32(direction),
                           widened(range));
}

// The victim search once the wall is known.
std::optional<ActorId> nearestBodyBefore(const Core& core, const Vec3F32& origin,
                                         const Vec3F32& direction, F32Bits limit) {
    const F32Bits radius = F32Bits::fromInt(core.rules.playerRadius);
    // The best time found so far becomes the limit for the next slot. With a wall at 500, a body
    // met at 300 leaves later slots only times before 300 to win with.
    std::optional<F32Bits> bestTime;
    std::optional<ActorId> best;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) {
            continue;
        }
        // The dead do not stop a beam: a player killed by an earlier NPC in the same pass no
        // longer shields whoever stands behind.
        const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) {
            continue;
        }
        const std::optional<F32Bits> t = tryLegacyPointSphereTime(body->position, origin, direction,
                                                                  radius, bestTime.value_or(limit));
        if (t.has_value()) {
            bestTime = t;
            best = ActiveSlot::actorId(slot, *active);
        }
    }
    return best;
}

// The selected weapon together with the NPC's supply of it. The supply is carried along unchecked,
// and hitscanShotDue decides whether it permits a shot.
struct HitscanChoice {
    HitscanWeapon weapon = HitscanWeapon::rail;
    WeaponSupply supply = WeaponSupply::none;
};

// fire1 wins over fire3 and never falls back to it.
std::optional<HitscanChoice> chosenWeapon(const NpcEntity& npc) {
    if (npc.input.fire1) {
        return HitscanChoice{HitscanWeapon::rail, npc.loadout.rail};
    }
    if (npc.input.fire3) {
        return HitscanChoice{HitscanWeapon::shaft, npc.loadout.shaft};
    }
    return std::nullopt;
}

// Whether the rocket launches (or is spent with 120 in flight): alive,
// fire2, the launcher not disabled and its reload over.
bool rocketShotDue(const Core& core, const NpcEntity& npc) {
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
    // The reload bound is inclusive: with nextFireAt at 1500, a shot at game time 1500 is due. The
    // loadout's rocket supply is not looked at here, since fireNpcsInPlace tests it when it picks
    // the weapon.
    return alive != nullptr && npc.input.fire2 && (core.rules.noWeapon & rocketDisabledBit) == 0 &&
           core.gameNow.value >= alive->runtime.nextFireAt;
}

// Whether the rail or shaft fires: alive, a chosen weapon that is supplied
// and not disabled, and the shared reload over.
bool hitscanShotDue(const Core& core, const NpcEntity& npc) {
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
    const std::optional<HitscanChoice> choice = chosenWeapon(npc);
    if (alive == nullptr || !choice.has_value()) {
        return false;
    }
    const HitscanWeaponTraits& params = traits(choice->weapon);
    // Ammunition is left out on purpose of this test: an enabled weapon with none left still
    // fires, as a weak shot. With fire1 held and the rail not enabled the answer is false, even if
    // fire3 is held too.
    return enabled(choice->supply) && (core.rules.noWeapon & params.disableBit) == 0 &&
           core.gameNow.value >= alive->runtime.nextFireAt;
}

// The blow on the victim the search found: armour, health, push, and on a
// kill its death, its cue and sound, the release of what it carried and the
// NPC's frag.
std::expected<NpcFireResult, Error> hitVictim(Core core, NpcEntity npc, ActorId target,
                                              uint64_t fullDamage, bool strong,
                                              const Vec3F32& direction) {
    // The lookup also yields the slot's actor, whose remaining fields are carried over when the
    // changed life is written back.
    const std::expected<Combat::Combatant, Error> combatant =
        Combat::requireAliveCombatant(core, target);
    if (!combatant.has_value()) {
        return std::unexpected(combatant.error());
    }
    const Rules& rules = core.rules;
    // A weak shot divides the damage in single precision and drops the fraction: 75 with a
    // weakFactor of 2 gives 37.5, so 37 is dealt.
    const uint64_t amount =
        strong ? fullDamage
               : RocketSplash::floorToNat(F32Bits::div(f32OfNatural(fullDamage), rules.weakFactor));
    const std::expected<Resources, Error> resources =
        ProjectileTransaction::tryResourcesAfterBlow(rules, combatant->body.resources, amount);
    if (!resources.has_value()) {
        return std::unexpected(resources.error());
    }
    AlivePlayer victim = combatant->body;
    victim.resources = *resources;
    // The push grows with the damage after any weakening, so a weak shot also shoves less. The
    // product is taken in 128 bits before it is rounded to a float.
    const unsigned __int128 push =
        static_cast<unsigned __int128>(amount) * static_cast<unsigned __int128>(rules.knockback);
    victim.velocity = ProjectileFlight::add(victim.velocity,
                                            ProjectileFlight::scale(direction, f32OfNatural(push)));
    // The movement state has a velocity of its own in double precision. It is set from the pushed
    // velocity so that the two do not disagree after the blow.
    if (victim.movement.has_value()) {
        victim.movement->velocity = float64OfVec3F32(victim.velocity);
    }
    // Work on a copy of the occupant: only its life is replaced, and the core sees the change when
    // replaceActiveActor puts it back.
    Actor occupant = combatant->slot.actor;
    if (victim.resources.health > 0) {
        occupant.life = PlayerLife{std::move(victim)};
        core = replaceActiveActor(std::move(core), target, std::move(occupant));
        return NpcFireResult{std::move(core), std::move(npc), {}};
    }

    // From here on the blow was fatal. The respawn time is settled before the random draw and the
    // death, so an overflow is reported ahead of them.
    const std::optional<GameTime> respawnAt =
        GameTime::tryAdd(core.gameNow, npcHitscanRespawnDelayMs);
    if (!respawnAt.has_value()) {
        return std::unexpected(Error::deathDeadlineOverflow{target});
    }
    // The draw reads the victim's body, so it has to come before that body is moved into
    // DeadPlayer. Its new generator state goes back into the core, or the next draw would start
    // from the same state again.
    const DeathCueDraw draw = drawDeathCue(core.rng, target, victim, core.gameNow);
    core.rng = draw.rng;
    // The dead player keeps the body with its last position and pushed velocity. The death is
    // stored before the release below, which therefore works on a core where the victim is already
    // dead.
    occupant.life = PlayerLife{DeadPlayer{std::move(victim), *respawnAt}};
    core = replaceActiveActor(std::move(core), target, std::move(occupant));
    // A dead actor takes part no longer: what it carried is let go at once,
    // with the drop's own sound.
    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(core, target);
    if (!released.has_value()) {
        return std::unexpected(released.error());
    }
    // The death sound is added to the core the release returned. Adding it to the earlier core
    // would lose the release.
    core = withDeathSound(std::move(released->core), draw.cue);
    // Scores of a valid state are far from the end of the range.
    npc.score += 1;
    return NpcFireResult{std::move(core), std::move(npc), std::move(released->effects)};
}

}  // namespace

std::expected<NpcFireResult, Error> applyNpcFireRocket(Core core, const NpcEntity& npc) {
    if (!rocketShotDue(core, npc)) {
        return unchanged(std::move(core), npc);
    }
    // Not null here: rocketShotDue has already required an alive body.
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
    const std::optional<GameTime> ready = GameTime::tryAdd(core.gameNow, core.rules.rocketReload);
    if (!ready.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    AlivePlayer body = *alive;
    // An empty launcher still fires, but as a weak shot. Testing the count first also keeps the
    // decrement from going below zero.
    const bool strong = body.resources.rockets > 0;
    if (strong) {
        body.resources.rockets -= 1;
    }
    // The deadline is stored in the record before the limit on live rockets is tested, so an NPC
    // that meets the limit has used its rocket and must wait out the reload.
    body.runtime.nextFireAt = ready->value;
    NpcEntity fired = withBody(npc, body);
    if (core.entities.projectiles->size() >= Combat::maxLiveRockets) {
        return NpcFireResult{std::move(core), std::move(fired), {}};
    }
    // The identity and the expiry are both obtained before the launch changes the core, so no
    // half-made rocket is left behind when either fails.
    const std::optional<CounterState::Taken> id =
        CounterState::tryTake(core.entities.projectileIds);
    if (!id.has_value()) {
        return std::unexpected(Error::transactionIdsExhausted{});
    }
    const std::optional<GameTime> expiry = GameTime::tryAdd(core.gameNow, Combat::rocketLifetimeMs);
    if (!expiry.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    Combat::launchRocketInPlace(core, ProjectileOwner::byNpc(npc.id), body.position, npc.input.view,
                                *id, *expiry, strong);
    return NpcFireResult{std::move(core), std::move(fired), {}};
}

std::expected<NpcFireResult, Error> npcFireHitscan(const World::Geometry& geometry, Core core,
                                                   const NpcEntity& npc) {
    if (!hitscanShotDue(core, npc)) {
        return unchanged(std::move(core), npc);
    }
    // Both the body and the choice are present after hitscanShotDue, which is why they are
    // dereferenced below without another test.
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
    const std::optional<HitscanChoice> choice = chosenWeapon(npc);
    // A copy: the core is replaced while the rules are read.
    const Rules rules = core.rules;
    const HitscanWeaponTraits& params = traits(choice->weapon);
    const uint64_t nowMs = core.gameNow.value;
    const std::optional<GameTime> ready = GameTime::tryAdd(core.gameNow, params.reloadMs(rules));
    if (!ready.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    const bool shaft = choice->weapon == HitscanWeapon::shaft;
    AlivePlayer body = *alive;
    // Strength is judged on the ammunition before it is spent, so the last round still makes a
    // strong shot. At zero nothing is spent and the shot is weak.
    const bool strong = params.ammunition(body.resources) > 0;
    if (strong) {
        body.resources = params.spend(body.resources);
    }
    body.runtime.nextFireAt = ready->value;
    bool sounded = true;
    // The rail sounds at each shot. The shaft sounds again only once its earlier spacing is over,
    // and a silent shot leaves shaftSoundUntil alone; moving it each time would keep a steady
    // shaft silent after its first sound.
    if (shaft) {
        sounded = alive->runtime.shaftSoundUntil <= nowMs;
        if (sounded) {
            body.runtime.shaftSoundUntil = saturatingAdd(nowMs, shaftSoundSpacingMs);
        }
    }
    NpcEntity fired = withBody(npc, body);
    const ProjectileOwner owner = ProjectileOwner::byNpc(npc.id);

    // The sound before the beam, so that it takes the lower wire slot.
    if (sounded) {
        core = withCueSound(std::move(core), shaft ? SoundKind::fireShaft : SoundKind::fireRail,
                            owner, body.position, body.velocity);
    }
    const F32Bits range = shaft ? rules.shaftRange : railBeamRange;
    // A shaft beam lasts two reloads and so bridges the gap to the next shot: with a reload of 50,
    // a shot at 1000 expires at 1100 while the next is due at 1050. Doubling in 128 bits cannot
    // wrap.
    const unsigned __int128 lifetimeMs =
        shaft ? static_cast<unsigned __int128>(rules.shaftReload) * 2u
              : static_cast<unsigned __int128>(rules.railTrail);
    const View& view = fired.input.view;
    const Vec3F32 direction = ProjectileFlight::lookDirection(view);
    const std::optional<World::Hit> wall = wallAlong(geometry, body.position, direction, range);
    // The beam is clipped with the wall time in full double precision, while the victim search
    // further down uses the rounded one.
    const std::optional<double> wallTime =
        wall.has_value() ? std::optional<double>(wall->time) : std::nullopt;
    const BeamClip clip = beamClip(body.position, view, shaft, range, wallTime);
    EntityTable::BeamPulse pulse;
    pulse.shaft = shaft;
    pulse.owner = owner;
    pulse.origin = body.position;
    pulse.view = view;
    pulse.rangeBits = range.bits;
    pulse.endpoint = clip.endpoint;
    pulse.lengthBits = clip.length.bits;
    pulse.strong = strong;
    // The beam field is signed: a clock from 2^63 on (only a host's advance of
    // that size reaches it) would store a negative sequence.
    pulse.activationSequence = static_cast<int64_t>(nowMs);
    pulse.startMs = nowMs;
    pulse.expiresAtMs = beamExpiryMs(nowMs, lifetimeMs);
    // The beam enters the core before the victim is looked for, so a shot that hits nobody still
    // shows one.
    core.entities = EntityTable::withBeamPulse(core.entities, transientSlotBase(core), pulse);

    // The wall caps the search, so a body behind it is not hit. Without a wall the weapon's range
    // is the cap.
    const F32Bits limit = wall.has_value() ? roundedToF32(wall->time) : range;
    const std::optional<ActorId> target = nearestBodyBefore(core, body.position, direction, limit);
    if (!target.has_value()) {
        return NpcFireResult{std::move(core), std::move(fired), {}};
    }
    // The record passed on already holds the spent round and the new deadline; hitVictim adds at
    // most the frag.
    return hitVictim(std::move(core), std::move(fired), *target, params.damage(rules), strong,
                     direction);
}

std::expected<NpcFirePass, Error> fireNpcs(const World::Geometry& geometry, Core core,
                                           const std::vector<NpcEntity>& stepped) {
    // The core is this function's own value, so after a refusal the half-used core is dropped here
    // and the caller gets just the error.
    std::expected<NpcFireRecords, Error> records = fireNpcsInPlace(geometry, core, stepped);
    if (!records.has_value()) {
        return std::unexpected(std::move(records.error()));
    }
    return NpcFirePass{std::move(core), std::move(records->npcs), std::move(records->effects)};
}

std::expected<NpcFireRecords, Error> fireNpcsInPlace(const World::Geometry& geometry, Core& core,
                                                     const std::vector<NpcEntity>& stepped) {
    NpcFireRecords pass;
    pass.npcs.reserve(stepped.size());
    for (const NpcEntity& npc : stepped) {
        // The weapon is picked before its reload or disable bit is tested. An NPC holding fire2
        // with an enabled rocket does not fall back to rail or shaft when the rocket is not due.
        const bool rocket = npc.input.fire2 && enabled(npc.loadout.rocket);
        // An NPC that does not fire leaves the core alone: no round trip of
        // the whole core through a result.
        if (!(rocket ? rocketShotDue(core, npc) : hitscanShotDue(core, npc))) {
            pass.npcs.push_back(npc);
            continue;
        }
        // The core is moved out for the shot and stays moved-from until the assignment below
        // restores it. Nothing between the two may read it.
        std::expected<NpcFireResult, Error> shot =
            rocket ? applyNpcFireRocket(std::move(core), npc)
                   : npcFireHitscan(geometry, std::move(core), npc);
        // Shots already fired are not undone: the core was moved away, and the records gathered so
        // far are dropped with the pass.
        if (!shot.has_value()) {
            return std::unexpected(shot.error());
        }
        core = std::move(shot->core);
        pass.npcs.push_back(std::move(shot->npc));
        pass.effects.insert(pass.effects.end(), shot->effects.begin(), shot->effects.end());
    }
    return pass;
}

std::optional<ActorId> tryNpcHitscanTarget(const World::Geometry& geometry, const Core& core,
                                           const AlivePlayer& body, const View& view,
                                           F32Bits range) {
    // Uses the same look direction, wall and rounded limit as npcFireHitscan, so for the same
    // core, body, view and range both find the same target. Reload, supply and input are not
    // considered.
    const Vec3F32 direction = ProjectileFlight::lookDirection(view);
    const std::optional<World::Hit> wall = wallAlong(geometry, body.position, direction, range);
    const F32Bits limit = wall.has_value() ? roundedToF32(wall->time) : range;
    return nearestBodyBefore(core, body.position, direction, limit);
}

}  // namespace QzGameMachine::Machine
