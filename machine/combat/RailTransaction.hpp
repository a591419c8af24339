// The instant-hit weapons, rail and shaft. A shot is checked against the
// shooter's own state, paid for, drawn as a beam with its fire sound, and
// then pushes and damages the players its caller names, all inside one
// transaction. Who was hit is the caller's business: the direct commands
// pass the mask they were given, the lag-compensated path one it traced.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/combat/DamageCause.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

// 100000.0f: how far a rail beam reaches.
inline constexpr QzGamelogicModel::F32Bits railBeamRange{0x47C35000u};
// No second shaft fire sound within this much game time.
inline constexpr uint64_t shaftSoundSpacingMs = 67;
// Weapon ready times and beam ends stay within the 31-bit game clock.
inline constexpr uint64_t weaponClockLimitMs = 2147483647;

// What tells the two hitscan weapons apart. The NPC weapons read the same
// records.
struct HitscanWeaponTraits {
    uint64_t (*reloadMs)(const Rules& rules);
    int64_t (*ammunition)(const Resources& resources);
    Resources (*spend)(const Resources& resources);  // one round less
    uint64_t (*damage)(const Rules& rules);
    uint32_t disableBit = 0;  // the weapon's bit in the rule noWeapon
    Combat::DamageCause cause = Combat::DamageCause::unspecified;
};

const HitscanWeaponTraits& traits(HitscanWeapon weapon);

// A shot applied to an open transaction, not yet committed.
struct PreparedHitscan {
    Candidate candidate;
    uint64_t damage = 0;  // per hit, before the attacker's multiplier
    bool strong = false;  // paid with ammunition

    friend bool operator==(const PreparedHitscan&, const PreparedHitscan&) = default;
};

// Where a beam ends and how long it is drawn.
struct BeamClip {
    QzGamelogicModel::Vec3F32 endpoint;
    QzGamelogicModel::F32Bits length;

    friend constexpr bool operator==(const BeamClip&, const BeamClip&) = default;
};

// The slots a hit mask names, ascending; bit s names slot s.
std::vector<SlotIndex> railHitSlots(uint8_t hitMask);

// The beam ends origin + look direction * distance, each coordinate a
// double-precision product and sum rounded once to single precision, with
// the distance the geometry hit, else the range when clipping to it; without
// either the beam is the zero vector of length 0.
BeamClip beamClip(const QzGamelogicModel::Vec3F32& origin, const View& aim, bool clipToRange,
                  QzGamelogicModel::F32Bits range, std::optional<double> geometryHit);

// Checks the shot (weapon enabled, map installed, shooter alive, reload over
// and not past the clock), pays for it, records the beam (carrying the input
// timing as given) and the fire sound, then pushes and damages the named
// players in slot order on the candidate. A refusal keeps nothing.
std::expected<PreparedHitscan, Error> prepareHitscanAttack(HitscanWeapon weapon,
                                                           const VersionedState& state,
                                                           ActorId shooter, const View& aim,
                                                           uint8_t hitMask, int64_t inputTiming,
                                                           std::optional<double> geometryHit);

// The direct rail and shaft commands: the shot with timing 0 and no geometry
// hit, committed.
std::expected<Commit, Error> applyHitscanAttack(HitscanWeapon weapon, const VersionedState& state,
                                                ActorId shooter, const View& aim, uint8_t hitMask);

}  // namespace QzGameMachine
