// Depenetration: escapes from one surface and the passes over a world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"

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

}  // namespace
}  // namespace GeometryDepenetrationTest
