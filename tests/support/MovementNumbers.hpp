// The usual movement rule values, the ones the movement tests and benchmarks
// run with.
#pragma once

#include "machine/Movement.hpp"

namespace QzGameMachine::TestSupport {

inline constexpr MovementConstants standardMovement{3700, 1350, 4000, 20000, 3500, 8};

}  // namespace QzGameMachine::TestSupport
