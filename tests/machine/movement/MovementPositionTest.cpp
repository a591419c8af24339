/*
 * Checks the parts of a position move, in which a sphere travels for one tick and may touch the
 * world or other players' spheres. beginPositionMove validates the input and sets up the state,
 * positionMoveCanContinue says whether another leg is due, and positionSweepQuery describes that
 * leg for the world sweep. tryEarliestSphereContact then picks between the world's contact and the
 * peers', and advanceToCushionedContact moves up to just before the touch. Displacement is in
 * units per second and times are in seconds, so their product is a distance.
 */
#include "machine/movement/MovementPosition.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace QzGameMachine::Movement {
namespace MovementPositionTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr GeometryKey key{5, 6};

// Starts at the origin with a radius of 200 and a tick of 1000 ms, so that one tick is exactly one
// second.
PositionMoveInput moveInput(Vec3 velocity, std::vector<Vec3> peers = {}) {
    return PositionMoveInput{
        key, PositionAccumulator{0.0, 0.0, 0.0}, velocity, std::move(peers), 200, 1000};
}

// For input that has to be accepted; refusals are tested on beginPositionMove itself.
PositionMove begun(const PositionMoveInput& input) {
    const std::optional<PositionMove> move = beginPositionMove(input);
    EXPECT_TRUE(move.has_value());
    return *move;
}

TEST(PositionAccumulator, WellFormedWhenEveryComponentIsFinite) {
    // Subnormals and negative zero count as finite; only NaN and the infinities are refused.
    EXPECT_TRUE(PositionAccumulator::wellFormed({1e-310, -0.0, 5e-324}));
    EXPECT_TRUE(PositionAccumulator::wellFormed({1e308, -1e308, 0.0}));
    EXPECT_FALSE(PositionAccumulator::wellFormed({nan, 0.0, 0.0}));
    EXPECT_FALSE(PositionAccumulator::wellFormed({0.0, inf, 0.0}));
    EXPECT_FALSE(PositionAccumulator::wellFormed({0.0, 0.0, -inf}));
}

TEST(SphereContact, HeadOnApproach) {
    const PositionAccumulator p{0.0, 0.0, 0.0};
    const Vec3 q{1000.0, 0.0, 0.0};
    const Vec3 d{1000.0, 0.0, 0.0};
    const std::optional<SphereContact> c = trySphereContact(p, q, d, 200, 1.0);
    ASSERT_TRUE(c.has_value());
    // Both spheres have a radius of 200, so they touch when their centres are 400 apart. That is
    // after 600 of the 1000 units, at 0.6 s, and the stored time is 0.00002 s earlier. The normal
    // points from the other sphere back to the mover.
    EXPECT_EQ(std::bit_cast<uint64_t>(c->time), std::bit_cast<uint64_t>(0.6 - 0.00002));
    EXPECT_EQ(c->normal, (Vec3{-1.0, 0.0, 0.0}));
    // The bound must lie strictly after the touch.
    EXPECT_FALSE(trySphereContact(p, q, d, 200, 0.6).has_value());
    // The next double above 0.6 is enough. The bound is measured against the touch itself and not
    // the earlier stored time, or 0.6 would have passed as well.
    EXPECT_TRUE(trySphereContact(p, q, d, 200, 0.6000000000000001).has_value());
}

TEST(SphereContact, NoContactCases) {
    const PositionAccumulator p{0.0, 0.0, 0.0};
    struct Case {
        const char* name;
        Vec3 q;
        Vec3 d;
        int64_t radius;
        double bound;
    };
    // The touch distance is 400 in the rows with radius 200. Starting at 300 or at exactly 400
    // gives no contact, and passing at 401 misses by one unit. A NaN bound or displacement also
    // ends in no contact.
    const Case cases[] = {
        {"overlapping", {300.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, 200, 1.0},
        {"touching at the start", {400.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, 200, 1.0},
        {"moving away", {-1000.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, 200, 1.0},
        {"passing wide", {1000.0, 401.0, 0.0}, {1000.0, 0.0, 0.0}, 200, 1.0},
        {"zero displacement", {1000.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 200, 1.0},
        {"negative radius", {1000.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, -1, 1.0},
        {"zero bound", {1000.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, 200, 0.0},
        {"NaN bound", {1000.0, 0.0, 0.0}, {1000.0, 0.0, 0.0}, 200, nan},
        {"NaN displacement", {1000.0, 0.0, 0.0}, {nan, 0.0, 0.0}, 200, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(trySphereContact(p, c.q, c.d, c.radius, c.bound).has_value());
    }
}

TEST(SphereContact, AnEarlyTouchIsClampedToZeroAndKept) {
    // Touches after 0.00001 s, before the round-down.
    const PositionAccumulator p{0.0, 0.0, 0.0};
    const std::optional<SphereContact> c =
        trySphereContact(p, Vec3{401.0, 0.0, 0.0}, Vec3{100000.0, 0.0, 0.0}, 200, 1.0);
    ASSERT_TRUE(c.has_value());
    // The gap is 1 unit at 100000 units per second. Taking 0.00002 from 0.00001 would give a
    // negative time, so it becomes +0.0, and the contact is still reported.
    EXPECT_EQ(std::bit_cast<uint64_t>(c->time), 0u);
    EXPECT_EQ(c->normal, (Vec3{-1.0, 0.0, 0.0}));
}

TEST(SphereContact, EarliestAmongWorldAndPeers) {
    // Peers 1000 and 600 along x: the nearer one is met first whatever the
    // order; a world contact at the same time as a peer wins.
    const Vec3 far{1000.0, 0.0, 0.0};
    const Vec3 near{600.0, 0.0, 0.0};
    const Vec3 d{1000.0, 0.0, 0.0};
    // The farther peer comes first in the list, so simply taking the first contact would fail.
    // Touches fall at (600 - 400) / 1000 = 0.2 s and at 0.6 s, before the small reduction.
    const PositionMove move = begun(moveInput(d, {far, near}));
    const std::optional<SphereContact> fromPeers = tryEarliestSphereContact(move, std::nullopt);
    ASSERT_TRUE(fromPeers.has_value());
    EXPECT_EQ(*fromPeers, *trySphereContact(move.position, near, d, 200, 1.0));

    // The wall has another normal but exactly the peer's time, so the result shows which one wins
    // the tie.
    const SphereContact wall{Vec3{0.0, 0.0, 1.0}, fromPeers->time};
    EXPECT_EQ(tryEarliestSphereContact(move, wall), wall);
    const SphereContact earlierWall{Vec3{0.0, 0.0, 1.0}, 0.1};
    EXPECT_EQ(tryEarliestSphereContact(move, earlierWall), earlierWall);

    // Two peers touched at the same time: the first in the array stands.
    const Vec3 twin{600.0, 100.0, 0.0};
    const Vec3 mirror{600.0, -100.0, 0.0};
    // The two peers mirror each other across the path, so their touch times are equal and only the
    // order in the list can decide.
    const PositionMove tie = begun(moveInput(d, {twin, mirror}));
    const std::optional<SphereContact> first = tryEarliestSphereContact(tie, std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, *trySphereContact(tie.position, twin, d, 200, 1.0));
    // The first peer lies on the +y side, so its normal leans towards -y; the mirrored peer's
    // would lean the other way.
    EXPECT_LT(first->normal.y, 0.0);

    // No peers, no world contact: nothing.
    EXPECT_FALSE(tryEarliestSphereContact(begun(moveInput(d)), std::nullopt).has_value());
}

TEST(SphereContact, CushionedAdvance) {
    const PositionAccumulator p{10.0, 20.0, 30.0};
    const Vec3 d{1000.0, 0.0, 0.0};
    EXPECT_EQ(advanceToCushionedContact(p, d, 0.0005), p);  // half a unit
    EXPECT_EQ(advanceToCushionedContact(p, d, 0.001), p);   // exactly one unit
    // The move stops one unit short of the contact: 1000 * 0.6 - 1 = 599, and 10 + 599 = 609. When
    // one unit or less is left to travel, as in the two cases above, the position stays as it was.
    EXPECT_EQ(advanceToCushionedContact(p, d, 0.6), (PositionAccumulator{609.0, 20.0, 30.0}));
    // Without a displacement there is no direction to back off along, and the position is returned
    // unchanged.
    EXPECT_EQ(advanceToCushionedContact(p, Vec3{0.0, 0.0, 0.0}, 0.6), p);
}

TEST(PositionMove, BeginsOnlyOnUsableInput) {
    const Vec3 v{100.0, 0.0, 0.0};
    const PositionMove move = begun(moveInput(v));
    EXPECT_EQ(move.position, move.input.position);
    EXPECT_EQ(move.displacement, v);
    EXPECT_EQ(move.velocity, v);
    EXPECT_EQ(move.contacts, 0u);
    // The remaining time is the tick in seconds, 1000 ms / 1000.
    EXPECT_EQ(std::bit_cast<uint64_t>(move.remaining), std::bit_cast<uint64_t>(1.0));

    EXPECT_TRUE(beginPositionMove(moveInput(v, std::vector<Vec3>(7))).has_value());
    // 39 peers is the largest accepted number; the table below refuses 40.
    EXPECT_TRUE(beginPositionMove(moveInput(v, std::vector<Vec3>(39))).has_value());
    struct Case {
        const char* name;
        PositionMoveInput input;
    };
    PositionMoveInput negativeDt = moveInput(v);
    negativeDt.dt = -1;
    PositionMoveInput badPosition = moveInput(v);
    badPosition.position.y = nan;
    // A single bad component anywhere, even in the last peer, refuses the whole move.
    const Case refused[] = {
        {"forty peers", moveInput(v, std::vector<Vec3>(40))},
        {"infinite peer", moveInput(v, {Vec3{}, Vec3{0.0, 0.0, inf}})},
        {"negative tick", negativeDt},
        {"NaN position", badPosition},
        {"infinite velocity", moveInput(Vec3{0.0, -inf, 0.0})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(beginPositionMove(c.input).has_value());
    }
    EXPECT_FALSE(otherBodiesNonFinite({}));
    EXPECT_TRUE(otherBodiesNonFinite({Vec3{nan, 0.0, 0.0}}));
}

TEST(PositionMove, CanContinue) {
    const PositionMove move = begun(moveInput(Vec3{100.0, 0.0, 0.0}));
    EXPECT_TRUE(positionMoveCanContinue(move));
    PositionMove m = move;
    // Three contacts end the move; two still allow another leg.
    m.contacts = 3;
    EXPECT_FALSE(positionMoveCanContinue(m));
    m = move;
    m.contacts = 2;
    EXPECT_TRUE(positionMoveCanContinue(m));
    m = move;
    m.remaining = 0.0;
    EXPECT_FALSE(positionMoveCanContinue(m));
    // A NaN remainder has to stop the move like zero does, which a test for "at most zero" would
    // miss.
    m.remaining = nan;
    EXPECT_FALSE(positionMoveCanContinue(m));
    m = move;
    m.displacement = Vec3{9e-6, 0.0, 0.0};  // squared 8.1e-11
    EXPECT_FALSE(positionMoveCanContinue(m));
    // The squared length is 1e-10 + 1e-12 = 1.01e-10. The limit on it therefore lies between this
    // and the 8.1e-11 above.
    m.displacement = Vec3{1e-5, 1e-6, 0.0};
    EXPECT_TRUE(positionMoveCanContinue(m));
}

// The sweep's origin keeps subnormal singles, its direction flushes them.
TEST(PositionMove, SweepQueryOfTheNextLeg) {
    PositionMoveInput input = moveInput(Vec3{1e-40, -250.5, 3000.0});
    input.position = PositionAccumulator{1e-40, 201.0, -7.25};
    input.dt = 16;
    const SweepQuery q = positionSweepQuery(begun(input));
    EXPECT_EQ(q.geometryKey, key);
    EXPECT_EQ(q.origin,
              (Vec3F32{F32Bits{0x000116C2u}, F32Bits{0x43490000u}, F32Bits{0xC0E80000u}}));
    // The direction is the velocity itself, not a unit vector: 0xC37A8000 is -250.5 and 0x453B8000
    // is 3000. Its x of 1e-40 becomes zero, while the origin above keeps the same number.
    EXPECT_EQ(q.direction, (Vec3F32{F32Bits::zero, F32Bits{0xC37A8000u}, F32Bits{0x453B8000u}}));
    EXPECT_EQ(q.radius, F32Bits{0x43480000u});
    // Since the direction is in units per second, the length is a time: 16 ms gives 0.016, and
    // direction times length is the distance swept.
    EXPECT_EQ(q.length, F32Bits{std::bit_cast<uint32_t>(0.016f)});
}

}  // namespace
}  // namespace MovementPositionTest
}  // namespace QzGameMachine::Movement
