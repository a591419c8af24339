// The numbers the movement kernel works with: the six movement rule values,
// 16-bit view angles, and the wish and look directions computed in double
// precision from a sine series of its own (no floating-point library). The
// integer sine of Trig.hpp serves projectiles and is a different function.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

namespace QzGameMachine::Movement {

// Names the installed world's geometry; carried unchanged into every query
// and never interpreted by the kernel.
using GeometryKey = std::array<uint64_t, 2>;

// The double-precision position of a moving body.
struct PositionAccumulator {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // x, y and z finite, in that order; subnormals are fine.
    static bool wellFormed(const PositionAccumulator& p);

    friend bool operator==(const PositionAccumulator& a, const PositionAccumulator& b);
};

// What one tick asks of a body.
struct MoveInput {
    MovementConstants constants;
    GeometryKey geometryKey{};
    int64_t radius = 0;
    // Centres of the other bodies the mover can run into.
    std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers;
    uint64_t now = 0;  // game time, ms
    int64_t dt = 0;    // tick length, ms
    QzGamelogicModel::Geometry::Float64::Vec3 wishDirection;
    QzGamelogicModel::Geometry::Float64::Vec3 lookDirection;
    bool jumpHeld = false;
    bool moving = false;
    bool forwardHeld = false;
    bool backHeld = false;

    friend bool operator==(const MoveInput&, const MoveInput&) = default;
};

// A body's movement between ticks, kept in double precision.
struct MoveState {
    PositionAccumulator position;
    QzGamelogicModel::Geometry::Float64::Vec3 velocity;
    uint64_t nextJumpTime = 0;  // game time, ms

    friend bool operator==(const MoveState&, const MoveState&) = default;
};

}  // namespace QzGameMachine::Movement
