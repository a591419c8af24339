// Checks of the objective records and the training goal against the whole
// core: they name actors by identity, and whether such a name still holds
// depends on the slot table and the match state.
#pragma once

#include <optional>

#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// The slot's current occupant with its objective team, when the slot is
// active, the occupant is alive and its team is cyan or gold.
std::optional<SacrificeParticipant> trySacrificeParticipantAt(const Core& core, SlotIndex slot);

// The participant is still the one its slot yields: same identity, same team.
bool sacrificeParticipantCurrent(const Core& core, const SacrificeParticipant& participant);

// Every participant the round names (a carrier, an extracting player) is
// current; a round that names none passes.
bool sacrificeRoundReferencesCurrentActors(const Core& core, const SacrificeRoundState& round);

// The identity names its slot's current occupant, and that occupant is alive.
bool trainingParticipantAlive(const Core& core, ActorId actor);

// The sacrifice round, the match phase and the team scores agree with the
// mode and the installed world.
bool sacrificeWellFormed(const Core& core);

// The goal, when there is one, fits its kind, the NPCs and the challenge,
// and its status agrees with its times, its player and the NPC deaths.
bool trainingGoalWellFormed(const Core& core);

}  // namespace QzGameMachine
