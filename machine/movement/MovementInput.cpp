/*
 * Assembles the input of one movement tick from rules, clock, world and the player's view and
 * buttons. The overloads that take a world or a core only pick out values and forward to the one
 * taking a geometry key, which packs a context and lets toMoveInput add the per-tick part. The
 * body's own starting state is built separately, by movementState.
 */
#include "machine/movement/MovementInput.hpp"

#include <utility>

namespace QzGameMachine {

namespace {

bool bit(uint8_t buttons, unsigned index) {
    return ((buttons >> index) & 1u) != 0;
}

}  // namespace

Movement::MoveInput MovementInputContext::toMoveInput(const MovementInputContext& context,
                                                      int64_t yaw, int64_t pitch, uint8_t buttons,
                                                      uint8_t dtMs) {
    // Buttons of 0x11, for example, have bits 0 and 4 set and mean forward with jump.
    const bool forward = bit(buttons, 0);
    const bool back = bit(buttons, 1);
    const bool left = bit(buttons, 2);
    const bool right = bit(buttons, 3);
    const bool jump = bit(buttons, 4);
    // Both angles are wrapped before use, so a yaw of -16384 is computed as 49152, the same
    // direction.
    const MovementDirections directions =
        movementDirections(movementAngle(yaw), movementAngle(pitch), forward, back, left, right);
    // The peers are copied out of the const context, which stays usable for further ticks. The
    // moving flag is set by any held direction, even opposing ones: left and right together set it
    // while the wish direction is zero. Jump alone does not set it.
    return Movement::MoveInput{
        context.constants,
        context.geometryKey,
        context.radius,
        context.peers,
        context.now,
        static_cast<int64_t>(dtMs),
        directions.wishDirection,
        directions.lookDirection,
        jump,
        forward || back || left || right,
        forward,
        back,
    };
}

Movement::MoveInput movementInput(const Rules& rules, GameTime now,
                                  const Movement::GeometryKey& geometryKey,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs) {
    // Taking peers by value and moving it here spares one copy of the list; the argument is empty
    // of use afterwards.
    const MovementInputContext context{movementConstants(rules), geometryKey,
                                       static_cast<int64_t>(rules.playerRadius), std::move(peers),
                                       now.value};
    return MovementInputContext::toMoveInput(context, view.yaw, view.pitch, buttons, dtMs);
}

Movement::MoveInput movementInput(const Rules& rules, GameTime now, const InstalledWorld& world,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs) {
    return movementInput(rules, now, world.geometryKey, std::move(peers), view, buttons, dtMs);
}

Movement::MoveInput movementInput(const Core& core, const InstalledWorld& world,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs) {
    return movementInput(core.rules, core.gameNow, world.geometryKey, std::move(peers), view,
                         buttons, dtMs);
}

Movement::MoveState movementState(const CanonicalMovementState& movement, uint64_t nextJumpAt) {
    const Movement::PositionAccumulator position{movement.position.x, movement.position.y,
                                                 movement.position.z};
    return Movement::MoveState{position, movement.velocity, nextJumpAt};
}

}  // namespace QzGameMachine
