// Depenetration: escapes from one surface and the passes over a world.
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

namespace GeometryDepenetrationTest {
namespace {

using namespace QzGamelogicModel::Geometry::Float64;
using geometry_fixtures::ceilingSquare;
using geometry_fixtures::cornerSurfaces;
using geometry_fixtures::unitSquare;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryDepenetration, SurfaceEscapes) {
    const Surface square = unitSquare();
    const Vec3 up{0, 0, 1};
    struct Case {
        std::string name;
        Vec3 c;
        double r, maxDepth;
        std::optional<SurfaceEscape> escape;
    };
    const double edgeDepth = 1.0 - std::sqrt(0.5);
    const Case cases[] = {
        {"face", {0.5, 0.5, 0.25}, 1, 2, SurfaceEscape{0.75, up}},
        {"faceAtExactlyR", {0.5, 0.5, 1}, 1, 2, SurfaceEscape{0.0, up}},
        {"planeOutOfReach", {0.5, 0.5, 1.5}, 1, 2, std::nullopt},
        {"behindThroughToTheFront", {0.5, 0.5, -0.5}, 1, 2, SurfaceEscape{1.5, up}},
        // Too deep for the face; the first edge in order still reaches.
        {"tooDeepForTheFace",
         {0.5, 0.5, -0.5},
         1,
         1,
         SurfaceEscape{edgeDepth, *Vec3::tryNormalized({0, 0.5, -0.5})}},
        {"edgeAtExactlyRDoesNotPush", {0.5, -1, 0}, 1, 2, std::nullopt},
        {"edge", {0.5, -0.5, 0}, 1, 2, SurfaceEscape{0.5, {0, -1, 0}}},
        {"vertex",
         {-0.375, -0.5, 0},
         1,
         2,
         SurfaceEscape{0.375, *Vec3::tryNormalized({-0.375, -0.5, 0})}},
        {"vertexAtExactlyR", {-0.375, -0.5, 0}, 0.625, 2, std::nullopt},
        {"nanRadius", {0.5, 0.5, 0.25}, nan, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trySurfaceEscape(square, c.c, c.r, c.maxDepth), c.escape);
    }
    EXPECT_EQ(trySurfaceEscape(unitSquare(false), {0.5, 0.5, 0.25}, 1, 2), std::nullopt);
    EXPECT_EQ(trySurfaceEscape(Surface{}, {0.5, 0.5, 0.25}, 1, 2), std::nullopt);
}

struct DepenetrationCase {
    std::string name;
    std::vector<Surface> world;
    Vec3 c;
    double r, padding, maxDepth;
    Vec3 result;
};

std::vector<DepenetrationCase> depenetrationCases() {
    const std::vector<Surface> square{unitSquare()};
    return {
        // Depth 0.75 plus padding in the first pass; the second pass finds
        // the plane out of reach.
        {"face", square, {0.5, 0.5, 0.25}, 1, 0.1, 2, {0.5, 0.5, (0.75 + 0.1) + 0.25}},
        {"noOverlapUnchanged", square, {0.3, 0.7, 3}, 1, 0.1, 2, {0.3, 0.7, 3}},
        {"touchPushedByPadding", square, {0.5, 0.5, 1}, 1, 0.1, 2, {0.5, 0.5, 1.1}},
        {"touchWithoutPaddingEnds", square, {0.5, 0.5, 1}, 1, 0, 2, {0.5, 0.5, 1}},
        // A push too short to count as movement is still applied.
        {"tinyPushApplied", square, {0.5, 0.5, 1}, 1, 1e-6, 2, {0.5, 0.5, 1e-6 + 1.0}},
        {"behindPushedToTheFront", square, {0.5, 0.5, -0.5}, 1, 0, 2, {0.5, 0.5, 1}},
        {"notSolid", {unitSquare(false)}, {0.5, 0.5, 0.25}, 1, 0.1, 2, {0.5, 0.5, 0.25}},
        // Floor and ceiling push in turn; twelve passes end with the ceiling's push.
        {"narrowGapStopsAfterTwelvePasses",
         {unitSquare(), ceilingSquare(1)},
         {0.5, 0.5, 0.5},
         1,
         0,
         10,
         {0.5, 0.5, 0}},
        // Out of the corner: floor first, then the two walls in index order.
        {"corner", cornerSurfaces(), {4.5, 4.5, 0.5}, 1, 0, 2, {4, 4, 1}},
        {"emptyWorld", {}, {0.5, 0.5, 0.25}, 1, 0.1, 2, {0.5, 0.5, 0.25}},
    };
}

class DepenetrationTable : public testing::TestWithParam<DepenetrationCase> {};

TEST_P(DepenetrationTable, CorrectedCentre) {
    const DepenetrationCase& c = GetParam();
    const Geometry g = geometryOfSurfaces(c.world);
    EXPECT_EQ(depenetrate(g, c.c, c.r, c.padding, c.maxDepth), c.result);
}

INSTANTIATE_TEST_SUITE_P(GeometryDepenetration, DepenetrationTable,
                         testing::ValuesIn(depenetrationCases()),
                         [](const testing::TestParamInfo<DepenetrationCase>& p) {
                             return p.param.name;
                         });

TEST(GeometryDepenetration, DefaultGeometryReturnsTheCentre) {
    const Vec3 c{0.5, 0.5, 0.25};
    EXPECT_EQ(depenetrate(Geometry{}, c, 1, 0.1, 2), c);
}

// Surfaces the passes rule out by their bounds must be exactly those that
// give no escape: centres from just inside to just outside a surface's
// reach on random worlds, against the passes that test every candidate in
// full.
TEST(GeometryDepenetration, RandomWorldsAnswerAsTheFullWalk) {
    int pushed = 0;
    int queries = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("world seed " + std::to_string(seed));
        sphere_worlds::Draws draws{{seed * 7907}};
        const double side = draws.chance(15) ? 1e6 : draws.in(5.0, 3000.0);
        const std::vector<Surface> world = sphere_worlds::randomWorld(draws, side);
        const Geometry g = geometryOfSurfaces(world);
        for (int q = 0; q < 300; ++q, ++queries) {
            const sphere_worlds::SphereQuery c = sphere_worlds::queryNear(draws, world, side);
            const double padding = draws.chance(30) ? 0.0 : draws.in(0.0, 1.0);
            const double maxDepth = draws.chance(50) ? 0.99 * c.r : draws.in(0.0, side);
            const Vec3 full = sphere_worlds::fullDepenetration(g, c.s, c.r, padding, maxDepth);
            pushed += full == c.s ? 0 : 1;
            ASSERT_EQ(depenetrateByList(g, c.s, c.r, padding, maxDepth), full) << "query " << q;
            ASSERT_EQ(depenetrate(g, c.s, c.r, padding, maxDepth), full) << "query " << q;
            ASSERT_EQ(depenetrateByIndex(g, c.s, c.r, padding, maxDepth), full) << "query " << q;
        }
    }
    EXPECT_GT(pushed, queries / 5);
}

// Edge and vertex escapes right at the reach of a sphere outside the face:
// a hair inside r pushes, at r or beyond it does not.
TEST(GeometryDepenetration, EscapesAtTheReachOfTheBounds) {
    const Geometry g = geometryOfSurfaces({unitSquare()});
    const double r = 0.5;
    struct Case {
        Vec3 feature, out;
    };
    const Case cases[] = {
        {{1, 1, 0}, {1, 1, 0}},    // beside the corner
        {{1, 1, 0}, {1, 1, -1}},   // below and beside it
        {{1, 0.5, 0}, {1, 0, 0}},  // beside an edge
        {{0.5, 0, 0}, {0, -1, 1}},
    };
    int pushed = 0;
    for (const Case& c : cases) {
        const Vec3 unit = *Vec3::tryNormalized(c.out);
        for (const double gap : {-1e-6, -1e-12, 0.0, 1e-12, 1e-6}) {
            SCOPED_TRACE(testing::Message() << c.out.x << c.out.y << c.out.z << " " << gap);
            const Vec3 centre = sphere_worlds::plus(c.feature, sphere_worlds::times(unit, r + gap));
            const Vec3 full = sphere_worlds::fullDepenetration(g, centre, r, 0.125, 0.99 * r);
            pushed += full == centre ? 0 : 1;
            EXPECT_EQ(depenetrateByList(g, centre, r, 0.125, 0.99 * r), full);
            EXPECT_EQ(depenetrateByIndex(g, centre, r, 0.125, 0.99 * r), full);
        }
    }
    EXPECT_GE(pushed, 8);
}

TEST(GeometryDepenetration, SurfacesBuiltByHandAreTestedInFull) {
    const std::vector<std::vector<Surface>> worlds = sphere_worlds::handMadeWorlds();
    const Vec3 centres[] = {{10.5, 6.8, 0}, {11.2, 10.5, 0}};
    for (std::size_t i = 0; i < worlds.size(); ++i) {
        SCOPED_TRACE(i);
        const Geometry g = geometryOfSurfaces(worlds[i]);
        const Vec3 full = sphere_worlds::fullDepenetration(g, centres[i], 0.5, 0.125, 0.45);
        EXPECT_NE(full, centres[i]);
        EXPECT_EQ(depenetrateByList(g, centres[i], 0.5, 0.125, 0.45), full);
        EXPECT_EQ(depenetrateByIndex(g, centres[i], 0.5, 0.125, 0.45), full);
    }
}

}  // namespace
}  // namespace GeometryDepenetrationTest
