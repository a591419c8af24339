/*
 * Turns one rocket blast into a new NPC table for the candidate. For each NPC, blowOn decides
 * between splash, the direct hit, both or nothing, and damageNpcBody turns the resulting amount
 * and impulse into a new life. The loop reads the old table and fills a second one, so each NPC is
 * judged by the state before the blast. The hit count, the shooter's pulse, the table, the random
 * state and the sounds are written only after the last blow has succeeded.
 */
#include "machine/combat/NpcExplosion.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/combat/ArmorBlow.hpp"
#include "machine/combat/Damage.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// A killed NPC is brought back by its activation, never by time.
inline constexpr uint64_t npcRespawnAtMs = 2147483647;

// What every NPC of one explosion shares.
struct NpcExplosion {
    const RocketGeometry& geometry;
    ActorId shooter;
    Vec3F32 point;
    bool strong = false;
    // Empty when the rocket met no NPC; it then equals no index and every NPC can take splash
    // only.
    std::optional<uint64_t> directNpc;
    uint64_t directAmount = 0;
    Vec3F32 directImpulse;
    // Counted once before the blast, so a kill made by this explosion cannot activate another NPC
    // halfway through the loop.
    uint64_t deathsBefore = 0;
};

// The blow one NPC takes; none when the explosion passes it by.
std::optional<std::expected<NpcBlow, Error>> blowOn(const Core& core, const NpcExplosion& blast,
                                                    const NpcEntity& npc, uint64_t index) {
    // Activity and life are checked before the direct hit, so even the NPC named by directNpc
    // takes nothing when it is inactive or dead.
    if (!NpcEntity::activeAfter(npc, blast.deathsBefore)) {
        return std::nullopt;
    }
    const AlivePlayer* body = std::get_if<AlivePlayer>(&npc.life.value);
    if (body == nullptr) {
        return std::nullopt;
    }
    const Rules& rules = core.rules;
    const bool isDirect = blast.directNpc == index;
    const F32Bits distance = rocketDistanceTo(body->position, blast.point);
    // The distance test comes first, so the line to the explosion is traced only for bodies within
    // the radius.
    if (RocketSplash::withinRadius(distance, rules.rocketRadius) &&
        rocketLineClear(blast.geometry, body->position, blast.point)) {
        const std::optional<RocketSplash::SplashOutcome> outcome =
            RocketSplash::outcomeFor(distance, rules.rocketRadius,
                                     F32Bits::fromInt(static_cast<__int128>(rules.rocketDamage)),
                                     rules.selfFactor, rules.weakFactor, false, true, blast.strong);
        QZ_ASSERT(outcome.has_value());  // within the radius
        const uint64_t splash = outcome->amount;
        const Vec3F32 splashImpulse =
            rocketKnockbackImpulse(body->position, blast.point, splash, rules.knockback);
        if (!isDirect) {
            return damageNpcBody(core, blast.shooter, *body, splash, splashImpulse);
        }
        // Both amounts are below 2^32, so the sum cannot wrap.
        return damageNpcBody(core, blast.shooter, *body, splash + blast.directAmount,
                             ProjectileFlight::add(blast.directImpulse, splashImpulse));
    }
    // Reached when the body is out of the radius or its line is blocked; a direct hit still counts
    // then, without any splash.
    if (isDirect) {
        return damageNpcBody(core, blast.shooter, *body, blast.directAmount, blast.directImpulse);
    }
    return std::nullopt;
}

// The shooter's damage pulse grown by total, held at the cap; the shooter
// holds its slot.
void creditShooter(Core& core, ActorId shooter, uint64_t total) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(shooter.slot);
    QZ_ASSERT(slot.has_value());
    ActiveSlot* active = std::get_if<ActiveSlot>(&core.slots[slot->value()].phase.value);
    QZ_ASSERT(active != nullptr && active->occupantEpoch == shooter.occupantEpoch);
    // Added in 128 bits, so the sum cannot overflow before it is compared with the cap.
    const __int128 grown =
        static_cast<__int128>(active->actor.damagePulse) + static_cast<__int128>(total);
    const __int128 cap = static_cast<__int128>(Combat::damagePulseCap);
    active->actor.damagePulse = static_cast<int64_t>(grown <= cap ? grown : cap);
}

}  // namespace

std::expected<NpcBlow, Error> damageNpcBody(const Core& core, ActorId shooter,
                                            const AlivePlayer& body, uint64_t amount,
                                            const Vec3F32& impulse) {
    const std::expected<uint64_t, Error> effective =
        Combat::effectiveDamageAmount(core, shooter, amount);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    const std::expected<Resources, Error> resources =
        ProjectileTransaction::tryResourcesAfterBlow(core.rules, body.resources, *effective);
    if (!resources.has_value()) {
        return std::unexpected(resources.error());
    }
    // Starts from a copy, so whatever the blow does not touch, such as the position, carries over
    // into the new life, dead or alive.
    AlivePlayer after = body;
    after.resources = *resources;
    // Added in single precision; the exact movement velocity follows it.
    after.velocity = ProjectileFlight::add(body.velocity, impulse);
    if (after.movement.has_value()) {
        after.movement->velocity = float64OfVec3F32(after.velocity);
    }
    // Exactly 0 health is already a death. The amount reported is the full effective damage, not
    // the health lost: a body with 10 health left that takes 100 still reports 100.
    if (after.resources.health > 0) {
        return NpcBlow{PlayerLife{std::move(after)}, *effective};
    }
    return NpcBlow{PlayerLife{DeadPlayer{std::move(after), GameTime{npcRespawnAtMs}}}, *effective};
}

std::expected<Candidate, Error> applyRocketExplosionToNpcs(const RocketGeometry& geometry,
                                                           Candidate candidate, ActorId shooter,
                                                           const Vec3F32& point, bool strong,
                                                           std::optional<uint64_t> directNpc,
                                                           const Vec3F32& direction) {
    // A departed shooter's rocket hurts no NPC: refusing it would refuse every
    // later frame while the rocket stays in flight.
    if (!Combat::requireRetainedCombatant(candidate.core, shooter).has_value()) {
        return candidate;
    }
    // This handle keeps the old array alive for the reference below, even after the core has been
    // given its new table.
    const Shared<std::vector<NpcEntity>> before = candidate.core.entities.npcs;
    const std::vector<NpcEntity>& npcs = *before;
    // With no NPCs the hit count, the shooter's pulse and the random state all stay as they are.
    if (npcs.empty()) {
        return candidate;
    }
    Core& core = candidate.core;
    const Rules& rules = core.rules;
    // The direct amount depends only on the rules and the rocket's strength, so it is worked out
    // once, whether or not an NPC was met.
    const uint64_t directAmount = RocketSplash::directAmount(
        F32Bits::fromInt(static_cast<__int128>(rules.rocketDamage)),
        F32Bits::fromInt(rules.playerRadius), rules.rocketRadius, rules.weakFactor, strong);
    const NpcExplosion blast{geometry,
                             shooter,
                             point,
                             strong,
                             directNpc,
                             directAmount,
                             rocketDirectKnockbackImpulse(direction, directAmount, rules.knockback),
                             npcDeathCount(npcs)};

    std::vector<NpcEntity> after;
    after.reserve(npcs.size());
    uint64_t total = 0;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        // Each NPC is copied over first, whether hit or not, so index i names the same NPC in both
        // tables. The death cues compare the two tables and directNpc is such an index.
        after.push_back(npcs[i]);
        std::optional<std::expected<NpcBlow, Error>> blow = blowOn(core, blast, npcs[i], i);
        if (!blow.has_value()) {
            continue;
        }
        // One refused blow refuses the whole explosion; the core has not been written yet, so no
        // half-applied blast can result.
        if (!blow->has_value()) {
            return std::unexpected(blow->error());
        }
        NpcEntity& hit = after.back();
        hit.life = std::move((*blow)->life);
        // Bodies that were dead before never get this far, so their earlier death time is not
        // overwritten.
        if (std::holds_alternative<DeadPlayer>(hit.life.value)) {
            hit.deathAtMs = core.gameNow.value;
        }
        // At most 32 blows of below 2^35 each.
        total += (*blow)->dealt;
    }

    // The explosion counts as one hit however many NPCs it hurt, and as none when no damage was
    // dealt.
    if (total > 0) {
        ++core.rocketHits;
    }
    creditShooter(core, shooter, total);
    // Takes the tables from before and after the blast to find the new deaths. The random state it
    // returns must be stored, or later draws would repeat those used here.
    const NpcDeathCueList cues = npcDeathCues(core.rng, npcs, after);
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(after));
    core.rng = cues.rng;
    if (!cues.cues.empty()) {
        // The whole core is replaced here, so the new table and random state have to be in it
        // already.
        core = withNpcDeathSounds(core, cues.cues);
    }
    return candidate;
}

}  // namespace QzGameMachine
