// The numbers the movement kernel works with: the six movement rule values,
// 16-bit view angles, and the wish and look directions computed in double
// precision from a sine series of its own (no floating-point library). The
// integer sine of Trig.hpp serves projectiles and is a different function.
#pragma once

#include <cstdint>

#include "machine/model/Float64Vec3.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

// The rules' movement values, unchanged. Speeds in units per second; gravity
// and accelerations in units per second squared and friction per second are
// scaled by the tick length in the velocity step.
struct MovementConstants {
    int64_t gravity = 0;
    int64_t jumpSpeed = 0;
    int64_t maxSpeed = 0;
    int64_t groundAccel = 0;
    int64_t airAccel = 0;
    int64_t friction = 0;

    friend bool operator==(const MovementConstants&, const MovementConstants&) = default;
};

MovementConstants movementConstants(const Rules& rules);

// An integer angle reduced into 0 .. 65535; negative angles wrap upwards.
uint16_t movementAngle(int64_t angle);

// Double-precision sine and cosine of a 16-bit angle, exact at the quarter
// points (sin(32768) is -0.0, cos(16384) is -0.0).
double movementSin(uint16_t angle);
double movementCos(uint16_t angle);

struct MovementDirections {
    // Not normalised: two perpendicular controls give length sqrt(2).
    QzGamelogicModel::Geometry::Float64::Vec3 wishDirection;
    // Unit view direction; at yaw 0 it points along -z, positive pitch looks down.
    QzGamelogicModel::Geometry::Float64::Vec3 lookDirection;
};

MovementDirections movementDirections(uint16_t yaw, uint16_t pitch, bool forward, bool back,
                                      bool left, bool right);

}  // namespace QzGameMachine
