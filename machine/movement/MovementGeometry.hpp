// The probes that connect the velocity step with the collision world. The
// kernel never calls the world: it builds single-precision queries, the
// caller has the installed world answer them, and the kernel checks and reads
// the answers as if a separate service had produced them.
//
// One tick of one body, as the step driver runs it: velocityInput; the ground
// probe (groundSweepQuery, sweepQuerySupported, isOnGround); the wall probe
// when needsWallProbe says so (wallSweepQuery, trySweepHitNormal);
// runVelocityGeometry; the position move (MovementPosition.hpp); and the
// depenetration of the moved position (depenetrateQuery).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Model.hpp"
#include "machine/movement/Movement.hpp"
#include "machine/movement/MovementStep.hpp"

namespace QzGameMachine {

// A sphere of `radius` swept from `origin` along direction * s for s from 0
// up to `length`.
struct SweepQuery {
    Movement::GeometryKey geometryKey{};
    QzGamelogicModel::Vec3F32 origin;
    QzGamelogicModel::Vec3F32 direction;
    QzGamelogicModel::F32Bits radius;
    QzGamelogicModel::F32Bits length;

    friend constexpr bool operator==(const SweepQuery&, const SweepQuery&) = default;
};

// A sphere centre to be pushed out of the solid surfaces it overlaps.
struct DepenetrationQuery {
    Movement::GeometryKey geometryKey{};
    QzGamelogicModel::Vec3F32 centre;
    QzGamelogicModel::F32Bits radius;
    QzGamelogicModel::F32Bits padding;
    QzGamelogicModel::F32Bits maxDepth;

    friend constexpr bool operator==(const DepenetrationQuery&,
                                     const DepenetrationQuery&) = default;
};

// The world's answer to a sweep: the hit normal and the hit's s, both rounded
// to single precision. A miss is normal (0, 0, 0) with distance = length.
struct SweepAnswer {
    QzGamelogicModel::Vec3F32 normal;
    QzGamelogicModel::F32Bits distance;

    friend constexpr bool operator==(const SweepAnswer&, const SweepAnswer&) = default;
};

// The depenetrated centre, rounded to single precision.
struct DepenetrationAnswer {
    QzGamelogicModel::Vec3F32 centre;

    friend constexpr bool operator==(const DepenetrationAnswer&,
                                     const DepenetrationAnswer&) = default;
};

// Kinds 0 and 1 of queries and answers belong to the frame run; the kernel
// neither builds nor reads them. They hold their places so that the
// kernel's kinds keep their indices (sweep 2, depenetration 3).
template <unsigned Kind>
struct FrameRunMovementKind {
    friend constexpr bool operator==(const FrameRunMovementKind&,
                                     const FrameRunMovementKind&) = default;
};

using MovementQuery =
    std::variant<FrameRunMovementKind<0>, FrameRunMovementKind<1>, SweepQuery, DepenetrationQuery>;
using MovementQueryAnswer = std::variant<FrameRunMovementKind<0>, FrameRunMovementKind<1>,
                                         SweepAnswer, DepenetrationAnswer>;

// Why a tick's queries cannot be used.
enum class MovementQueryError : uint8_t {
    invalidInput = 0,      // the driver refuses its input
    unexpectedAnswer = 1,  // not a sweep answer
    invalidAnswer = 2,     // a sweep answer that breaks the reading rules
};

}  // namespace QzGameMachine

namespace QzGameMachine::Movement {

inline constexpr QzGamelogicModel::F32Bits groundThicknessBits{0x40A00000u};          // 5.0
inline constexpr QzGamelogicModel::F32Bits wallKickDistanceDivisorBits{0x40800000u};  // 4.0
inline constexpr double groundMinVerticalNormal = 0.7;
inline constexpr QzGamelogicModel::Vec3F32 groundProbeDirection{
    QzGamelogicModel::F32Bits{0x00000000u}, QzGamelogicModel::F32Bits{0xBF800000u},
    QzGamelogicModel::F32Bits{0x00000000u}};
inline constexpr QzGamelogicModel::F32Bits depenetrationPaddingBits{0x40800000u};      // 4.0
inline constexpr QzGamelogicModel::F32Bits depenetrationDepthFactorBits{0x3F7D70A4u};  // 0.99

// Everything the probes and the velocity step read.
struct VelocityGeometryInput {
    MovementConstants constants;
    GeometryKey geometryKey{};
    PositionAccumulator position;
    int64_t radius = 0;
    Vec3 velocity;
    uint64_t nextJumpTime = 0;
    uint64_t now = 0;
    Vec3 wishDirection;
    Vec3 lookDirection;
    int64_t dt = 0;
    bool jumpHeld = false;
    bool moving = false;
    bool forwardHeld = false;
    bool backHeld = false;

    friend bool operator==(const VelocityGeometryInput&, const VelocityGeometryInput&) = default;
};

using HitNormal = std::expected<std::optional<Vec3>, MovementQueryError>;

VelocityGeometryInput velocityInput(const MoveState& state, const MoveInput& input);

// Each component rounded to binary32, kept as its pattern, subnormals too.
// Query origins use this; stored and published values use
// MovementF64::projectVec, which flushes subnormals.
QzGamelogicModel::Vec3F32 positionVectorToF32(const Vec3& v);
QzGamelogicModel::Vec3F32 positionVectorToF32(const PositionAccumulator& p);

// Straight down from the body's position, 5 units.
SweepQuery groundSweepQuery(const VelocityGeometryInput& input);
// Behind the wish direction (each rounded component with its sign flipped),
// a quarter of the radius.
SweepQuery wallSweepQuery(const VelocityGeometryInput& input);

// Stable origin, direction, radius and length, and neither radius nor length
// below +0 (-0 is accepted).
bool sweepQuerySupported(const SweepQuery& query);

// The promoted hit normal of a sweep answer, none for a miss, or why the
// answer cannot be read.
HitNormal trySweepHitNormal(const SweepQuery& query, const MovementQueryAnswer& answer);

// The hit normal of the ground probe when it is walkable (y above 0.7).
HitNormal isOnGround(const SweepQuery& groundQuery, const MovementQueryAnswer& answer);

// A wall is looked for only when a jump is due and the body is airborne.
bool needsWallProbe(const VelocityGeometryInput& input, const std::optional<Vec3>& ground);

VelocityStepResult runVelocityGeometry(const VelocityGeometryInput& input,
                                       const std::optional<Vec3>& ground,
                                       const std::optional<Vec3>& wall);

// The depenetration of a body at `position`: padding 4, at most 0.99 of the
// radius deep.
MovementQuery depenetrateQuery(const MoveInput& input, const PositionAccumulator& position);

}  // namespace QzGameMachine::Movement
