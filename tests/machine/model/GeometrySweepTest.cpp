// Sphere sweep: roots, the polygon test, one surface, and whole worlds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"
#include "tests/machine/model/SphereWorlds.hpp"

namespace GeometrySweepTest {
namespace {

using namespace QzGamelogicModel::Geometry::Float64;
using geometry_fixtures::bits;
using geometry_fixtures::clockwiseSquare;
using geometry_fixtures::cornerSurfaces;
using geometry_fixtures::surfaceOf;
using geometry_fixtures::unitSquare;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GeometrySweep, MinimumRootAdmitsOnlyRootsStrictlyInsideTheRange) {
    struct Case {
        double a, b, c, tMax;
        std::optional<double> root;
    };
    const Case cases[] = {
        {1, -3, 2, 10, 1.0},  // roots 1 and 2
        {1, -3, 2, 1.5, 1.0},
        {1, -3, 2, 1.0, std::nullopt},  // a root at tMax is not admissible
        {1, -2, 0, 10, 2.0},            // a root at 0 is not; the larger one is
        {1, 3, 2, 10, std::nullopt},    // both negative
        {1, 0, 1, 10, std::nullopt},    // no real root
        {1, -2, 1, 10, 1.0},            // double root
        {0, -2, 1, 10, std::nullopt},
        {-1, -2, 1, 10, std::nullopt},
        {nan, -2, 1, 10, std::nullopt},
        // A NaN discriminant does not stop the computation: h is 0 and both
        // roots are b * (-0.5 / a).
        {1, -2, nan, 10, 1.0},
        {1, nan, 1, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.tMax);
        EXPECT_EQ(tryMinimumRoot(c.a, c.b, c.c, c.tMax), c.root);
    }
}

TEST(GeometrySweep, PointInsideUsesTheFrontWinding) {
    const Surface square = unitSquare();
    const Surface wall = cornerSurfaces()[1];  // x = 5 facing -x
    const Surface below = geometry_fixtures::ceilingSquare(0.0);
    struct Case {
        const Surface* surface;
        Vec3 p;
        bool inside;
    };
    const Case cases[] = {
        {&square, {0.5, 0.5, 0}, true},
        {&square, {1, 0.5, 0}, true},     // on an edge
        {&square, {1, 1, 0}, true},       // on a corner
        {&square, {0.5, 0.5, 9}, true},   // only the two plane axes count
        {&square, {1.5, 0.5, 0}, false},  // outside the bounds
        {&square, {0.5, -1e-9, 0}, false},
        {&below, {0.5, 0.5, 0}, true},  // facing -z, wound for that side
        {&wall, {5, 0, 5}, true},
        {&wall, {5, 11, 5}, false},
        {&wall, {5, 0, -0.5}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(pointInsideXYZ(*c.surface, c.p.x, c.p.y, c.p.z), c.inside);
    }
    // Wound the other way, the square contains only its boundary.
    const Surface cw = clockwiseSquare();
    EXPECT_FALSE(pointInsideXYZ(cw, 0.5, 0.5, 0));
    EXPECT_FALSE(pointInsideXYZ(Surface{}, 0, 0, 0));
}

struct SweepCase {
    std::string name;
    std::vector<Surface> world;
    Vec3 s, d;
    double r, maxT;
    std::optional<Hit> hit;
};

std::vector<SweepCase> sweepCases() {
    const std::vector<Surface> square{unitSquare()};
    const std::vector<Surface> corner = cornerSurfaces();
    const Vec3 up{0, 0, 1};
    const Vec3 edgeUp = *Vec3::tryNormalized({0, 0.5, 0.5});
    return {
        {"face", square, {0.5, 0.5, 3}, {0, 0, -4}, 1, 1, Hit{up, 0, 0.5}},
        {"contactAtMaxTIsNotReported", square, {0.5, 0.5, 3}, {0, 0, -4}, 1, 0.5, std::nullopt},
        {"parallelEdge", square, {3, 0.5, 0}, {-4, 0, 0}, 0.5, 1, Hit{{1, 0, 0}, 0, 0.375}},
        {"zeroDisplacementNeverHits", square, {0.5, 0.5, 0.5}, {0, 0, 0}, 1, 1, std::nullopt},
        {"centreBehindThePlane", square, {0.5, 0.5, -0.2}, {0, 0, 1}, 1, 1, std::nullopt},
        {"restingAndLeaving", square, {0.5, 0.5, 0.5}, {0, 0, 1}, 1, 1, Hit{up, 0, 0.0}},
        // Over the face and parallel to it: edges 0 and 3 both overlap; the
        // first in edge order gives the existing contact.
        {"existingEdgeContact", square, {0.5, 0.5, 0.5}, {0.1, 0, 0}, 1, 1, Hit{edgeUp, 0, 0.0}},
        {"parallelOutOfReach", {corner[0]}, {0, 0, 0.5}, {1, 0, 0}, 1, 1, std::nullopt},
        {"notSolid", {unitSquare(false)}, {0.5, 0.5, 3}, {0, 0, -4}, 1, 1, std::nullopt},
        {"negativeRadius", square, {0.5, 0.5, 3}, {0, 0, -4}, -1, 1, std::nullopt},
        {"nanRadius", square, {0.5, 0.5, 3}, {0, 0, -4}, nan, 1, std::nullopt},
        {"zeroLimit", square, {0.5, 0.5, 3}, {0, 0, -4}, 1, 0, std::nullopt},
        {"nanLimit", square, {0.5, 0.5, 3}, {0, 0, -4}, 1, nan, std::nullopt},
        // The corner (1,1) would be met at t = 0.4, but the far edge x = 0
        // gives a moving contact, so no vertex is examined.
        {"edgeContactHidesEarlierVertex",
         {surfaceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 2, 0}}, {0, 0, 1})},
         {3, 1.3, 0},
         {-4, 0, 0},
         0.5,
         1,
         Hit{{1, 0, 0}, 0, 0.625}},
        {"ontoTheFloor", corner, {0, 0, 5}, {0, 0, -10}, 1, 1, Hit{up, 0, 0.4}},
        {"intoTheWall", corner, {0, 0, 1.5}, {10, 0, 0}, 1, 1, Hit{{-1, 0, 0}, 1, 0.4}},
        // Both walls at the same time: the lower surface index stands.
        {"intoTheCorner", corner, {0, 0, 1.5}, {10, 10, 0}, 1, 1, Hit{{-1, 0, 0}, 1, 0.4}},
        {"emptyWorld", {}, {0, 0, 0}, {1, 0, 0}, 1, 1, std::nullopt},
    };
}

class SweepTable : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepTable, FirstContact) {
    const SweepCase& c = GetParam();
    const Geometry g = geometryOfSurfaces(c.world);
    EXPECT_EQ(sweepSphere(g, c.s, c.d, c.r, c.maxT), c.hit);
}

INSTANTIATE_TEST_SUITE_P(GeometrySweep, SweepTable, testing::ValuesIn(sweepCases()),
                         [](const testing::TestParamInfo<SweepCase>& p) { return p.param.name; });

TEST(GeometrySweep, VertexContactTimeAndNormal) {
    // Diagonally onto the corner (1,1): both adjacent edges are met beyond
    // their ends, so the vertex gives the contact.
    const std::optional<SurfaceContact> c =
        trySweepSurface(unitSquare(), {2, 2, 0}, {-1, -1, 0}, 0.5, 1);
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR(c->time, 1.0 - std::sqrt(2.0) / 4.0, 1e-15);
    EXPECT_NEAR(c->normal.x, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(c->normal.y, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(bits(c->normal.z), bits(0.0));
    // Already overlapping the vertex beyond both edge ends: time 0, away from it.
    const std::optional<SurfaceContact> touching =
        trySweepSurface(unitSquare(), {1.2, 1.2, 0}, {1, 0, 0}, 0.5, 1);
    const double off = 1.2 - 1.0;
    EXPECT_EQ(touching, (SurfaceContact{0.0, *Vec3::tryNormalized({off, off, 0})}));
}

TEST(GeometrySweep, CandidateListOrderBreaksTies) {
    const Geometry g = geometryOfSurfaces(cornerSurfaces());
    const Vec3 s{0, 0, 1.5}, d{10, 10, 0};
    using geometry_fixtures::listOf;
    EXPECT_EQ(sweepSphereHit(g, s, d, listOf({2, 1}), 1, 1), (Hit{{0, -1, 0}, 2, 0.4}));
    EXPECT_EQ(sweepSphereHit(g, s, d, listOf({7, 1000, 2}), 1, 1), (Hit{{0, -1, 0}, 2, 0.4}));
    EXPECT_EQ(sweepSphereHit(g, s, d, {}, 1, 1), std::nullopt);
    EXPECT_EQ(sweepSphere(Geometry{}, s, d, 1, 1), std::nullopt);
}

// Surfaces the walk rules out by their bounds must be exactly those that
// answer nothing: spheres placed from just inside to just outside a
// surface's reach, grazing, resting and leaving, on worlds with surfaces
// whose bounds cannot be trusted, against the walk that tests every
// candidate in full.
TEST(GeometrySweep, RandomWorldsAnswerAsTheFullWalk) {
    int hits = 0;
    int queries = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("world seed " + std::to_string(seed));
        sphere_worlds::Draws draws{{seed * 104729}};
        const double side = draws.chance(15) ? 1e6 : draws.in(5.0, 3000.0);
        const std::vector<Surface> world = sphere_worlds::randomWorld(draws, side);
        const Geometry g = geometryOfSurfaces(world);
        for (int q = 0; q < 300; ++q, ++queries) {
            const sphere_worlds::SphereQuery c = sphere_worlds::queryNear(draws, world, side);
            const std::optional<Hit> full = sphere_worlds::fullSweep(g, c.s, c.d, c.r, c.maxT);
            hits += full ? 1 : 0;
            const std::optional<Hit> walked = sweepSphereByList(g, c.s, c.d, c.r, c.maxT);
            ASSERT_EQ(walked, full) << "query " << q << ": " << sphere_worlds::describe(walked)
                                    << " vs " << sphere_worlds::describe(full);
            ASSERT_EQ(sweepSphere(g, c.s, c.d, c.r, c.maxT), full) << "query " << q;
            ASSERT_EQ(sweepSphereByIndex(g, c.s, c.d, c.r, c.maxT), full) << "query " << q;
        }
    }
    // Enough of the queries meet something for the comparison to mean much.
    EXPECT_GT(hits, queries / 10);
}

// Edge and vertex contacts right at the reach of a sphere: a path that
// passes a corner at r, a hair inside r or a hair outside it, from any side.
TEST(GeometrySweep, GrazingContactsAtTheReachOfTheBounds) {
    const Surface square = unitSquare();
    const Geometry g = geometryOfSurfaces({square});
    const double r = 0.5;
    int met = 0;
    for (const double gap : {-1e-9, -1e-15, 0.0, 1e-15, 1e-9, 1e-4}) {
        for (const Vec3 out : {Vec3{1, 1, 0}, Vec3{1, 0, 1}, Vec3{1, 1, 1}, Vec3{1, 0, 0}}) {
            const Vec3 unit = *Vec3::tryNormalized(out);
            const Vec3 corner{1, 1, 0};
            const Vec3 closest = sphere_worlds::plus(corner, sphere_worlds::times(unit, r + gap));
            const Vec3 along =
                sphere_worlds::unitOr(sphere_worlds::crossOf(unit, {0, 0, 1}), {0, 1, 0});
            for (const double speed : {0.0, 1.0, 1e3}) {
                SCOPED_TRACE(testing::Message()
                             << gap << " " << out.x << out.y << out.z << " " << speed);
                const Vec3 d = sphere_worlds::times(along, speed);
                const Vec3 s = sphere_worlds::minus(closest, sphere_worlds::times(d, 0.5));
                const std::optional<Hit> full = sphere_worlds::fullSweep(g, s, d, r, 1.0);
                met += full ? 1 : 0;
                EXPECT_EQ(sweepSphereByList(g, s, d, r, 1.0), full);
                EXPECT_EQ(sweepSphereHit(g, s, d, geometry_fixtures::listOf({0}), r, 1.0), full);
                EXPECT_EQ(sweepSphereByIndex(g, s, d, r, 1.0), full);
            }
        }
    }
    EXPECT_GT(met, 10);
}

TEST(GeometrySweep, SurfacesBuiltByHandAreTestedInFull) {
    const std::vector<std::vector<Surface>> worlds = sphere_worlds::handMadeWorlds();
    struct Case {
        std::size_t world;
        Vec3 s, d;
    };
    const Case cases[] = {
        {0, {10.5, 6.8, 0}, {0, 0, 0.1}},  // resting on the moved edge
        {0, {10.5, 6, 0}, {0, 2, 0}},      // moving onto it
        {1, {11.2, 10.5, 0}, {0, 0, 1}},   // on the edge x = 11, outside the bounds
        {1, {13, 10.5, 0.1}, {-4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.x << " " << c.s.y);
        const Geometry g = geometryOfSurfaces(worlds[c.world]);
        const std::optional<Hit> full = sphere_worlds::fullSweep(g, c.s, c.d, 0.5, 1.0);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(sweepSphereByList(g, c.s, c.d, 0.5, 1.0), full);
        EXPECT_EQ(sweepSphereByIndex(g, c.s, c.d, 0.5, 1.0), full);
    }
}

}  // namespace
}  // namespace GeometrySweepTest
