// Random worlds and sphere queries placed at the edge of a surface's reach,
// and the walks that test every candidate in full, for the sweep and
// depenetration tests to compare the list walks with, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/SequenceDraws.hpp"

namespace sphere_worlds {

using QzGamelogicModel::Geometry::Float64::Aabb;
using QzGamelogicModel::Geometry::Float64::CandidateList;
using QzGamelogicModel::Geometry::Float64::Edge;
using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Hit;
using QzGamelogicModel::Geometry::Float64::Surface;
using QzGamelogicModel::Geometry::Float64::SurfaceContact;
using QzGamelogicModel::Geometry::Float64::SurfaceEscape;
using QzGamelogicModel::Geometry::Float64::Vec3;

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

struct Draws {
    QzGameMachine::TestStates::SequenceDraws rng;
    double unit() { return static_cast<double>(rng.next() >> 11) * 0x1p-53; }
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    Vec3 vec(double lo, double hi) { return Vec3{in(lo, hi), in(lo, hi), in(lo, hi)}; }
    bool chance(uint64_t percent) { return rng.chance(percent); }
    uint64_t below(uint64_t n) { return rng.below(n); }
    template <typename T>
    T pick(std::initializer_list<T> values) {
        return values.begin()[below(values.size())];
    }
};

inline Vec3 plus(const Vec3& a, const Vec3& b) {
    return Vec3{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 minus(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 times(const Vec3& a, double k) {
    return Vec3{a.x * k, a.y * k, a.z * k};
}
inline Vec3 crossOf(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline Vec3 unitOr(const Vec3& v, const Vec3& fallback) {
    const std::optional<Vec3> u = Vec3::tryNormalized(v);
    return u ? *u : fallback;
}

inline std::optional<Surface> polygon(bool solid, std::vector<Vec3> vertices, Vec3 normal) {
    return QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(solid, std::move(vertices),
                                                                         normal);
}

inline void addBox(std::vector<Surface>& out, const Vec3& lo, const Vec3& hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    const auto quad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
        if (std::optional<Surface> s = polygon(true, {a, b, c, d}, n)) out.push_back(*s);
    };
    quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1});
    quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
    quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0});
    quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0});
    quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
}

// Boxes, a tiled floor, loose polygons that need not be planar or convex
// (degenerate, with zero-length edges, twins), and surfaces the bounds may
// not rule out: numbers out of range, bounds or edges of their own, NaN.
inline std::vector<Surface> randomWorld(Draws& draws, double side) {
    std::vector<Surface> world;
    for (uint64_t b = draws.below(6); b > 0; --b) {
        const Vec3 lo = draws.vec(-side, side);
        addBox(world, lo, plus(lo, draws.vec(1.0, side / 2)));
    }
    if (draws.chance(60)) {
        const double tile = side / 4;
        const double level = draws.in(-side, side);
        for (int i = -3; i < 3; ++i) {
            for (int j = -3; j < 3; ++j) {
                const double u0 = tile * i, v0 = tile * j, u1 = u0 + tile, v1 = v0 + tile;
                if (std::optional<Surface> s = polygon(
                        true, {{u0, level, v0}, {u0, level, v1}, {u1, level, v1}, {u1, level, v0}},
                        {0, 1, 0}))
                    world.push_back(*s);
            }
        }
    }
    for (uint64_t p = 4 + draws.below(40); p > 0; --p) {
        const Vec3 centre = draws.vec(-side, side);
        const double size =
            draws.pick({draws.in(0.5, side / 4), draws.in(0.5, side / 4), 1e-9, side * 3});
        std::vector<Vec3> vertices;
        for (uint64_t n = 3 + draws.below(4); n > 0; --n)
            vertices.push_back(plus(centre, draws.vec(-size, size)));
        if (draws.chance(10)) vertices[1] = vertices[0];  // a zero-length edge
        Vec3 normal = crossOf(minus(vertices[1], vertices[0]), minus(vertices[2], vertices[0]));
        if (draws.chance(40)) normal = draws.vec(-1, 1);  // not the polygon's own
        if (std::optional<Surface> s = polygon(!draws.chance(10), std::move(vertices), normal)) {
            world.push_back(*s);
            if (draws.chance(8)) world.push_back(*s);
        }
    }
    const uint64_t odd = draws.below(8);
    if (odd == 0) {  // coordinates past the range the bounds are trusted in
        const double far = 0x1p45;
        if (std::optional<Surface> s = polygon(
                true, {{-far, 0, -far}, {-far, 0, far}, {far, 0, far}, {far, 0, -far}}, {0, 1, 0}))
            world.push_back(*s);
    } else if (odd == 1 && !world.empty()) {  // bounds of its own
        Surface s = world[draws.below(world.size())];
        s.bounds = Aabb{minus(s.bounds.min, {1, 1, 1}), s.bounds.max};
        world.push_back(s);
    } else if (odd == 2 && !world.empty()) {  // an edge that is not between its vertices
        Surface s = world[draws.below(world.size())];
        if (!s.edges.empty())
            s.edges[0].start = plus(s.edges[0].start, draws.vec(-side / 8, side / 8));
        world.push_back(s);
    } else if (odd == 3) {  // a vertex with a tiny nonzero coordinate
        if (std::optional<Surface> s =
                polygon(true, {{0, 1e-13, 0}, {0, 0, side / 4}, {side / 4, 0, 0}}, {0, 1, 0}))
            world.push_back(*s);
    } else if (odd == 4) {
        if (std::optional<Surface> s =
                polygon(true, {{0, 0, nan}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1}))
            world.push_back(*s);
    }
    return world;
}

// Surfaces whose bounds or edges were set by hand, not as built from the
// vertices: the square (10, 10)-(11, 11) with its first edge moved to
// y = 7, and with bounds that leave out all but a corner of it. A wide
// surface that is not solid follows each, so that the grid's cells are
// coarse enough to list the square for a sphere near the moved edge.
inline std::vector<std::vector<Surface>> handMadeWorlds() {
    const Surface square =
        *polygon(true, {{10, 10, 0}, {11, 10, 0}, {11, 11, 0}, {10, 11, 0}}, {0, 0, 1});
    const Surface wide = *polygon(
        false, {{-100, -100, 0}, {100, -100, 0}, {100, 100, 0}, {-100, 100, 0}}, {0, 0, 1});
    Surface movedEdge = square;
    movedEdge.edges[0] = Edge{{10, 7, 0}, {1, 0, 0}, 1.0};
    Surface smallBounds = square;
    smallBounds.bounds = Aabb{{10, 10, 0}, {10.1, 10.1, 0}};
    return {{movedEdge, wide}, {smallBounds, wide}};
}

// The nearest point the query is placed around: a vertex, a point along an
// edge, or a point inside the bounds.
inline Vec3 featureOf(Draws& draws, const Surface& s) {
    const Vec3& a = s.vertices[draws.below(s.vertices.size())];
    switch (draws.below(3)) {
        case 0:
            return a;
        case 1: {
            if (s.edges.empty()) return a;
            const Edge& e = s.edges[draws.below(s.edges.size())];
            return plus(e.start, times(e.delta, draws.pick({0.0, 1.0, draws.unit()})));
        }
        default:
            return Vec3{draws.in(s.bounds.min.x, s.bounds.max.x),
                        draws.in(s.bounds.min.y, s.bounds.max.y),
                        draws.in(s.bounds.min.z, s.bounds.max.z)};
    }
}

struct SphereQuery {
    Vec3 s;
    Vec3 d;
    double r = 0.0;
    double maxT = 1.0;
};

// A sphere whose path comes within about r of a surface's feature: from
// just inside to just outside its reach, grazing, resting, leaving.
inline SphereQuery queryNear(Draws& draws, const std::vector<Surface>& world, double side) {
    SphereQuery q;
    q.r = draws.pick({0.0, 1e-7, 15.0, draws.in(0.0, side / 8), draws.in(0.0, side / 8)});
    if (world.empty() || draws.chance(10)) {
        q.s = draws.vec(-2 * side, 2 * side);
        q.d = draws.vec(-side, side);
        return q;
    }
    const Surface& target = world[draws.below(world.size())];
    const Vec3 feature = featureOf(draws, target);
    const Vec3 out = unitOr(draws.vec(-1, 1), Vec3{0, 1, 0});
    const double gap = draws.pick({0.0, -1e-12, 1e-12, 1e-9, 1e-6, 1e-3, 0.05, 1.0}) *
                       (draws.chance(50) ? q.r : 1.0);
    const Vec3 closest = plus(feature, times(out, q.r + gap));
    const Vec3 across = unitOr(crossOf(out, draws.vec(-1, 1)), Vec3{1, 0, 0});
    const double speed = draws.pick({0.0, 1e-9, 1.0, 40.0, side});
    q.maxT = draws.pick({1.0, 1.0, 0.25, 0.0, 1e5, draws.in(0.0, 2.0)});
    switch (draws.below(5)) {
        case 0:  // grazing: closest to the feature halfway along
            q.d = times(across, speed);
            q.s = minus(closest, times(q.d, 0.5 * q.maxT));
            break;
        case 1:  // towards it from further out
            q.d = times(out, -speed);
            q.s = minus(closest, times(q.d, draws.in(0.5, 1.5) * (q.maxT > 0 ? q.maxT : 1)));
            break;
        case 2:  // leaving
            q.d = times(out, speed);
            q.s = closest;
            break;
        case 3:  // standing still
            q.d = Vec3{0, 0, 0};
            q.s = closest;
            break;
        default:
            q.d = times(draws.vec(-1, 1), speed);
            q.s = closest;
            break;
    }
    return q;
}

// The candidate list of the box from lo to hi.
inline std::optional<CandidateList> listAround(const Geometry& g, const Vec3& lo, const Vec3& hi) {
    return QzGamelogicModel::Geometry::Float64::tryCandidateList(g.grid, lo, hi);
}

// The sweep's list walk, every candidate tested in full.
inline std::optional<Hit> fullSweep(const Geometry& g, const Vec3& s, const Vec3& d, double r,
                                    double maxT) {
    const Vec3 lo{(d.x < 0.0) ? (s.x - r) + maxT * d.x : s.x - r,
                  (d.y < 0.0) ? (s.y - r) + maxT * d.y : s.y - r,
                  (d.z < 0.0) ? (s.z - r) + maxT * d.z : s.z - r};
    const Vec3 hi{(d.x > 0.0) ? (s.x + r) + maxT * d.x : s.x + r,
                  (d.y > 0.0) ? (s.y + r) + maxT * d.y : s.y + r,
                  (d.z > 0.0) ? (s.z + r) + maxT * d.z : s.z + r};
    const std::optional<CandidateList> list = listAround(g, lo, hi);
    if (!list) return std::nullopt;
    double best = maxT;
    std::optional<Hit> hit;
    for (const uint16_t k : *list) {
        const std::optional<SurfaceContact> c =
            QzGamelogicModel::Geometry::Float64::trySweepSurface(g.surfaces[k], s, d, r, best);
        if (c && 0.0 <= c->time && c->time < best) {
            hit = Hit{c->normal, k, c->time};
            best = c->time;
        }
    }
    return hit;
}

// The depenetration passes, every candidate tested in full.
inline Vec3 fullDepenetration(const Geometry& g, const Vec3& c, double r, double padding,
                              double maxDepth) {
    Vec3 centre = c;
    for (int pass = 0; pass < 12; ++pass) {
        const std::optional<CandidateList> list =
            listAround(g, Vec3{centre.x - r, centre.y - r, centre.z - r},
                       Vec3{centre.x + r, centre.y + r, centre.z + r});
        if (!list) return centre;
        bool moved = false;
        for (const uint16_t k : *list) {
            const std::optional<SurfaceEscape> e =
                QzGamelogicModel::Geometry::Float64::trySurfaceEscape(g.surfaces[k], centre, r,
                                                                      maxDepth);
            if (!e) continue;
            const Vec3 push = times(e->direction, e->depth + padding);
            centre = plus(push, centre);
            if ((push.x * push.x + push.y * push.y) + push.z * push.z > 0.00001 * 0.00001)
                moved = true;
        }
        if (!moved) return centre;
    }
    return centre;
}

inline std::string describe(const std::optional<Hit>& hit) {
    if (!hit) return "none";
    return "surface " + std::to_string(hit->surface) + " time bits " +
           std::to_string(QzGameMachine::TestSupport::bits(hit->time));
}

}  // namespace sphere_worlds
