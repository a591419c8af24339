// A player's rail or shaft shot resolved by the machine: one ray from the
// shooter's present position against the world, and every other living
// player and every active living NPC tested at where the shooter's client
// showed it. A target is moved back through the retained rewind frames only
// while the claim, the anti-lag limit and an unbroken track in the history
// vouch for it; otherwise it is tested where it stands. Only positions are
// rewound: who lives, which NPCs are active and where the shooter stands are
// the present state's.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rewind.hpp"

namespace QzGameMachine {

// The longest rewind a host may allow.
inline constexpr uint64_t maxAntilagMs = 1000;
// How far a rail shot is traced.
inline constexpr double railTraceRange = 100000.0;

// The game time at which a shot's targets are placed.
struct RewindSelection {
    uint64_t timeMs = 0;
    uint64_t frameTimeMs = 0;  // the time of the frame the claim names
    bool clamped = false;      // raised to the oldest time allowed

    friend constexpr bool operator==(const RewindSelection&, const RewindSelection&) = default;
};

struct HitscanMasks {
    uint8_t players = 0;                 // bit s: the occupant of slot s
    uint32_t npcs = 0;                   // bit i: the NPC at table position i
    std::optional<double> wallDistance;  // ray parameter of the first surface

    friend bool operator==(const HitscanMasks&, const HitscanMasks&) = default;
};

// None when anti-lag is off for the shot, its limit is above 1000 ms, the
// claim lies in the future, the input has no issue time, or no retained
// frame is as old as the claim.
std::optional<RewindSelection> tryRewindTimeSelection(const Core& core,
                                                      const FireWeaponTiming& timing);

// The frame the selection reads, in place in the core's history; null
// without a selection, without such a frame or when it is malformed.
const RewindFrame* trySelectedRewindFrame(const Core& core, const FireWeaponTiming& timing);

// from + (to - from) * fraction per coordinate in single precision, the
// fraction being the time past the frame's own in units of its gap, at most
// 1 (a time before the frame wraps and so counts as a whole gap).
QzGamelogicModel::Vec3F32 interpolatedPosition(const RewindFrame& frame, uint64_t timeMs,
                                               const QzGamelogicModel::Vec3F32& from,
                                               const QzGamelogicModel::Vec3F32& to);

// Where the target stood for the shooter: none unless the selected frame and
// every frame from its time to the claim hold a sample of this very
// occupant with the body's present pose revision.
std::optional<QzGamelogicModel::Vec3F32> tryRewoundActorCenter(const Core& core,
                                                               const FireWeaponTiming& timing,
                                                               ActorId target,
                                                               const AlivePlayer& targetBody);

// The same for an NPC, which must have a sample in each of those frames.
std::optional<QzGamelogicModel::Vec3F32> tryRewoundNpcCenter(const Core& core,
                                                             const FireWeaponTiming& timing,
                                                             DynamicEntityId npc);

// Whether the ray origin + direction * t meets the sphere for some t with
// 0 < t < maxDistance; a ray starting inside counts its far crossing.
bool pointSphereHits(const QzGamelogicModel::Geometry::Float64::Vec3& center,
                     const QzGamelogicModel::Geometry::Float64::Vec3& origin,
                     const QzGamelogicModel::Geometry::Float64::Vec3& direction, double radius,
                     double maxDistance);

// The centres one shot tests, decided once for the shot: for each slot
// whose occupant is alive and each alive NPC, its rewound centre, or none
// where it is tested where it stands (also for free slots and dead NPCs).
struct RewoundTargets {
    std::array<std::optional<QzGamelogicModel::Vec3F32>, maxPlayerSlots> players;
    std::vector<std::optional<QzGamelogicModel::Vec3F32>> npcs;  // by table position

    friend bool operator==(const RewoundTargets&, const RewoundTargets&) = default;
};

RewoundTargets rewoundTargets(const Core& core, const FireWeaponTiming& timing);

// The targets one shot hits and the first wall it meets. One trace; the
// rewind is decided once for the shot and each target tested on its own, so
// one shot may hit every target before the wall.
HitscanMasks authoritativeHitscanMasks(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const Core& core,
    ActorId shooter, const AlivePlayer& shooterBody, const View& aim, HitscanWeapon weapon,
    const FireWeaponTiming& timing);

// The fire-weapon command for the rail or the shaft: the traced masks, the
// shot on the players, then on the NPCs, committed as one transaction.
std::expected<Commit, Error> applyAuthoritativeHitscan(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const VersionedState& state,
    ActorId shooter, const View& aim, HitscanWeapon weapon, const FireWeaponTiming& timing);

}  // namespace QzGameMachine
