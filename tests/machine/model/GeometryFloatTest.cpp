// Surfaces, packed surfaces and the candidate grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"

namespace GeometryFloatTest {
namespace {

using namespace QzGamelogicModel::Geometry::Float64;
using geometry_fixtures::bits;
using geometry_fixtures::entries;
using geometry_fixtures::surfaceOf;
using geometry_fixtures::unitSquare;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// For {3, 0, 4} the length is 5 and the factor 1 / 5 = 0.2, so x is 3 * 0.2 = 0.6000000000000001,
// where a division would give 0.6. A change of formula therefore fails here. Nothing is returned
// when the squared length is 0 or NaN; 1e-200 squared is too small for a double and becomes 0.
TEST(GeometryVec3, TryNormalizedMultipliesByTheReciprocal) {
    struct Case {
        Vec3 in;
        std::optional<Vec3> out;
    };
    const Case cases[] = {
        {{0, 0, 2}, Vec3{0, 0, 1}},
        {{3, 0, 4}, Vec3{0.6000000000000001, 0, 0.8}},  // 3 * 0.2, not 3 / 5
        {{0, -0.0, -5}, Vec3{0, -0.0, -1}},
        {{0, 0, 0}, std::nullopt},
        {{1e-200, 0, 0}, std::nullopt},  // squared length underflows
        {{nan, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << " " << c.in.y << " " << c.in.z);
        EXPECT_EQ(Vec3::tryNormalized(c.in), c.out);
    }
}

// The length is infinite, so the reciprocal is 0: inf * 0 gives NaN and 2 * 0 gives 0. The call
// still succeeds, so a returned vector need not be finite.
TEST(GeometryVec3, InfiniteComponentBecomesNaN) {
    const std::optional<Vec3> n = Vec3::tryNormalized({inf, 2, 0});
    ASSERT_TRUE(n.has_value());
    // NaN compares unequal even to itself, hence isnan. The bit comparisons below also rule out
    // -0.0.
    EXPECT_TRUE(std::isnan(n->x));
    EXPECT_EQ(bits(n->y), bits(0.0));
    EXPECT_EQ(bits(n->z), bits(0.0));
}

// A surface needs at least three vertices and a normal that can be normalized. An infinite normal
// passes because its length is not zero, and a NaN vertex passes too, so success does not promise
// finite coordinates.
TEST(GeometrySurface, RefusesShortPolygonsAndUnusableNormals) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0};
    struct Case {
        std::vector<Vec3> vertices;
        Vec3 normal;
        bool accepted;
    };
    const Case cases[] = {
        {{}, {0, 0, 1}, false},
        {{a, b}, {0, 0, 1}, false},
        {{a, b, c}, {0, 0, 1}, true},
        {{a, b, c}, {0, 0, 0}, false},
        {{a, b, c}, {1e-200, 0, 0}, false},
        {{a, b, c}, {0, nan, 1}, false},
        {{a, b, c}, {0, 0, inf}, true},  // no finiteness check
        {{a, {nan, 0, 0}, c}, {0, 0, 1}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tryMakeSurfaceWithNormal(true, cases[i].vertices, cases[i].normal).has_value(),
                  cases[i].accepted);
    }
}

TEST(GeometrySurface, SquareHasEdgeLoopBoundsAndPackedForm) {
    const Surface s = unitSquare();
    EXPECT_EQ(s.normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(s.bounds, (Aabb{{0, 0, 0}, {1, 1, 0}}));
    // An edge holds its start, the vector to the next vertex and the squared length. The fourth
    // one runs from (0, 1, 0) back to the first vertex and closes the loop.
    const Edge expected[] = {
        {{0, 0, 0}, {1, 0, 0}, 1.0},
        {{1, 0, 0}, {0, 1, 0}, 1.0},
        {{1, 1, 0}, {-1, 0, 0}, 1.0},
        {{0, 1, 0}, {0, -1, 0}, 1.0},
    };
    ASSERT_EQ(s.edges.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.edges[i], expected[i]);
    }

    std::vector<Surface> both{s, unitSquare(false)};
    const Geometry g = geometryOfSurfaces(both);
    EXPECT_EQ(g.surfaces, both);
    ASSERT_EQ(g.hotSurfaces.size(), 2u);
    // The 22 numbers line up as solid flag (1), normal (3), bounds minimum and maximum (6) and
    // four vertices (12). Code that reads the packed form depends on this order.
    const std::vector<double> packed{1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0,
                                     0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    EXPECT_EQ(g.hotSurfaces[0], packed);
    // A surface that is not solid is packed at full length as well, with 0 in front, so positions
    // in hotSurfaces keep matching those in surfaces.
    EXPECT_EQ(g.hotSurfaces[1].size(), 22u);
    EXPECT_EQ(bits(g.hotSurfaces[1][0]), bits(0.0));
}

TEST(GeometrySurface, BoundsAndDegenerateEdges) {
    const Surface t = surfaceOf({{2, -1, 5}, {-3, 4, 0}, {1, 1, -7}}, {0, 0, 1});
    EXPECT_EQ(t.bounds, (Aabb{{-3, -1, -7}, {2, 4, 5}}));
    // The closing edge goes from vertex 2 to vertex 0: (2, -1, 5) - (1, 1, -7) = (1, -2, 12), with
    // squared length 1 + 4 + 144 = 149.
    EXPECT_EQ(t.edges[2], (Edge{{1, 1, -7}, {1, -2, 12}, 149.0}));

    // A repeated vertex is kept and gives a zero-length edge.
    const Surface r = surfaceOf({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1});
    ASSERT_EQ(r.edges.size(), 4u);
    // Code dividing by the squared length has to expect this 0.
    EXPECT_EQ(r.edges[1], (Edge{{1, 0, 0}, {0, 0, 0}, 0.0}));
}

// ---- Candidate grid -------------------------------------------------------

TEST(GeometryGrid, EmptyWorldHasFixedBoxAndEmptyLists) {
    const Geometry g = geometryOfSurfaces({});
    EXPECT_TRUE(g.surfaces.empty());
    EXPECT_TRUE(g.hotSurfaces.empty());
    EXPECT_EQ(g.grid.min, (Vec3{-2, -2, -2}));
    EXPECT_EQ(g.grid.max, (Vec3{2, 2, 2}));
    // Ten cells across a width of 4 give 10 / 4 = 2.5 cells per unit.
    EXPECT_EQ(g.grid.scale, (Vec3{2.5, 2.5, 2.5}));
    ASSERT_EQ(g.grid.candidates.size(), gridListCount);
    EXPECT_EQ(g.grid.candidates.pooledIndexCount(), 0u);
    // The pooled count of 0 already speaks for all lists; the stride only samples lookups across
    // the table.
    for (std::size_t k = 0; k < gridListCount; k += 997)
        EXPECT_TRUE(entries(g.grid.candidates[k]).empty());
}

// Intervals are numbered by low cell, then by high cell. Low cell 0 has ten of them and low cell 1
// has nine, so (2, 2) is number 10 + 9 = 19, and the last of the 55 is 54.
TEST(GeometryGrid, IntervalIndicesNumberTheIntervalsInOrder) {
    int expected = 0;
    for (int lo = 0; lo < 10; ++lo) {
        for (int hi = lo; hi < 10; ++hi) {
            SCOPED_TRACE(testing::Message() << lo << "," << hi);
            EXPECT_EQ(gridIntervalIndex(lo, hi), expected++);
        }
    }
    EXPECT_EQ(expected, gridIntervalCount);
    EXPECT_EQ(gridIntervalIndex(2, 2), 19);
    EXPECT_EQ(gridIntervalIndex(9, 9), 54);
}

TEST(GeometryGrid, CoordinatesClampToTheCells) {
    // Surface bounds 0..8 on each axis: padded box -1..9, one cell per unit.
    const Geometry g =
        geometryOfSurfaces({surfaceOf({{0, 0, 0}, {8, 0, 8}, {8, 8, 8}}, {1, -1, 0})});
    EXPECT_EQ(g.grid.min, (Vec3{-1, -1, -1}));
    EXPECT_EQ(g.grid.max, (Vec3{9, 9, 9}));
    EXPECT_EQ(g.grid.scale, (Vec3{1, 1, 1}));
    // The cell is (value - min) * scale, cut to a whole number and held within 0 to 9. 2.99 gives
    // 3.99 and so cell 3; 9.0 gives 10 and is held at 9. NaN goes to cell 0, so it can still be
    // used as an index.
    const std::pair<double, int> cases[] = {
        {-1.0, 0}, {9.0, 9},  {-50.0, 0}, {50.0, 9}, {nan, 0}, {-0.5, 0},
        {2.0, 3},  {2.99, 3}, {8.5, 9},   {7.99, 8}, {inf, 9}, {-inf, 0},
    };
    for (const auto& [value, cell] : cases) {
        SCOPED_TRACE(value);
        for (const Axis axis : {Axis::x, Axis::y, Axis::z})
            EXPECT_EQ(gridCoordinate(g.grid, value, axis), cell);
    }
}

// Reference: the cell interval pairs in key order, and membership by overlap.
struct CellRange {
    // Both ends are inclusive cells from 0 to 9, indexed by axis in the order x, y, z.
    int lo[3];
    int hi[3];
};

// Compares the lists with a plain overlap test of each surface against each box of cells. Surface
// indices must appear in ascending order, since the reference collects them that way.
TEST(GeometryGrid, ListsHoldExactlyTheOverlappingSurfacesInOrder) {
    std::vector<Surface> surfaces;
    // A world 0..158 (padded -1..159, 16 units per cell) with surfaces of many sizes.
    surfaces.push_back(
        surfaceOf({{0, 0, 0}, {158, 0, 0}, {158, 158, 158}}, {0, 0, 1}));  // spans everything
    // The remainders scatter positions the same way on each run, with sizes 1, 8, 15, 22 and 29.
    // The largest x reachable is below 120 + 29, so these surfaces stay inside 0..158 and the
    // first one alone sets the grid box.
    for (int i = 0; i < 40; ++i) {
        const double x = (i * 37) % 120;
        const double y = (i * 53) % 115;
        const double z = (i * 29) % 125;
        const double size = 1 + (i % 5) * 7;
        surfaces.push_back(
            surfaceOf({{x, y, z}, {x + size, y, z}, {x, y + size, z + size / 2}}, {0, 0, 1}));
    }
    surfaces.push_back(surfaces[5]);  // equal bounds, later index
    // The minimum 31 gives (31 + 1) / 16 = 2 and the maximum 47 gives exactly 3, so this surface
    // must also be listed for boxes that touch only cell 3.
    surfaces.push_back(
        surfaceOf({{31, 31, 31}, {47, 31, 31}, {31, 47, 47}}, {0, 0, 1}));  // max on a boundary
    const Geometry g = geometryOfSurfaces(surfaces);
    EXPECT_EQ(g.grid.scale, (Vec3{0.0625, 0.0625, 0.0625}));
    // c is exactly 3 at 47: the last surface reaches into cell 3.
    EXPECT_EQ(gridCoordinate(g.grid, 47.0, Axis::x), 3);
    EXPECT_EQ(gridCoordinate(g.grid, 46.99, Axis::x), 2);

    // The ranges come from gridCoordinate itself, so this test checks how lists are filled, not
    // how a coordinate becomes a cell; CoordinatesClampToTheCells covers that.
    std::vector<CellRange> ranges;
    for (const Surface& s : surfaces) {
        CellRange r{};
        for (int a = 0; a < 3; ++a) {
            const Axis axis = static_cast<Axis>(a);
            const double lo = a == 0 ? s.bounds.min.x : a == 1 ? s.bounds.min.y : s.bounds.min.z;
            const double hi = a == 0 ? s.bounds.max.x : a == 1 ? s.bounds.max.y : s.bounds.max.z;
            r.lo[a] = gridCoordinate(g.grid, lo, axis);
            r.hi[a] = gridCoordinate(g.grid, hi, axis);
        }
        ranges.push_back(r);
    }
    // Built in the order of gridIntervalIndex, so a position in this vector is the interval's
    // number.
    std::vector<std::pair<int, int>> intervals;
    for (int lo = 0; lo < 10; ++lo)
        for (int hi = lo; hi < 10; ++hi) intervals.emplace_back(lo, hi);

    ASSERT_EQ(g.grid.candidates.size(), gridListCount);
    std::vector<uint16_t> expected;
    for (int ix = 0; ix < 55; ++ix) {
        for (int iy = 0; iy < 55; ++iy) {
            for (int iz = 0; iz < 55; ++iz) {
                const int box[3] = {ix, iy, iz};
                expected.clear();
                for (std::size_t i = 0; i < ranges.size(); ++i) {
                    bool overlaps = true;
                    for (int a = 0; a < 3; ++a) {
                        const auto [lo, hi] = intervals[static_cast<std::size_t>(box[a])];
                        // Inclusive on both ends: a surface in cells 2..3 meets interval 3..3, but
                        // not 4..5 because 4 <= 3 fails. One axis without overlap is enough to
                        // leave the surface out.
                        overlaps = overlaps && lo <= ranges[i].hi[a] && ranges[i].lo[a] <= hi;
                    }
                    if (overlaps) expected.push_back(static_cast<uint16_t>(i));
                }
                // The key treats the three interval numbers as digits in base 55, with x the
                // highest: (0, 1, 2) is list 57. ASSERT ends the test at the first difference, as
                // there are 55 * 55 * 55 = 166375 lists.
                ASSERT_EQ(
                    entries(g.grid.candidates[static_cast<std::size_t>((ix * 55 + iy) * 55 + iz)]),
                    expected)
                    << ix << " " << iy << " " << iz;
            }
        }
    }
}

// Corners are clamped to cells, so boxes outside the world or with NaN corners still find a list.
// For the inverted box only the existence of a list is required, not its contents.
TEST(GeometryGrid, LookupMapsEveryBoxToAList) {
    const Geometry g = geometryOfSurfaces({unitSquare()});
    // Inside, partly outside, wholly outside, inverted and NaN corners.
    const std::pair<Vec3, Vec3> boxes[] = {
        {{0.2, 0.2, -0.1}, {0.4, 0.4, 0.1}}, {{-100, -100, -100}, {100, 100, 100}},
        {{50, 50, 50}, {60, 60, 60}},        {{0.9, 0.9, 0.9}, {-0.9, -0.9, -0.9}},
        {{nan, nan, nan}, {nan, nan, nan}},
    };
    for (const auto& [lo, hi] : boxes) {
        SCOPED_TRACE(lo.x);
        EXPECT_TRUE(tryCandidateList(g.grid, lo, hi).has_value());
    }
    EXPECT_EQ(entries(*tryCandidateList(g.grid, boxes[0].first, boxes[0].second)),
              std::vector<uint16_t>{0});
    // Both corners clamp to cell 9 on each axis, which the square does not reach: its largest x
    // and y of 1 lie in cell 6 of a grid from -1 to 2.
    EXPECT_TRUE(entries(*tryCandidateList(g.grid, boxes[2].first, boxes[2].second)).empty());
    // A default Grid has no lists to choose from, so the lookup reports that with an empty
    // optional.
    EXPECT_FALSE(tryCandidateList(Grid{}, boxes[0].first, boxes[0].second).has_value());
}

// The last index, 300, does not fit in 8 bits and would come back as 44 if stored in one byte.
TEST(GeometryGrid, SurfaceIndicesAboveOneByteSurvive) {
    std::vector<Surface> surfaces;
    for (int i = 0; i < 301; ++i) {
        const double x = i;
        surfaces.push_back(surfaceOf({{x, 0, 0}, {x + 0.5, 0, 0}, {x, 0.5, 0}}, {0, 0, 1}));
    }
    const Geometry g = geometryOfSurfaces(std::move(surfaces));
    const auto list = tryCandidateList(g.grid, {299.5, 0, 0}, {301, 1, 0});
    ASSERT_TRUE(list.has_value());
    const std::vector<uint16_t> got = entries(*list);
    ASSERT_FALSE(got.empty());
    // Cells are 302.5 / 10 = 30.25 wide, so neighbours from the same cell are listed too. That is
    // why only the last entry and the order are checked.
    EXPECT_EQ(got.back(), 300);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

// Beyond 65536 surfaces an index keeps only its low 16 bits, but membership
// of a list is still decided by the surface itself, not by the one whose
// index it aliases.
TEST(GeometryGrid, WrappedIndicesKeepTheirOwnCellRanges) {
    const auto triangle = [](double x, double y, double z) {
        return surfaceOf({{x, y, z}, {x + 0.5, y, z}, {x, y + 0.5, z}}, {0, 0, 1});
    };
    std::vector<Surface> surfaces;
    surfaces.reserve(65537);
    surfaces.push_back(triangle(0, 0, 0));
    // Fills indices 1 to 65535 with triangles far from both queries, so that the next push lands
    // on index 65536 and wraps to 0.
    for (int i = 1; i < 65536; ++i) surfaces.push_back(triangle(100, 100, 50));
    surfaces.push_back(triangle(0, 0, 100));  // index 65536, stored as 0
    const Geometry g = geometryOfSurfaces(std::move(surfaces));
    const auto low = tryCandidateList(g.grid, {0, 0, 0}, {0.5, 0.5, 0});
    const auto high = tryCandidateList(g.grid, {0, 0, 100}, {0.5, 0.5, 100});
    ASSERT_TRUE(low.has_value());
    ASSERT_TRUE(high.has_value());
    // If membership followed the stored index, the last triangle would be judged by the cells of
    // triangle 0: it would show up as a second 0 here and be absent from the high list.
    EXPECT_EQ(entries(*low), std::vector<uint16_t>{0});
    EXPECT_EQ(entries(*high), std::vector<uint16_t>{0});
}

}  // namespace
}  // namespace GeometryFloatTest
