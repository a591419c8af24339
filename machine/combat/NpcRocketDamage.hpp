// An NPC's rocket on the player bodies around its explosion: the direct hit
// on the player it met, the explosion with its boom, and the splash on every
// living player in reach and in sight. Unlike a player's rocket there is no
// powerup, self, team or midair rule and no frag text: a kill shows as a
// death sound, the NPC's score and the release of a carried objective.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/combat/DamageCause.hpp"
#include "machine/combat/RocketTransaction.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Respawn delay of a player an NPC kills, in modes with a respawn timer.
inline constexpr uint64_t npcKillRespawnDelayMs = 1000;
// Respawn time of such a player where no respawn timer runs.
inline constexpr uint64_t npcKillUntimedRespawnAtMs = 2147483647;

// npc is the NPC that fired, directVictim the player the rocket met and
// direction the rocket's velocity. Refused with the errors of the push and
// damage steps; the candidate is then dropped.
std::expected<Candidate, Error> applyNpcRocketExplosion(const RocketGeometry& geometry,
                                                        Candidate candidate, DynamicEntityId npc,
                                                        const QzGamelogicModel::Vec3F32& point,
                                                        bool strong,
                                                        std::optional<ActorId> directVictim,
                                                        const QzGamelogicModel::Vec3F32& direction);

// One blow of an NPC on a living player: spawn protection, armour, health,
// and on a kill the death with its cue and sound, the NPC's frag and the
// release of the objective the player carried (with a flag-dropped sound
// when that release announced something). kind is the rocket's damage
// cause, splash or direct.
std::expected<Candidate, Error> applyNpcDamageToHuman(Candidate candidate, DynamicEntityId npc,
                                                      ActorId victim, uint64_t amount,
                                                      Combat::DamageCause kind);

// The core with one more frag for every NPC of that identity; an NPC no
// longer in the table is credited nothing. Dead NPCs are credited too.
Core incrementNpcScore(Core core, DynamicEntityId npc);

}  // namespace QzGameMachine
