/*
 * Works out one damage, one armour cap and one push for the shot, then folds over the NPC table
 * into a new one. All the work is done by applyNpcHitscanInPlace; the other public functions wrap
 * it for a plain core, for a versioned state that is committed, and for an open candidate. Each
 * check that can refuse the shot runs before the first write to the core, and that order is what
 * leaves a refused core untouched. After that come the hit count, the shooter's pulse, the new
 * table, the random state and the sounds.
 */
#include "machine/combat/NpcHitscan.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/combat/Damage.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/DeathCues.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Geometry::Float64::Vec3;

// The single-precision value of an exact natural, rounded once: a damage
// times the knockback may pass 2^32 and must not wrap.
F32Bits f32OfNatural(unsigned __int128 n) {
    return F32Bits::fromInt(static_cast<__int128>(n));
}

// What the fold over the NPC array carries.
struct NpcShotFold {
    // Holds one entry for each NPC of the old table in the same order, hit or not, so positions
    // keep their meaning.
    std::vector<NpcEntity> npcs;
    __int128 total = 0;  // full damage dealt, armour included
    // Kept apart from the total, because a shot that only pushes is a hit with a total of 0.
    bool hit = false;
};

// Pushes, and unless the mode only pushes, damages every NPC the mask hits.
std::expected<void, Error> foldNpcShot(const Core& core, const std::vector<NpcEntity>& before,
                                       const View& aim, uint32_t hitMask, uint64_t damage,
                                       uint64_t cap, NpcShotFold& fold) {
    const Rules& rules = core.rules;
    // The push grows with the damage before armour, so armour never softens it.
    const unsigned __int128 push =
        static_cast<unsigned __int128>(damage) * static_cast<unsigned __int128>(rules.knockback);
    // The impulse follows the aim and not the NPC's place, so every NPC hit gets the same one.
    const Vec3 impulse = MovementF64::promoteVec(
        ProjectileFlight::scale(ProjectileFlight::lookDirection(aim), f32OfNatural(push)));
    // Counted before the shot, so a kill made by it does not activate an NPC later in the table.
    const uint64_t deaths = npcDeathCount(before);
    const bool pushOnly = rules.mode == QzGamelogicModel::RespawnMode::midairRocket;
    const uint64_t nowMs = core.gameNow.value;
    fold.npcs.reserve(before.size());
    for (uint64_t i = 0; i < before.size(); ++i) {
        const NpcEntity& npc = before[i];
        // The shift is defined only for i below 32, so the table may hold at most 32 NPCs. A mask
        // of 5 picks positions 0 and 2.
        if ((hitMask >> i & 1u) == 0 || !NpcEntity::activeAfter(npc, deaths)) {
            fold.npcs.push_back(npc);
            continue;
        }
        const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
        if (alive == nullptr) {
            return std::unexpected(Error::invalidHitMask{});
        }
        if (!alive->movement.has_value()) {
            return std::unexpected(Error::invalidState{});
        }
        NpcEntity changed = npc;
        AlivePlayer& body = std::get<AlivePlayer>(changed.life.value);
        const Vec3& moving = alive->movement->velocity;
        // The sum starts from the exact movement velocity in double precision; the stored velocity
        // is then projected from the result, so the two stay in step and rounding does not build
        // up from shot to shot.
        const Vec3 velocity{moving.x + impulse.x, moving.y + impulse.y, moving.z + impulse.z};
        body.velocity = MovementF64::projectVec(velocity);
        body.movement->velocity = velocity;
        fold.hit = true;
        if (pushOnly) {
            fold.npcs.push_back(std::move(changed));
            continue;
        }
        // Legal rules keep damage, health and armour far inside 64 bits.
        const __int128 armor = body.resources.armor;
        // Armour takes the smaller of what is left and the cap. With damage 100, cap 60, armour 50
        // and health 100, it absorbs 50, leaving health 50 and armour 0; with armour 80 it absorbs
        // 60, leaving health 60 and armour 20.
        const __int128 absorbed = armor < static_cast<__int128>(cap) ? armor : cap;
        const __int128 health = static_cast<__int128>(body.resources.health) - (damage - absorbed);
        QZ_ASSERT(health >= INT64_MIN);
        body.resources.health = static_cast<int64_t>(health);
        body.resources.armor = static_cast<int64_t>(armor - absorbed);
        if (health <= 0) {
            // The body is moved into a local first, because it lies inside the life that the next
            // assignment replaces.
            DeadPlayer dead{std::move(body), GameTime{npcNeverRespawnMs}};
            changed.life.value = std::move(dead);
            changed.deathAtMs = nowMs;
        }
        // The full damage is added even when it exceeds the health that was left.
        fold.total += damage;
        fold.npcs.push_back(std::move(changed));
    }
    return {};
}

}  // namespace

std::expected<void, Error> applyNpcHitscanInPlace(Core& core, ActorId shooter, HitscanWeapon weapon,
                                                  const View& aim, uint32_t hitMask, bool strong) {
    const std::expected<Combat::Combatant, Error> combatant =
        Combat::requireAliveCombatant(core, shooter);
    if (!combatant.has_value()) {
        return std::unexpected(combatant.error());
    }
    const std::vector<NpcEntity>& before = *core.entities.npcs;
    // Shifting a 32-bit mask by 32 would be undefined, hence the size test; a full table has no
    // bits beyond it. With 3 NPCs a mask of 8 leaves 1 after the shift and is refused.
    if (before.size() < 32 && (hitMask >> before.size()) != 0) {
        return std::unexpected(Error::invalidHitMask{});
    }

    const Rules& rules = core.rules;
    const uint64_t base = traits(weapon).damage(rules);
    // A weak shot is divided and rounded down before the powerup is applied: a base of 50 with a
    // weak factor of 3 gives 16.
    const uint64_t amount =
        strong ? base
               : RocketSplash::floorToNat(F32Bits::div(f32OfNatural(base), rules.weakFactor));
    const std::expected<uint64_t, Error> effective =
        Combat::effectiveDamageAmount(core, shooter, amount);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    const uint64_t damage = *effective;
    // The cap depends only on the damage, so it serves every NPC. It is checked even when the
    // table is empty or the mask is 0, so such a shot can be refused too.
    const std::optional<uint64_t> cap =
        Combat::armorShareOf(F32Bits::mul(f32OfNatural(damage), rules.armorAbsorb).bits, damage);
    if (!cap.has_value()) {
        return std::unexpected(Error::unsupportedArmorAbsorb{rules.armorAbsorb.bits});
    }

    NpcShotFold fold;
    if (!before.empty()) {
        const std::expected<void, Error> folded =
            foldNpcShot(core, before, aim, hitMask, damage, *cap, fold);
        if (!folded.has_value()) {
            return std::unexpected(folded.error());
        }
    }

    // One shot adds one hit, however many NPCs it struck.
    if (fold.hit) {
        if (weapon == HitscanWeapon::rail) {
            core.railHits += 1;
        } else {
            core.shaftHits += 1;
        }
    }
    Actor occupant = combatant->slot.actor;
    // Summed in 128 bits and then held at the cap, so a large total cannot wrap the stored pulse.
    const __int128 pulse = static_cast<__int128>(occupant.damagePulse) + fold.total;
    occupant.damagePulse =
        pulse < Combat::damagePulseCap ? static_cast<int64_t>(pulse) : Combat::damagePulseCap;
    setActiveActor(core, shooter, std::move(occupant));
    // With no NPCs there is nothing to swap in, and the random state stays where it was.
    if (before.empty()) {
        return {};
    }
    // The core must still hold the old table here, since deaths are found by comparing it with the
    // folded one.
    const NpcDeathCueList cues = npcDeathCues(core.rng, *core.entities.npcs, fold.npcs);
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(fold.npcs));
    core.rng = cues.rng;
    if (!cues.cues.empty()) {
        // The core is moved out and replaced as a whole, so the table and random state are stored
        // in it beforehand.
        core = withNpcDeathSounds(std::move(core), cues.cues);
    }
    return {};
}

std::expected<Core, Error> npcHitscanCore(Core core, ActorId shooter, HitscanWeapon weapon,
                                          const View& aim, uint32_t hitMask, bool strong) {
    const std::expected<void, Error> done =
        applyNpcHitscanInPlace(core, shooter, weapon, aim, hitMask, strong);
    if (!done.has_value()) {
        return std::unexpected(done.error());
    }
    return core;
}

std::expected<Commit, Error> applyNpcHitscanDamage(const VersionedState& state, ActorId shooter,
                                                   HitscanWeapon weapon, const View& aim,
                                                   uint32_t hitMask, bool strong) {
    // The shot works on a copy, because finishCommit still needs the state as it was before the
    // shot.
    Core core = state.core;
    const std::expected<void, Error> done =
        applyNpcHitscanInPlace(core, shooter, weapon, aim, hitMask, strong);
    if (!done.has_value()) {
        return std::unexpected(done.error());
    }
    return finishCommit(state, std::move(core), {});
}

std::expected<Candidate, Error> applyNpcHitscanToCandidate(Candidate candidate, ActorId shooter,
                                                           HitscanWeapon weapon, const View& aim,
                                                           uint32_t hitMask, bool strong) {
    // The candidate was handed over by value, so a refusal gives up everything it already held,
    // not just this step.
    const std::expected<void, Error> done =
        applyNpcHitscanInPlace(candidate.core, shooter, weapon, aim, hitMask, strong);
    if (!done.has_value()) {
        return std::unexpected(done.error());
    }
    return candidate;
}

}  // namespace QzGameMachine
