// The one path every point of damage takes from one actor to another:
// whether it counts (mode policy, self hits, spawn protection), how much the
// armour absorbs, and either the survivor's new health with its pain sound or
// the whole death: scores, respawn deadline, death sound, frag texts, the
// release of the victim's objective and a match end when a limit is reached.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/combat/DamageCause.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Combat {

// Multiplier of an attacker whose powerup lasts.
inline constexpr uint64_t powerupDamageFactor = 3;
inline constexpr uint64_t painSoundSpacingMs = 333;
inline constexpr uint64_t respawnDelayMs = 1000;
// The latest respawn deadline of a death; also the deadline of every death
// in a mode without a respawn timer.
inline constexpr uint64_t latestDeathDeadlineMs = 2147483647;
inline constexpr int64_t damagePulseCap = 32767;

// Damage dealt by attacker to victim, counted on the attacker's pulse.
struct DamagePulse {
    ActorId attacker;
    ActorId victim;
    uint64_t amount = 0;

    friend constexpr bool operator==(const DamagePulse&, const DamagePulse&) = default;
};

// Weapon damage. The caller has applied its own factors (splash falloff,
// self and weak factors); only the attacker's powerup is applied here. With
// lethal set the victim loses all health and armour whatever the amount.
// Suppressed and spawn-protected damage gives the candidate back unchanged.
// The candidate is taken by value: pass a copy to keep it on a refusal.
std::expected<Candidate, Error> applyDirectDamage(Candidate candidate, ActorId attacker,
                                                  ActorId victim, uint64_t amount,
                                                  DamageCause cause, bool lethal);

// The amount tripled while the attacker's powerup lasts (its end
// included); the attacker must hold its slot with a body, alive or dead.
// Saturates at 2^64 - 1, which no weapon's amount comes near.
std::expected<uint64_t, Error> effectiveDamageAmount(const Core& core, ActorId attacker,
                                                     uint64_t amount);

// The attacker's damage pulse grown by the amount, held at 32767. Self
// damage counts nothing, nor does an attacker that no longer holds its slot.
Core addDamagePulse(Core core, const DamagePulse& pulse);

}  // namespace QzGameMachine::Combat
