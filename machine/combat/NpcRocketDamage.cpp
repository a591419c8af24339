/*
 * Carries an NPC rocket's explosion through to the players it hurts, handing one Candidate by
 * value from step to step. applyNpcRocketExplosion settles the direct victim, records the
 * explosion and then walks the slots for splash, and every hit goes through pushAndHurt. From
 * there applyNpcDamageToHuman works out the blow and turns to killByNpc when no health is left.
 * Each step starts from the candidate the previous one returned, so the splash sees positions and
 * lives as the direct hit left them. An error from any step is returned in place of the partly
 * changed candidate.
 */
#include "machine/combat/NpcRocketDamage.hpp"

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/ArmorBlow.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/RocketSplash.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/movement/Knockback.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

F32Bits rocketDamageF32(const Rules& rules) {
    return F32Bits::fromInt(static_cast<__int128>(rules.rocketDamage));
}

// The push, then the blow; each refusal ends the explosion.
std::expected<Candidate, Error> pushAndHurt(Candidate candidate, DynamicEntityId npc,
                                            ActorId victim, uint64_t amount, const Vec3F32& impulse,
                                            Combat::DamageCause kind) {
    std::expected<Candidate, Error> pushed =
        Step::Internal::applyMovementImpulse(std::move(candidate), victim, impulse);
    if (!pushed.has_value()) {
        return pushed;
    }
    // The blow looks the victim up again in the pushed candidate, so whatever the push changed in
    // the body is kept when the body is damaged or turned into a dead one.
    return applyNpcDamageToHuman(std::move(*pushed), npc, victim, amount, kind);
}

// Expects a body whose resources already hold the result of the fatal blow. The death is stored
// and the NPC credited before the objective is released, so the release works on a core in which
// the victim is already dead.
std::expected<Candidate, Error> killByNpc(Candidate candidate, DynamicEntityId npc, ActorId victim,
                                          Actor occupant, AlivePlayer body) {
    // This refers into the candidate, so its last use, the cue draw, has to come before the core
    // is moved out.
    const Core& before = candidate.core;
    const GameTime now = before.gameNow;
    GameTime respawnAt{npcKillUntimedRespawnAtMs};
    if (QzGamelogicModel::policy(before.rules.mode).timedRespawn) {
        // With a respawn timer, a death at game time 5000 is due back at 6000. A sum the clock
        // cannot hold refuses the whole explosion.
        const std::optional<GameTime> due = GameTime::tryAdd(now, npcKillRespawnDelayMs);
        if (!due.has_value()) {
            return std::unexpected(Error::deathDeadlineOverflow{victim});
        }
        respawnAt = *due;
    }
    const DeathCueDraw draw = drawDeathCue(before.rng, victim, body, now);
    Core core = std::move(candidate.core);
    // The advanced generator must be stored, or a second death in the same explosion would draw
    // from the same state again.
    core.rng = draw.rng;
    occupant.life = PlayerLife{DeadPlayer{std::move(body), respawnAt}};
    core = replaceActiveActor(std::move(core), victim, std::move(occupant));
    core = incrementNpcScore(std::move(core), npc);
    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(core, victim);
    if (!released.has_value()) {
        return std::unexpected(released.error());
    }
    // The limit counts the effects of the whole candidate, so several kills in one explosion share
    // it. A total equal to the limit still passes.
    const std::vector<TransientEffect>& effects = released->effects;
    // Both sizes are bounded by memory, so the sum cannot wrap.
    if (candidate.effects.size() + effects.size() > maxTransientEffectsPerCommit) {
        return std::unexpected(Error::transientEffectLimitExceeded{});
    }
    candidate.effects.insert(candidate.effects.end(), effects.begin(), effects.end());
    core = withDeathSound(released->core, draw.cue);
    if (!effects.empty()) {
        // Beside the one the release itself adds.
        constexpr std::array<CtfCue, 1> dropped{CtfCue::dropped};
        core = withCtfCueSounds(core, dropped);
    }
    candidate.core = std::move(core);
    return candidate;
}

}  // namespace

std::expected<Candidate, Error> applyNpcDamageToHuman(Candidate candidate, DynamicEntityId npc,
                                                      ActorId victim, uint64_t amount,
                                                      Combat::DamageCause kind) {
    std::expected<Combat::Combatant, Error> target =
        Combat::requireAliveCombatant(candidate.core, victim);
    if (!target.has_value()) {
        return std::unexpected(target.error());
    }
    AlivePlayer& body = target->body;
    // Protection stops the blow but is no error: a push that pushAndHurt has already applied stays
    // in the candidate, and the explosion goes on.
    if (Combat::spawnProtectedFrom(candidate.core, body, kind)) {
        return candidate;
    }
    const std::expected<Resources, Error> resources =
        ProjectileTransaction::tryResourcesAfterBlow(candidate.core.rules, body.resources, amount);
    if (!resources.has_value()) {
        return std::unexpected(resources.error());
    }
    body.resources = *resources;
    Actor& occupant = target->slot.actor;
    // Exactly 0 health is a kill; a player left with 1 survives and is written back with the new
    // resources.
    if (body.resources.health > 0) {
        occupant.life = PlayerLife{std::move(body)};
        candidate.core = replaceActiveActor(std::move(candidate.core), victim, std::move(occupant));
        return candidate;
    }
    return killByNpc(std::move(candidate), npc, victim, std::move(occupant), std::move(body));
}

Core incrementNpcScore(Core core, DynamicEntityId npc) {
    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    bool credited = false;
    // The table is shared, so the scores are raised in a copy. It is swapped in only if an NPC
    // matched; otherwise the core keeps the table it had.
    std::vector<NpcEntity> next = npcs;
    for (NpcEntity& entity : next) {
        if (entity.id == npc) {
            // Scores of a valid state are far from the end of the range.
            ++entity.score;
            credited = true;
        }
    }
    if (credited) {
        core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(next));
    }
    return core;
}

std::expected<Candidate, Error> applyNpcRocketExplosion(const RocketGeometry& geometry,
                                                        Candidate candidate, DynamicEntityId npc,
                                                        const Vec3F32& point, bool strong,
                                                        std::optional<ActorId> directVictim,
                                                        const Vec3F32& direction) {
    if (directVictim.has_value()) {
        const Rules& rules = candidate.core.rules;
        const uint64_t amount =
            RocketSplash::directAmount(rocketDamageF32(rules), F32Bits::fromInt(rules.playerRadius),
                                       rules.rocketRadius, rules.weakFactor, strong);
        // Amount and impulse are worked out before the candidate is moved, because rules refers
        // into it.
        const Vec3F32 impulse = rocketDirectKnockbackImpulse(direction, amount, rules.knockback);
        std::expected<Candidate, Error> hit =
            pushAndHurt(std::move(candidate), npc, *directVictim, amount, impulse,
                        Combat::DamageCause::directRocket);
        if (!hit.has_value()) {
            return hit;
        }
        candidate = std::move(*hit);
    }
    candidate.core =
        withRocketExplosion(std::move(candidate.core), ProjectileOwner::byNpc(npc), point, strong);
    // The slot order is part of the result: each kill draws its cue from the generator the
    // previous kill left, so another order would give the same deaths other draws.
    for (const SlotIndex slot : slotIndices) {
        const std::optional<RocketSplashTarget> target =
            tryRocketSplashTarget(geometry, candidate.core, slot, point);
        if (!target.has_value()) {
            continue;
        }
        const Rules& rules = candidate.core.rules;
        const std::optional<RocketSplash::SplashOutcome> outcome =
            RocketSplash::outcomeFor(target->distance, rules.rocketRadius, rocketDamageF32(rules),
                                     rules.selfFactor, rules.weakFactor, false, true, strong);
        // A target without an outcome is treated as a wrong geometry answer and refuses the
        // explosion, rather than being skipped like a slot without a target.
        if (!outcome.has_value()) {
            return std::unexpected(Error::invalidRocketGeometryAnswer{});
        }
        const Vec3F32 impulse =
            rocketKnockbackImpulse(target->position, point, outcome->amount, rules.knockback);
        // The direct victim is not left out of this loop. If still a splash target, that player
        // takes a second push and blow, again with cause directRocket. An empty directVictim
        // equals no player, so every hit is then rocketSplash.
        const Combat::DamageCause kind = directVictim == target->victim
                                             ? Combat::DamageCause::directRocket
                                             : Combat::DamageCause::rocketSplash;
        std::expected<Candidate, Error> hit =
            pushAndHurt(std::move(candidate), npc, target->victim, outcome->amount, impulse, kind);
        if (!hit.has_value()) {
            return hit;
        }
        candidate = std::move(*hit);
    }
    return candidate;
}

}  // namespace QzGameMachine
