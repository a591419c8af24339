/*
 * Checks how a movement tick turns its state and input into sphere-sweep queries, and how the
 * answers come back as surface normals. A resting jump with round numbers is the base for many
 * cases: velocityInput joins state and input, the ground and wall query builders make probes from
 * that, isOnGround reads an answer, needsWallProbe decides on a second probe, and
 * runVelocityGeometry finishes the step. Answers are built by hand, so no world is swept. Many
 * expected numbers are given as single-precision bits, because signed zeros, subnormals and
 * neighbouring values change the outcome.
 */
#include "machine/movement/MovementGeometry.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

#include "machine/model/MovementFloatState.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"

namespace QzGameMachine::Movement {
namespace MovementGeometryTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

constexpr MovementConstants standard = TestSupport::standardMovement;
constexpr GeometryKey key{17, 34};

using TestSupport::f32;

// Takes raw bits, so that a case can name a signed zero, a NaN or the single next to a limit
// exactly; 0xBF800000 is -1.0 and 0x80000000 is -0.0.
Vec3F32 vecBits(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{F32Bits{x}, F32Bits{y}, F32Bits{z}};
}

// The jump-at-rest tick: 1 unit above a floor at y = 0 with a radius of 200.
VelocityGeometryInput restingJump() {
    // The last 0 is the next jump time. With now at 10000 below, a held jump is already due.
    const MoveState state{PositionAccumulator{0.0, 201.0, 0.0}, zeroVec, 0};
    MoveInput input;
    input.constants = standard;
    input.geometryKey = key;
    input.radius = 200;
    input.now = 10000;
    input.dt = 16;
    input.wishDirection = Vec3{0.0, 0.0, -1.0};
    input.lookDirection = zeroVec;
    input.jumpHeld = true;
    return velocityInput(state, input);
}

MovementQueryAnswer sweep(Vec3F32 normal, F32Bits distance) {
    return SweepAnswer{normal, distance};
}

TEST(MovementProbes, VelocityInputGathersStateAndInput) {
    // The numbers differ from field to field, so two swapped fields show up as a mismatch.
    const MoveState state{PositionAccumulator{1.0, 2.0, 3.0}, Vec3{4.0, 5.0, 6.0}, 77};
    MoveInput input;
    input.constants = standard;
    input.geometryKey = key;
    input.radius = 9;
    input.peers = {Vec3{10.0, 11.0, 12.0}};
    input.now = 13;
    input.dt = 14;
    input.wishDirection = Vec3{0.5, 0.0, 0.25};
    input.lookDirection = Vec3{0.0, -1.0, 0.0};
    input.moving = true;
    input.backHeld = true;
    // Filled in by position, so the order must follow the struct. The peers set above have no
    // entry here, and the two true flags at the end come from moving and backHeld.
    const VelocityGeometryInput expected{standard,
                                         key,
                                         state.position,
                                         9,
                                         state.velocity,
                                         77,
                                         13,
                                         input.wishDirection,
                                         input.lookDirection,
                                         14,
                                         false,
                                         true,
                                         false,
                                         true};
    EXPECT_EQ(velocityInput(state, input), expected);
}

TEST(MovementProbes, GroundAndWallQueriesOfTheRestingJump) {
    const VelocityGeometryInput vi = restingJump();
    const SweepQuery ground = groundSweepQuery(vi);
    // The ground probe starts at the sphere's centre, points straight down (0xBF800000 is -1.0)
    // and reaches 5 units, enough to find the floor 1 unit below.
    EXPECT_EQ(ground, (SweepQuery{key, Vec3F32{F32Bits::zero, f32(201.0f), F32Bits::zero},
                                  vecBits(0, 0xBF800000u, 0), f32(200.0f), f32(5.0f)}));
    const SweepQuery wall = wallSweepQuery(vi);
    // The wall probe points against the wish direction: (0, 0, -1) becomes (-0.0, -0.0, 1.0), with
    // the zeros changing sign too. Its length here is a quarter of the radius, 200 / 4 = 50.
    EXPECT_EQ(wall, (SweepQuery{key, ground.origin, vecBits(0x80000000u, 0x80000000u, 0x3F800000u),
                                f32(200.0f), f32(50.0f)}));
    EXPECT_TRUE(sweepQuerySupported(ground));
    EXPECT_TRUE(sweepQuerySupported(wall));

    // A flat floor 1 unit below the sphere.
    const HitNormal onGround =
        isOnGround(ground, sweep(vecBits(0, F32Bits::one.bits, 0), F32Bits::one));
    // Two layers are unwrapped: the outer value says that the answer was valid, the inner one that
    // the hit counts as ground. A miss fills only the outer layer.
    ASSERT_TRUE(onGround.has_value());
    ASSERT_TRUE(onGround->has_value());
    EXPECT_EQ(**onGround, (Vec3{0.0, 1.0, 0.0}));
    // Standing on the ground with no speed along its normal, the jump can use the ground, so no
    // second sweep is needed.
    EXPECT_FALSE(needsWallProbe(vi, *onGround));

    // No wall normal is passed, as no wall probe was asked for. The jump speed of 1350 comes out
    // without any gravity taken off, and the next jump is due 333 ms after now, at 10333.
    const VelocityStepResult jumped = runVelocityGeometry(vi, *onGround, std::nullopt);
    EXPECT_EQ(jumped.velocity, (Vec3{0.0, 1350.0, 0.0}));
    EXPECT_EQ(jumped.nextJumpTime, 10333u);
    EXPECT_TRUE(jumped.jumpVelocity.has_value());
}

TEST(MovementProbes, DepenetrationQuery) {
    MoveInput input;
    input.constants = standard;
    input.geometryKey = key;
    input.radius = 200;
    input.now = 10000;
    input.dt = 16;
    input.wishDirection = Vec3{0.0, 0.0, -1.0};
    // The position is a separate argument, since the input holds none; the query's origin is taken
    // from it.
    const MovementQuery query = depenetrateQuery(input, PositionAccumulator{0.0, 1000.0, 0.0});
    // Fixes the alternative's place in the variant as well as its type; std::get below would throw
    // on any other alternative.
    ASSERT_EQ(query.index(), 3u);
    EXPECT_EQ(std::get<DepenetrationQuery>(query),
              (DepenetrationQuery{key, Vec3F32{F32Bits::zero, f32(1000.0f), F32Bits::zero},
                                  f32(200.0f), f32(4.0f), F32Bits{0x43460000u}}));
}

TEST(MovementProbes, SweepAnswerReading) {
    const SweepQuery q = groundSweepQuery(restingJump());  // length 5.0
    const Vec3F32 zero{};
    const Vec3F32 up = vecBits(0, F32Bits::one.bits, 0);
    constexpr uint32_t inf = 0x7F800000u;
    constexpr uint32_t nan = 0x7FC00000u;
    // An empty error means that the answer is valid. The hit flag is looked at only in that case,
    // so rows with an error leave it false.
    struct Case {
        const char* name;
        MovementQueryAnswer answer;
        std::optional<MovementQueryError> error;
        bool hit;
    };
    // The limits are tested one step to either side of the probe length: 0x409FFFFF is the single
    // just below 5.0 and 0x40A00001 the one just above. A zero normal means a miss only at the
    // full length; any shorter distance with it is an invalid answer. A distance of -0.0 is
    // accepted as zero, while subnormal numbers are refused in both the distance and the normal.
    const Case cases[] = {
        {"miss", sweep(zero, f32(5.0f)), std::nullopt, false},
        {"zero normal short of the length", sweep(zero, F32Bits{0x409FFFFFu}),
         MovementQueryError::invalidAnswer, false},
        {"negative zero normal is a miss", sweep(vecBits(0x80000000u, 0, 0x80000000u), f32(5.0f)),
         std::nullopt, false},
        {"hit at -0.0", sweep(up, F32Bits::negZero), std::nullopt, true},
        {"hit at the length", sweep(up, f32(5.0f)), std::nullopt, true},
        {"negative distance", sweep(up, f32(-0.5f)), MovementQueryError::invalidAnswer, false},
        {"subnormal distance", sweep(up, F32Bits{0x000116C2u}), MovementQueryError::invalidAnswer,
         false},
        {"beyond the probe", sweep(up, F32Bits{0x40A00001u}), MovementQueryError::invalidAnswer,
         false},
        {"infinite distance", sweep(up, F32Bits{inf}), MovementQueryError::invalidAnswer, false},
        {"infinite normal", sweep(vecBits(0, inf, 0), F32Bits::one),
         MovementQueryError::invalidAnswer, false},
        {"NaN normal", sweep(vecBits(nan, F32Bits::one.bits, 0), F32Bits::one),
         MovementQueryError::invalidAnswer, false},
        {"subnormal normal", sweep(vecBits(1, F32Bits::one.bits, 0), F32Bits::one),
         MovementQueryError::invalidAnswer, false},
        {"not a sweep answer", DepenetrationAnswer{up}, MovementQueryError::unexpectedAnswer,
         false},
        {"frame-run kind", FrameRunMovementKind<0>{}, MovementQueryError::unexpectedAnswer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HitNormal r = trySweepHitNormal(q, c.answer);
        if (c.error.has_value()) {
            // A fatal assertion, so that error() is not read from a result that holds a value.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
            // The ground test passes the same errors on.
            const HitNormal g = isOnGround(q, c.answer);
            ASSERT_FALSE(g.has_value());
            EXPECT_EQ(g.error(), *c.error);
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->has_value(), c.hit);
        }
    }
}

TEST(MovementProbes, HitNormalIsPromotedExactly) {
    // The normal is widened from single to double and nothing more: comparing with promoteVec
    // would show up any renormalising or rounding on the way.
    const SweepQuery q = groundSweepQuery(restingJump());
    const Vec3F32 n{f32(0.2873479f), f32(0.9578263f), F32Bits::negZero};
    const HitNormal r = trySweepHitNormal(q, sweep(n, f32(2.5f)));
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ(**r, MovementF64::promoteVec(n));
}

TEST(MovementProbes, GroundNeedsANormalAboveSevenTenths) {
    const SweepQuery q = groundSweepQuery(restingJump());
    struct Case {
        uint32_t y;
        bool ground;
    };
    // 0x3F333333 is the single nearest to 0.7 but lies slightly below it, at about 0.69999999, and
    // is not ground. The next single, about 0.70000005, is. A ceiling normal of -1.0 fails as
    // well, so the sign of y counts.
    const Case cases[] = {{0x3F333333u, false},
                          {0x3F333334u, true},
                          {0x3F800000u, true},
                          {0x00000000u, false},
                          {0xBF800000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        // A horizontal part keeps the normal non-zero when y is zero.
        const Vec3F32 n{f32(0.5f), F32Bits{c.y}, F32Bits::zero};
        const HitNormal r = isOnGround(q, sweep(n, F32Bits::one));
        ASSERT_TRUE(r.has_value());
        // A surface that is too steep gives an empty inner value and not an error, the same result
        // as the miss below.
        EXPECT_EQ(r->has_value(), c.ground);
    }
    // A zero normal at exactly the probe length is how an answer states a miss.
    const HitNormal miss = isOnGround(q, sweep(Vec3F32{}, q.length));
    ASSERT_TRUE(miss.has_value());
    EXPECT_FALSE(miss->has_value());
}

TEST(MovementProbes, SupportedQueries) {
    const SweepQuery base = groundSweepQuery(restingJump());
    struct Case {
        const char* name;
        SweepQuery query;
        bool supported;
    };
    // Copies the valid base query and changes one field, so that this field alone decides the
    // case. The parameter is auto because each lambda has its own type.
    auto with = [&](auto change) {
        SweepQuery q = base;
        change(q);
        return q;
    };
    // Negative zero is accepted for radius and length, while a true negative is not. Subnormal,
    // infinite and NaN values make a query unsupported.
    const Case cases[] = {
        {"probe", base, true},
        {"radius -0", with([](SweepQuery& q) { q.radius = F32Bits::negZero; }), true},
        {"length -0", with([](SweepQuery& q) { q.length = F32Bits::negZero; }), true},
        {"subnormal radius", with([](SweepQuery& q) { q.radius = F32Bits{0x000116C2u}; }), false},
        {"negative radius", with([](SweepQuery& q) { q.radius = f32(-1.0f); }), false},
        {"negative length", with([](SweepQuery& q) { q.length = f32(-1.0f); }), false},
        {"infinite origin", with([](SweepQuery& q) { q.origin.y = F32Bits{0x7F800000u}; }), false},
        {"subnormal origin", with([](SweepQuery& q) { q.origin.x = F32Bits{1}; }), false},
        {"NaN direction", with([](SweepQuery& q) { q.direction.z = F32Bits{0x7FC00000u}; }), false},
        {"NaN length", with([](SweepQuery& q) { q.length = F32Bits{0x7FC00000u}; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sweepQuerySupported(c.query), c.supported);
    }
}

TEST(MovementProbes, WallProbeOnlyForADueJumpInTheAir) {
    VelocityGeometryInput vi = restingJump();
    const std::optional<Vec3> flat = Vec3{0.0, 1.0, 0.0};
    // The jump is held and due and there is no ground, so a wall is the one surface left to jump
    // from.
    EXPECT_TRUE(needsWallProbe(vi, std::nullopt));
    EXPECT_FALSE(needsWallProbe(vi, flat));  // n.v = 0 <= 0.01

    vi.velocity = Vec3{0.0, 0.0100001, 0.0};  // leaving the ground
    EXPECT_TRUE(needsWallProbe(vi, flat));
    vi.velocity = Vec3{0.0, 0.01, 0.0};
    EXPECT_FALSE(needsWallProbe(vi, flat));
    // A NaN speed asks for no wall probe when a ground normal is present, although velocityStep
    // treats the same speed as not grounded.
    vi.velocity = Vec3{0.0, std::numeric_limits<double>::quiet_NaN(), 0.0};
    EXPECT_FALSE(needsWallProbe(vi, flat));

    // Starts afresh, because the velocity above was left as NaN.
    vi = restingJump();
    vi.jumpHeld = false;
    EXPECT_FALSE(needsWallProbe(vi, std::nullopt));
    vi = restingJump();
    // One millisecond early is not due: 10001 against a now of 10000. Equal times, tested next,
    // are due.
    vi.nextJumpTime = vi.now + 1;
    EXPECT_FALSE(needsWallProbe(vi, std::nullopt));
    vi.nextJumpTime = vi.now;
    EXPECT_TRUE(needsWallProbe(vi, std::nullopt));
}

TEST(MovementProbes, WallProbeFlipsEveryRoundedComponent) {
    VelocityGeometryInput vi = restingJump();
    // The -0.0 must come out as +0.0, so the flip reaches zeros too. Each component is also
    // rounded to single, which turns 0.7071067811796194 into 0.70710677f. A radius of 30 gives a
    // length of 30 / 4 = 7.5.
    vi.wishDirection = Vec3{0.1, -0.0, -0.7071067811796194};
    vi.radius = 30;
    const SweepQuery q = wallSweepQuery(vi);
    EXPECT_EQ(q.direction, (Vec3F32{f32(-0.1f), F32Bits::zero, f32(0.70710677f)}));
    EXPECT_EQ(q.length, f32(7.5f));
}

// Query origins keep subnormal singles; stored values lose them.
TEST(MovementProbes, PositionRoundingDoesNotFlushButProjectionDoes) {
    // 1e-40 is too small for a normal single but fits a subnormal one, while 1e-300 is too small
    // even for that and becomes zero in both conversions.
    const Vec3 v{1e-40, -1e-40, 1e-300};
    EXPECT_EQ(positionVectorToF32(v), vecBits(0x000116C2u, 0x800116C2u, 0x00000000u));
    // Flushing keeps the sign, so -1e-40 ends as -0.0 (0x80000000) and not as +0.0.
    EXPECT_EQ(MovementF64::projectVec(v), vecBits(0x00000000u, 0x80000000u, 0x00000000u));
    EXPECT_EQ(positionVectorToF32(PositionAccumulator{1e-40, -1e-40, 1e-300}),
              positionVectorToF32(v));
    // Rounding is to nearest even; overflow gives an infinity.
    EXPECT_EQ(positionVectorToF32(Vec3{25000.00001, 1e39, -1e39}),
              vecBits(0x46C35000u, 0x7F800000u, 0xFF800000u));

    VelocityGeometryInput vi = restingJump();
    vi.position = PositionAccumulator{1e-40, 201.0, 0.0};
    const SweepQuery ground = groundSweepQuery(vi);
    // The two rules meet here: the origin keeps its subnormal x, and the support check then
    // rejects the whole query for it.
    EXPECT_EQ(ground.origin.x, F32Bits{0x000116C2u});
    EXPECT_FALSE(sweepQuerySupported(ground));
}

}  // namespace
}  // namespace MovementGeometryTest
}  // namespace QzGameMachine::Movement
