/*
 * Drives the movement kernel through one tick: ground probe, optional wall probe, velocity update,
 * position move and depenetration, each stage fed by the ones before it. The kernel builds the
 * queries and checks the sweep answers; the functions here widen a query, ask the collision world
 * and narrow what comes back. The first failure ends the tick as a MovementQueryError, so no
 * half-moved state is returned. Nothing is kept between calls; the query count travels with the
 * result.
 */
#include "machine/movement/PredictionStep.hpp"

#include <bit>
#include <utility>

#include "machine/model/MovementFloatState.hpp"

namespace QzGameMachine::Prediction {

namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using Movement::PositionAccumulator;
using Movement::Vec3;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

using QzGamelogicModel::Geometry::Float64::finite;

// The bits are reinterpreted as a float, not converted as a number, and widening a float to a
// double is exact, so no rounding enters here.
double promote(F32Bits f) {
    return static_cast<double>(std::bit_cast<float>(f.bits));
}

// The grouping is fixed, x and y first and then z: floating-point addition is not associative, and
// another order could change the last bits of the result.
double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The world's answer to a sweep, read back through the kernel's checks.
Movement::HitNormal askSweep(const World::Geometry& world, const SweepQuery& query) {
    return Movement::trySweepHitNormal(query, answerMovementQuery(world, query));
}

// The world contact of one leg: the hit normal at the answer's distance, or
// the whole remaining time when the hit lies exactly at the probe's end.
std::expected<std::optional<SphereContact>, MovementQueryError> worldContact(
    const World::Geometry& world, const PositionMove& move, const SweepQuery& query) {
    const MovementQueryAnswer answer = answerMovementQuery(world, query);
    const Movement::HitNormal normal = Movement::trySweepHitNormal(query, answer);
    // HitNormal has two layers. The outer one holds an error when the answer was refused, the
    // inner one is empty on a miss, so the outer must be tested first.
    if (!normal.has_value()) {
        return std::unexpected(normal.error());
    }
    if (!normal->has_value()) {
        return std::optional<SphereContact>{};
    }
    // A read normal means the answer is a sweep answer.
    const F32Bits distance = std::get<SweepAnswer>(answer).distance;
    const Vec3 n = **normal;
    // A single-precision length can lie slightly above the double it was rounded from: 0.1 becomes
    // about 0.1000000015, which the range check below would refuse for a remaining time of 0.1.
    // Taking the remaining time itself avoids that.
    const double t = (distance == query.length) ? move.remaining : promote(distance);
    // Both ends are allowed: 0 is a contact at the start of the leg, the remaining time one at its
    // end. The finite test is needed because a NaN would pass both comparisons.
    if (!finite(t) || t < 0.0 || t > move.remaining || !finite(n)) {
        return std::unexpected(MovementQueryError::invalidAnswer);
    }
    return std::optional<SphereContact>{SphereContact{n, t}};
}

// Contacts are passed in instead of read from the move, because an exit after a contact must count
// that contact before the move itself is updated.
PositionMoveRun finished(const PositionAccumulator& position, const Vec3& velocity,
                         uint64_t contacts, uint64_t queries) {
    return PositionMoveRun{Movement::PositionMoveResult{position, velocity, contacts}, queries};
}

}  // namespace

MovementQueryAnswer answerMovementQuery(const World::Geometry& world, const SweepQuery& query) {
    const std::optional<World::Hit> hit = World::sweepSphere(
        world, MovementF64::promoteVec(query.origin), MovementF64::promoteVec(query.direction),
        promote(query.radius), promote(query.length));
    if (!hit.has_value()) {
        // Handing back the query's own length bits lets the reader compare for exact equality. A
        // hit at the probe's end has the same distance and differs only by its normal.
        return SweepAnswer{Vec3F32{}, query.length};
    }
    // This rounding can lift a time just short of the end to exactly the query length, a case
    // worldContact treats as the end of the leg.
    const float time = static_cast<float>(hit->time);
    return SweepAnswer{Movement::positionVectorToF32(hit->normal),
                       F32Bits{std::bit_cast<uint32_t>(time)}};
}

MovementQueryAnswer answerMovementQuery(const World::Geometry& world,
                                        const DepenetrationQuery& query) {
    // The centre is not checked here; runMovementStepDirect tests it for finiteness after widening
    // it again.
    const Vec3 centre =
        World::depenetrate(world, MovementF64::promoteVec(query.centre), promote(query.radius),
                           promote(query.padding), promote(query.maxDepth));
    return DepenetrationAnswer{Movement::positionVectorToF32(centre)};
}

namespace {

// The move of runPositionDirect, owning its input.
std::expected<PositionMoveRun, MovementQueryError> runPositionMove(
    const World::Geometry& world, Movement::PositionMoveInput&& input) {
    // The input is given away on this line, so later code must read it through begun.
    std::optional<PositionMove> begun = Movement::beginPositionMove(std::move(input));
    if (!begun.has_value()) {
        return std::unexpected(MovementQueryError::invalidInput);
    }
    // A zero tick or a body at rest asks no sweep and keeps its position and velocity. The product
    // is also 0 when the squares underflow, as with components of 1e-200.
    if (begun->input.dt == 0 || dot(begun->velocity, begun->velocity) == 0.0) {
        return PositionMoveRun{Movement::PositionMoveResult{begun->position, begun->velocity, 0},
                               0};
    }
    PositionMove& s = *begun;
    uint64_t queries = 0;
    // Every leg either ends the move or takes a contact, and the third contact
    // ends it: at most three legs, one sweep each.
    for (uint64_t leg = 0; leg < Movement::maxMoveContacts; ++leg) {
        const PositionAccumulator p = s.position;
        // Tested again on each leg, since the clipping and advancing of the previous contact may
        // have left the finite range.
        if (!PositionAccumulator::wellFormed(p) || !finite(s.displacement) ||
            !finite(s.remaining)) {
            return std::unexpected(MovementQueryError::invalidInput);
        }
        // Stopping here costs no sweep: an end at the start of the second leg reports one query.
        if (!Movement::positionMoveCanContinue(s)) {
            return finished(p, s.displacement, s.contacts, queries);
        }
        const SweepQuery query = Movement::positionSweepQuery(s);
        if (!Movement::sweepQuerySupported(query)) {
            return std::unexpected(MovementQueryError::invalidInput);
        }
        const auto wall = worldContact(world, s, query);
        ++queries;
        if (!wall.has_value()) {
            return std::unexpected(wall.error());
        }
        const std::optional<SphereContact> contact = Movement::tryEarliestSphereContact(s, *wall);
        // The displacement is used as a rate: multiplied by the remaining time it gives the path
        // of the leg.
        const Vec3 v = s.displacement;
        if (!contact.has_value()) {
            const double f = s.remaining;
            // No contact means the rest of the path is free. With p.x 10, v.x 200 and 0.05 left,
            // the body ends at x 20.
            const PositionAccumulator end{p.x + f * v.x, p.y + f * v.y, p.z + f * v.z};
            return finished(end, v, s.contacts, queries);
        }
        const Vec3& n = contact->normal;
        const double t = contact->time;
        const PositionAccumulator advanced = Movement::advanceToCushionedContact(p, v, t);
        // Only the part into the surface is removed.
        const double d = dot(v, n);
        // A negative d means motion against the normal. For v (100, -50, 0) and n (0, 1, 0), d is
        // -50 and the clipped velocity is (100, 0, 0); for v (100, 50, 0) nothing is removed.
        const double into = (0.0 <= d) ? 0.0 : d;
        const Vec3 clipped{v.x - into * n.x, v.y - into * n.y, v.z - into * n.z};
        const uint64_t contacts = s.contacts + 1;
        // The comparison is with the velocity the move began with, not that of this leg, so
        // several contacts cannot add up to a reversal. The body stops but keeps the advance made
        // so far.
        if (dot(clipped, clipped) < Movement::velocityIsSmall || dot(clipped, s.velocity) < 0.0) {
            return finished(advanced, Movement::zeroVec, contacts, queries);
        }
        // At the last permitted contact only the rest of the time is dropped; the clipped velocity
        // survives into the result.
        if (contacts >= Movement::maxMoveContacts) {
            return finished(advanced, clipped, contacts, queries);
        }
        // The whole contact time is charged, whatever distance the cushioned advance covered.
        const double remaining = s.remaining - t;
        if (remaining <= 0.0) {
            return finished(advanced, clipped, contacts, queries);
        }
        // The next leg keeps the input and the starting velocity.
        s.position = advanced;
        s.displacement = clipped;
        s.contacts = contacts;
        s.remaining = remaining;
    }
    return finished(s.position, s.displacement, s.contacts, queries);
}

}  // namespace

std::expected<PositionMoveRun, MovementQueryError> runPositionDirect(
    const World::Geometry& world, const Movement::PositionMoveInput& input) {
    // The explicit copy leaves the caller's input intact, because runPositionMove consumes its
    // argument.
    return runPositionMove(world, Movement::PositionMoveInput(input));
}

std::expected<MovementStepOutcome, MovementQueryError> runMovementStepDirect(
    const World::Geometry& world, const Movement::MoveState& state,
    const Movement::MoveInput& input) {
    // A dt of 0 passes: the ground probe and depenetration still run, and only the position move
    // is skipped.
    if (input.dt < 0 || !PositionAccumulator::wellFormed(state.position)) {
        return std::unexpected(MovementQueryError::invalidInput);
    }
    const Movement::VelocityGeometryInput vi = Movement::velocityInput(state, input);

    const SweepQuery groundQuery = Movement::groundSweepQuery(vi);
    if (!Movement::sweepQuerySupported(groundQuery)) {
        return std::unexpected(MovementQueryError::invalidInput);
    }
    const Movement::HitNormal ground =
        Movement::isOnGround(groundQuery, answerMovementQuery(world, groundQuery));
    if (!ground.has_value()) {
        return std::unexpected(ground.error());
    }
    uint64_t probes = 1;

    std::optional<Vec3> wall;
    // An empty wall afterwards means either that no probe was asked or that it found nothing; only
    // the probe count tells the two apart.
    if (Movement::needsWallProbe(vi, *ground)) {
        const SweepQuery wallQuery = Movement::wallSweepQuery(vi);
        if (!Movement::sweepQuerySupported(wallQuery)) {
            return std::unexpected(MovementQueryError::invalidInput);
        }
        const Movement::HitNormal hit = askSweep(world, wallQuery);
        ++probes;
        if (!hit.has_value()) {
            return std::unexpected(hit.error());
        }
        wall = *hit;
    }
    // The move below starts with this new velocity, not the one in state. Ground and wall are
    // those found before the move and are reported so, even if the body leaves them during it.
    const Movement::VelocityStepResult velocity = Movement::runVelocityGeometry(vi, *ground, wall);

    const auto moved = runPositionMove(
        world, Movement::PositionMoveInput{input.geometryKey, state.position, velocity.velocity,
                                           input.peers, input.radius, input.dt});
    if (!moved.has_value()) {
        return std::unexpected(moved.error());
    }

    // The kind of query is taken for granted: std::get throws if another alternative is held. The
    // later get on the answer cannot miss, since this overload builds only a DepenetrationAnswer.
    const MovementQuery query = Movement::depenetrateQuery(input, moved->result.position);
    const MovementQueryAnswer answer =
        answerMovementQuery(world, std::get<DepenetrationQuery>(query));
    const Vec3 centre = MovementF64::promoteVec(std::get<DepenetrationAnswer>(answer).centre);
    if (!finite(centre)) {
        return std::unexpected(MovementQueryError::invalidAnswer);
    }

    // The position is the widened single-precision centre, so the move's extra precision ends
    // here. The count adds ground, wall, sweeps and depenetration: with no wall probe and one free
    // sweep it is 1 + 1 + 1 = 3.
    return MovementStepOutcome{
        Movement::MoveState{PositionAccumulator{centre.x, centre.y, centre.z},
                            moved->result.velocity, velocity.nextJumpTime},
        velocity.jumpVelocity,
        MovementStepReport{moved->result.contacts, ground->has_value(), wall.has_value()},
        probes + moved->queryCount + 1,
    };
}

}  // namespace QzGameMachine::Prediction
