// One movement tick of one body against the installed collision world, with
// the kernel's queries answered at once from the world. Every query is put
// through single precision on the way in and every answer on the way out,
// exactly as if a separate service had answered it, because that round trip
// decides the bits of the result.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/model/GeometryFloat.hpp"
#include "machine/movement/Movement.hpp"
#include "machine/movement/MovementGeometry.hpp"
#include "machine/movement/MovementPosition.hpp"

namespace QzGameMachine::Prediction {

// Ground probe, wall probe, three position sweeps, depenetration.
inline constexpr uint64_t maxMovementQueries = 6;

struct MovementStepReport {
    uint64_t contacts = 0;     // taken by the position move
    bool onGround = false;     // the ground probe found walkable ground
    bool wallContact = false;  // the wall probe found a wall

    friend constexpr bool operator==(const MovementStepReport&,
                                     const MovementStepReport&) = default;
};

struct MovementStepOutcome {
    Movement::MoveState state;
    // The launch velocity of a jump or wall kick taken in this tick.
    std::optional<Movement::Vec3> jumpEvent;
    MovementStepReport report;
    uint64_t queryCount = 0;  // 2 to 6

    friend bool operator==(const MovementStepOutcome&, const MovementStepOutcome&) = default;
};

struct PositionMoveRun {
    Movement::PositionMoveResult result;
    uint64_t queryCount = 0;  // sweeps asked, 0 to 3

    friend bool operator==(const PositionMoveRun&, const PositionMoveRun&) = default;
};

// A SweepAnswer: the world's sweep of the promoted query, hit normal and time
// rounded to single precision; a miss is normal (0, 0, 0) with the query's
// own length.
MovementQueryAnswer answerMovementQuery(const QzGamelogicModel::Geometry::Float64::Geometry& world,
                                        const SweepQuery& query);

// A DepenetrationAnswer: the world's depenetration of the promoted query,
// rounded to single precision without flush.
MovementQueryAnswer answerMovementQuery(const QzGamelogicModel::Geometry::Float64::Geometry& world,
                                        const DepenetrationQuery& query);

std::expected<MovementStepOutcome, MovementQueryError> runMovementStepDirect(
    const QzGamelogicModel::Geometry::Float64::Geometry& world, const Movement::MoveState& state,
    const Movement::MoveInput& input);

std::expected<PositionMoveRun, MovementQueryError> runPositionDirect(
    const QzGamelogicModel::Geometry::Float64::Geometry& world,
    const Movement::PositionMoveInput& move);

}  // namespace QzGameMachine::Prediction
