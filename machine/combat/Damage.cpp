/*
 * Carries one hit from attacker to victim through to a changed candidate. applyDamageCandidate
 * first decides whether the hit counts, then works out the powerup, the armour share and the
 * remaining resources without writing anything. Only then does it branch: survive stores the new
 * body, while die also handles scores, deadline, sounds, texts and a match end. Both write
 * straight into the candidate's core, so the checks must come first. A hit that does not count
 * returns the candidate unchanged, and a broken rule returns an error.
 */
#include "machine/combat/Damage.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/combat/DamagePipeline.hpp"
#include "machine/combat/FragTexts.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Invariant.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Combat {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// What the checks established about one hit.
struct Hit {
    ActorId attacker;
    ActorId victim;
    Combatant attacking;  // as retained: alive or dead
    Combatant target;     // alive
    // After the powerup factor, before the armour takes its share.
    uint64_t effective = 0;
    DamageCause cause = DamageCause::unspecified;
};

// The victim's resources after the hit, before survival or death.
struct Outcome {
    int64_t health = 0;
    int64_t armor = 0;
    // What got past the armour; zero keeps a survivor silent.
    uint64_t healthDamage = 0;
};

// Whether an actor may be its own attacker. A death cause, when present, decides alone; otherwise
// only the two rocket causes pass. Any other self hit goes on to validateTelefragPair like a hit
// between two actors.
bool selfHarmAllowed(DamageCause cause, std::optional<ImmediateDeathCause> deathCause) {
    if (deathCause.has_value()) {
        return *deathCause == ImmediateDeathCause::suicide ||
               *deathCause == ImmediateDeathCause::environment;
    }
    return cause == DamageCause::rocketSplash || cause == DamageCause::directRocket;
}

// Suicide and environment deaths skip the mode policy, so no mode can suppress them. Weapon damage
// and telefrags are subject to it.
bool modePolicyConsulted(std::optional<ImmediateDeathCause> deathCause) {
    return !deathCause.has_value() || *deathCause == ImmediateDeathCause::telefrag;
}

std::unexpected<Error> unsupportedArmorAbsorb(const Rules& rules) {
    return std::unexpected(Error(Error::unsupportedArmorAbsorb{rules.armorAbsorb.bits}));
}

// The whole part of the armour's share: the amount rounded once to single
// precision, then one single-precision product.
std::optional<uint64_t> tryArmorShare(const Rules& rules, uint64_t effective) {
    // One rounding of the exact amount, also past 2^32.
    const F32Bits amount = F32Bits::fromInt(static_cast<__int128>(effective));
    // With a factor of 0.5 an amount of 25 gives 12.5 and so a share of 12; the other 13 come off
    // health if the armour holds at least 12. No value means the product cannot be used, which the
    // caller turns into an error.
    return armorShareOf(F32Bits::mul(amount, rules.armorAbsorb).bits, effective);
}

// The armour takes the smaller of its share and what it holds. With health 100, amount 100 and
// share 60, armour 80 leaves health 60 and armour 20, while armour 50 leaves health 50 and armour
// 0.
Outcome outcomeOf(const Resources& resources, uint64_t effective, uint64_t share, bool lethal) {
    // The checks guarantee health > 0 and 0 <= armor <= 32767; the share is
    // at most the amount.
    const int64_t armor = resources.armor;
    // Armour is not negative here, so the cast keeps its value and both sides compare as unsigned.
    // When the share is the smaller one it is below 32767 and fits the signed type.
    const uint64_t armorUnsigned = static_cast<uint64_t>(armor);
    const int64_t absorbed = armorUnsigned <= share ? armor : static_cast<int64_t>(share);
    // Cannot wrap: absorbed is at most the share, and the share at most the amount.
    const uint64_t healthDamage = effective - static_cast<uint64_t>(absorbed);
    const int64_t armorLeft = armor - absorbed;
    // Exact, then held at the smallest stored health: only amounts above
    // 2^63, which no weapon comes near, reach the bound.
    const __int128 healthLeft =
        static_cast<__int128>(resources.health) - static_cast<__int128>(healthDamage);
    const int64_t healthStored = healthLeft < static_cast<__int128>(INT64_MIN)
                                     ? INT64_MIN
                                     : static_cast<int64_t>(healthLeft);
    // Health 0 is what sends applyDamageCandidate to die, however small the amount was.
    if (lethal) {
        return Outcome{0, 0, healthDamage};
    }
    return Outcome{healthStored, armorLeft, healthDamage};
}

// The occupant record inside a core this transaction owns, written in
// place: the slot's counter and occupant epoch stay as they are.
Actor& ownedOccupant(Core& core, ActorId actor) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    // Both actors passed the combatant checks on this core.
    QZ_ASSERT(slot.has_value());
    ActiveSlot* active = std::get_if<ActiveSlot>(&core.slots[slot->value()].phase.value);
    QZ_ASSERT(active != nullptr && active->occupantEpoch == actor.occupantEpoch);
    return active->actor;
}

// addDamagePulse on a core this transaction owns.
void growDamagePulse(Core& core, const DamagePulse& pulse) {
    // The slot test must come before ownedOccupant, which asserts that the actor still holds its
    // slot; an attacker that has left would trip it.
    if (pulse.attacker == pulse.victim || Core::occupantOf(core, pulse.attacker) == nullptr) {
        return;
    }
    Actor& occupant = ownedOccupant(core, pulse.attacker);
    // Added in 128 bits so that a huge amount cannot wrap before the cap is applied: a pulse of
    // 100 grown by 40000 is stored as 32767.
    const __int128 grown =
        static_cast<__int128>(occupant.damagePulse) + static_cast<__int128>(pulse.amount);
    occupant.damagePulse = grown < static_cast<__int128>(damagePulseCap)
                               ? static_cast<int64_t>(grown)
                               : damagePulseCap;
}

// Stores the body of a victim that lives and adds the hit to the attacker's pulse. The pulse takes
// the whole effective amount, including the part the armour absorbed.
void survive(Candidate& candidate, const Hit& hit, const Outcome& outcome) {
    Core& core = candidate.core;
    const uint64_t nowMs = core.gameNow.value;
    AlivePlayer body = hit.target.body;
    body.resources.health = outcome.health;
    body.resources.armor = outcome.armor;
    ownedOccupant(core, hit.victim).life = PlayerLife{body};
    growDamagePulse(core, DamagePulse{hit.attacker, hit.victim, hit.effective});
    // A hit the armour absorbs in full makes no sound. After a sound at 1000 the next time is
    // 1333, so a hit at 1332 is silent and one at 1333 is heard.
    if (outcome.healthDamage > 0 && body.runtime.nextPainSoundAt <= nowMs) {
        // Held at the end of the clock rather than wrapped.
        uint64_t nextPainMs = 0;
        if (__builtin_add_overflow(nowMs, painSoundSpacingMs, &nextPainMs)) {
            nextPainMs = UINT64_MAX;
        }
        body.runtime.nextPainSoundAt = nextPainMs;
        // The new time was set on the local copy only, so the body is stored a second time;
        // without this the next hit would sound without the spacing.
        ownedOccupant(core, hit.victim).life = PlayerLife{body};
        candidate.core =
            withCueSound(std::move(candidate.core), painSoundKind(outcome.health),
                         ProjectileOwner::byActor(hit.victim), body.position, body.velocity);
    }
}

// A limit of 0 means no limit, and outside a match in progress none is reached. Duel and the other
// single-player scores test only the attacker, whose score is the one this frag changed.
bool fragLimitReached(const Core& core, int64_t attackerScore) {
    const uint64_t limit = core.rules.fragLimit;
    if (!MatchState::inProgress(core.match) || limit == 0) {
        return false;
    }
    // Compared as signed integers: a negative score never reaches a limit.
    const auto reaches = [limit](int64_t score) {
        // The sign test must come before the cast, which would turn -1 into the largest unsigned
        // value. With limit 10, a score of 9 does not reach it and 10 does.
        return score >= 0 && limit <= static_cast<uint64_t>(score);
    };
    switch (core.rules.mode) {
        case RespawnMode::tdm:
            return reaches(core.match.teamScores.cyan) || reaches(core.match.teamScores.gold);
        case RespawnMode::ffa:
        case RespawnMode::duel:
        case RespawnMode::midairRocket:
        case RespawnMode::dmm4:
            return reaches(attackerScore);
        // In these modes a frag count does not end the match here.
        case RespawnMode::ctf:
        case RespawnMode::clanArena:
        case RespawnMode::sacrifice:
            return false;
    }
    return false;
}

// The end a frag decides, unless one is already pending.
std::optional<MatchEndRequest> matchEndOfFrag(const Candidate& candidate, bool suddenDeathBefore,
                                              ActorId attacker, int64_t attackerScore) {
    const Core& core = candidate.core;
    // The first end stands: a later frag in the same candidate cannot replace its winner or cause.
    if (core.postMatchActor.has_value() || candidate.matchEnd.has_value()) {
        return std::nullopt;
    }
    // Sudden death is judged as it stood before this frag, the leader on the scores after it.
    // Without a leader the frag limit is still tried.
    if (suddenDeathBefore) {
        if (const std::optional<ActorId> leader = tryDuelSeatedLeader(core)) {
            return MatchEndRequest{*leader, MatchEndCause::timeLimit};
        }
    }
    if (fragLimitReached(core, attackerScore)) {
        return MatchEndRequest{attacker, MatchEndCause::fragLimit};
    }
    return std::nullopt;
}

void applyMatchEnd(Candidate& candidate, const MatchEndRequest& end) {
    Core& core = candidate.core;
    // While contact resolution is open the match ends in the core at once and postMatchActor keeps
    // winner and cause. Otherwise the end is left as a request in matchEnd, and a time-limit end
    // also sets the match state now.
    if (core.contactResolutionOpen) {
        core.match = endedMatchState(core, end.winner.slot, core.gameNow);
        core.postMatchActor = PostMatchActor{end.winner, end.cause};
        return;
    }
    if (end.cause == MatchEndCause::timeLimit) {
        core.match = endedMatchState(core, end.winner.slot, core.gameNow);
    }
    // The commit of the candidate ends the match.
    candidate.matchEnd = end;
}

// Turns a lethal hit into a dead victim and its consequences. An error can come after the first
// writes, so the candidate must not be used once this fails.
std::expected<void, Error> die(Candidate& candidate, const Hit& hit, const Outcome& outcome) {
    // A reference, not a copy: whatever is needed from the state before the frag has to be read
    // before the first write to the core below.
    const Core& before = candidate.core;
    const GameTime now = before.gameNow;
    const bool self = hit.attacker == hit.victim;
    const RespawnTeam attackerTeam = hit.attacking.slot.actor.team;
    // Two players without an assigned team are never teammates, even though their team values are
    // equal.
    const bool teamkill = !self && QzGamelogicModel::teamIsAssigned(attackerTeam) &&
                          attackerTeam == hit.target.slot.actor.team;
    const int64_t delta = (self || teamkill) ? -1 : 1;
    const bool inProgress = MatchState::inProgress(before.match);

    // The current score is a signed 16-bit value, so the sum cannot overflow.
    int64_t score = hit.attacking.slot.actor.score;
    TeamScores teamScores = before.match.teamScores;
    // Outside a match in progress the death happens all the same, but no score moves.
    if (inProgress) {
        score += delta;
        // An attacker at 32767 who earns another frag is refused, not held at the bound.
        if (!signedInt16Representable(score)) {
            return std::unexpected(Error::combatScoreOverflow{hit.attacker});
        }
        // The point goes to or comes off the attacker's team only. A gold player who kills a
        // teammate or itself costs gold one point, and cyan gains nothing.
        if (before.rules.mode == RespawnMode::tdm) {
            // Team scores of a valid state are 32-bit values.
            if (attackerTeam == RespawnTeam::cyan) {
                teamScores.cyan += delta;
            } else if (attackerTeam == RespawnTeam::gold) {
                teamScores.gold += delta;
            }
        }
    }

    GameTime deadline{latestDeathDeadlineMs};
    if (QzGamelogicModel::policy(before.rules.mode).timedRespawn) {
        const std::optional<GameTime> due = GameTime::tryAdd(now, respawnDelayMs);
        // The last accepted time of death is 2147482647, which gives exactly the latest deadline;
        // one millisecond later is refused.
        if (!due.has_value() || due->value > latestDeathDeadlineMs) {
            return std::unexpected(Error::deathDeadlineOverflow{hit.victim});
        }
        deadline = *due;
    }

    AlivePlayer bodyAtDeath = hit.target.body;
    bodyAtDeath.resources.health = outcome.health;
    bodyAtDeath.resources.armor = outcome.armor;
    const bool suddenDeathBefore = dmm4SuddenDeath(before);
    DeathCueDraw draw = drawDeathCue(before.rng, hit.victim, bodyAtDeath, now);

    // The attacker first, so that a self kill keeps both its new score and
    // its death.
    Core& core = candidate.core;
    ownedOccupant(core, hit.attacker).score = score;
    ownedOccupant(core, hit.victim).life = PlayerLife{DeadPlayer{std::move(bodyAtDeath), deadline}};
    core.match.teamScores = teamScores;
    // The advanced generator must be stored, or the next draw would start from the same state.
    core.rng = draw.rng;

    // Decided once the new scores are in the core, because the limit is compared with them. It is
    // applied only after the release below, whose result replaces the whole core.
    const std::optional<MatchEndRequest> end =
        matchEndOfFrag(candidate, suddenDeathBefore, hit.attacker, score);

    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(candidate.core, hit.victim);
    if (!released.has_value()) {
        return std::unexpected(released.error());
    }
    candidate.core = std::move(released->core);
    if (end.has_value()) {
        applyMatchEnd(candidate, *end);
    }
    // The victim is dead by now, but only the attacker must still hold its slot; a self kill adds
    // nothing.
    growDamagePulse(candidate.core, DamagePulse{hit.attacker, hit.victim, hit.effective});
    candidate.core = withDeathSound(std::move(candidate.core), draw.cue);

    // A missing name does not stop the death; the texts are then built with an empty one.
    const std::string attackerName = tryDisplayNameOf(candidate.core, hit.attacker).value_or("");
    const std::string victimName = tryDisplayNameOf(candidate.core, hit.victim).value_or("");
    std::vector<TransientEffect> texts;
    // Room for the public text, the attacker's private text and the effects of the release, which
    // are appended in that order.
    texts.reserve(2 + released->effects.size());
    texts.push_back(TransientEffect::sendText(
        MessageAudience::all(), fragPublicText(attackerName, victimName, self, hit.cause).bytes(),
        std::string()));
    if (!self) {
        texts.push_back(TransientEffect::sendText(MessageAudience::actor(hit.attacker),
                                                  privateFragText(victimName).bytes(),
                                                  majorInfo().bytes()));
    }
    for (TransientEffect& effect : released->effects) {
        texts.push_back(std::move(effect));
    }
    // Both sizes are bounded by memory, so the sum cannot wrap.
    if (candidate.effects.size() + texts.size() > maxTransientEffectsPerCommit) {
        return std::unexpected(Error::transientEffectLimitExceeded{});
    }
    candidate.effects.insert(candidate.effects.end(), std::make_move_iterator(texts.begin()),
                             std::make_move_iterator(texts.end()));
    return {};
}

}  // namespace

namespace Internal {

// The checks run in a fixed order, and the first that applies decides between an unchanged
// candidate and an error. All of them read the untouched core; writing starts in survive or die.
std::expected<Candidate, Error> applyDamageCandidate(Candidate candidate, ActorId attacker,
                                                     ActorId victim, uint64_t amount,
                                                     DamageCause cause,
                                                     std::optional<ImmediateDeathCause> deathCause,
                                                     bool lethal) {
    const Core& core = candidate.core;
    // Tested before the actors are looked up, so a suppressed hit returns unchanged even where a
    // later check would refuse it.
    if (modePolicyConsulted(deathCause) && modePolicyDamageSuppressed(core, attacker, victim)) {
        return candidate;
    }
    if (!(attacker == victim && selfHarmAllowed(cause, deathCause))) {
        if (std::expected<void, Error> pair = validateTelefragPair(attacker, victim); !pair) {
            return std::unexpected(pair.error());
        }
    }
    // Checked for every hit that gets this far, even when the victim has no armour.
    if (!Rules::armorAbsorbSupported(core.rules)) {
        return unsupportedArmorAbsorb(core.rules);
    }
    // The attacker may be dead, but a dead victim is an error and not a hit without effect.
    std::expected<Combatant, Error> attacking = requireRetainedCombatant(core, attacker);
    if (!attacking.has_value()) {
        return std::unexpected(attacking.error());
    }
    std::expected<Combatant, Error> target = requireAliveCombatant(core, victim);
    if (!target.has_value()) {
        return std::unexpected(target.error());
    }
    // Resources past what the pipeline handles (accepted starting rules
    // reach them) make the victim take no damage; a refusal here would
    // refuse every frame that hits it.
    if (!telefragResourcesSupported(target->body.resources)) {
        return candidate;
    }
    // Needed even if the victim survives, since that is not known yet; die relies on it when it
    // adds to the score.
    if (!signedInt16Representable(attacking->slot.actor.score)) {
        return std::unexpected(Error::combatScoreOverflow{attacker});
    }
    if (spawnProtectedFrom(core, target->body, cause)) {
        return candidate;
    }
    // The powerup comes before the armour: 50 becomes 150, and the share is taken from 150.
    const std::expected<uint64_t, Error> effective = effectiveDamageAmount(core, attacker, amount);
    if (!effective.has_value()) {
        return std::unexpected(effective.error());
    }
    const std::optional<uint64_t> share = tryArmorShare(core.rules, *effective);
    if (!share.has_value()) {
        return unsupportedArmorAbsorb(core.rules);
    }
    // Computed before the next line moves target into the hit.
    const Outcome outcome = outcomeOf(target->body.resources, *effective, *share, lethal);
    const Hit hit{attacker, victim, std::move(*attacking), std::move(*target), *effective, cause};
    if (outcome.health > 0) {
        survive(candidate, hit, outcome);
        return candidate;
    }
    // A refusal drops the partly written candidate: it is this call's own.
    if (std::expected<void, Error> died = die(candidate, hit, outcome); !died) {
        return std::unexpected(died.error());
    }
    return candidate;
}

}  // namespace Internal

std::expected<Candidate, Error> applyDirectDamage(Candidate candidate, ActorId attacker,
                                                  ActorId victim, uint64_t amount,
                                                  DamageCause cause, bool lethal) {
    // Without a death cause the mode policy is consulted and a self hit passes only for the rocket
    // causes.
    return Internal::applyDamageCandidate(std::move(candidate), attacker, victim, amount, cause,
                                          std::nullopt, lethal);
}

std::expected<uint64_t, Error> effectiveDamageAmount(const Core& core, ActorId attacker,
                                                     uint64_t amount) {
    const std::expected<Combatant, Error> attacking = requireRetainedCombatant(core, attacker);
    if (!attacking.has_value()) {
        return std::unexpected(attacking.error());
    }
    const std::optional<uint64_t>& powerupUntil = attacking->body.runtime.powerupUntil;
    // With an end of 5000 the amount is tripled at 5000 and plain at 5001; no stored end means no
    // powerup.
    if (!powerupUntil.has_value() || !(core.gameNow.value <= *powerupUntil)) {
        return amount;
    }
    uint64_t tripled = 0;
    // Wrapping would turn a huge amount into a small one, so the largest value is returned
    // instead.
    if (__builtin_mul_overflow(amount, powerupDamageFactor, &tripled)) {
        return UINT64_MAX;
    }
    return tripled;
}

// The core is taken by value, so the caller's own copy changes only if it stores the result.
Core addDamagePulse(Core core, const DamagePulse& pulse) {
    growDamagePulse(core, pulse);
    return core;
}

}  // namespace QzGameMachine::Combat
