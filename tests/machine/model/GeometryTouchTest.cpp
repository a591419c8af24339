// Touch and activation tests of trigger areas.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "machine/model/GeometryFloat.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"

namespace GeometryTouchTest {
namespace {

using namespace QzGamelogicModel::Geometry::Float64;
using geometry_fixtures::clockwiseSquare;
using geometry_fixtures::unitSquare;

// Stands in for a radius and for a velocity component below. An ordered comparison with it is
// false, and both tables expect the answer no.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryTouch, SphereTouchesThroughFaceOrEdge) {
    const Surface square = unitSquare();
    // Its case uses radius 0.4 at the centre of the square, 0.5 from each edge. No edge can reach,
    // so the answer rests on the face test alone, which the winding decides.
    const Surface cw = clockwiseSquare();
    const Surface nonSolid = unitSquare(false);
    struct Case {
        std::string name;
        const Surface* surface;
        Vec3 c;
        double r;
        bool touches;
    };
    // With radius 0 a point in the plane touches exactly when the polygon
    // contains it.
    const Case cases[] = {
        {"heightIsMeasured", &square, {0.5, 0.5, 7}, 7, true},
        {"tooHigh", &square, {0.5, 0.5, 7}, 6.9, false},
        {"withinTolerance", &square, {0.5, -0.0000005, 0}, 0, true},
        {"outsideTolerance", &square, {0.5, -0.00001, 0}, 0, false},
        {"clockwiseContainsNothing", &cw, {0.5, 0.5, 0}, 0.4, false},
        {"counterClockwiseContains", &square, {0.5, 0.5, 0}, 0.4, true},
        {"planeAtExactlyR", &square, {0.5, 0.5, 1}, 1.0, true},
        {"planeJustOutOfReach", &square, {0.5, 0.5, 1}, 0.999, false},
        {"fromBehind", &square, {0.5, 0.5, -1}, 1.0, true},
        {"edgeAtExactlyR", &square, {2, 0.5, 0}, 1.0, true},
        {"cornerOutOfReach", &square, {2, 2, 0}, 1.0, false},
        {"cornerInReach", &square, {2, 2, 0}, 1.415, true},
        {"solidFlagIgnored", &nonSolid, {0.5, 0.5, 0.5}, 1.0, true},
        {"nanRadius", &square, {0.5, 0.5, 0}, nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sphereTouchesSurface(*c.surface, c.c, c.r), c.touches);
    }
    // A surface with no vertices and no edges is touched by nothing, even at radius 100.
    EXPECT_FALSE(sphereTouchesSurface(Surface{}, {0, 0, 0}, 100));
}

TEST(GeometryTouch, ZeroLengthEdgeMeasuresToItsStart) {
    // Hand-built so that only the edge can reach: its start lies off the
    // plane, ten units above the face.
    Surface s;
    s.vertices = {{0, 0, 0}};
    s.normal = Vec3{0, 0, 1};
    // The sphere centre (5, 3, 10) is 3 from this start point and 10 from the plane z = 0. Radius
    // 3.0 therefore reaches the edge exactly, which counts as touching, and 2.999 reaches nothing.
    s.edges = {Edge{{5, 0, 10}, {0, 0, 0}, 0.0}};
    EXPECT_TRUE(sphereTouchesSurface(s, {5, 3, 10}, 3.0));
    EXPECT_FALSE(sphereTouchesSurface(s, {5, 3, 10}, 2.999));
}

// Activation needs a touch and a velocity whose product with the normal (0, 0, 1) is zero or less.
// Sliding along the face and standing still therefore both activate, while rising at 0.5 does not.
TEST(GeometryTouch, ActivationNeedsMotionAgainstTheNormal) {
    const Surface square = unitSquare();
    struct Case {
        Vec3 c, v;
        bool activates;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5}, {0, 0, -1}, true},   {{0.5, 0.5, 0.5}, {1, 0, 0}, true},
        {{0.5, 0.5, 0.5}, {0, 0, 0}, true},    {{0.5, 0.5, 0.5}, {0, 0, 0.5}, false},
        {{0.5, 0.5, 0.5}, {0, 0, nan}, false}, {{0.5, 0.5, 3}, {0, 0, -1}, false},  // not touching
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The radius stays 1.0, so a centre at height 0.5 touches and one at height 3 does not,
        // though it moves toward the face.
        EXPECT_EQ(sphereActivatesSurface(square, cases[i].c, cases[i].v, 1.0), cases[i].activates);
    }
}

}  // namespace
}  // namespace GeometryTouchTest
