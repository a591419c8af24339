// Placing a prepared body: choosing its spawn site, telefragging the living
// bodies standing there, and moving the body onto the site, all inside the
// spawn's transaction. Also the touch test every telefrag question uses,
// and the filling of free duel seats from the queue, which places each
// promoted challenger the same way.
//
// Only slots 0 to 7 are ever touched: a touch mask has one bit per slot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

// The body's position widened exactly, alive or kept at death; none for a
// slot without a body.
std::optional<QzGamelogicModel::Geometry::Float64::Vec3> tryPhysicalFloat64Position(
    const Core& core, SlotIndex slot);

// Bit s set when the body in slot s (corpses included) lies within distance
// of point: (dx*dx + dy*dy) + dz*dz <= distance*distance in double
// precision. A NaN leaves the bit clear.
uint8_t touchingFloat64Mask(const Core& core,
                            const QzGamelogicModel::Geometry::Float64::Vec3& point,
                            double distance);

// The occupant's team; unassigned when the slot does not hold this actor.
QzGamelogicModel::RespawnTeam spawningTeam(const Core& core, ActorId actor);

// Chooses the site for the request's actor and places it there. The site
// catalog, the mode and the death position come from the committed core, the
// team and the generator from the candidate's; the touch masks read the
// bodies of touchCore, their victims are resolved in the candidate's core.
// The advanced generator is stored before any telefrag. Refused with
// mapNotInstalled, ineligibleSpawn (actor), geometryMaskUnresolvable (mask)
// or the refusals of the placement.
std::expected<Candidate, Error> selectSpawnCandidate(const VersionedState& state,
                                                     SpawnSelectionRequest request,
                                                     const Core& touchCore);

// Telefrags the victims, then moves the actor onto site index of the
// committed catalog; combatantNotAlive when the actor is no longer alive.
std::expected<Candidate, Error> placeAtChosenSite(const VersionedState& state, Candidate candidate,
                                                  ActorId actor, uint64_t siteIndex,
                                                  const std::vector<ActorId>& victims);

// Each victim but the spawner telefragged in list order; nobody after the
// match has ended. The first refusal refuses all.
std::expected<Candidate, Error> drainSiteTelefrags(Candidate candidate, ActorId spawner,
                                                   const std::vector<ActorId>& victims);

// The actor's living body at rest on the site, looking along the site's
// yaw; a pending forced view turns with it under the same identity.
// Resources, timers and pose revision stay. None unless the actor is alive.
std::optional<Core> placeBodyAtSite(Core core, ActorId actor, const SpawnSiteF32& site);

// Places the prepared spawn against the committed bodies and commits it.
std::expected<Commit, Error> commitSpawnSelection(const VersionedState& state,
                                                  SpawnSelectionRequest request);

// Passes of one duel filling: each promotes at most one challenger.
inline constexpr uint64_t maxDuelFillPasses = 8;

// Fills the free duel seats from the queue in one transaction, each
// challenger placed before the next is promoted. duelFillUnavailable unless
// the mode is duel-like, a seat is free and somebody waits (all read from
// the committed core). Any refusal keeps none of the passes.
std::expected<Commit, Error> fillDuelSeats(const VersionedState& state, bool arenaEntry);

// Up to passes promotions into the candidate, stopping once the seats are
// full or the queue is empty.
std::expected<Candidate, Error> fillDuelSeatsCandidate(const VersionedState& state, bool arenaEntry,
                                                       uint64_t passes, Candidate candidate);

}  // namespace QzGameMachine
