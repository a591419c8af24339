/*
 * Works out what a teleport or push leaves of a living body, in two pure steps: first the wide
 * movement state, then the stored body laid over it. The second takes the first's result as its
 * movement argument.
 */
#include "machine/step/RuntimeTriggerBody.hpp"

#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine::Step::Internal {

CanonicalMovementState movementAfterRuntimeTrigger(const CanonicalMovementState& movement,
                                                   const RuntimeTrigger& trigger) {
    if (trigger.kind == RuntimeTriggerKind::teleport) {
        return CanonicalMovementState{MovementF64::promoteVec(trigger.position),
                                      MovementF64::promoteVec(trigger.velocity)};
    }
    return CanonicalMovementState{movement.position, MovementF64::promoteVec(trigger.velocity)};
}

AlivePlayer bodyAfterRuntimeTrigger(const AlivePlayer& body, const CanonicalMovementState& movement,
                                    const RuntimeTrigger& trigger, PoseRevision poseRevision) {
    const bool teleport = trigger.kind == RuntimeTriggerKind::teleport;
    AlivePlayer next = body;
    next.position = MovementF64::projectVec(movement.position);
    // Reads body for a push, because next.position has already been overwritten above.
    next.previousPosition = teleport ? next.position : body.position;
    next.velocity = MovementF64::projectVec(movement.velocity);
    // The wide state is stored beside its rounded copies, so all three must come from this one
    // movement or they would disagree.
    next.movement = movement;
    if (teleport) next.view = trigger.view;
    next.poseRevision = poseRevision;
    return next;
}

}  // namespace QzGameMachine::Step::Internal
