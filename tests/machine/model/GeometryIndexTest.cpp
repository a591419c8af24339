// The queries through the surface index against the walk of the whole
// candidate list, bit for bit, on random and degenerate worlds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/SequenceDraws.hpp"

namespace geometry_index_test {

using namespace QzGamelogicModel::Geometry::Float64;
using QzGameMachine::TestStates::SequenceDraws;
using QzGameMachine::TestSupport::bits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Draws {
    SequenceDraws rng;
    double unit() { return static_cast<double>(rng.next() >> 11) * 0x1p-53; }
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    Vec3 in(const Vec3& lo, const Vec3& hi) {
        return Vec3{in(lo.x, hi.x), in(lo.y, hi.y), in(lo.z, hi.z)};
    }
    bool chance(uint64_t percent) { return rng.chance(percent); }
    uint64_t below(uint64_t n) { return rng.below(n); }
};

std::string describe(const std::optional<Hit>& hit) {
    if (!hit) return "none";
    return "surface " + std::to_string(hit->surface) + " time " + std::to_string(hit->time) +
           " bits " + std::to_string(bits(hit->time));
}

std::string describe(const Vec3& v) {
    return std::to_string(bits(v.x)) + " " + std::to_string(bits(v.y)) + " " +
           std::to_string(bits(v.z));
}

Surface quad(bool solid, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    return *tryMakeSurfaceWithNormal(solid, {a, b, c, d}, n);
}

void addBox(std::vector<Surface>& out, Vec3 lo, Vec3 hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    out.push_back(quad(true, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1}));
    out.push_back(quad(true, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1}));
    out.push_back(quad(true, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0}));
    out.push_back(quad(true, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0}));
    out.push_back(quad(true, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0}));
    out.push_back(quad(true, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0}));
}

// A polygon of three to six vertices around a centre, not necessarily
// planar or convex, with a normal of its own or one drawn at random.
std::optional<Surface> randomPolygon(Draws& draws, const Vec3& centre, double size) {
    std::vector<Vec3> vertices;
    const uint64_t n = 3 + draws.below(4);
    const Vec3 spread{size, size, size};
    for (uint64_t i = 0; i < n; ++i) {
        const Vec3 offset = draws.in(Vec3{-spread.x, -spread.y, -spread.z}, spread);
        vertices.push_back(Vec3{centre.x + offset.x, centre.y + offset.y, centre.z + offset.z});
    }
    if (draws.chance(10)) vertices[1] = vertices[0];  // a zero-length edge
    Vec3 normal = draws.in(Vec3{-1, -1, -1}, Vec3{1, 1, 1});
    if (draws.chance(50)) {
        const Vec3 a{vertices[1].x - vertices[0].x, vertices[1].y - vertices[0].y,
                     vertices[1].z - vertices[0].z};
        const Vec3 b{vertices[2].x - vertices[0].x, vertices[2].y - vertices[0].y,
                     vertices[2].z - vertices[0].z};
        normal = Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    if (draws.chance(15)) {
        const int axis = static_cast<int>(draws.below(3));
        const double sign = draws.chance(50) ? 1.0 : -1.0;
        normal = Vec3{axis == 0 ? sign : 0.0, axis == 1 ? sign : 0.0, axis == 2 ? sign : 0.0};
    }
    return tryMakeSurfaceWithNormal(!draws.chance(10), std::move(vertices), normal);
}

// A random world: boxes, loose polygons of every size, huge and tiny ones,
// coincident twins and twins that differ past single precision, and a few
// surfaces whose numbers the index leaves to the list.
std::vector<Surface> randomWorld(Draws& draws, double side) {
    std::vector<Surface> world;
    const uint64_t boxes = draws.below(12);
    for (uint64_t b = 0; b < boxes; ++b) {
        const Vec3 lo = draws.in(Vec3{-side, -side, -side}, Vec3{side, side, side});
        const Vec3 size = draws.in(Vec3{1, 1, 1}, Vec3{side / 2, side / 2, side / 2});
        addBox(world, lo, Vec3{lo.x + size.x, lo.y + size.y, lo.z + size.z});
    }
    const uint64_t polygons = 5 + draws.below(120);
    for (uint64_t p = 0; p < polygons; ++p) {
        const Vec3 centre = draws.in(Vec3{-side, -side, -side}, Vec3{side, side, side});
        double size = draws.in(0.5, side / 4);
        if (draws.chance(5)) size = side * 3;  // spans the world
        if (draws.chance(5)) size = 1e-9;      // degenerate
        if (std::optional<Surface> s = randomPolygon(draws, centre, size)) world.push_back(*s);
        if (!world.empty() && draws.chance(8)) world.push_back(world.back());  // a coincident twin
        if (!world.empty() && draws.chance(8)) {
            Surface twin = world.back();
            for (Vec3& v : twin.vertices) v.z += 1e-9;
            if (std::optional<Surface> s =
                    tryMakeSurfaceWithNormal(twin.solid, twin.vertices, twin.normal))
                world.push_back(*s);
        }
    }
    if (draws.chance(25)) {
        // Tiles of one plane across an axis, as floors, walls and ceilings
        // are laid, some facing the other way.
        const int axis = static_cast<int>(draws.below(3));
        const double level = draws.chance(50) ? 0.0 : draws.in(-side, side);
        const double tile = side / 3;
        for (int i = -3; i < 3; ++i) {
            for (int j = -3; j < 3; ++j) {
                const auto on = [&](double u, double v) {
                    return axis == 0 ? Vec3{level, u, v}
                                     : (axis == 1 ? Vec3{v, level, u} : Vec3{u, v, level});
                };
                const double u0 = tile * i, v0 = tile * j, u1 = u0 + tile, v1 = v0 + tile;
                const Vec3 n{axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
                if (draws.chance(90))
                    world.push_back(quad(true, on(u0, v0), on(u1, v0), on(u1, v1), on(u0, v1), n));
                else
                    world.push_back(quad(true, on(u0, v0), on(u0, v1), on(u1, v1), on(u1, v0),
                                         Vec3{0 - n.x, 0 - n.y, 0 - n.z}));
            }
        }
    }
    if (draws.chance(30)) {
        const Vec3 a{0, 0, 0};
        world.push_back(quad(true, a, Vec3{inf, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, {0, 0, 1}));
    }
    if (draws.chance(30))
        world.push_back(quad(true, {0, 0, nan}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}));
    if (draws.chance(30)) {
        const double far = 0x1p45;
        world.push_back(
            quad(true, {-far, -far, 0}, {far, -far, 0}, {far, far, 0}, {-far, far, 0}, {0, 0, 1}));
    }
    if (draws.chance(20)) {
        Surface odd;  // two vertices, bounds of its own: the ray still tests it
        odd.vertices = {Vec3{0, 0, 0}, Vec3{1, 1, 0}};
        odd.normal = Vec3{0, 0, 1};
        odd.bounds = Aabb{Vec3{-side, -side, 0}, Vec3{side, side, 0}};
        odd.solid = true;
        world.push_back(odd);
    }
    return world;
}

// Small worlds take the list walk for spheres: padded with surfaces that are
// not solid (in every list near them, answering nothing) to the size from
// which sweeps and depenetration ask the index.
void padForSpheres(Draws& draws, std::vector<Surface>& world, double side) {
    while (world.size() < 8192) {
        const Vec3 c = draws.in(Vec3{-side, -side, -side}, Vec3{side, side, side});
        world.push_back(quad(false, c, Vec3{c.x + 1, c.y, c.z}, Vec3{c.x + 1, c.y + 1, c.z},
                             Vec3{c.x, c.y + 1, c.z}, {0, 0, 1}));
    }
}

// Coordinates that stress the lookup: cell boundaries, the grid's corners,
// points outside the world box, and ordinary points.
double coordinate(Draws& draws, const Grid& grid, int axis, double side) {
    const double lo = axis == 0 ? grid.min.x : (axis == 1 ? grid.min.y : grid.min.z);
    const double hi = axis == 0 ? grid.max.x : (axis == 1 ? grid.max.y : grid.max.z);
    switch (draws.below(6)) {
        case 0:
            return lo + (hi - lo) * static_cast<double>(draws.below(11)) / 10.0;
        case 1:
            return draws.chance(50) ? lo : hi;
        case 2:
            return draws.in(-3 * side, 3 * side);
        default:
            return draws.in(lo, hi);
    }
}

Vec3 point(Draws& draws, const Grid& grid, double side) {
    return Vec3{coordinate(draws, grid, 0, side), coordinate(draws, grid, 1, side),
                coordinate(draws, grid, 2, side)};
}

Vec3 direction(Draws& draws, double reach) {
    switch (draws.below(8)) {
        case 0:
            return Vec3{0, 0, 0};
        case 1: {
            const int axis = static_cast<int>(draws.below(3));
            const double length = draws.in(-reach, reach);
            return Vec3{axis == 0 ? length : 0.0, axis == 1 ? length : 0.0,
                        axis == 2 ? length : 0.0};
        }
        case 2:
            return Vec3{draws.in(-reach, reach), 0.0, draws.in(-reach, reach)};
        default:
            return draws.in(Vec3{-reach, -reach, -reach}, Vec3{reach, reach, reach});
    }
}

double limit(Draws& draws) {
    switch (draws.below(12)) {
        case 0:
            return 0.0;
        case 1:
            return -1.0;
        case 2:
            return nan;
        case 3:
            return 100000.0;
        case 4:
            return draws.in(0.0, 3.0);
        default:
            return 1.0;
    }
}

// A point on or near a surface of the world, where sweeps start touching
// and depenetration has work to do.
Vec3 nearSurface(Draws& draws, const std::vector<Surface>& world, double spread) {
    std::size_t k = draws.below(world.size());
    for (int tries = 0; tries < 64 && !world[k].solid; ++tries) k = draws.below(world.size());
    const Surface& s = world[k];
    const Vec3& v = s.vertices[draws.below(s.vertices.size())];
    const Vec3 offset = draws.in(Vec3{-spread, -spread, -spread}, Vec3{spread, spread, spread});
    return Vec3{v.x + offset.x, v.y + offset.y, v.z + offset.z};
}

// How many of the compared queries found something, so that a run that
// compares only empty answers shows.
struct Answered {
    int rays = 0;
    int sweeps = 0;
    int pushes = 0;
};

// Rays reach about `side` (or `reach` where given: a world of tiny numbers
// needs rays of ordinary length to face anything).
void compareQueries(const Geometry& g, const std::vector<Surface>& world, Draws& draws, double side,
                    int queries, Answered& answered, double reach = 0.0) {
    for (int q = 0; q < queries; ++q) {
        const bool near = !world.empty() && draws.chance(40);
        const Vec3 o = near ? nearSurface(draws, world, side / 20) : point(draws, g.grid, side);
        const double along = reach > 0.0 ? reach : side;
        const Vec3 d = direction(draws, draws.chance(20) ? along * 40 : along);
        const double maxT = limit(draws);
        {
            const std::optional<Hit> indexed = traceRay(g, o, d, maxT);
            const std::optional<Hit> walked = traceRayByList(g, o, d, maxT);
            answered.rays += indexed ? 1 : 0;
            ASSERT_EQ(indexed, walked)
                << "ray " << q << ": " << describe(indexed) << " vs " << describe(walked);
            ASSERT_EQ(traceRayMeetsSurface(g, o, d, maxT), walked.has_value()) << "ray " << q;
        }
        double r = draws.chance(10) ? 0.0 : draws.in(0.0, side / 8);
        if (draws.chance(3)) r = draws.chance(50) ? -1.0 : nan;
        const Vec3 step = draws.chance(70) ? direction(draws, side / 10) : d;
        {
            const std::optional<Hit> indexed = sweepSphere(g, o, step, r, maxT);
            const std::optional<Hit> walked = sweepSphereByList(g, o, step, r, maxT);
            answered.sweeps += indexed ? 1 : 0;
            ASSERT_EQ(indexed, walked)
                << "sweep " << q << ": " << describe(indexed) << " vs " << describe(walked);
        }
        {
            const double padding = draws.chance(20) ? 0.0 : draws.in(0.0, 1.0);
            const double maxDepth = draws.chance(50) ? 2.0 * r : draws.in(0.0, side);
            const Vec3 indexed = depenetrate(g, o, r, padding, maxDepth);
            const Vec3 walked = depenetrateByList(g, o, r, padding, maxDepth);
            answered.pushes += indexed == o ? 0 : 1;
            ASSERT_EQ(indexed, walked)
                << "depenetration " << q << ": " << describe(indexed) << " vs " << describe(walked);
        }
    }
}

TEST(GeometryIndex, RandomWorldsAnswerAsTheirLists) {
    Answered answered;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("world seed " + std::to_string(seed));
        Draws draws{SequenceDraws{seed * 7919}};
        const double side = draws.chance(20) ? 1e6 : draws.in(5.0, 3000.0);
        std::vector<Surface> world = randomWorld(draws, side);
        if (seed % 4 != 0) padForSpheres(draws, world, side);
        const Geometry g = geometryOfSurfaces(world);
        ASSERT_TRUE(g.index.built());
        compareQueries(g, world, draws, side, 400, answered);
    }
    EXPECT_GT(answered.rays, 500);
    EXPECT_GT(answered.sweeps, 1000);
    EXPECT_GT(answered.pushes, 1000);
}

TEST(GeometryIndex, ArenaAnswersAsItsLists) {
    std::vector<Surface> world = QzGameMachine::TestSupport::arenaSurfacesYUp();
    Draws draws{SequenceDraws{20261215}};
    padForSpheres(draws, world, 2000.0);
    const Geometry g = geometryOfSurfaces(world);
    ASSERT_TRUE(g.index.built());
    EXPECT_TRUE(g.index.looseSurfaces().empty());
    Answered answered;
    compareQueries(g, world, draws, 2000.0, 3000, answered);
    EXPECT_GT(answered.rays, 500);
    EXPECT_GT(answered.sweeps, 500);
    EXPECT_GT(answered.pushes, 500);
}

// Twins and near twins: the same time for two surfaces goes to the lower
// index, and times equal only in single precision to the first in the list,
// whichever the index meets first.
TEST(GeometryIndex, TiesGoAsInTheList) {
    const auto square = [](double z, bool flip) {
        const Vec3 a{0, 0, z}, b{1, 0, z}, c{1, 1, z}, d{0, 1, z};
        return flip ? quad(true, a, d, c, b, {0, 0, -1}) : quad(true, a, b, c, d, {0, 0, 1});
    };
    std::vector<Surface> world;
    for (int i = 0; i < 40; ++i)
        world.push_back(square(3.0 + i, false));  // filler ahead of the twins
    world.push_back(square(1e-9, false));
    world.push_back(square(0.0, false));
    world.push_back(square(0.0, false));
    world.push_back(square(2e-9, false));
    const Geometry g = geometryOfSurfaces(world);
    const Vec3 o{0.5, 0.5, 2};
    const Vec3 d{0, 0, -4};
    const std::optional<Hit> hit = traceRay(g, o, d, 1.0);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->surface, 40u);
    EXPECT_EQ(hit, traceRayByList(g, o, d, 1.0));
    const std::optional<Hit> sweep = sweepSphere(g, o, d, 0.25, 1.0);
    EXPECT_EQ(sweep, sweepSphereByList(g, o, d, 0.25, 1.0));
}

// Rays that graze a surface, their -(d . n) on either side of the
// single-precision front-face threshold, at lengths from 1 to 2^30: the
// index never leaves out a hierarchy whose normals such a ray can still
// arrive against.
TEST(GeometryIndex, GrazingRaysAnswerAsTheirLists) {
    constexpr double wide = 1e12;
    const Vec3 a{-wide, 0, -wide}, b{-wide, 0, wide}, c{wide, 0, wide}, d{wide, 0, -wide};
    const double tilt = 1e-7;
    std::vector<Surface> world{quad(true, a, b, c, d, {0, 1, 0}),
                               quad(true, a, b, c, d, {tilt, 1, 0}),
                               quad(true, a, b, c, d, {0, 1, -tilt})};
    int hits = 0;
    int misses = 0;
    for (std::size_t first = 0; first < world.size(); ++first) {
        const Geometry g = geometryOfSurfaces({world[first]});
        for (const double length : {1.0, 1000.0, 0x1p30}) {
            // The threshold is the float nearest 1e-5; the float above it is
            // 1.0000000656873453e-5.
            for (const double den : {0.0, 5e-6, 9.9999e-6, 9.99999974737875e-6, 9.9999998e-6,
                                     1.0000001e-5, 1.0000000656873453e-5, 1.00001e-5, 2e-5}) {
                for (const Vec3& along : {Vec3{length, 0 - den, 0}, Vec3{0, 0 - den, length},
                                          Vec3{0 - length, 0 - den, 0 - length}}) {
                    const Vec3 o{3, 1e-3, -7};
                    SCOPED_TRACE(describe(along) + " on surface " + std::to_string(first));
                    const std::optional<Hit> walked = traceRayByList(g, o, along, 1e9);
                    EXPECT_EQ(traceRay(g, o, along, 1e9), walked);
                    EXPECT_EQ(traceRayMeetsSurface(g, o, along, 1e9), walked.has_value());
                    (walked ? hits : misses) += 1;
                }
            }
        }
    }
    EXPECT_GT(hits, 20);
    EXPECT_GT(misses, 20);
}

// Every child box holds what lies below it: a leaf slot the bounds of each of its surfaces, an
// inner slot every box of the node it names; and every indexable surface sits in exactly one leaf.
void expectBoxesHoldTheirSurfaces(const Geometry& g) {
    using Node = SurfaceIndex::Node;
    const SurfaceIndex& index = g.index;
    std::vector<int> seen(g.surfaces.size(), 0);
    for (const uint32_t k : index.looseSurfaces()) ++seen[k];
    struct Slot {
        const Node* node;
        std::size_t slot;
    };
    std::vector<Slot> work;
    for (const Node& group : index.rootGroups()) {
        for (std::size_t s = 0; s < 4; ++s) {
            if ((group.used >> s) & 1u) work.push_back(Slot{&group, s});
        }
    }
    std::size_t inner = 0;
    while (!work.empty()) {
        const Slot at = work.back();
        work.pop_back();
        const auto holds = [&](const Vec3& lo, const Vec3& hi) {
            for (std::size_t a = 0; a < 3; ++a) {
                const double l = a == 0 ? lo.x : (a == 1 ? lo.y : lo.z);
                const double h = a == 0 ? hi.x : (a == 1 ? hi.y : hi.z);
                if (!(static_cast<double>(at.node->lo(a, at.slot)) <= l &&
                      h <= static_cast<double>(at.node->hi(a, at.slot))))
                    return false;
            }
            return true;
        };
        const SurfaceIndex::Ref ref = at.node->child[at.slot];
        if (SurfaceIndex::isLeaf(ref)) {
            for (uint32_t i = 0; i < SurfaceIndex::leafCount(ref); ++i) {
                const uint32_t k = index.leafSurfaces()[SurfaceIndex::leafFirst(ref) + i];
                ++seen[k];
                EXPECT_TRUE(holds(g.surfaces[k].bounds.min, g.surfaces[k].bounds.max))
                    << "surface " << k;
            }
            continue;
        }
        ++inner;
        ASSERT_LT(ref, index.nodes().size());
        const Node& below = index.nodes()[ref];
        ASSERT_NE(below.used, 0u);
        for (std::size_t s = 0; s < 4; ++s) {
            if (((below.used >> s) & 1u) == 0) continue;
            const Vec3 lo{below.lo(0, s), below.lo(1, s), below.lo(2, s)};
            const Vec3 hi{below.hi(0, s), below.hi(1, s), below.hi(2, s)};
            EXPECT_TRUE(holds(lo, hi)) << "node " << ref << " slot " << s;
            work.push_back(Slot{&below, s});
        }
    }
    EXPECT_EQ(inner, index.nodes().size());
    for (std::size_t k = 0; k < g.surfaces.size(); ++k) {
        const bool answers = g.surfaces[k].solid && !g.surfaces[k].vertices.empty();
        EXPECT_EQ(seen[k], answers ? 1 : 0) << "surface " << k;
    }
}

// Worlds just inside the coordinate limit and far from the origin, and
// worlds of tiny numbers: the boxes hold their surfaces and every query
// answers as its list.
TEST(GeometryIndex, HugeAndTinyCoordinatesAnswerAsTheirLists) {
    struct Case {
        double base;
        double side;
        bool spheres;
    };
    const Case cases[] = {
        {0x1p40 - 0x1p20, 3000.0, true},  // at the coordinate limit
        {-3e11, 50.0, false},
        {16777217.0, 0.75, true},
        {0.0, 1e-30, false},
        {1e-41, 1e-40, true},
        {-2e-38, 1e-38, false},
    };
    Answered answered;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& at = cases[c];
        SCOPED_TRACE("case " + std::to_string(c));
        Draws draws{SequenceDraws{1000 + c}};
        std::vector<Surface> world;
        const Vec3 lo{at.base - at.side, at.base - at.side, 0 - at.side};
        const Vec3 hi{at.base + at.side, at.base + at.side, at.side};
        for (int b = 0; b < 4; ++b) {
            const Vec3 corner = draws.in(lo, hi);
            const Vec3 size = draws.in(Vec3{at.side / 20, at.side / 20, at.side / 20},
                                       Vec3{at.side / 3, at.side / 3, at.side / 3});
            addBox(world, corner, Vec3{corner.x + size.x, corner.y + size.y, corner.z + size.z});
        }
        while (world.size() < 150) {
            if (std::optional<Surface> s =
                    randomPolygon(draws, draws.in(lo, hi), draws.in(at.side / 1000, at.side / 4)))
                world.push_back(*s);
        }
        while (at.spheres && world.size() < 8192) {
            const Vec3 p = draws.in(lo, hi);
            const double e = at.side / 100;
            world.push_back(quad(false, p, Vec3{p.x + e, p.y, p.z}, Vec3{p.x + e, p.y + e, p.z},
                                 Vec3{p.x, p.y + e, p.z}, {0, 0, 1}));
        }
        const Geometry g = geometryOfSurfaces(world);
        ASSERT_TRUE(g.index.built());
        expectBoxesHoldTheirSurfaces(g);
        compareQueries(g, world, draws, at.side, 200, answered, at.side < 1.0 ? 1.0 : 0.0);
        // Rays of unit direction aimed past a vertex, so that many of them
        // meet a surface close to the edge of its box.
        for (int q = 0; q < 200; ++q) {
            const Vec3 o = draws.in(lo, hi);
            const Vec3 aim = nearSurface(draws, world, at.side / 200);
            const Vec3 to{aim.x - o.x, aim.y - o.y, aim.z - o.z};
            const double length = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
            if (!(length > 0.0)) continue;
            const Vec3 d{to.x / length, to.y / length, to.z / length};
            const double maxT = length * 1.5;
            const std::optional<Hit> walked = traceRayByList(g, o, d, maxT);
            answered.rays += walked ? 1 : 0;
            ASSERT_EQ(traceRay(g, o, d, maxT), walked) << "aimed ray " << q;
            ASSERT_EQ(traceRayMeetsSurface(g, o, d, maxT), walked.has_value()) << "aimed ray " << q;
        }
    }
    EXPECT_GT(answered.rays, 150);
    EXPECT_GT(answered.sweeps, 50);
}

// Walls whose centres spread on one axis by less than 16 over the largest
// double: that axis gives no bins to split at (the scale would be infinite
// and the offset 0 no number), the others still do.
TEST(GeometryIndex, CentresTooCloseToBinAnswerAsTheirLists) {
    for (const double gap : {0x1p-1030, 0x1p-1074, 0x1p-1019}) {
        SCOPED_TRACE("gap " + std::to_string(bits(gap)));
        std::vector<Surface> world;
        for (int i = 0; i < 64; ++i) {
            const double x = (i % 2 == 0) ? 0.0 : gap;
            const double y = (i / 8) * 16.0;
            const double z = (i % 8) * 16.0;
            world.push_back(quad(true, {x, y, z}, {x, y + 12, z}, {x, y + 12, z + 12},
                                 {x, y, z + 12}, {1, 0, 0}));
        }
        const Geometry g = geometryOfSurfaces(world);
        ASSERT_TRUE(g.index.built());
        expectBoxesHoldTheirSurfaces(g);
        Draws draws{SequenceDraws{4242}};
        Answered answered;
        compareQueries(g, world, draws, 128.0, 300, answered);
        EXPECT_GT(answered.rays + answered.sweeps, 0);
    }
}

TEST(GeometryIndex, ArenaBoxesHoldTheirSurfaces) {
    expectBoxesHoldTheirSurfaces(
        geometryOfSurfaces(QzGameMachine::TestSupport::arenaSurfacesYUp()));
    Draws draws{SequenceDraws{77}};
    expectBoxesHoldTheirSurfaces(geometryOfSurfaces(randomWorld(draws, 1e6)));
}

// More surfaces than the 16-bit list entries can name: the index stands
// aside and every query is the list walk.
TEST(GeometryIndex, NotBuiltPastSixteenBitIndices) {
    // Tiny squares in the corner cell of a large world keep the lists short.
    std::vector<Surface> world(65536,
                               quad(true, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}));
    world.push_back(quad(true, {0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}, {0, 0, 1}));
    const Geometry g = geometryOfSurfaces(std::move(world));
    EXPECT_FALSE(g.index.built());
    for (const Vec3& o : {Vec3{0.5, 0.5, 1}, Vec3{500, 500, 1}}) {
        EXPECT_EQ(traceRay(g, o, {0, 0, -2}, 1.0), traceRayByList(g, o, {0, 0, -2}, 1.0));
        EXPECT_EQ(sweepSphere(g, o, {0, 0, -2}, 0.5, 1.0),
                  sweepSphereByList(g, o, {0, 0, -2}, 0.5, 1.0));
    }
}

TEST(GeometryIndex, EmptyAndDefaultWorlds) {
    const Geometry empty = geometryOfSurfaces({});
    EXPECT_FALSE(traceRay(empty, {0, 0, 0}, {1, 0, 0}, 1.0).has_value());
    EXPECT_FALSE(sweepSphere(empty, {0, 0, 0}, {1, 0, 0}, 1.0, 1.0).has_value());
    EXPECT_EQ(depenetrate(empty, {1, 2, 3}, 1.0, 0.1, 2.0), (Vec3{1, 2, 3}));
    const Geometry none;
    EXPECT_FALSE(none.index.built());
    EXPECT_FALSE(traceRay(none, {0, 0, 0}, {1, 0, 0}, 1.0).has_value());
    EXPECT_EQ(depenetrate(none, {1, 2, 3}, 1.0, 0.1, 2.0), (Vec3{1, 2, 3}));
}

// The packed cell test against the six comparisons it stands for, for
// every surface of a random world and boxes drawn over the whole grid.
TEST(GeometryIndex, PackedCellTestIsTheOverlapOfCellRanges) {
    Draws draws{SequenceDraws{4242}};
    const std::vector<Surface> world = randomWorld(draws, 800.0);
    const Geometry g = geometryOfSurfaces(world);
    ASSERT_TRUE(g.index.built());
    int inside = 0;
    int outside = 0;
    for (int q = 0; q < 3000; ++q) {
        std::array<uint8_t, 3> lo{};
        std::array<uint8_t, 3> hi{};
        for (std::size_t a = 0; a < 3; ++a) {
            const auto x = static_cast<uint8_t>(draws.below(10));
            const auto y = static_cast<uint8_t>(draws.below(10));
            lo[a] = x <= y ? x : y;
            hi[a] = x <= y ? y : x;
        }
        const CellBox box = CellBox::of(lo, hi);
        const uint32_t k = static_cast<uint32_t>(draws.below(world.size()));
        bool expected = true;
        for (int a = 0; a < 3; ++a) {
            const Axis axis = static_cast<Axis>(a);
            const double bmin = a == 0 ? world[k].bounds.min.x
                                       : (a == 1 ? world[k].bounds.min.y : world[k].bounds.min.z);
            const double bmax = a == 0 ? world[k].bounds.max.x
                                       : (a == 1 ? world[k].bounds.max.y : world[k].bounds.max.z);
            const int cl = gridCoordinate(g.grid, bmin, axis);
            const int ch = gridCoordinate(g.grid, bmax, axis);
            const auto s = static_cast<std::size_t>(a);
            expected = expected && lo[s] <= ch && cl <= hi[s];
        }
        ASSERT_EQ(g.index.inCellBox(k, box), expected) << "query " << q << " surface " << k;
        (expected ? inside : outside) += 1;
    }
    EXPECT_GT(inside, 300);
    EXPECT_GT(outside, 300);
}

TEST(GeometryIndex, FloatAboveIsNextafterTowardInfinity) {
    constexpr float most = std::numeric_limits<float>::max();
    for (const float f :
         {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
          1.0f, 0.1f, 100000.0f, 0x1p40f, most}) {
        EXPECT_EQ(
            bits(floatAbove(f)),
            bits(static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()))))
            << f;
    }
    Draws draws{SequenceDraws{77}};
    for (int i = 0; i < 1000; ++i) {
        const float f =
            static_cast<float>(draws.in(0.0, 1e6) * std::pow(2.0, draws.in(-140.0, 60.0)));
        ASSERT_EQ(
            bits(floatAbove(f)),
            bits(static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()))))
            << f;
    }
}

}  // namespace geometry_index_test
