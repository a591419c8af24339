// The damage path itself, shared by weapon damage and immediate deaths only;
// everybody else enters through applyDirectDamage or applyImmediateDeath.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/combat/DamageCause.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Combat::Internal {

// deathCause is none for weapon damage.
std::expected<Candidate, Error> applyDamageCandidate(Candidate candidate, ActorId attacker,
                                                     ActorId victim, uint64_t amount,
                                                     DamageCause cause,
                                                     std::optional<ImmediateDeathCause> deathCause,
                                                     bool lethal);

}  // namespace QzGameMachine::Combat::Internal
