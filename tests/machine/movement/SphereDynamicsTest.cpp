/*
 * Moves a sphere through small worlds of flat surfaces with tryStep and checks where it ends, its
 * final velocity and its contact count. The expectations follow one path: push the sphere out of
 * overlaps, apply gravity to the velocity, sweep, and at a contact halt one unit short, then
 * either reflect for the remaining time or come to rest. Inputs are bit-pattern floats built by a
 * shared helper with defaults, so a case spells out only what differs. The later tests cover the
 * numeric edges, where a step yields no result or a signed zero.
 */
#include "machine/movement/SphereDynamics.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine::SphereDynamics {
namespace SphereDynamicsTest {
namespace {

using RocketFixtures::at;
using RocketFixtures::f32;
using RocketFixtures::floorSurface;
using RocketFixtures::quad;
using RocketFixtures::wallAt;
using RocketFixtures::worldOf;
namespace World = QzGamelogicModel::Geometry::Float64;

// A wall z = z0 facing -z.
World::Surface wallZ(double z0) {
    // With this corner order the first edge (0, 500, 0) crossed with the second (4000, 0, 0)
    // points towards -z, which agrees with the front direction passed along. Reversing the corners
    // would turn the winding normal to +z.
    return quad({{-2000, -100, z0}, {-2000, 400, z0}, {2000, 400, z0}, {2000, -100, z0}},
                {0, 0, -1});
}

// By default one second without gravity and radius 10, so contact comes when the centre is 10
// units from a surface.
Input sphere(const Vec3F32& position, const Vec3F32& velocity, float duration = 1.0f,
             float gravity = 0.0f, float radius = 10.0f) {
    // Input takes the radius before duration and gravity, while this helper takes it last; keep
    // the swap when adding parameters, as all three are floats.
    return Input{position, velocity, f32(radius), f32(duration), f32(gravity)};
}

TEST(SphereDynamics, StepsOverSmallWorlds) {
    struct Case {
        const char* name;
        std::vector<World::Surface> world;
        Input input;
        Vec3F32 position;
        Vec3F32 velocity;
        // Includes the contact that brings the sphere to rest, not only those it bounces from.
        uint64_t contacts;
    };
    // Gravity acts before the move: 100 over 0.5 s gives -50, and the whole half second at -50
    // drops 500 to 475. Between the two walls, x reaches 40 at 0.4 s and backs off to 39.293; the
    // reflection is exactly perpendicular to the throw and still flies on, until the second wall
    // ends it at -39.293. In the last case contact is 0.5 s away but one unit of cushion takes
    // about 1.1 s at speed 0.906, so the advance is held at zero and the start position stays.
    const Case cases[] = {
        {"duration 0 keeps the velocity",
         {floorSurface()},
         sphere(at(1, 50, 2), at(3, -4, 5), 0, 800),
         at(1, 50, 2),
         at(3, -4, 5),
         0},
        // Pushed out by depth 5 plus padding 4; the second pass finds nothing.
        {"duration 0 only depenetrates",
         {floorSurface()},
         sphere(at(1, 5, 2), at(3, -4, 5), 0, 800),
         at(1, 14, 2),
         at(3, -4, 5),
         0},
        {"open world: straight on",
         {},
         sphere(at(1, 50, 2), at(10, 20, -30)),
         at(11, 70, -28),
         at(10, 20, -30),
         0},
        {"gravity",
         {},
         sphere(at(0, 500, 0), at(0, 0, 0), 0.5f, 100),
         at(0, 475, 0),
         at(0, -50, 0),
         0},
        // Contact at s = 0.4; the cushion of 1 unit leaves it at y = 11.
        {"falling onto the floor stops at the first contact",
         {floorSurface()},
         sphere(at(0, 50, 0), at(0, -100, 0)),
         at(0, 11, 0),
         at(0, 0, 0),
         1},
        {"a second contact leaves it at rest",
         {wallAt(50, true), wallAt(-50, false)},
         sphere(at(0, 50, 0), at(100, 0, 100), 2.0f),
         at(-39.292892f, 50, 117.87868f),
         at(0, 0, 0),
         2},
        {"a reflected speed below 1 ends at rest",
         {floorSurface()},
         sphere(at(0, 10.05f, 0), at(0.9f, -0.1f, 0)),
         at(0, 10.05f, 0),
         at(0, 0, 0),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const World::Geometry world = worldOf(c.world);
        const std::optional<Result> result = tryStep(world, c.input);
        ASSERT_TRUE(result.has_value());
        // The start is the position as given, before any push-out: the overlapping case reports y
        // = 5 here though it ends at 14.
        EXPECT_EQ(result->start, c.input.position);
        EXPECT_EQ(result->velocity, c.velocity);
        EXPECT_EQ(result->contacts, c.contacts);
        // Positions get a tolerance because some expected values are rounded decimals; start,
        // velocity and contacts must match exactly.
        for (const auto& [got, want] : {std::pair{result->position.x, c.position.x},
                                        std::pair{result->position.y, c.position.y},
                                        std::pair{result->position.z, c.position.z}}) {
            EXPECT_NEAR(std::bit_cast<float>(got.bits), std::bit_cast<float>(want.bits), 2e-4f);
        }
    }
}

TEST(SphereDynamics, AShallowThrowReflectsOnceAndFliesOn) {
    // Along a wall at x = 100: contact at s = 0.6, then 0.4 s on, away from it.
    const World::Geometry world = worldOf({wallAt(100, true)});
    // The centre meets the wall at x = 90, 30 units away at 50 per second. The reflection (-50, 0,
    // 200) has a positive dot product with the throw, 37500, so the flight continues.
    const std::optional<Result> result = tryStep(world, sphere(at(60, 50, 0), at(50, 0, 200)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->contacts, 1u);
    EXPECT_EQ(result->velocity, at(-50, 0, 200));
    // The cushion is taken along the path: 1 / |v| of time before the contact.
    const double advance = 0.6 - 1.0 / std::sqrt(2500.0 + 40000.0);
    // The second leg lasts the full 0.4 s after the contact; the time given up for the cushion is
    // not flown later. The sums stay in double and are narrowed once, because the comparison is
    // exact and regrouping the terms could change the last bit.
    const double x = (50.0 * advance + 60.0) + -50.0 * 0.4;
    const double z = 200.0 * advance + 200.0 * 0.4;
    EXPECT_EQ(result->position,
              (Vec3F32{f32(static_cast<float>(x)), f32(50), f32(static_cast<float>(z))}));
}

TEST(SphereDynamics, AReflectionAgainstTheThrowStops) {
    // Straight into a wall: the reflection points back, so it stops there.
    const World::Geometry world = worldOf({wallZ(100)});
    const std::optional<Result> result = tryStep(world, sphere(at(0, 50, 0), at(0, 0, 200)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->contacts, 1u);
    EXPECT_EQ(result->velocity, at(0, 0, 0));
    // Contact is at z = 90 after 0.45 s, less the cushion of 1; the remaining 0.55 s is dropped.
    EXPECT_EQ(result->position, at(0, 50, 89));
}

TEST(SphereDynamics, RefusedInputsAndResults) {
    const World::Geometry world = worldOf({});
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // Finite and below the float maximum of about 3.4e38, so only the result overflows: 3e38 + 2 *
    // 3e38 = 9e38.
    const float big = 3e38f;
    struct Case {
        const char* name;
        Input input;
    };
    const Case cases[] = {
        {"radius 0", sphere(at(0, 0, 0), at(0, 0, 0), 1, 0, 0)},
        {"negative radius", sphere(at(0, 0, 0), at(0, 0, 0), 1, 0, -1)},
        {"negative duration", sphere(at(0, 0, 0), at(0, 0, 0), -1)},
        {"negative gravity", sphere(at(0, 0, 0), at(0, 0, 0), 1, -1)},
        {"NaN position", sphere(at(nan, 0, 0), at(0, 0, 0))},
        {"NaN velocity", sphere(at(0, 0, 0), at(0, nan, 0))},
        {"NaN radius", sphere(at(0, 0, 0), at(0, 0, 0), 1, 0, nan)},
        {"NaN duration", sphere(at(0, 0, 0), at(0, 0, 0), nan)},
        {"NaN gravity", sphere(at(0, 0, 0), at(0, 0, 0), 1, nan)},
        {"subnormal velocity", sphere(at(0, 0, 0), at(0, 1e-40f, 0))},
        {"a position beyond single precision", sphere(at(big, 0, 0), at(big, 0, 0), 2)},
        {"a velocity beyond single precision", sphere(at(0, 0, 0), at(0, 0, 0), 2, big)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A malformed input and an unrepresentable result give the same empty answer, so a caller
        // can't tell them apart.
        EXPECT_EQ(tryStep(world, c.input), std::nullopt);
    }
    // Negative zero compares equal to zero, so it doesn't count as a negative duration or gravity.
    EXPECT_TRUE(Input::wellFormed(sphere(at(0, 0, 0), at(0, 0, 0), -0.0f, -0.0f)));
}

TEST(SphereDynamics, ResultsBelowTheNormalRangeBecomeSignedZeros) {
    const World::Geometry world = worldOf({});
    // Both values are normal, but they differ by 2^-129, about 1.5e-39, which only a subnormal
    // float could hold. The sign of that difference decides which zero comes out.
    const float tiny = std::bit_cast<float>(0x00900000u);  // 1.32e-38
    const float less = std::bit_cast<float>(0x00800000u);  // 1.18e-38
    const std::optional<Result> up = tryStep(world, sphere(at(tiny, 0, 0), at(-less, 0, 0)));
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->position.x, F32Bits::zero);
    const std::optional<Result> down = tryStep(world, sphere(at(-tiny, 0, 0), at(less, 0, 0)));
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->position.x, F32Bits::negZero);
}

}  // namespace
}  // namespace SphereDynamicsTest
}  // namespace QzGameMachine::SphereDynamics
