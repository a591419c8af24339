// The advance-projectiles transaction of a frame, in one candidate and one
// commit: the dropped sacrifice soul falls one step, old explosions, beams
// and sounds are pruned, and every live rocket expires, flies on, or meets
// the world or a body and explodes on the bodies around it.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/combat/RocketTransaction.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// Refused, and nothing kept, with unsupportedGeometryQueryInput for a frame of
// 0 ms or a soul step that leaves the stable range, mapNotInstalled without a
// map, internalInvariantViolation for an active sacrifice match without a
// round, and with the errors of the explosions and of the commit.
std::expected<Commit, Error> applyDynamicFlightWithGeometry(const RocketGeometry& geometry,
                                                            const VersionedState& state,
                                                            uint64_t deltaMs);

// The core's round with its dropped soul, if any, moved one step.
std::expected<SacrificeRoundState, Error> advanceDroppedSacrificeSoul(
    const RocketGeometry& geometry, const Core& core, uint64_t deltaMs);

}  // namespace QzGameMachine
