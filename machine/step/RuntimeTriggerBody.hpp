// What a teleport or a push does to a living body it fires on. A teleport
// puts the body at the trigger's destination with the trigger's velocity and
// view; a push (a jump pad) keeps the body where it is and replaces its
// velocity. Kill triggers never come here.
#pragma once

#include "machine/types/Body.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Step::Internal {

// A teleport takes the destination and the velocity, any other kind only
// the velocity; both widened exactly.
CanonicalMovementState movementAfterRuntimeTrigger(const CanonicalMovementState& movement,
                                                   const RuntimeTrigger& trigger);

// The body over movement (the result above): stored vectors rounded from
// it, the trigger's view for a teleport, resources and timers kept. A
// teleport has no path from the old place, so its previous position is the
// new one; a push's is where the body stood before it.
AlivePlayer bodyAfterRuntimeTrigger(const AlivePlayer& body, const CanonicalMovementState& movement,
                                    const RuntimeTrigger& trigger, PoseRevision poseRevision);

}  // namespace QzGameMachine::Step::Internal
