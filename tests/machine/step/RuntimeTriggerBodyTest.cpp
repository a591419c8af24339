/*
 * Checks how a trigger changes a living body in two steps. movementAfterRuntimeTrigger computes
 * the new double-precision movement, then bodyAfterRuntimeTrigger combines it with the old body,
 * the trigger and a pose revision supplied by the caller. A teleport takes the trigger's position
 * and view while a push keeps the body's own; both take the trigger's velocity. The tests call the
 * steps in that order, since the second needs the movement returned by the first.
 */
#include "machine/step/RuntimeTriggerBody.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "machine/model/MovementFloatState.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Step::Internal {
namespace RuntimeTriggerBodyTest {
namespace {

using QzGamelogicModel::Geometry::Float64::Vec3;
using TestStates::at;

// Both kinds carry the same destination and view, all different from the moving body's, so a push
// that used them by mistake would fail the table.
RuntimeTrigger trigger(RuntimeTriggerKind kind) {
    RuntimeTrigger t;
    t.position = at(900, -40, 64);
    t.velocity = at(0, 0, 750);
    t.view = View{16384, -512};
    t.kind = kind;
    return t;
}

// A body moving sideways whose previous position lies elsewhere, with
// resources and timers that must survive.
AlivePlayer movingBody() {
    AlivePlayer body = TestStates::bodyAt(at(10, 20, 30));
    body.previousPosition = at(-77, 5, 30);
    body.velocity = at(320, 0, 0);
    // The position and velocity above, repeated in double precision. Keep the two in step: the
    // push row expects a position that comes from this movement.
    body.movement = CanonicalMovementState{Vec3{10.0, 20.0, 30.0}, Vec3{320.0, 0.0, 0.0}};
    body.view = View{100, 200};
    body.resources = Resources{55, 7, 3, 4, 5};
    body.runtime.nextFireAt = 1234;
    body.runtime.powerupUntil = 9000;
    body.poseRevision = PoseRevision{6};
    return body;
}

// In both rows the previous position ends equal to the new one, so the old (-77, 5, 30) must not
// survive even a push, which moves nothing.
TEST(RuntimeTriggerBodyTest, TeleportAndPushByTheTable) {
    struct Case {
        RuntimeTriggerKind kind;
        uint64_t poseRevision;
        QzGamelogicModel::Vec3F32 position;
        QzGamelogicModel::Vec3F32 previousPosition;
        View view;
    };
    const Case cases[] = {
        {RuntimeTriggerKind::teleport, 7, at(900, -40, 64), at(900, -40, 64), View{16384, -512}},
        {RuntimeTriggerKind::push, 6, at(10, 20, 30), at(10, 20, 30), View{100, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const AlivePlayer body = movingBody();
        const RuntimeTrigger t = trigger(c.kind);
        const CanonicalMovementState movement = movementAfterRuntimeTrigger(*body.movement, t);
        const AlivePlayer next =
            bodyAfterRuntimeTrigger(body, movement, t, PoseRevision{c.poseRevision});
        // The trigger's velocity replaces the old one, never adds to it.
        EXPECT_EQ(movement.velocity, (Vec3{0.0, 0.0, 750.0}));
        EXPECT_EQ(next.velocity, at(0, 0, 750));
        EXPECT_EQ(next.position, c.position);
        EXPECT_EQ(next.previousPosition, c.previousPosition);
        EXPECT_EQ(next.movement, movement);
        EXPECT_EQ(next.view, c.view);
        // The revision is the caller's choice: the body starts at 6, the teleport row passes 7 and
        // the push row passes 6 again.
        EXPECT_EQ(next.poseRevision, PoseRevision{c.poseRevision});
        EXPECT_EQ(next.resources, body.resources);
        EXPECT_EQ(next.runtime, body.runtime);
    }
}

TEST(RuntimeTriggerBodyTest, PushRoundsAPreciseMovementPositionAndKeepsItExact) {
    AlivePlayer body = movingBody();
    // 10 + 2^-30 is not a single-precision value: the stored position rounds
    // to 10, the movement keeps the extra bits.
    const double precise = 10.0 + std::bit_cast<double>(uint64_t{0x3E10000000000000});
    body.movement->position = Vec3{precise, 20.0, 30.0};
    const RuntimeTrigger t = trigger(RuntimeTriggerKind::push);
    const CanonicalMovementState movement = movementAfterRuntimeTrigger(*body.movement, t);
    EXPECT_EQ(movement.position, body.movement->position);
    const AlivePlayer next = bodyAfterRuntimeTrigger(body, movement, t, body.poseRevision);
    EXPECT_EQ(next.position, at(10, 20, 30));
    EXPECT_EQ(next.previousPosition, body.position);
    // Near 10 a float steps by 2^-20 and a double by 2^-49, so 2^-30 survives only in the
    // movement. Comparing bits proves that it never passed through a float.
    EXPECT_EQ(std::bit_cast<uint64_t>(next.movement->position.x), std::bit_cast<uint64_t>(precise));
}

TEST(RuntimeTriggerBodyTest, TeleportWidensTheDestinationExactly) {
    RuntimeTrigger t = trigger(RuntimeTriggerKind::teleport);
    t.position =
        QzGamelogicModel::Vec3F32{{0x3DCCCCCDu}, {0xC2F60000u}, {0x80000000u}};  // 0.1f, -123, -0
    const CanonicalMovementState movement = movementAfterRuntimeTrigger(*movingBody().movement, t);
    EXPECT_EQ(movement.position, MovementF64::promoteVec(t.position));
    const AlivePlayer next = bodyAfterRuntimeTrigger(movingBody(), movement, t, PoseRevision{7});
    EXPECT_EQ(next.position, t.position);
    EXPECT_EQ(next.previousPosition, t.position);
}

}  // namespace
}  // namespace RuntimeTriggerBodyTest
}  // namespace QzGameMachine::Step::Internal
