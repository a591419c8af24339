// Ray trace over packed surfaces, with its single-precision comparisons.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"

namespace GeometryRayTest {
namespace {

using namespace QzGamelogicModel::Geometry::Float64;
using geometry_fixtures::cornerSurfaces;
using geometry_fixtures::surfaceOf;
using geometry_fixtures::unitSquare;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Surface squareAt(double z) {
    return surfaceOf({{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}, {0, 0, 1});
}

struct RayCase {
    std::string name;
    std::vector<Surface> world;
    Vec3 o, d;
    double maxT;
    std::optional<Hit> hit;
};

std::vector<RayCase> rayCases() {
    const std::vector<Surface> square{unitSquare()};
    const std::vector<Surface> corner = cornerSurfaces();
    const Vec3 up{0, 0, 1};
    const double nearlyOne = 1.0 - 1e-12;
    return {
        {"front", square, {0.5, 0.5, 2}, {0, 0, -4}, 1, Hit{up, 0, 0.5}},
        {"fromBehind", square, {0.5, 0.5, -2}, {0, 0, 4}, 1, std::nullopt},
        {"timeIsInUnitsOfTheDirection", square, {0.5, 0.5, 2}, {0, 0, -8}, 1, Hit{up, 0, 0.25}},
        // den = 1e-6 is below the single-precision threshold.
        {"grazing", square, {0.5, 0.5, 1e-7}, {1, 0, -1e-6}, 1, std::nullopt},
        {"originOnThePlane", square, {0.5, 0.5, 0}, {0, 0, -1}, 1, Hit{up, 0, 0.0}},
        {"justBelowTheLimit", square, {0.5, 0.5, 0.999}, {0, 0, -1}, 1, Hit{up, 0, 0.999}},
        // Below maxT in double precision, equal to it in single precision.
        {"limitComparedInSinglePrecision",
         square,
         {0.5, 0.5, nearlyOne},
         {0, 0, -1},
         1,
         std::nullopt},
        {"outsideThePolygon", square, {1.5, 0.5, 2}, {0, 0, -4}, 1, std::nullopt},
        {"zeroLimit", square, {0.5, 0.5, 2}, {0, 0, -4}, 0, std::nullopt},
        {"negativeLimit", square, {0.5, 0.5, 2}, {0, 0, -4}, -1, std::nullopt},
        {"nanLimit", square, {0.5, 0.5, 2}, {0, 0, -4}, nan, std::nullopt},
        {"zeroDirection", square, {0.5, 0.5, 2}, {0, 0, 0}, 1, std::nullopt},
        {"notSolid", {unitSquare(false)}, {0.5, 0.5, 2}, {0, 0, -4}, 1, std::nullopt},
        {"sameTimeLowerIndex",
         {squareAt(0), squareAt(0)},
         {0.5, 0.5, 2},
         {0, 0, -4},
         1,
         Hit{up, 0, 0.5}},
        // Times that differ in double but not in single precision: the first
        // in list order stands, because the later one cannot lower the best.
        {"singleEqualTimesFirstStands",
         {squareAt(0), squareAt(1e-9)},
         {0.5, 0.5, 2},
         {0, 0, -4},
         1,
         Hit{up, 0, 0.5}},
        {"singleEqualTimesFirstStandsReversed",
         {squareAt(1e-9), squareAt(0)},
         {0.5, 0.5, 2},
         {0, 0, -4},
         1,
         Hit{up, 0, (2.0 - 1e-9) / 4.0}},
        {"ontoTheFloor", corner, {0, 0, 5}, {0, 0, -10}, 1, Hit{up, 0, 0.5}},
        {"awayFromTheFloor", corner, {0, 0, 1}, {0, 0, 10}, 1, std::nullopt},
        {"intoTheWall", corner, {0, 0, 1}, {10, 0, 0}, 1, Hit{{-1, 0, 0}, 1, 0.5}},
        {"intoTheCorner", corner, {0, 0, 1}, {10, 10, 0}, 1, Hit{{-1, 0, 0}, 1, 0.5}},
        {"shortOfTheWall", corner, {0, 0, 1}, {10, 0, 0}, 0.5, std::nullopt},
        {"emptyWorld", {}, {0, 0, 0}, {1, 0, 0}, 1, std::nullopt},
    };
}

class RayTable : public testing::TestWithParam<RayCase> {};

TEST_P(RayTable, FirstFrontFace) {
    const RayCase& c = GetParam();
    const Geometry g = geometryOfSurfaces(c.world);
    EXPECT_EQ(traceRay(g, c.o, c.d, c.maxT), c.hit);
}

INSTANTIATE_TEST_SUITE_P(GeometryRay, RayTable, testing::ValuesIn(rayCases()),
                         [](const testing::TestParamInfo<RayCase>& p) { return p.param.name; });

TEST(GeometryRay, HitCarriesTheStoredNormal) {
    // A slope facing (3, 0, 4), stored as (0.6000000000000001, 0, 0.8).
    const Geometry g = geometryOfSurfaces(
        {surfaceOf({{0, 0, 0}, {3.2, 0, -2.4}, {3.2, 4, -2.4}, {0, 4, 0}}, {3, 0, 4})});
    const std::optional<Hit> hit = traceRay(g, {1.6, 2, 5}, {0, 0, -10}, 1);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->surface, 0u);
    EXPECT_EQ(hit->normal, (Vec3{0.6000000000000001, 0, 0.8}));
    EXPECT_NEAR(hit->time, 0.62, 1e-12);
}

TEST(GeometryRay, PackedSurfaceTestsAndListPasses) {
    const Geometry g = geometryOfSurfaces({unitSquare(), unitSquare(false)});
    std::vector<double> packed = g.hotSurfaces[0];
    packed[0] = nan;  // a NaN flag counts as solid
    EXPECT_EQ(tryTraceSurface(packed, {0.5, 0.5, 2}, {0, 0, -4}, 1), 0.5);
    EXPECT_EQ(
        tryTraceSurface(std::span<const double>(packed).first(12), {0.5, 0.5, 2}, {0, 0, -4}, 1),
        std::nullopt);
    EXPECT_TRUE(pointInsideHot(g.hotSurfaces[0], 1, 0.5, 0));
    EXPECT_FALSE(pointInsideHot(g.hotSurfaces[0], 1.5, 0.5, 0));

    // Stray indices are skipped; no hit leaves the best at maxT.
    const std::vector<uint16_t> indices{9, 1, 0};
    const CandidateList list = geometry_fixtures::listOf(indices);
    EXPECT_EQ(traceRayBestTime(g, {0.5, 0.5, 2}, {0, 0, -4}, list, 1), 0.5);
    EXPECT_EQ(traceRayBestTime(g, {0.5, 0.5, -2}, {0, 0, 4}, list, 1), 1.0);
    EXPECT_EQ(findTraceHit(g, {0.5, 0.5, 2}, {0, 0, -4}, list, 1, 0.5), (Hit{{0, 0, 1}, 0, 0.5}));
    EXPECT_EQ(findTraceHit(g, {0.5, 0.5, 2}, {0, 0, -4}, list, 1, 0.25), std::nullopt);
    EXPECT_EQ(traceRay(Geometry{}, {0.5, 0.5, 2}, {0, 0, -4}, 1), std::nullopt);
}

}  // namespace
}  // namespace GeometryRayTest

namespace GeometryRayTest {
namespace {

// "t equals best" is the IEEE comparison: a NaN equals nothing, and -0.0
// equals +0.0.
TEST(GeometryRay, HitSearchComparesTimesAsNumbers) {
    // Vertex 0 at (1, 1, 0), so a ray starting at z = -0.0 on the plane
    // sums three negative zeros and hits at t = -0.0.
    const Geometry g =
        geometryOfSurfaces({surfaceOf({{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, {0, 0, 1})});
    const std::vector<uint16_t> indices{0};
    const CandidateList list = geometry_fixtures::listOf(indices);
    const Vec3 origin{0.5, 0.5, -0.0};
    const Vec3 down{0, 0, -1};
    ASSERT_EQ(tryTraceSurface(g.hotSurfaces[0], origin, down, 1).transform(geometry_fixtures::bits),
              geometry_fixtures::bits(-0.0));

    const std::optional<Hit> traced = traceRay(g, origin, down, 1);
    ASSERT_TRUE(traced.has_value());
    EXPECT_EQ(geometry_fixtures::bits(traced->time), geometry_fixtures::bits(-0.0));

    // A best of +0.0 matches the hit time -0.0 and is returned as given.
    const std::optional<Hit> positiveZero = findTraceHit(g, origin, down, list, 1, 0.0);
    ASSERT_TRUE(positiveZero.has_value());
    EXPECT_EQ(positiveZero->surface, 0u);
    EXPECT_EQ(geometry_fixtures::bits(positiveZero->time), geometry_fixtures::bits(0.0));

    // With a NaN limit nothing hits, and the NaN stand-in matches no best.
    EXPECT_EQ(findTraceHit(g, origin, down, list, nan, nan), std::nullopt);
    EXPECT_EQ(traceRay(g, origin, down, nan), std::nullopt);
}

}  // namespace
}  // namespace GeometryRayTest

namespace GeometryRayTest {
namespace {

// The trace answers what the two list passes answer, for rays crossing a
// few surfaces and for rays crossing more than one pass can remember.
TEST(GeometryRay, TraceAgreesWithTheTwoListPasses) {
    std::vector<Surface> world;
    for (int i = 0; i < 40; ++i) {
        const double z = 0.025 * i;
        world.push_back(squareAt(z));
        // A twin whose time differs from its neighbour's only past single
        // precision, so which of the two wins depends on the visiting order.
        if (i % 5 == 0) world.push_back(squareAt(z + 1e-9));
    }
    world.push_back(surfaceOf({{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}, {1, 0, 0}));
    const Geometry g = geometryOfSurfaces(world);
    uint64_t seed = 0x9E3779B97F4A7C15u;
    const auto unit = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    int hits = 0;
    for (int n = 0; n < 2000; ++n) {
        const Vec3 o{unit() * 1.2 - 0.1, unit() * 1.2 - 0.1, 1.1 + unit()};
        const Vec3 d{unit() - 0.5, unit() - 0.5, -(0.05 + unit() * 2.5)};
        const double maxT = (n % 3 == 0) ? 100000.0 : unit() * 2.0;
        SCOPED_TRACE(n);
        const Vec3 lo{(d.x < 0.0) ? maxT * d.x + o.x : o.x, (d.y < 0.0) ? maxT * d.y + o.y : o.y,
                      (d.z < 0.0) ? maxT * d.z + o.z : o.z};
        const Vec3 hi{(d.x > 0.0) ? maxT * d.x + o.x : o.x, (d.y > 0.0) ? maxT * d.y + o.y : o.y,
                      (d.z > 0.0) ? maxT * d.z + o.z : o.z};
        const std::optional<CandidateList> list = tryCandidateList(g.grid, lo, hi);
        std::optional<Hit> expected;
        if (list) {
            const double best = traceRayBestTime(g, o, d, *list, maxT);
            if (best != maxT) expected = findTraceHit(g, o, d, *list, maxT, best);
        }
        const std::optional<Hit> traced = traceRay(g, o, d, maxT);
        ASSERT_EQ(traced, expected);
        hits += traced ? 1 : 0;
    }
    EXPECT_GT(hits, 500);
}

}  // namespace
}  // namespace GeometryRayTest
