// The push weapons give a body: a velocity impulse added in double precision
// to the body's exact movement state, with the stored single-precision
// velocity kept as its projection. The position is left to the next
// movement step.
#pragma once

#include <expected>

#include "machine/model/Model.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Step::Internal {

// The candidate with the impulse added to the actor's body, alive or kept at
// death (a dead body stays dead with the same respawn time). Refused, in this
// order: invalidState for an unstable impulse; actorUnavailable without that
// occupant; playerNotAlive without a body; invalidState for a body without
// movement state. A new velocity that does not project to a stable one
// stops the body instead (both velocities zero).
std::expected<Candidate, Error> applyMovementImpulse(Candidate candidate, ActorId actor,
                                                     const QzGamelogicModel::Vec3F32& impulse);

}  // namespace QzGameMachine::Step::Internal
