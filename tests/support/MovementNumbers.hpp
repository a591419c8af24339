// The usual movement rule values, the ones the movement tests and benchmarks
// run with.
#pragma once

#include "machine/movement/Movement.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::TestSupport {

inline constexpr MovementConstants standardMovement{3700, 1350, 4000, 20000, 3500, 8};

inline void useStandardMovement(Rules& rules) {
    rules.gravity = standardMovement.gravity;
    rules.jumpSpeed = standardMovement.jumpSpeed;
    rules.maxSpeed = standardMovement.maxSpeed;
    rules.groundAccel = standardMovement.groundAccel;
    rules.airAccel = standardMovement.airAccel;
    rules.friction = standardMovement.friction;
}

}  // namespace QzGameMachine::TestSupport
