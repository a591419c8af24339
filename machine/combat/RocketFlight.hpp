// Where a rocket is after a frame and what it meets first on the way: the
// world before any body, players in slot order before NPCs, each only when
// strictly earlier than the best so far. All in single precision, with the
// world queries widened exactly to double precision.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/combat/RocketTransaction.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// 0.99f: an exploding rocket stops short of its contact by this share.
inline constexpr QzGamelogicModel::F32Bits rocketEarlyFactor{0x3F7D70A4u};
// 1000.0f
inline constexpr QzGamelogicModel::F32Bits msPerSecondF32{0x447A0000u};

// The first thing a rocket meets in a frame; neither victim for the world.
struct RocketContact {
    std::optional<ActorId> playerVictim;
    std::optional<uint64_t> npcVictim;  // index in the NPC array
    QzGamelogicModel::F32Bits time;     // seconds from the frame's start

    friend constexpr bool operator==(const RocketContact&, const RocketContact&) = default;
};

// deltaMs in single precision over 1000.0, one division. Exact for the
// frame lengths the frame run sends (1 to 64).
QzGamelogicModel::F32Bits projectileDeltaSeconds(uint64_t deltaMs);

// The earliest t strictly between 0 and maxTime at which start + direction * t
// lies on the sphere; a start inside the sphere meets it where it leaves.
std::optional<QzGamelogicModel::F32Bits> tryLegacyPointSphereTime(
    const QzGamelogicModel::Vec3F32& center, const QzGamelogicModel::Vec3F32& start,
    const QzGamelogicModel::Vec3F32& direction, QzGamelogicModel::F32Bits radius,
    QzGamelogicModel::F32Bits maxTime);

// position + velocity * (f * t), f 0.99f when early and 1.0 otherwise.
QzGamelogicModel::Vec3F32 rocketPositionAt(const ProjectileEntity& rocket, bool early,
                                           QzGamelogicModel::F32Bits t);

// On the core as it is now: a body killed earlier in the frame is not met.
// A rocket never meets its owner's slot, and an NPC's rocket no NPC.
std::optional<RocketContact> tryFirstRocketContact(const RocketGeometry& geometry, const Core& core,
                                                   const ProjectileEntity& rocket,
                                                   QzGamelogicModel::F32Bits dtSec);

}  // namespace QzGameMachine
