// The checks every combat operation makes before it touches a body: who may
// take part, which hits the game mode switches off, which bot hits are
// dropped, when a fresh dmm4 body is protected, how a single-precision value
// becomes a whole number, and the limits of a telefrag. They only read the
// core.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/combat/DamageCause.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Combat {

// Health plus armour a telefrag can turn into damage.
inline constexpr int64_t telefragResourceLimit = 32767;

// An actor that takes part in combat: its slot and the body it fights with.
struct Combatant {
    ActiveSlot slot;
    AlivePlayer body;

    friend bool operator==(const Combatant&, const Combatant&) = default;
};

// The occupant's living body; actorUnavailable without that occupant,
// combatantNotAlive while it is dead or has no body.
std::expected<Combatant, Error> requireAliveCombatant(const Core& core, ActorId actor);
// As above, but a dead occupant passes with the body kept at its death.
std::expected<Combatant, Error> requireRetainedCombatant(const Core& core, ActorId actor);

// Whether the mode switches this hit off: a self hit where the mode allows no
// self damage, a hit on a teammate where it allows no teammate damage.
bool modePolicyDamageSuppressed(const Core& core, ActorId attacker, ActorId victim);

// Whether a bot's hit on a teammate is dropped; in every team mode, whatever
// the mode's damage policy.
bool suppressBotTeammateEffect(const Core& core, ActorId attacker, ActorId target);

// Weapon damage on a dmm4 body before its spawn protection ends.
bool spawnProtectedFrom(const Core& core, const AlivePlayer& body, DamageCause cause);

// selfTelefrag when the two are the same actor.
std::expected<void, Error> validateTelefragPair(ActorId killer, ActorId victim);

// Health above 0, armour not negative, together at most 32767.
bool telefragResourcesSupported(const Resources& resources);

// The whole-number part of a single-precision value, exact: 0 for both zeros
// and values below 1; none for other negatives, subnormals, infinities, NaNs
// and values from 2^31 up.
std::optional<uint64_t> floorNonnegativeFiniteF32(uint32_t bits);

// The whole part of the armour's share of an amount, from the single-
// precision product of the amount and the armour factor. A share of 2^31 or
// more, or one that single-precision rounding lifts above the amount, counts
// as the amount: a huge blow is still a blow. None only for a product that
// is not stable or is negative, which no accepted factor gives.
std::optional<uint64_t> armorShareOf(uint32_t productBits, uint64_t amount);

}  // namespace QzGameMachine::Combat
