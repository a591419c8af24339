// A player's rocket on the NPC bodies around its explosion, after it has
// met the player bodies: one blow for each active, living NPC in reach and
// in sight, and for the NPC the rocket met; the damage credited to the
// shooter, the explosion counted as a rocket hit, and the killed NPCs with
// their death cues and sounds. No effects are added.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/combat/RocketTransaction.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// An NPC's life after one blow, and the damage it took (the powerup
// applied, before armour).
struct NpcBlow {
    PlayerLife life;
    uint64_t dealt = 0;

    friend bool operator==(const NpcBlow&, const NpcBlow&) = default;
};

// directNpc is the index in the NPC array of the NPC the rocket met. A
// shooter that no longer holds its slot with a body changes nothing and
// credits nobody. Refused with unsupportedArmorAbsorb when an armour product
// is negative or not stable.
std::expected<Candidate, Error> applyRocketExplosionToNpcs(
    const RocketGeometry& geometry, Candidate candidate, ActorId shooter,
    const QzGamelogicModel::Vec3F32& point, bool strong, std::optional<uint64_t> directNpc,
    const QzGamelogicModel::Vec3F32& direction);

// One blow on an NPC body: the shooter's powerup, the armour's share, the
// rest off health, the impulse added to the stored velocity (and the exact
// movement velocity replaced by it). Health 0 or below kills; the dead NPC
// keeps the blown body and is never respawned by time.
std::expected<NpcBlow, Error> damageNpcBody(const Core& core, ActorId shooter,
                                            const AlivePlayer& body, uint64_t amount,
                                            const QzGamelogicModel::Vec3F32& impulse);

}  // namespace QzGameMachine
