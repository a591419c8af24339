#include "machine/movement/PredictionStep.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "machine/movement/MovementInput.hpp"
#include "tests/support/MovementNumbers.hpp"

namespace QzGameMachine::Prediction {
namespace PredictionStepTest {
namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using Movement::MoveInput;
using Movement::MoveState;
using Movement::PositionAccumulator;
using Movement::Vec3;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

constexpr MovementConstants standard = TestSupport::standardMovement;
constexpr Movement::GeometryKey key{3, 4};

double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// A solid quad; its normal is taken from the winding (counter-clockwise seen
// from the front), so a wrongly wound quad shows up as a wrong normal.
World::Surface quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 front) {
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 v{c.x - b.x, c.y - b.y, c.z - b.z};
    const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    EXPECT_GT(dot(n, front), 0.0) << "quad wound against its front";
    std::optional<World::Surface> s = World::tryMakeSurfaceWithNormal(true, {a, b, c, d}, n);
    EXPECT_TRUE(s.has_value());
    return *s;
}

World::Surface floorAt(double y, double x0, double x1, double z0, double z1) {
    return quad({x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0}, {0.0, 1.0, 0.0});
}

MoveInput standardInput(int64_t radius = 200) {
    MoveInput input;
    input.constants = standard;
    input.geometryKey = key;
    input.radius = radius;
    input.now = 10000;
    input.dt = 16;
    return input;
}

// ---- Direct answers --------------------------------------------------------

TEST(DirectAnswers, SweepHitsTheFloorAndMissesInTheOpen) {
    const World::Geometry world =
        World::geometryOfSurfaces({floorAt(0.0, -1000, 1000, -1000, 1000)});
    const SweepQuery ground{key, Vec3F32{F32Bits::zero, F32Bits{0x43490000u}, F32Bits::zero},
                            Movement::groundProbeDirection, F32Bits{0x43480000u},
                            Movement::groundThicknessBits};
    const MovementQueryAnswer floorHit =
        SweepAnswer{Vec3F32{F32Bits::zero, F32Bits::one, F32Bits::zero}, F32Bits::one};
    EXPECT_EQ(answerMovementQuery(world, ground), floorHit);
    SweepQuery high = ground;
    high.origin.y = F32Bits{0x447A0000u};  // 1000: out of reach
    const MovementQueryAnswer miss = SweepAnswer{Vec3F32{}, high.length};
    EXPECT_EQ(answerMovementQuery(world, high), miss);
}

TEST(DirectAnswers, DepenetrationPushesOutByThePadding) {
    const World::Geometry world =
        World::geometryOfSurfaces({floorAt(0.0, -1000, 1000, -1000, 1000)});
    // 150 above the floor with radius 200: depth 50, pushed to 200 + 4.
    const DepenetrationQuery q{key, Vec3F32{F32Bits::zero, F32Bits{0x43160000u}, F32Bits::zero},
                               F32Bits{0x43480000u}, Movement::depenetrationPaddingBits,
                               F32Bits{0x43460000u}};
    const MovementQueryAnswer pushed =
        DepenetrationAnswer{Vec3F32{F32Bits::zero, F32Bits{0x434C0000u}, F32Bits::zero}};
    EXPECT_EQ(answerMovementQuery(world, q), pushed);
}

// ---- The step --------------------------------------------------------------

class DirectStep : public ::testing::Test {
  protected:
    // A floor at y = 0 and a wall at x = 1000 facing -x.
    World::Geometry world = World::geometryOfSurfaces({
        floorAt(0.0, -3000, 3000, -3000, 3000),
        quad({1000, 0, -3000}, {1000, 0, 3000}, {1000, 1000, 3000}, {1000, 1000, -3000},
             {-1.0, 0.0, 0.0}),
    });

    std::expected<MovementStepOutcome, MovementQueryError> run(const MoveState& s,
                                                               const MoveInput& in) const {
        return runMovementStepDirect(world, s, in);
    }
};

TEST_F(DirectStep, JumpFromTheFloor) {
    MoveInput in = standardInput();
    in.jumpHeld = true;
    const auto r = run(MoveState{PositionAccumulator{0.0, 201.0, 0.0}, Movement::zeroVec, 0}, in);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->report.onGround);
    EXPECT_FALSE(r->report.wallContact);
    ASSERT_TRUE(r->jumpEvent.has_value());
    EXPECT_EQ(*r->jumpEvent, (Vec3{0.0, 1350.0, 0.0}));
    EXPECT_EQ(r->state.nextJumpTime, 10333u);
    EXPECT_EQ(r->state.velocity, (Vec3{0.0, 1350.0, 0.0}));
    // 1350 * 0.016 = 21.6 up, in single precision after the depenetration.
    EXPECT_EQ(r->state.position.y, static_cast<double>(static_cast<float>(201.0 + 0.016 * 1350.0)));
    EXPECT_EQ(r->queryCount, 3u);  // ground, one free sweep, depenetration
}

TEST_F(DirectStep, ZeroTickAsksNoSweep) {
    MoveInput in = standardInput();
    in.dt = 0;
    const MoveState s{PositionAccumulator{0.0, 500.0, 0.0}, Vec3{10.0, 0.0, 0.0}, 0};
    const auto r = run(s, in);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->queryCount, 2u);
    EXPECT_EQ(r->state.position, s.position);
    EXPECT_EQ(r->report.contacts, 0u);
    // A tiny, non-zero velocity enters the move and stops before sweeping.
    in.dt = 16;
    const MoveState slow{PositionAccumulator{0.0, 201.0, 0.0}, Vec3{1e-6, 0.0, 0.0}, 0};
    const auto q = run(slow, in);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->queryCount, 2u);
}

TEST_F(DirectStep, RefusedInputs) {
    const MoveState s{PositionAccumulator{0.0, 500.0, 0.0}, Movement::zeroVec, 0};
    struct Case {
        const char* name;
        MoveState state;
        MoveInput input;
    };
    MoveInput negativeTick = standardInput();
    negativeTick.dt = -1;
    // 39 other bodies is every body a valid state can hold besides the mover.
    MoveInput fortyPeers = standardInput();
    fortyPeers.peers.assign(40, Vec3{-2000.0, 500.0, -2000.0});
    MoveInput infinitePeer = standardInput();
    infinitePeer.peers = {Vec3{0.0, std::numeric_limits<double>::infinity(), 0.0}};
    MoveInput negativeRadius = standardInput(-5);
    const Case cases[] = {
        {"negative tick", s, negativeTick},
        {"NaN position",
         MoveState{PositionAccumulator{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0},
                   Movement::zeroVec, 0},
         standardInput()},
        {"position beyond single precision",
         MoveState{PositionAccumulator{1e39, 500.0, 0.0}, Movement::zeroVec, 0}, standardInput()},
        {"forty other bodies", s, fortyPeers},
        {"infinite other body", s, infinitePeer},
        {"negative radius", s, negativeRadius},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.state, c.input);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), MovementQueryError::invalidInput);
    }
    MoveInput sevenPeers = standardInput();
    sevenPeers.peers.assign(7, Vec3{-2000.0, 500.0, -2000.0});
    EXPECT_TRUE(run(s, sevenPeers).has_value());
    MoveInput thirtyNinePeers = standardInput();
    thirtyNinePeers.peers.assign(39, Vec3{-2000.0, 500.0, -2000.0});
    EXPECT_TRUE(run(s, thirtyNinePeers).has_value());
}

TEST_F(DirectStep, RunningIntoTheWallStopsACushionShort) {
    // 20 units from the wall at 3000 per second: the wall is met within the
    // tick, the body stops a cushion short and keeps only its fall.
    const MoveState s{PositionAccumulator{780.0, 500.0, 0.0}, Vec3{3000.0, 0.0, 0.0}, 0};
    const auto r = run(s, standardInput());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->report.contacts, 1u);
    EXPECT_EQ(r->state.velocity.x, 0.0);
    EXPECT_NEAR(r->state.position.x, 799.0, 1e-3);
    EXPECT_LT(r->state.velocity.y, 0.0);
}

TEST_F(DirectStep, WallKickNeedsAWallBehindTheWish) {
    // In the air 30 units from the wall, pushing away from it with the jump
    // held: the probe looks back 50 units and finds the wall.
    MoveInput in = standardInput();
    in.jumpHeld = true;
    in.moving = true;
    in.forwardHeld = true;
    in.wishDirection = Vec3{-1.0, 0.0, 0.0};
    const MoveState nearWall{PositionAccumulator{770.0, 600.0, 0.0}, Movement::zeroVec, 0};
    const auto r = run(nearWall, in);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->report.onGround);
    EXPECT_TRUE(r->report.wallContact);
    ASSERT_TRUE(r->jumpEvent.has_value());
    EXPECT_EQ(r->queryCount, 4u);
    // Far from the wall the probe finds nothing and the jump waits.
    const MoveState open{PositionAccumulator{0.0, 600.0, 0.0}, Movement::zeroVec, 0};
    const auto q = run(open, in);
    ASSERT_TRUE(q.has_value());
    EXPECT_FALSE(q->report.wallContact);
    EXPECT_FALSE(q->jumpEvent.has_value());
    EXPECT_EQ(q->state.nextJumpTime, 0u);
    EXPECT_EQ(q->queryCount, 4u);
}

TEST_F(DirectStep, SlidingAlongTheWallKeepsTheTangentialPart) {
    const Movement::PositionMoveInput move{
        key, PositionAccumulator{790.0, 500.0, 0.0}, Vec3{1000.0, 0.0, 1000.0}, {}, 200, 64};
    const auto r = runPositionDirect(world, move);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->result.contacts, 1u);
    EXPECT_EQ(r->queryCount, 2u);
    EXPECT_EQ(r->result.velocity.z, 1000.0);
    EXPECT_LT(r->result.velocity.x * r->result.velocity.x, 1e-6);
    EXPECT_LE(r->result.position.x, 800.0);
    EXPECT_GT(r->result.position.z, 50.0);
}

TEST_F(DirectStep, ABodyInTheWayIsACushionedStop) {
    const Movement::PositionMoveInput move{key,
                                           PositionAccumulator{0.0, 500.0, 0.0},
                                           Vec3{1000.0, 0.0, 0.0},
                                           {Vec3{450.0, 500.0, 0.0}},
                                           200,
                                           64};
    const auto r = runPositionDirect(world, move);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->result.contacts, 1u);
    EXPECT_EQ(r->result.velocity, Movement::zeroVec);  // head-on: nothing left
    // Contact at 50 units of travel, minus the round-down, minus the cushion.
    EXPECT_GT(r->result.position.x, 48.0);
    EXPECT_LT(r->result.position.x, 49.0);
}

// ---- A body moved across a small world -------------------------------------

// The world: a floor at y = 0, a wall at x = 1000 facing -x, a walkable ramp
// (normal y about 0.89) rising towards -z from z = -1000, a steep ramp
// (normal y about 0.45) rising towards +z from z = 1000, and a step 20 high
// whose front faces +x at x = -1500.
World::Geometry smallWorld() {
    return World::geometryOfSurfaces({
        floorAt(0.0, -3000, 3000, -3000, 3000),
        quad({1000, 0, -3000}, {1000, 0, 3000}, {1000, 1000, 3000}, {1000, 1000, -3000},
             {-1.0, 0.0, 0.0}),
        quad({-600, 0, -1000}, {600, 0, -1000}, {600, 1000, -3000}, {-600, 1000, -3000},
             {0.0, 1.0, 0.5}),
        quad({-600, 0, 1000}, {-600, 1000, 1500}, {600, 1000, 1500}, {600, 0, 1000},
             {0.0, 0.5, -1.0}),
        floorAt(20.0, -2500, -1500, -500, 500),
        quad({-1500, 0, -500}, {-1500, 20, -500}, {-1500, 20, 500}, {-1500, 0, 500},
             {1.0, 0.0, 0.0}),
    });
}

constexpr int64_t bodyRadius = 30;

struct Tick {
    MoveState state;
    std::expected<MovementStepOutcome, MovementQueryError> outcome;
};

// FNV-1a over the bits of every tick's outcome.
struct Digest {
    uint64_t value = 0xCBF29CE484222325u;
    void add(uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            value ^= (word >> (8 * i)) & 0xFFu;
            value *= 0x100000001B3u;
        }
    }
    void add(double v) { add(std::bit_cast<uint64_t>(v)); }
    void add(const Vec3& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const std::expected<MovementStepOutcome, MovementQueryError>& r) {
        if (!r.has_value()) {
            add(uint64_t{0xE0} + static_cast<uint64_t>(r.error()));
            return;
        }
        const MovementStepOutcome& o = *r;
        add(Vec3{o.state.position.x, o.state.position.y, o.state.position.z});
        add(o.state.velocity);
        add(o.state.nextJumpTime);
        add(o.jumpEvent.has_value() ? *o.jumpEvent : Vec3{-1.0, -1.0, -1.0});
        add(o.report.contacts);
        add(uint64_t{o.report.onGround} * 2 + uint64_t{o.report.wallContact});
        add(o.queryCount);
    }
};

class SmallWorldRun : public ::testing::Test {
  protected:
    World::Geometry world = smallWorld();
    Rules rules;
    uint64_t nowMs = 0;
    Digest digest;

    SmallWorldRun() {
        rules.gravity = standard.gravity;
        rules.jumpSpeed = standard.jumpSpeed;
        rules.maxSpeed = standard.maxSpeed;
        rules.groundAccel = standard.groundAccel;
        rules.airAccel = standard.airAccel;
        rules.friction = standard.friction;
        rules.playerRadius = static_cast<int16_t>(bodyRadius);
    }

    // `ticks` ticks of 16 ms with the same view and buttons; every tick must
    // succeed within the query bound.
    std::vector<Tick> drive(MoveState& state, View view, uint8_t buttons, int ticks,
                            std::vector<Vec3> peers = {}) {
        std::vector<Tick> out;
        for (int i = 0; i < ticks; ++i) {
            const MoveInput in =
                movementInput(rules, GameTime{nowMs}, key, peers, view, buttons, 16);
            auto r = runMovementStepDirect(world, state, in);
            digest.add(r);
            EXPECT_TRUE(r.has_value()) << "tick " << i;
            if (!r.has_value()) {
                break;
            }
            EXPECT_GE(r->queryCount, 2u);
            EXPECT_LE(r->queryCount, maxMovementQueries);
            state = r->state;
            out.push_back(Tick{state, r});
            nowMs += 16;
        }
        return out;
    }
};

constexpr View facingPlusX{16384, 0};
constexpr View facingMinusX{-16384, 0};
constexpr View facingMinusZ{0, 0};
constexpr View facingPlusZ{32768, 0};
constexpr uint8_t forward = 1;
constexpr uint8_t right = 8;
constexpr uint8_t jump = 16;

TEST_F(SmallWorldRun, FloorWallSlopesAndStep) {
    // Dropped from 300 units: it falls, lands and rests without sinking.
    MoveState s{PositionAccumulator{0.0, 300.0, 0.0}, Movement::zeroVec, 0};
    const std::vector<Tick> drop = drive(s, facingPlusX, 0, 60);
    for (const Tick& t : drop) {
        EXPECT_GE(t.state.position.y, static_cast<double>(bodyRadius));
    }
    const MoveState rest = drop.back().state;
    EXPECT_TRUE(drop.back().outcome->report.onGround);
    EXPECT_EQ(rest.velocity, Movement::zeroVec);
    for (size_t i = drop.size() - 20; i < drop.size(); ++i) {
        EXPECT_EQ(drop[i].state, rest);  // at rest, bit for bit
    }

    // Walking at the wall: it stops short of it and loses all speed into it.
    const std::vector<Tick> walk = drive(s, facingPlusX, forward, 120);
    uint64_t wallContacts = 0;
    for (const Tick& t : walk) {
        EXPECT_LE(t.state.position.x, 1000.0 - bodyRadius);
        EXPECT_GE(t.state.position.y, static_cast<double>(bodyRadius));
        wallContacts += t.outcome->report.contacts;
    }
    EXPECT_GT(wallContacts, 0u);
    EXPECT_GT(s.position.x, 1000.0 - bodyRadius - 5.0);
    EXPECT_EQ(s.velocity.x, 0.0);

    // Pushing diagonally into the wall slides along it.
    const double zBefore = s.position.z;
    const std::vector<Tick> slide = drive(s, facingPlusX, forward | right, 60);
    for (const Tick& t : slide) {
        EXPECT_LE(t.state.position.x, 1000.0 - bodyRadius);
    }
    EXPECT_GT(s.position.z - zBefore, 1000.0);
    EXPECT_TRUE(slide.back().outcome->report.onGround);

    // Jumping on the floor: one launch per landing, at least 333 ms apart,
    // and up to about v^2 / 2g = 246 units above the rest height.
    s = rest;
    const std::vector<Tick> hops = drive(s, facingPlusX, jump, 120);
    uint64_t lastJumpMs = 0;
    int jumps = 0;
    double apex = 0.0;
    for (size_t i = 0; i < hops.size(); ++i) {
        const uint64_t tickMs = hops[i].state.nextJumpTime - Movement::jumpReload;
        if (hops[i].outcome->jumpEvent.has_value()) {
            if (jumps > 0) {
                EXPECT_GE(tickMs - lastJumpMs, Movement::jumpReload);
            }
            lastJumpMs = tickMs;
            ++jumps;
        }
        apex = (apex <= hops[i].state.position.y) ? hops[i].state.position.y : apex;
        EXPECT_GE(hops[i].state.position.y, static_cast<double>(bodyRadius));
    }
    EXPECT_GE(jumps, 2);
    EXPECT_GT(apex - rest.position.y, 200.0);
    EXPECT_LT(apex - rest.position.y, 260.0);

    // On the walkable ramp the ground test holds and gravity along the slope
    // pulls the body down towards +z.
    s = MoveState{PositionAccumulator{0.0, 560.0, -2000.0}, Movement::zeroVec, 0};
    const std::vector<Tick> ramp = drive(s, facingMinusZ, 0, 40);
    int onRamp = 0;
    for (size_t i = 1; i < ramp.size(); ++i) {
        if (ramp[i].outcome->report.onGround) {
            ++onRamp;
            EXPECT_GE(ramp[i].state.position.z, ramp[i - 1].state.position.z);
        }
    }
    EXPECT_GT(onRamp, 20);

    // The steep ramp is no ground: the body falls and slides off it onto the
    // floor, never counted as grounded while touching only the ramp.
    s = MoveState{PositionAccumulator{0.0, 700.0, 1300.0}, Movement::zeroVec, 0};
    const std::vector<Tick> steep = drive(s, facingPlusZ, 0, 80);
    for (const Tick& t : steep) {
        if (t.state.position.y > 200.0) {
            EXPECT_FALSE(t.outcome->report.onGround);
        }
    }
    EXPECT_LT(s.position.z, 1000.0);
    EXPECT_TRUE(steep.back().outcome->report.onGround);

    // A step lower than the radius meets the sphere below its centre: the
    // contact turns the run upwards and the body lands on top of the step.
    s = MoveState{PositionAccumulator{-1200.0, 31.0, 0.0}, Movement::zeroVec, 0};
    const std::vector<Tick> step = drive(s, facingMinusX, forward, 45);
    EXPECT_LT(s.position.x, -1500.0 - bodyRadius);
    EXPECT_GE(s.position.y, 20.0 + bodyRadius);
    EXPECT_LT(s.position.y, 20.0 + bodyRadius + 5.0);
    EXPECT_TRUE(step.back().outcome->report.onGround);

    // Another body in the way: the mover stops a cushion short of it.
    s = rest;
    const Vec3 other{400.0, rest.position.y, 0.0};
    const std::vector<Tick> blocked = drive(s, facingPlusX, forward, 60, {other});
    for (const Tick& t : blocked) {
        const double dx = t.state.position.x - other.x;
        EXPECT_GE(dx * dx, 4.0 * bodyRadius * bodyRadius - 1e-6);
    }
    EXPECT_LT(s.position.x, other.x);

    // The whole run of 585 ticks, bit for bit, in every build.
    EXPECT_EQ(digest.value, 0xE7E82C2454ABFF21u) << std::hex << digest.value;
}

}  // namespace
}  // namespace PredictionStepTest
}  // namespace QzGameMachine::Prediction
