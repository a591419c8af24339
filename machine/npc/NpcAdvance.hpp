// The non-player characters' share of a frame, as one command and one
// commit: every NPC decides and moves against the state from before the
// command, then every NPC fires once, in array order, on the core the
// earlier shots left.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Machine {

// At most this many transient effects come out of one advance.
inline constexpr uint64_t maxNpcAdvanceEffects = 96;

// geometry is the installed collision world; inaccuracyBits the pattern of
// the double handed to every NPC decision as its aim error, not checked.
// Without NPCs the advance commits one revision whatever the frame length;
// with NPCs a length of 0 or above 64 ms is unsupportedGeometryQueryInput.
// The first NPC step or shot that fails refuses the whole advance.
std::expected<Commit, Error> advanceNpcsWithGeometry(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const VersionedState& state,
    uint64_t deltaMs, uint64_t inaccuracyBits);

}  // namespace QzGameMachine::Machine
