/*
 * Answers questions about a core for the combat code without changing it. The two public combatant
 * lookups share one helper and differ just in whether a dead body is accepted. The team checks
 * return false when an occupant cannot be found, so a missing actor is reported by the lookups and
 * not by them. The last two functions work on the bits of single-precision values, so the whole
 * part is taken without a further rounding.
 */
#include "machine/combat/Guards.hpp"

#include <variant>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"

namespace QzGameMachine::Combat {

namespace {

using QzGamelogicModel::policy;
using QzGamelogicModel::teamIsAssigned;

enum class DeadBodies : bool { refused, retained };

std::expected<Combatant, Error> requireCombatant(const Core& core, ActorId actor, DeadBodies dead) {
    const ActiveSlot* active = Core::occupantOf(core, actor);
    if (active == nullptr) {
        return std::unexpected(Error::actorUnavailable{actor});
    }
    const PlayerLife& life = active->actor.life;
    if (const AlivePlayer* body = std::get_if<AlivePlayer>(&life.value)) {
        // Slot and body are copied into the Combatant, so it stays usable after the core it came
        // from is moved or changed.
        return Combatant{*active, *body};
    }
    const DeadPlayer* deadLife = std::get_if<DeadPlayer>(&life.value);
    if (deadLife != nullptr && dead == DeadBodies::retained) {
        return Combatant{*active, deadLife->body};
    }
    // Reached by a dead occupant when dead bodies are refused, and in both modes by a life that is
    // neither alive nor dead.
    return std::unexpected(Error::combatantNotAlive{actor});
}

bool weaponCause(DamageCause cause) {
    switch (cause) {
        case DamageCause::rail:
        case DamageCause::rocketSplash:
        case DamageCause::directRocket:
        case DamageCause::shaft:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::expected<Combatant, Error> requireAliveCombatant(const Core& core, ActorId actor) {
    return requireCombatant(core, actor, DeadBodies::refused);
}

std::expected<Combatant, Error> requireRetainedCombatant(const Core& core, ActorId actor) {
    return requireCombatant(core, actor, DeadBodies::retained);
}

bool modePolicyDamageSuppressed(const Core& core, ActorId attacker, ActorId victim) {
    const QzGamelogicModel::RespawnPolicy rules = policy(core.rules.mode);
    // The self rule is settled before the slots are read, so it holds even when the actor has no
    // slot.
    if (attacker == victim) {
        return !rules.selfDamageAllowed;
    }
    const ActiveSlot* attacking = Core::occupantOf(core, attacker);
    const ActiveSlot* victimSlot = Core::occupantOf(core, victim);
    if (attacking == nullptr || victimSlot == nullptr) {
        return false;
    }
    if (rules.teammateDamageAllowed) {
        return false;
    }
    // Two players without a team may carry equal team values. Without this test they would pass
    // the comparison below as teammates, and their hits on each other would be switched off.
    if (!teamIsAssigned(attacking->actor.team)) {
        return false;
    }
    return victimSlot->actor.team == attacking->actor.team;
}

bool suppressBotTeammateEffect(const Core& core, ActorId attacker, ActorId target) {
    // Self hits are left to the mode's own damage policy.
    if (attacker == target || !QzGamelogicModel::teamMode(core.rules.mode)) {
        return false;
    }
    const ActiveSlot* attacking = Core::occupantOf(core, attacker);
    const ActiveSlot* targeted = Core::occupantOf(core, target);
    if (attacking == nullptr || targeted == nullptr) {
        return false;
    }
    // Every kind but the human counts as a bot.
    if (ActorKind::humanOf(attacking->actor.kind) != nullptr) {
        return false;
    }
    if (!PlayerLife::physicallyPresent(attacking->actor.life) ||
        !PlayerLife::physicallyPresent(targeted->actor.life)) {
        return false;
    }
    if (!teamIsAssigned(attacking->actor.team)) {
        return false;
    }
    return attacking->actor.team == targeted->actor.team;
}

bool spawnProtectedFrom(const Core& core, const AlivePlayer& body, DamageCause cause) {
    // Telefrag, suicide and environment are not weapon causes, so spawn protection does not stop
    // them.
    if (!weaponCause(cause) || core.rules.mode != QzGamelogicModel::RespawnMode::dmm4) {
        return false;
    }
    const std::optional<uint64_t>& protectedUntil = body.runtime.protectedUntil;
    // The end is exclusive: with protectedUntil at 5000, a hit at 4999 is blocked and one at 5000
    // lands.
    return protectedUntil.has_value() && core.gameNow.value < *protectedUntil;
}

std::expected<void, Error> validateTelefragPair(ActorId killer, ActorId victim) {
    if (killer == victim) {
        return std::unexpected(Error::selfTelefrag{killer});
    }
    return {};
}

bool telefragResourcesSupported(const Resources& resources) {
    if (!(resources.health > 0) || !(resources.armor >= 0)) {
        return false;
    }
    int64_t total = 0;
    // An overflowing sum counts as unsupported instead of wrapping below the limit. 32000 health
    // with 767 armour gives 32767 and passes; one more point of either fails.
    if (__builtin_add_overflow(resources.health, resources.armor, &total)) {
        return false;
    }
    return total <= telefragResourceLimit;
}

std::optional<uint64_t> floorNonnegativeFiniteF32(uint32_t bits) {
    constexpr uint32_t signBit = 0x80000000u;
    constexpr uint32_t exponentAllOnes = 0xFFu;
    constexpr uint32_t significandMask = 0x007FFFFFu;
    constexpr uint32_t hiddenBit = 0x00800000u;
    constexpr int32_t bias = 127;

    // Zero has to be settled first: its exponent field is 0 and -0.0 has the sign bit set, so the
    // next test would refuse both.
    if ((bits & ~signBit) == 0) {
        return 0;  // +0.0 and -0.0
    }
    const uint32_t exponentField = (bits >> 23) & exponentAllOnes;
    if ((bits & signBit) != 0 || exponentField == 0 || exponentField == exponentAllOnes) {
        return std::nullopt;  // negative, subnormal, infinite or NaN
    }
    const int32_t e = static_cast<int32_t>(exponentField) - bias;
    if (e < 0) {
        return 0;
    }
    if (e >= 31) {
        return std::nullopt;
    }
    const uint64_t m = static_cast<uint64_t>((bits & significandMask) | hiddenBit);
    // With its hidden bit, m is the significand scaled by 2^23, so shifting right by 23 - e drops
    // just the fraction. For 100.5, bits 0x42C90000, the exponent field is 133 and e is 6; m is
    // 0xC90000, and shifted right by 17 it gives 100.
    if (e < 23) {
        return m >> (23 - e);
    }
    // Here e runs from 23 to 30, so the value has no fraction and the shift is at most 7 places.
    return m << (e - 23);
}

std::optional<uint64_t> armorShareOf(uint32_t productBits, uint64_t amount) {
    constexpr uint32_t signBit = 0x80000000u;
    // The sign test looks at the remaining bits as well, so it does not refuse -0.0, which counts
    // as a share of 0.
    if (!QzGamelogicModel::F32Bits::stable(QzGamelogicModel::F32Bits{productBits}) ||
        ((productBits & signBit) != 0 && (productBits & ~signBit) != 0)) {
        return std::nullopt;
    }
    const std::optional<uint64_t> whole = floorNonnegativeFiniteF32(productBits);
    // The cap keeps the armour from taking more than the blow. For an amount of 100, a product of
    // 60.75 gives 60, while a product of 101 gives 100.
    if (!whole.has_value() || *whole > amount) {
        return amount;
    }
    return whole;
}

}  // namespace QzGameMachine::Combat
