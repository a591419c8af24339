// Moving player bodies against the installed collision world as one
// transaction: move-player moves one actor by one tick with the command's
// view and buttons, all-movement moves every alive actor by one frame from
// its latched input and commits once. Also the list of bodies a mover can run
// into, which the NPC step shares.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/movement/PredictionStep.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Longest tick a movement command accepts, in ms; the shortest is 1.
inline constexpr uint8_t maxMovementTickMs = 64;
// Controls are five button bits (forward, back, left, right, jump); any
// higher bit makes a command's controls invalid.
inline constexpr uint8_t movementControlsLimit = 32;

// The controls byte of a latched input: forward, back, left, right, jump in
// bits 0 to 4.
uint8_t controlsOf(const PlayerInput& input);

// Moves one actor by one tick. Checks in this order: controls and tick
// length (unsupportedGeometryQueryInput), an installed map, the actor, its
// life, its movement state, the other bodies; any failure of the step is
// unsupportedGeometryQueryInput.
std::expected<Commit, Error> applyMovementWithGeometry(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const VersionedState& state,
    ActorId actor, const View& view, uint8_t controls, uint8_t dtMs);

// Moves every alive actor in slot order, each against the bodies as the
// earlier moves of this frame left them, and commits once. The first actor
// that fails refuses the whole command. With nobody alive it needs no map.
std::expected<Commit, Error> applyAllMovementWithGeometry(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const VersionedState& state,
    uint8_t dtMs);

// Writes one step outcome into the actor's body in the candidate's core and
// commits the candidate on top of state.
std::expected<Commit, Error> finishMovement(const VersionedState& state, Candidate candidate,
                                            ActorId actor, const View& view,
                                            const Prediction::MovementStepOutcome& outcome);

// The exact positions of the bodies the mover can run into: alive players
// other than the mover in slot order, then the alive active NPCs. invalidState
// when one of them has no movement state.
std::expected<std::vector<QzGamelogicModel::Geometry::Float64::Vec3>, Error> movementPeerPositions(
    const Core& core, ActorId mover);

// The exact positions of the alive NPCs that are active after the current
// number of NPC deaths, in array order, without the excluded one.
// invalidState when one of them has no movement state.
std::expected<std::vector<QzGamelogicModel::Geometry::Float64::Vec3>, Error>
npcMovementPeerPositions(const std::vector<NpcEntity>& npcs,
                         const std::optional<DynamicEntityId>& excluded);

// The same positions appended to peers; on invalidState peers may hold a
// part of them.
std::expected<void, Error> appendNpcMovementPeerPositions(
    std::vector<QzGamelogicModel::Geometry::Float64::Vec3>& peers,
    const std::vector<NpcEntity>& npcs, const std::optional<DynamicEntityId>& excluded);

}  // namespace QzGameMachine
