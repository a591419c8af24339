// Deaths that come from no weapon: a player who asks to die, a deadly
// trigger, and a body that another body lands on. They take the damage path
// with an amount of the victim's health plus armour, which always kills.
#pragma once

#include <expected>

#include "machine/combat/DamageCause.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Combat {

// The victim must be alive. A telefrag of a teammate where teammates cannot
// hurt each other leaves the candidate unchanged; a telefrag of oneself is
// refused; suicides and deadly triggers are never suppressed.
std::expected<Candidate, Error> applyImmediateDeath(Candidate candidate, ActorId killer,
                                                    ActorId victim, ImmediateDeathCause cause);

// The telefrag of a body standing on the site where the spawner is placed:
// refused for the spawner itself, after the match, under an unsupported
// armour rule, and unless both are alive.
std::expected<Candidate, Error> applyRespawnTelefrag(Candidate candidate, ActorId spawner,
                                                     ActorId victim);

}  // namespace QzGameMachine::Combat
