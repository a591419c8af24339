// The swept position move of one tick: a body moves along its velocity in at
// most three straight legs. Per leg the driver tests positionMoveCanContinue,
// builds positionSweepQuery, has the world answer it, passes the world contact
// to tryEarliestSphereContact as the best so far, and on a contact advances
// with advanceToCushionedContact. Every body is a sphere of the same radius.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/model/Float64Vec3.hpp"
#include "machine/movement/Movement.hpp"
#include "machine/movement/MovementGeometry.hpp"

namespace QzGameMachine::Movement {

inline constexpr uint64_t maxMoveContacts = 3;
// Every other body a valid state can hold: 7 other players and 32 NPCs (or 8
// players and 31 other NPCs for an NPC), so a full world never refuses a move.
inline constexpr uint64_t maxOtherBodies = 39;
// Seconds taken off a body contact so the mover stops short of touching.
inline constexpr double playerContactRoundDown = 0.00002;
// Squared displacement below which no further leg is made.
inline constexpr double velocityIsSmall = 1e-10;
// Units by which an advance stops short along the displacement.
inline constexpr double contactCushion = 1.0;

struct PositionMoveInput {
    GeometryKey geometryKey{};
    PositionAccumulator position;
    Vec3 velocity;  // units per second
    std::vector<Vec3> peers;
    int64_t radius = 0;
    int64_t dt = 0;  // ms

    friend bool operator==(const PositionMoveInput&, const PositionMoveInput&) = default;
};

struct PositionMoveResult {
    PositionAccumulator position;
    Vec3 velocity;
    uint64_t contacts = 0;

    friend bool operator==(const PositionMoveResult&, const PositionMoveResult&) = default;
};

// True when some peer has a non-finite x, y or z; false for no peers.
bool otherBodiesNonFinite(const std::vector<Vec3>& peers);

}  // namespace QzGameMachine::Movement

namespace QzGameMachine {

// A move in progress.
struct PositionMove {
    Movement::PositionMoveInput input;
    Movement::PositionAccumulator position;
    // What is left to travel per second; starts as the velocity and loses its
    // part into each contact normal.
    Movement::Vec3 displacement;
    Movement::Vec3 velocity;  // the velocity the move started with
    uint64_t contacts = 0;
    double remaining = 0.0;  // seconds

    friend bool operator==(const PositionMove& a, const PositionMove& b);
};

// The first touch of the mover: `normal` is the unit vector from the contact
// point on the other body towards the mover's centre, `time` the seconds along
// the displacement. World contacts are carried in the same form.
struct SphereContact {
    Movement::Vec3 normal;
    double time = 0.0;

    friend bool operator==(const SphereContact& a, const SphereContact& b);
};

}  // namespace QzGameMachine

namespace QzGameMachine::Movement {

// A move with no contacts and the whole tick remaining; none unless the peers
// are finite and at most maxOtherBodies, dt is not negative and the position and
// velocity are finite.
std::optional<PositionMove> beginPositionMove(const PositionMoveInput& input);
// The same, taking the input's peers over instead of copying them.
std::optional<PositionMove> beginPositionMove(PositionMoveInput&& input);

// The next leg: origin without flush, direction through projectVec, length
// the remaining seconds in single precision.
SweepQuery positionSweepQuery(const PositionMove& move);

// Time left, a displacement worth a leg, and fewer than three contacts.
bool positionMoveCanContinue(const PositionMove& move);

// The first time in (0, bound) at which the mover at p moving along d touches
// the body at q, both of `radius`; taken 0.00002 s early.
std::optional<SphereContact> trySphereContact(const PositionAccumulator& p, const Vec3& q,
                                              const Vec3& d, int64_t radius, double bound);

// `best` (the world contact, if any) replaced by any peer contact strictly
// earlier, peers in array order.
std::optional<SphereContact> tryEarliestSphereContact(const PositionMove& move,
                                                      const std::optional<SphereContact>& best);

// p moved for time t along d and back one unit; a leg of one unit or less
// leaves p where it is.
PositionAccumulator advanceToCushionedContact(const PositionAccumulator& p, const Vec3& d,
                                              double t);

}  // namespace QzGameMachine::Movement
