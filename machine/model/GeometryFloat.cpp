#include "machine/model/GeometryFloat.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "machine/base/Assert.hpp"

namespace QzGamelogicModel::Geometry::Float64 {

namespace {

bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Per-component operations; every sum below keeps the grouping it is written
// with, and a dot product is always (x*x' + y*y') + z*z'.
Vec3 sub(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 add(const Vec3& a, const Vec3& b) {
    return Vec3{a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 scaled(const Vec3& a, double k) {
    return Vec3{a.x * k, a.y * k, a.z * k};
}
// a + b*k per component.
Vec3 addScaled(const Vec3& a, const Vec3& b, double k) {
    return Vec3{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
}
double dot(const Vec3& a, const Vec3& b) {
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalizedOr(const Vec3& v, const Vec3& fallback) {
    const std::optional<Vec3> unit = Vec3::tryNormalized(v);
    return unit ? *unit : fallback;
}

double component(const Vec3& v, int axis) {
    switch (axis) {
        case 0:
            return v.x;
        case 1:
            return v.y;
        default:
            return v.z;
    }
}

// ---- Construction ---------------------------------------------------------

std::vector<double> hotSurface(const Surface& surface) {
    std::vector<double> packed;
    packed.reserve(10 + 3 * surface.vertices.size());
    packed.push_back(surface.solid ? 1.0 : 0.0);
    for (const Vec3* v : {&surface.normal, &surface.bounds.min, &surface.bounds.max}) {
        packed.push_back(v->x);
        packed.push_back(v->y);
        packed.push_back(v->z);
    }
    for (const Vec3& v : surface.vertices) {
        packed.push_back(v.x);
        packed.push_back(v.y);
        packed.push_back(v.z);
    }
    return packed;
}

// ---- Candidate grid -------------------------------------------------------

Aabb gridBounds(const std::vector<Surface>& surfaces) {
    if (surfaces.empty()) return Aabb{Vec3{-2.0, -2.0, -2.0}, Vec3{2.0, 2.0, 2.0}};
    Vec3 lo = surfaces[0].bounds.min;
    Vec3 hi = surfaces[0].bounds.max;
    for (const Surface& s : surfaces) {
        const Vec3& smin = s.bounds.min;
        const Vec3& smax = s.bounds.max;
        lo.x = (lo.x <= smin.x) ? lo.x : smin.x;
        lo.y = (lo.y <= smin.y) ? lo.y : smin.y;
        lo.z = (lo.z <= smin.z) ? lo.z : smin.z;
        hi.x = (hi.x <= smax.x) ? smax.x : hi.x;
        hi.y = (hi.y <= smax.y) ? smax.y : hi.y;
        hi.z = (hi.z <= smax.z) ? smax.z : hi.z;
    }
    return Aabb{Vec3{lo.x - 1.0, lo.y - 1.0, lo.z - 1.0}, Vec3{hi.x + 1.0, hi.y + 1.0, hi.z + 1.0}};
}

// One bit set of surfaces per axis (x, y) and cell interval, as 64-bit words:
// bit i of word i / 64 is surface i. The z axis is kept per surface instead.
struct AxisSets {
    std::size_t words = 0;
    std::vector<uint64_t> bits;  // (axis * 55 + interval) * words + word

    uint64_t* set(int axis, int interval) {
        return bits.data() + static_cast<std::size_t>(axis * gridIntervalCount + interval) * words;
    }
};

// Records the cell intervals that surface i overlaps (bounds inclusive): its
// bits in the x and y sets and its z mask. Returns how many columns hold it.
uint64_t markSurface(const Grid& grid, const Surface& surface, std::size_t i, AxisSets& sets,
                     uint64_t& zMask) {
    uint64_t columns = 1;
    for (int axis = 0; axis < 3; ++axis) {
        const Axis a = static_cast<Axis>(axis);
        const int loI = gridCoordinate(grid, component(surface.bounds.min, axis), a);
        const int hiI = gridCoordinate(grid, component(surface.bounds.max, axis), a);
        uint64_t overlapping = 0;
        for (int lo = 0; lo < gridPartitions; ++lo) {
            for (int hi = lo; hi < gridPartitions; ++hi) {
                if (!(lo <= hiI && loI <= hi)) continue;
                const int interval = gridIntervalIndex(lo, hi);
                if (axis == 2) {
                    zMask |= uint64_t{1} << interval;
                } else {
                    sets.set(axis, interval)[i / 64] |= uint64_t{1} << (i % 64);
                }
                ++overlapping;
            }
        }
        if (axis < 2) columns *= overlapping;
    }
    return columns;
}

Grid buildGrid(const std::vector<Surface>& surfaces) {
    const Aabb box = gridBounds(surfaces);
    Grid grid;
    grid.min = box.min;
    grid.max = box.max;
    grid.scale = Vec3{10.0 / (box.max.x - box.min.x), 10.0 / (box.max.y - box.min.y),
                      10.0 / (box.max.z - box.min.z)};

    const std::size_t count = surfaces.size();
    AxisSets sets;
    sets.words = (count + 63) / 64;
    sets.bits.assign(2 * gridIntervalCount * sets.words, 0);

    // The exact pool size: surface i lands in every column whose x and y
    // intervals overlap its cell ranges, the product of the two counts.
    uint64_t pooled = 0;
    std::vector<uint64_t> zMasks(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        pooled += markSurface(grid, surfaces[i], i, sets, zMasks[i]);

    constexpr std::size_t columnCount =
        static_cast<std::size_t>(gridIntervalCount) * gridIntervalCount;
    std::vector<uint64_t> offsets(columnCount + 1, 0);
    std::unique_ptr<uint16_t[]> pool = std::make_unique_for_overwrite<uint16_t[]>(pooled);
    std::vector<uint16_t> highIndices;
    if (count > 65536) highIndices.resize(pooled);
    std::size_t filled = 0;
    std::size_t column = 0;
    for (int ix = 0; ix < gridIntervalCount; ++ix) {
        const uint64_t* xs = sets.set(0, ix);
        for (int iy = 0; iy < gridIntervalCount; ++iy) {
            const uint64_t* ys = sets.set(1, iy);
            for (std::size_t w = 0; w < sets.words; ++w) {
                uint64_t m = xs[w] & ys[w];
                while (m != 0) {
                    const std::size_t i = w * 64 + static_cast<std::size_t>(std::countr_zero(m));
                    // The pool was sized exactly above; running past it would
                    // mean the two counts disagree.
                    QZ_ASSERT(filled < pooled);
                    // Indices are 16 bits wide; the world reader refuses more
                    // surfaces. Beyond that the list keeps the low bits only,
                    // and the z filter still needs the whole index.
                    if (!highIndices.empty())
                        highIndices[filled] = static_cast<uint16_t>((i >> 16) & 0xFFFFu);
                    pool[filled++] = static_cast<uint16_t>(i & 0xFFFFu);
                    m &= m - 1;
                }
            }
            offsets[++column] = filled;
        }
    }
    grid.candidates = CandidateLists(std::move(offsets), std::move(pool), filled, std::move(zMasks),
                                     std::move(highIndices));
    return grid;
}

// ---- Polygon test shared by the sweep and the trace -----------------------

// The polygon test in the plane of two axes; vertexAt(j, axis) reads vertex j.
template <typename VertexAt>
bool pointInsidePolygon(const Vec3& n, const Vec3& boundsMin, const Vec3& boundsMax,
                        std::size_t vertexCount, bool refuseEmpty, const double (&p)[3],
                        VertexAt vertexAt) {
    const double ax = std::fabs(n.x);
    const double ay = std::fabs(n.y);
    const double az = std::fabs(n.z);
    int u = 0;
    int v = 0;
    if (ax >= ay && ax >= az) {
        if (n.x > 0.0) {
            u = 1;
            v = 2;
        } else {
            u = 2;
            v = 1;
        }
    } else if (ay >= az) {
        if (n.y > 0.0) {
            u = 2;
            v = 0;
        } else {
            u = 0;
            v = 2;
        }
    } else {
        if (n.z > 0.0) {
            u = 0;
            v = 1;
        } else {
            u = 1;
            v = 0;
        }
    }
    const double pu = p[u];
    const double pv = p[v];
    if (component(boundsMin, u) > pu || component(boundsMin, v) > pv ||
        pu > component(boundsMax, u) || pv > component(boundsMax, v) ||
        (refuseEmpty && vertexCount == 0)) {
        return false;
    }
    double prevU = pu - vertexAt(0, u);
    double prevV = pv - vertexAt(0, v);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const std::size_t j = (i + 1 == vertexCount) ? 0 : i + 1;
        const double curU = pu - vertexAt(j, u);
        const double curV = pv - vertexAt(j, v);
        if (prevV * curU > prevU * curV) return false;
        prevU = curU;
        prevV = curV;
    }
    return true;
}

// ---- Touch tests ------------------------------------------------------------

constexpr double containmentTolerance = -1e-6;

bool authoredPolygonContains(const Surface& surface, const Vec3& p) {
    if (surface.edges.empty()) return false;
    const Vec3& n = surface.normal;
    for (const Edge& edge : surface.edges) {
        const Vec3 k = cross(edge.delta, sub(p, edge.start));
        const double value = (k.x * n.x + k.y * n.y) + k.z * n.z;
        if (!(value >= containmentTolerance)) return false;
    }
    return true;
}

double pointEdgeDistance(const Vec3& p, const Edge& edge) {
    const Vec3& s = edge.start;
    const Vec3& d = edge.delta;
    double t = 0.0;
    if (!(edge.lengthSquared == 0.0)) {
        t = dot(sub(p, s), d) / edge.lengthSquared;
        if (0.0 > t) {
            t = 0.0;
        } else if (1.0 < t) {
            t = 1.0;
        }
    }
    const Vec3 e = sub(p, addScaled(s, d, t));
    return std::sqrt(dot(e, e));
}

// ---- Sweep constants ----------------------------------------------------------

constexpr double parallelThreshold = 1e-5;  // |n.d| below it is motion along the face
constexpr double edgeLinearFactor = 2.0;
constexpr double vertexLinearFactor = -2.0;
constexpr double discriminantFactor = 4.0;
constexpr double rootFactor = -0.5;
constexpr double existingContactTime = 0.0;

// Edge and vertex contacts of one surface below `limit`: an existing contact
// ends the search at once; a moving one replaces the best only when strictly
// earlier.
std::optional<SurfaceContact> sweepEdgesAndVertices(const Surface& surface, const Vec3& s,
                                                    const Vec3& d, double r, double speed2,
                                                    double limit) {
    const Vec3& n = surface.normal;
    const double r2 = r * r;
    double best = limit;
    std::optional<SurfaceContact> contact;
    for (const Edge& edge : surface.edges) {
        const double l2 = edge.lengthSquared;
        if (l2 == 0.0) continue;
        const Vec3& e0 = edge.start;
        const Vec3& e = edge.delta;
        const Vec3 rel = sub(s, e0);
        const double proj = dot(rel, e);
        if (0.0 <= proj && proj <= l2) {
            const double dist2 = dot(rel, rel) - (proj * proj) / l2;
            if (r2 >= dist2) {
                const Vec3 away = sub(rel, scaled(e, proj / l2));
                return SurfaceContact{existingContactTime, normalizedOr(away, n)};
            }
        }
        const Vec3 a = cross(d, e);
        const Vec3 b = cross(rel, e);
        const std::optional<double> root =
            tryMinimumRoot(dot(a, a), dot(a, b) * edgeLinearFactor, dot(b, b) - r2 * l2, best);
        if (!root) continue;
        const double t = *root;
        const double proj2 = dot(addScaled(rel, d, t), e);
        if (0.0 <= proj2 && proj2 <= l2) {
            const double q = proj2 / l2;
            const Vec3 m = normalizedOr(sub(addScaled(s, d, t), addScaled(e0, e, q)), n);
            best = t;
            contact = SurfaceContact{t, m};
        }
    }
    if (contact) return contact;

    for (const Vec3& v : surface.vertices) {
        const Vec3 w = sub(v, s);
        const double w2 = dot(w, w);
        if (r2 >= w2) return SurfaceContact{existingContactTime, normalizedOr(sub(s, v), n)};
        const std::optional<double> root =
            tryMinimumRoot(speed2, dot(w, d) * vertexLinearFactor, w2 - r2, best);
        if (!root) continue;
        const double t = *root;
        best = t;
        contact = SurfaceContact{t, normalizedOr(sub(addScaled(s, d, t), v), n)};
    }
    return contact;
}

// ---- Depenetration constants -------------------------------------------------

constexpr int depenetrationPasses = 12;
// Squared push length above which a pass counts as having moved the centre.
constexpr double movementThreshold = 0.00001 * 0.00001;

// ---- Box rejections of the sphere queries ----------------------------------------
//
// A sweep or an escape answers only where the sphere reaches the surface. A
// face contact needs the foot point (the centre moved by r, or by the plane
// distance of at most r, against the normal) inside the bounds on the two
// axes of the polygon test; an edge or vertex contact or escape needs the
// centre within r of an edge or a vertex, so of the bounds on every axis,
// up to rounding. The centres a sweep asks about, s + d*t for t in
// [0, limit], round into the box of s and s + d*limit rounded the same way.
//
// Rounding: with every number of the surface and of the query zero or
// within [2^-40, 2^40] in magnitude, every intermediate of those tests
// stays zero or a normal double, so each error is relative. A contact
// taken from a root of the quadratics is then off by about the square root
// of the unit roundoff (2^-26.5) times the scale S of the numbers involved;
// the bounds are grown by r + S * 2^-16, far beyond that. Anything outside
// that range is tested in full.

constexpr double sphereRangeLow = 0x1p-40;
constexpr double sphereRangeHigh = 0x1p40;
constexpr double sphereScaleLimit = 0x1p42;
constexpr double sphereMarginFactor = 0x1p-16;

bool inSphereRange(double x) {
    const double a = std::fabs(x);
    return a == 0.0 || (a >= sphereRangeLow && a <= sphereRangeHigh);
}
bool inSphereRange(const Vec3& v) {
    return inSphereRange(v.x) && inSphereRange(v.y) && inSphereRange(v.z);
}

double largestMagnitude(const Vec3& v) {
    const double x = std::fabs(v.x);
    const double y = std::fabs(v.y);
    const double z = std::fabs(v.z);
    const double xy = (x >= y) ? x : y;
    return (xy >= z) ? xy : z;
}

// The two axes of the polygon test for a normal, as pointInsidePolygon
// chooses them.
std::pair<uint8_t, uint8_t> polygonAxes(const Vec3& n) {
    const double ax = std::fabs(n.x);
    const double ay = std::fabs(n.y);
    const double az = std::fabs(n.z);
    if (ax >= ay && ax >= az) return {1, 2};
    if (ay >= az) return {0, 2};
    return {0, 1};
}

// Whether the surface is as tryMakeSurfaceWithNormal builds it, with every
// vertex and edge number in the range of the rounding argument above.
bool sphereBoxed(const Surface& surface) {
    const std::vector<Vec3>& vertices = surface.vertices;
    if (!surface.solid || vertices.size() < 3 || surface.edges.size() != vertices.size() ||
        !finite(surface.normal)) {
        return false;
    }
    Vec3 lo = vertices[0];
    Vec3 hi = vertices[0];
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const Vec3& v = vertices[i];
        const std::size_t j = (i + 1 == vertices.size()) ? 0 : i + 1;
        const Vec3 delta = sub(vertices[j], v);
        if (!inSphereRange(v) || !inSphereRange(delta) ||
            !(surface.edges[i] == Edge{v, delta, dot(delta, delta)})) {
            return false;
        }
        lo.x = (lo.x <= v.x) ? lo.x : v.x;
        lo.y = (lo.y <= v.y) ? lo.y : v.y;
        lo.z = (lo.z <= v.z) ? lo.z : v.z;
        hi.x = (hi.x <= v.x) ? v.x : hi.x;
        hi.y = (hi.y <= v.y) ? v.y : hi.y;
        hi.z = (hi.z <= v.z) ? v.z : hi.z;
    }
    return surface.bounds == Aabb{lo, hi};
}

SphereSurface sphereSurfaceOf(const Surface& surface) {
    SphereSurface entry;
    entry.normal = surface.normal;
    const Aabb& b = surface.bounds;
    entry.boundsMin = {b.min.x, b.min.y, b.min.z};
    entry.boundsMax = {b.max.x, b.max.y, b.max.z};
    const auto [u, v] = polygonAxes(surface.normal);
    entry.u = u;
    entry.v = v;
    entry.testable = surface.solid && surface.vertices.size() >= 3;
    if (entry.testable) entry.v0 = surface.vertices[0];
    entry.boxed = sphereBoxed(surface);
    return entry;
}

// The box a query's centres stay in and how far beyond it the sphere
// reaches; inactive when the query's numbers leave the rounding argument.
class SphereReach {
  public:
    // Centres s + d*t for t in [0, limit] (limit 0 for a point).
    static SphereReach of(const SphereSurfaces& world, const Vec3& s, const Vec3& d, double r,
                          double limit) {
        SphereReach reach;
        if (!inSphereRange(s) || !inSphereRange(d) || !inSphereRange(r) || !(r >= 0.0) ||
            !(limit >= 0.0) || !(limit <= sphereRangeHigh)) {
            return reach;
        }
        const double scale =
            ((largestMagnitude(s) + largestMagnitude(d) * limit) + r) + world.extent;
        if (!(scale <= sphereScaleLimit)) return reach;
        // The swept box grown by r and the margin, which also covers the
        // rounding of the growth itself.
        const double grow = r + scale * sphereMarginFactor;
        const Vec3 end = addScaled(s, d, limit);
        reach.lo_ = {((s.x <= end.x) ? s.x : end.x) - grow, ((s.y <= end.y) ? s.y : end.y) - grow,
                     ((s.z <= end.z) ? s.z : end.z) - grow};
        reach.hi_ = {((s.x <= end.x) ? end.x : s.x) + grow, ((s.y <= end.y) ? end.y : s.y) + grow,
                     ((s.z <= end.z) ? end.z : s.z) + grow};
        reach.active_ = true;
        return reach;
    }

    // Nothing of the surface can be reached: not its face, and as its
    // bounds hold its edges, no edge or vertex either.
    bool missesFace(const SphereSurface& e) const {
        return active_ && e.boxed && (outside(e, e.u) || outside(e, e.v));
    }
    // No edge or vertex can be reached.
    bool missesEdges(const SphereSurface& e) const {
        return active_ && e.boxed && (outside(e, 0) || outside(e, 1) || outside(e, 2));
    }
    bool active() const { return active_; }

  private:
    bool outside(const SphereSurface& e, std::size_t axis) const {
        return hi_[axis] < e.boundsMin[axis] || lo_[axis] > e.boundsMax[axis];
    }

    std::array<double, 3> lo_{};  // grown
    std::array<double, 3> hi_{};
    bool active_ = false;
};

// ---- Ray constants ------------------------------------------------------------

constexpr float frontFaceThreshold = 0.00001f;

}  // namespace

bool operator==(const Edge& a, const Edge& b) {
    return a.start == b.start && a.delta == b.delta && sameBits(a.lengthSquared, b.lengthSquared);
}

bool operator==(const Hit& a, const Hit& b) {
    return a.normal == b.normal && a.surface == b.surface && sameBits(a.time, b.time);
}

bool operator==(const SurfaceContact& a, const SurfaceContact& b) {
    return sameBits(a.time, b.time) && a.normal == b.normal;
}

bool operator==(const SurfaceEscape& a, const SurfaceEscape& b) {
    return sameBits(a.depth, b.depth) && a.direction == b.direction;
}

CandidateLists::CandidateLists(std::vector<uint64_t> columnOffsets,
                               std::unique_ptr<uint16_t[]> pool, std::size_t poolSize,
                               std::vector<uint64_t> zMasks, std::vector<uint16_t> highIndices)
    : columnOffsets_(std::move(columnOffsets)),
      pool_(std::move(pool)),
      poolSize_(poolSize),
      zMasks_(std::move(zMasks)),
      highIndices_(std::move(highIndices)) {
    QZ_ASSERT(columnOffsets_.empty() ||
              (columnOffsets_.size() == gridListCount / gridIntervalCount + 1 &&
               columnOffsets_.front() == 0 && columnOffsets_.back() == poolSize_));
    QZ_ASSERT(std::is_sorted(columnOffsets_.begin(), columnOffsets_.end()));
    QZ_ASSERT(highIndices_.empty() || highIndices_.size() == poolSize_);
}

// ---- Construction -------------------------------------------------------------

std::optional<Surface> tryMakeSurfaceWithNormal(bool solid, std::vector<Vec3> vertices,
                                                Vec3 normal) {
    if (vertices.size() < 3) return std::nullopt;
    const std::optional<Vec3> unit = Vec3::tryNormalized(normal);
    if (!unit) return std::nullopt;

    Vec3 lo = vertices[0];
    Vec3 hi = vertices[0];
    for (const Vec3& v : vertices) {
        lo.x = (lo.x <= v.x) ? lo.x : v.x;
        lo.y = (lo.y <= v.y) ? lo.y : v.y;
        lo.z = (lo.z <= v.z) ? lo.z : v.z;
        hi.x = (hi.x <= v.x) ? v.x : hi.x;
        hi.y = (hi.y <= v.y) ? v.y : hi.y;
        hi.z = (hi.z <= v.z) ? v.z : hi.z;
    }

    std::vector<Edge> edges;
    edges.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const std::size_t j = (i + 1 == vertices.size()) ? 0 : i + 1;
        const Vec3 delta = sub(vertices[j], vertices[i]);
        edges.push_back(Edge{vertices[i], delta, dot(delta, delta)});
    }
    return Surface{std::move(vertices), *unit, Aabb{lo, hi}, std::move(edges), solid};
}

Geometry geometryOfSurfaces(std::vector<Surface> surfaces) {
    Geometry geometry;
    geometry.hotSurfaces.reserve(surfaces.size());
    geometry.tracePlanes.reserve(surfaces.size());
    for (const Surface& s : surfaces) {
        std::vector<double> packed = hotSurface(s);
        const bool traceable = packed.size() >= 13 && packed[0] != 0.0;
        geometry.tracePlanes.push_back(
            traceable ? TracePlane{Vec3{packed[1], packed[2], packed[3]},
                                   Vec3{packed[10], packed[11], packed[12]}, true}
                      : TracePlane{});
        geometry.hotSurfaces.push_back(std::move(packed));
    }
    geometry.sphereSurfaces.entries.reserve(surfaces.size());
    for (const Surface& s : surfaces) {
        const SphereSurface entry = sphereSurfaceOf(s);
        if (entry.boxed) {
            const double lo = largestMagnitude(s.bounds.min);
            const double hi = largestMagnitude(s.bounds.max);
            const double e = (lo >= hi) ? lo : hi;
            geometry.sphereSurfaces.extent =
                (geometry.sphereSurfaces.extent >= e) ? geometry.sphereSurfaces.extent : e;
        }
        geometry.sphereSurfaces.entries.push_back(entry);
    }
    geometry.grid = buildGrid(surfaces);
    geometry.index = SurfaceIndex::build(surfaces, geometry.grid);
    geometry.surfaces = std::move(surfaces);
    return geometry;
}

// ---- Candidate grid -------------------------------------------------------------

int gridCoordinate(const Grid& grid, double value, Axis axis) {
    const int a = static_cast<int>(axis);
    const double c = (value - component(grid.min, a)) * component(grid.scale, a);
    if (!(c > 0.0)) return 0;
    if (c >= 10.0) return 9;
    // c lies in (0, 10) here, where truncation is the floor.
    return static_cast<int>(c);
}

int gridIntervalIndex(int lo, int hi) {
    return 10 * lo - lo * (lo - 1) / 2 + (hi - lo);
}

namespace {

// The lists of a built world hold only indices of its own surfaces, so the
// loops' skip of an index past the arrays never applies to a query.
void assertListsCoverSurfaces(const Geometry& geometry) {
    QZ_ASSERT(geometry.grid.candidates.surfaceCount() == geometry.surfaces.size() &&
              geometry.hotSurfaces.size() == geometry.surfaces.size() &&
              geometry.tracePlanes.size() == geometry.surfaces.size());
}

}  // namespace

std::optional<CandidateList> tryCandidateList(const Grid& grid, const Vec3& lo, const Vec3& hi) {
    int interval[3] = {0, 0, 0};
    for (int axis = 0; axis < 3; ++axis) {
        const Axis a = static_cast<Axis>(axis);
        interval[axis] = gridIntervalIndex(gridCoordinate(grid, component(lo, axis), a),
                                           gridCoordinate(grid, component(hi, axis), a));
    }
    // With inverted corners (a negative radius or limit) the index still
    // falls in 0..54, so the key stays in range.
    const std::size_t key = (static_cast<std::size_t>(interval[0]) * gridIntervalCount +
                             static_cast<std::size_t>(interval[1])) *
                                gridIntervalCount +
                            static_cast<std::size_t>(interval[2]);
    if (key >= grid.candidates.size()) return std::nullopt;
    return grid.candidates[key];
}

// ---- Sphere sweep -----------------------------------------------------------------

std::optional<double> tryMinimumRoot(double a, double b, double c, double tMax) {
    if (!(a > 0.0)) return std::nullopt;
    const double bb = b * b;
    const double a4 = discriminantFactor * a;
    const double disc = bb - c * a4;
    // A NaN discriminant passes here: h becomes 0 and both roots are b*k.
    if (0.0 > disc) return std::nullopt;
    const double k = rootFactor / a;
    const double bk = b * k;
    const double h = (disc > 0.0) ? k * std::sqrt(disc) : 0.0;
    const double r1 = bk + h;
    const double r2 = bk - h;
    const double lo = (r1 <= r2) ? r1 : r2;
    const double hi = (r2 >= r1) ? r2 : r1;
    if (lo > 0.0 && lo < tMax) return lo;
    if (hi > 0.0 && hi < tMax) return hi;
    return std::nullopt;
}

bool pointInsideXYZ(const Surface& surface, double px, double py, double pz) {
    const std::vector<Vec3>& vertices = surface.vertices;
    const double p[3] = {px, py, pz};
    return pointInsidePolygon(
        surface.normal, surface.bounds.min, surface.bounds.max, vertices.size(), true, p,
        [&vertices](std::size_t j, int axis) { return component(vertices[j], axis); });
}

namespace {

// The sweep of one solid surface of three or more vertices whose normal and
// first vertex are n and v0; `reachesEdges` may rule out its edges and
// vertices once the face is not met.
template <typename ReachesEdges>
std::optional<SurfaceContact> sweepSurfaceWith(const Surface& surface, const Vec3& n,
                                               const Vec3& v0, const Vec3& s, const Vec3& d,
                                               double r, double maxT, ReachesEdges reachesEdges) {
    if (!(r >= 0.0)) return std::nullopt;
    if (!(maxT > 0.0)) return std::nullopt;

    const double dist = dot(sub(s, v0), n);
    if (0.0 > dist) return std::nullopt;  // the centre starts behind the plane

    const double denom = dot(n, d);
    const double speed2 = dot(d, d);
    if (parallelThreshold > std::fabs(denom)) {
        if (dist > r) return std::nullopt;
        if (parallelThreshold > speed2) return std::nullopt;
        if (!reachesEdges()) return std::nullopt;
        // Along the face only edges and vertices can be met, up to maxT.
        return sweepEdgesAndVertices(surface, s, d, r, speed2, maxT);
    }

    const double q1 = (-dist) / denom;
    const double q2 = r / denom;
    const double t1 = q1 + q2;
    const double t2 = q1 - q2;
    const double tEnter = (t2 < t1) ? t2 : t1;
    const double tExit = (t1 > t2) ? t1 : t2;
    if (tEnter >= maxT) return std::nullopt;
    if (0.0 > tExit) return std::nullopt;

    const double tF = (0.0 > tEnter) ? 0.0 : tEnter;
    const Vec3 foot = sub(addScaled(s, d, tF), scaled(n, r));
    if (pointInsideXYZ(surface, foot.x, foot.y, foot.z)) return SurfaceContact{tF, n};

    if (!reachesEdges()) return std::nullopt;
    const double limit = (tExit <= maxT) ? tExit : maxT;
    return sweepEdgesAndVertices(surface, s, d, r, speed2, limit);
}

// Whether the world's sphere data belongs to its surfaces (a world built
// otherwise than by geometryOfSurfaces has none).
bool hasSphereSurfaces(const Geometry& geometry) {
    return geometry.sphereSurfaces.entries.size() == geometry.surfaces.size();
}

}  // namespace

std::optional<SurfaceContact> trySweepSurface(const Surface& surface, const Vec3& s, const Vec3& d,
                                              double r, double maxT) {
    if (!surface.solid || surface.vertices.size() < 3) return std::nullopt;
    return sweepSurfaceWith(surface, surface.normal, surface.vertices[0], s, d, r, maxT,
                            [] { return true; });
}

std::optional<Hit> sweepSphereHit(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                  CandidateList candidates, double r, double maxT) {
    double best = maxT;
    std::optional<Hit> hit;
    if (hasSphereSurfaces(geometry)) {
        const std::vector<SphereSurface>& entries = geometry.sphereSurfaces.entries;
        // A contact is always strictly before the running best, so the box
        // of the centres up to it bounds every contact still to be found.
        SphereReach reach =
            SphereReach::of(geometry.sphereSurfaces, s, d, r, (best > 0.0) ? best : 0.0);
        for (const uint16_t k : candidates) {
            if (k >= entries.size()) continue;
            const SphereSurface& e = entries[k];
            if (!e.testable || reach.missesFace(e)) continue;
            const std::optional<SurfaceContact> contact =
                sweepSurfaceWith(geometry.surfaces[k], e.normal, e.v0, s, d, r, best,
                                 [&] { return !reach.missesEdges(e); });
            if (contact && 0.0 <= contact->time && contact->time < best) {
                hit = Hit{contact->normal, k, contact->time};
                best = contact->time;
                reach = SphereReach::of(geometry.sphereSurfaces, s, d, r, best);
            }
        }
        return hit;
    }
    for (const uint16_t k : candidates) {
        if (k >= geometry.surfaces.size()) continue;
        const std::optional<SurfaceContact> contact =
            trySweepSurface(geometry.surfaces[k], s, d, r, best);
        if (contact && 0.0 <= contact->time && contact->time < best) {
            hit = Hit{contact->normal, k, contact->time};
            best = contact->time;
        }
    }
    return hit;
}

std::optional<Hit> sweepSphereByList(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                     double r, double maxT) {
    const Vec3 lo{(d.x < 0.0) ? (s.x - r) + maxT * d.x : s.x - r,
                  (d.y < 0.0) ? (s.y - r) + maxT * d.y : s.y - r,
                  (d.z < 0.0) ? (s.z - r) + maxT * d.z : s.z - r};
    const Vec3 hi{(d.x > 0.0) ? (s.x + r) + maxT * d.x : s.x + r,
                  (d.y > 0.0) ? (s.y + r) + maxT * d.y : s.y + r,
                  (d.z > 0.0) ? (s.z + r) + maxT * d.z : s.z + r};
    const std::optional<CandidateList> list = tryCandidateList(geometry.grid, lo, hi);
    if (!list) return std::nullopt;
    assertListsCoverSurfaces(geometry);
    return sweepSphereHit(geometry, s, d, *list, r, maxT);
}

// ---- Depenetration ------------------------------------------------------------------

namespace {

// The escape from one solid surface of three or more vertices whose normal
// and first vertex are n and v0; `reachesEdges` may rule out its edges and
// vertices once the face gives no escape.
template <typename ReachesEdges>
std::optional<SurfaceEscape> escapeSurfaceWith(const Surface& surface, const Vec3& n,
                                               const Vec3& v0, const Vec3& c, double r,
                                               double maxDepth, ReachesEdges reachesEdges) {
    const double dist = dot(sub(c, v0), n);
    if (std::fabs(dist) > r) return std::nullopt;

    // Behind the plane the depth exceeds r, so the centre goes through to the front.
    const Vec3 foot = sub(c, scaled(n, dist));
    const double faceDepth = r - dist;
    if (faceDepth <= maxDepth && 0.0 <= faceDepth &&
        pointInsideXYZ(surface, foot.x, foot.y, foot.z)) {
        return SurfaceEscape{faceDepth, n};
    }
    if (!reachesEdges()) return std::nullopt;

    const double r2 = r * r;
    for (const Edge& edge : surface.edges) {
        const double l2 = edge.lengthSquared;
        if (l2 == 0.0) continue;
        const double proj = dot(sub(c, edge.start), edge.delta);
        if (!(0.0 <= proj && proj <= l2)) continue;
        const double q = proj / l2;
        const Vec3 v = sub(c, addScaled(edge.start, edge.delta, q));
        const double d2 = dot(v, v);
        if (!(r2 > d2)) continue;
        const double depth = r - std::sqrt(d2);
        if (maxDepth >= depth) return SurfaceEscape{depth, normalizedOr(v, n)};
    }
    for (const Vec3& vertex : surface.vertices) {
        const Vec3 w = sub(c, vertex);
        const double d2 = dot(w, w);
        if (!(r2 > d2)) continue;
        const double depth = r - std::sqrt(d2);
        if (maxDepth >= depth) return SurfaceEscape{depth, normalizedOr(w, n)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<SurfaceEscape> trySurfaceEscape(const Surface& surface, const Vec3& c, double r,
                                              double maxDepth) {
    if (!surface.solid || surface.vertices.size() < 3) return std::nullopt;
    return escapeSurfaceWith(surface, surface.normal, surface.vertices[0], c, r, maxDepth,
                             [] { return true; });
}

namespace {

// Pushes the centre out by the escape and the padding; whether the push is
// large enough to keep the passes going (a tiny one is applied all the same).
bool pushOut(Vec3& centre, const SurfaceEscape& escape, double padding) {
    const double step = escape.depth + padding;
    const Vec3 push = scaled(escape.direction, step);
    centre = add(push, centre);
    return dot(push, push) > movementThreshold;
}

}  // namespace

Vec3 depenetrateByList(const Geometry& geometry, const Vec3& c, double r, double padding,
                       double maxDepth) {
    Vec3 centre = c;
    for (int pass = 0; pass < depenetrationPasses; ++pass) {
        const Vec3 lo{centre.x - r, centre.y - r, centre.z - r};
        const Vec3 hi{centre.x + r, centre.y + r, centre.z + r};
        const std::optional<CandidateList> list = tryCandidateList(geometry.grid, lo, hi);
        if (!list) return centre;
        if (pass == 0) assertListsCoverSurfaces(geometry);
        bool moved = false;
        if (hasSphereSurfaces(geometry)) {
            const std::vector<SphereSurface>& entries = geometry.sphereSurfaces.entries;
            // An escape needs the sphere around the current centre to reach
            // the surface; the reach follows the centre as it is pushed.
            SphereReach reach = SphereReach::of(geometry.sphereSurfaces, centre, Vec3{}, r, 0.0);
            for (const uint16_t k : *list) {
                if (k >= entries.size()) continue;
                const SphereSurface& e = entries[k];
                if (!e.testable || reach.missesFace(e)) continue;
                const std::optional<SurfaceEscape> escape =
                    escapeSurfaceWith(geometry.surfaces[k], e.normal, e.v0, centre, r, maxDepth,
                                      [&] { return !reach.missesEdges(e); });
                if (!escape) continue;
                moved = pushOut(centre, *escape, padding) || moved;
                reach = SphereReach::of(geometry.sphereSurfaces, centre, Vec3{}, r, 0.0);
            }
            if (!moved) return centre;
            continue;
        }
        for (const uint16_t k : *list) {
            if (k >= geometry.surfaces.size()) continue;
            const std::optional<SurfaceEscape> escape =
                trySurfaceEscape(geometry.surfaces[k], centre, r, maxDepth);
            if (!escape) continue;
            moved = pushOut(centre, *escape, padding) || moved;
        }
        if (!moved) return centre;
    }
    return centre;
}

// ---- Ray trace ------------------------------------------------------------------------

bool pointInsideHot(std::span<const double> packed, double px, double py, double pz) {
    // With a vertex or more the packing holds every number the test reads
    // (vertex j's last at 3j + 12, below 10 + 3 * vertexCount), so the reads
    // need no check of their own; a shorter one reads its missing numbers
    // as zeros below.
    if (packed.size() >= 13) {
        const double* const at = packed.data();
        const Vec3 n{at[1], at[2], at[3]};
        const Vec3 boundsMin{at[4], at[5], at[6]};
        const Vec3 boundsMax{at[7], at[8], at[9]};
        const double p[3] = {px, py, pz};
        return pointInsidePolygon(n, boundsMin, boundsMax, (packed.size() - 10) / 3, false, p,
                                  [at](std::size_t j, int axis) {
                                      return at[10 + 3 * j + static_cast<std::size_t>(axis)];
                                  });
    }
    const auto at = [packed](std::size_t index) {
        return index < packed.size() ? packed[index] : 0.0;
    };
    const Vec3 n{at(1), at(2), at(3)};
    const Vec3 boundsMin{at(4), at(5), at(6)};
    const Vec3 boundsMax{at(7), at(8), at(9)};
    const std::size_t vertexCount = packed.size() < 10 ? 0 : (packed.size() - 10) / 3;
    const double p[3] = {px, py, pz};
    return pointInsidePolygon(
        n, boundsMin, boundsMax, vertexCount, false, p,
        [&at](std::size_t j, int axis) { return at(10 + 3 * j + static_cast<std::size_t>(axis)); });
}

namespace {

// The ray's time at the plane through v0 with normal n when it arrives on
// the front under limit, before the polygon is asked.
inline std::optional<double> tryTracePlane(const Vec3& n, const Vec3& v0, const Vec3& o,
                                           const Vec3& d, double limit) {
    // Along the surface, leaving its front, or arriving from behind: no hit.
    const double den = -dot(d, n);
    if (!(static_cast<float>(den) > frontFaceThreshold)) return std::nullopt;
    const double t = dot(sub(o, v0), n) / den;
    if (!(t >= 0.0)) return std::nullopt;
    if (!(static_cast<float>(limit) > static_cast<float>(t))) return std::nullopt;
    return t;
}

}  // namespace

std::optional<double> tryTraceSurface(std::span<const double> packed, const Vec3& o, const Vec3& d,
                                      double limit) {
    if (packed.size() < 13) return std::nullopt;
    if (packed[0] == 0.0) return std::nullopt;  // not solid; NaN counts as solid
    const std::optional<double> t =
        tryTracePlane(Vec3{packed[1], packed[2], packed[3]},
                      Vec3{packed[10], packed[11], packed[12]}, o, d, limit);
    if (!t) return std::nullopt;
    const Vec3 point = addScaled(o, d, *t);
    if (!pointInsideHot(packed, point.x, point.y, point.z)) return std::nullopt;
    return t;
}

double traceRayBestTime(const Geometry& geometry, const Vec3& o, const Vec3& d,
                        CandidateList candidates, double maxT) {
    double best = maxT;
    for (const uint16_t k : candidates) {
        if (k >= geometry.hotSurfaces.size()) continue;
        const std::optional<double> t = tryTraceSurface(geometry.hotSurfaces[k], o, d, best);
        if (t) best = (*t < best) ? *t : best;
    }
    return best;
}

std::optional<Hit> findTraceHit(const Geometry& geometry, const Vec3& o, const Vec3& d,
                                CandidateList candidates, double maxT, double best) {
    for (const uint16_t k : candidates) {
        if (k >= geometry.surfaces.size() || k >= geometry.hotSurfaces.size()) continue;
        const std::optional<double> t = tryTraceSurface(geometry.hotSurfaces[k], o, d, maxT);
        if ((t ? *t : maxT) == best) return Hit{geometry.surfaces[k].normal, k, best};
    }
    return std::nullopt;
}

std::optional<Hit> traceRayByList(const Geometry& geometry, const Vec3& o, const Vec3& d,
                                  double maxT) {
    const Vec3 lo{(d.x < 0.0) ? maxT * d.x + o.x : o.x, (d.y < 0.0) ? maxT * d.y + o.y : o.y,
                  (d.z < 0.0) ? maxT * d.z + o.z : o.z};
    const Vec3 hi{(d.x > 0.0) ? maxT * d.x + o.x : o.x, (d.y > 0.0) ? maxT * d.y + o.y : o.y,
                  (d.z > 0.0) ? maxT * d.z + o.z : o.z};
    const std::optional<CandidateList> list = tryCandidateList(geometry.grid, lo, hi);
    if (!list) return std::nullopt;
    assertListsCoverSurfaces(geometry);
    // One pass instead of traceRayBestTime then findTraceHit. The second
    // pass answers the first surface in list order whose time under maxT is
    // the best; that surface is accepted under the running best too (were
    // the running best's float equal to its time's, no later surface could
    // lower the best to that time), so the hits under the running best, kept
    // in list order, answer it. A ray crossing more surfaces than the buffer
    // holds falls back to the second pass itself.
    struct Crossing {
        uint16_t surface;
        double t;
    };
    std::array<Crossing, 32> crossings;
    std::size_t crossed = 0;
    bool overflowed = false;
    double best = maxT;
    for (const uint16_t k : *list) {
        if (k >= geometry.tracePlanes.size() || !geometry.tracePlanes[k].traceable) continue;
        const TracePlane& plane = geometry.tracePlanes[k];
        const std::optional<double> t = tryTracePlane(plane.normal, plane.v0, o, d, best);
        if (!t) continue;
        const Vec3 point = addScaled(o, d, *t);
        if (!pointInsideHot(geometry.hotSurfaces[k], point.x, point.y, point.z)) continue;
        best = (*t < best) ? *t : best;
        if (k >= geometry.surfaces.size()) continue;
        if (crossed < crossings.size())
            crossings[crossed++] = Crossing{k, *t};
        else
            overflowed = true;
    }
    if (best == maxT) return std::nullopt;
    if (overflowed) return findTraceHit(geometry, o, d, *list, maxT, best);
    for (std::size_t i = 0; i < crossed; ++i) {
        if (crossings[i].t == best)
            return Hit{geometry.surfaces[crossings[i].surface].normal, crossings[i].surface, best};
    }
    return std::nullopt;
}

// ---- Queries through the index -------------------------------------------------------
//
// Each query below gives exactly its list walk's answer. The index only
// rules surfaces out: one of the query's candidate list (inCellBox) is left
// untested only where it cannot answer at all, or cannot beat the answer
// kept so far under the list's own tie rule. A query whose numbers are not
// finite or too large for the margins below takes the list walk.

namespace {

// The cell interval [lo, hi] of each interval index.
struct IntervalCells {
    std::array<uint8_t, gridIntervalCount> lo{};
    std::array<uint8_t, gridIntervalCount> hi{};
};

constexpr IntervalCells intervalCells = [] {
    IntervalCells cells;
    for (int lo = 0; lo < gridPartitions; ++lo) {
        for (int hi = lo; hi < gridPartitions; ++hi) {
            const int index = 10 * lo - lo * (lo - 1) / 2 + (hi - lo);
            cells.lo[static_cast<std::size_t>(index)] = static_cast<uint8_t>(lo);
            cells.hi[static_cast<std::size_t>(index)] = static_cast<uint8_t>(hi);
        }
    }
    return cells;
}();

// The cell box whose list tryCandidateList reads for the box [lo, hi]; with
// inverted corners that is the box of the interval the index lands on.
CellBox queryCells(const Grid& grid, const Vec3& lo, const Vec3& hi) {
    std::array<uint8_t, 3> cellLo{};
    std::array<uint8_t, 3> cellHi{};
    // gridCoordinate's own arithmetic, with the axis known.
    const auto cellOf = [](double value, double min, double scale) {
        const double c = (value - min) * scale;
        if (!(c > 0.0)) return 0;
        if (c >= 10.0) return 9;
        return static_cast<int>(c);
    };
    const auto axis = [&](std::size_t a, double l, double h, double min, double scale) {
        const int from = cellOf(l, min, scale);
        const int to = cellOf(h, min, scale);
        // An interval in order is its own cell interval; only inverted
        // corners need the interval the index lands on.
        if (from <= to) {
            cellLo[a] = static_cast<uint8_t>(from);
            cellHi[a] = static_cast<uint8_t>(to);
            return;
        }
        const int interval = gridIntervalIndex(from, to);
        QZ_ASSERT(interval >= 0 && interval < gridIntervalCount);
        cellLo[a] = intervalCells.lo[static_cast<std::size_t>(interval)];
        cellHi[a] = intervalCells.hi[static_cast<std::size_t>(interval)];
    };
    axis(0, lo.x, hi.x, grid.min.x, grid.scale.x);
    axis(1, lo.y, hi.y, grid.min.y, grid.scale.y);
    axis(2, lo.z, hi.z, grid.min.z, grid.scale.z);
    return CellBox::of(cellLo, cellHi);
}

// Finite, within the coordinate limit, and each direction component zero or
// with a finite reciprocal.
bool indexable(const Vec3& v) {
    return finite(v) && largestMagnitude(v) <= indexCoordinateLimit;
}
bool indexableDirection(const Vec3& d) {
    constexpr double smallest = 0x1p-500;
    const auto ok = [](double c) { return c == 0.0 || std::fabs(c) >= smallest; };
    return indexable(d) && ok(d.x) && ok(d.y) && ok(d.z);
}

// The slack on every box, far beyond the rounding of any query test (a
// root of the sweep's quadratics is good to about the square root of the
// unit roundoff, relative to the sizes involved).
constexpr double boxSlack = 0x1p-16;

// Sphere contacts and escapes are taken within the radius of the edges and
// vertices, and within it of the plane for a foot point inside the polygon's
// bounds, whose plane point then lies within about 3.8 radii of the answer
// box on any axis (the normal's dominant component is at least 1/sqrt 3).
constexpr double sphereReach = 4.0;

struct Collected {
    uint32_t surface;
    double tNear;
};
// Past this many surfaces a sweep or a depenetration pass walks its list.
constexpr std::size_t collectCapacity = 256;

// Whether a surface can answer a sweep or an escape at all: testable, and
// within the reach; nothing when the world has no sphere data.
bool sphereMayReach(const Geometry& geometry, const SphereReach& reach, uint32_t k) {
    if (!hasSphereSurfaces(geometry)) return true;
    const SphereSurface& e = geometry.sphereSurfaces.entries[k];
    return e.testable && !reach.missesFace(e);
}

// The candidate-list members the index cannot rule out for a sphere moving
// along s + d*t, 0 <= t <= maxT, in ascending order; none when they do not
// fit. Members out of `reach` are left out: the walk would skip them.
std::optional<std::size_t> collectAlongSweep(const Geometry& geometry, const CellBox& cells,
                                             const Vec3& s, const Vec3& d, double r, double maxT,
                                             const SphereReach& reach,
                                             std::array<Collected, collectCapacity>& out) {
    const SurfaceIndex& index = geometry.index;
    const double scale = index.extent() + largestMagnitude(s) + largestMagnitude(d) * maxT + r;
    const double grow = sphereReach * r + scale * boxSlack;
    std::size_t count = 0;
    bool overflow = false;
    const auto keep = [&](uint32_t k, double tNear) {
        if (!index.inCellBox(k, cells) || !sphereMayReach(geometry, reach, k)) return;
        if (count == out.size()) {
            overflow = true;
            return;
        }
        out[count++] = Collected{k, tNear};
    };
    for (const uint32_t k : index.looseSurfaces()) keep(k, -indexCoordinateLimit);
    walkAlongSegment(
        index, s, d, grow, [](const SurfaceIndex::Root&) { return true; }, [maxT] { return maxT; },
        keep);
    if (overflow) return std::nullopt;
    std::sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Collected& a, const Collected& b) { return a.surface < b.surface; });
    return count;
}

// Below this many surfaces the grid's lists near a sphere are short enough
// that walking one costs less than asking the index; the answer is the same.
constexpr std::size_t sphereIndexFrom = 8192;

bool sweepIndexable(const Geometry& geometry, const Vec3& s, const Vec3& d, double r, double maxT) {
    return geometry.index.built() && indexable(s) && indexableDirection(d) && r >= 0.0 &&
           r <= indexCoordinateLimit && maxT > 0.0 && maxT <= indexCoordinateLimit &&
           largestMagnitude(d) * maxT <= indexCoordinateLimit;
}

}  // namespace

std::optional<Hit> sweepSphere(const Geometry& geometry, const Vec3& s, const Vec3& d, double r,
                               double maxT) {
    if (geometry.surfaces.size() < sphereIndexFrom)
        return sweepSphereByList(geometry, s, d, r, maxT);
    return sweepSphereByIndex(geometry, s, d, r, maxT);
}

std::optional<Hit> sweepSphereByIndex(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                      double r, double maxT) {
    if (!sweepIndexable(geometry, s, d, r, maxT)) return sweepSphereByList(geometry, s, d, r, maxT);
    const Vec3 lo{(d.x < 0.0) ? (s.x - r) + maxT * d.x : s.x - r,
                  (d.y < 0.0) ? (s.y - r) + maxT * d.y : s.y - r,
                  (d.z < 0.0) ? (s.z - r) + maxT * d.z : s.z - r};
    const Vec3 hi{(d.x > 0.0) ? (s.x + r) + maxT * d.x : s.x + r,
                  (d.y > 0.0) ? (s.y + r) + maxT * d.y : s.y + r,
                  (d.z > 0.0) ? (s.z + r) + maxT * d.z : s.z + r};
    assertListsCoverSurfaces(geometry);
    const CellBox cells = queryCells(geometry.grid, lo, hi);
    // The reach shrinks with the running best (the end of the swept box
    // and the margin only grow with the limit), so what misses it at maxT
    // misses it at every best the walk below takes.
    SphereReach reach;
    if (hasSphereSurfaces(geometry))
        reach = SphereReach::of(geometry.sphereSurfaces, s, d, r, maxT);
    std::array<Collected, collectCapacity> collected;
    const std::optional<std::size_t> count =
        collectAlongSweep(geometry, cells, s, d, r, maxT, reach, collected);
    if (!count) return sweepSphereByList(geometry, s, d, r, maxT);
    // The list walk over the members that can touch the sphere at all; a
    // member whose box the path enters no earlier than the best time cannot
    // replace it.
    double best = maxT;
    std::optional<Hit> hit;
    if (!hasSphereSurfaces(geometry)) {
        for (std::size_t i = 0; i < *count; ++i) {
            const Collected& c = collected[i];
            if (c.tNear >= best) continue;
            const std::optional<SurfaceContact> contact =
                trySweepSurface(geometry.surfaces[c.surface], s, d, r, best);
            if (contact && 0.0 <= contact->time && contact->time < best) {
                hit = Hit{contact->normal, c.surface, contact->time};
                best = contact->time;
            }
        }
        return hit;
    }
    // The members left are walked as sweepSphereHit walks a list, with the
    // same rejections by the reach up to the running best: a member they rule
    // out answers nothing before it, in this walk as in the list's.
    const std::vector<SphereSurface>& entries = geometry.sphereSurfaces.entries;
    for (std::size_t i = 0; i < *count; ++i) {
        const Collected& c = collected[i];
        if (c.tNear >= best) continue;
        const SphereSurface& e = entries[c.surface];
        if (!e.testable || reach.missesFace(e)) continue;
        const std::optional<SurfaceContact> contact =
            sweepSurfaceWith(geometry.surfaces[c.surface], e.normal, e.v0, s, d, r, best,
                             [&] { return !reach.missesEdges(e); });
        if (contact && 0.0 <= contact->time && contact->time < best) {
            hit = Hit{contact->normal, c.surface, contact->time};
            best = contact->time;
            reach = SphereReach::of(geometry.sphereSurfaces, s, d, r, best);
        }
    }
    return hit;
}

namespace {

// The surfaces a sphere of radius r may touch while its centre stays within
// `drift` of `start`, in order of index; `overflow` when they do not all fit.
std::size_t gatherAround(const Geometry& geometry, const Vec3& start, const Vec3& lo,
                         const Vec3& hi, double r, double drift, double scale, bool withReach,
                         std::array<Collected, collectCapacity>& collected, bool& overflow) {
    const SurfaceIndex& index = geometry.index;
    // An escape is taken within r of an edge or a vertex, or through the
    // face at the foot c - n*dist, |dist| <= r: a point of the plane over
    // the bounds on the two axes of the polygon test, which the answer
    // box holds. Either way the centre is within r of that box, unlike a
    // sweep's contact at its start, whose foot lies behind the plane.
    const double grow = r + drift + scale * boxSlack;
    const CellBox cells = queryCells(geometry.grid, lo, hi);
    // The reach of every centre within the drift of the start (while its
    // own reach holds, see below) lies inside that of a sphere at the
    // start of radius r + 2 drift: the extra drift covers, far beyond
    // its rounding, the larger margin of a centre further out.
    SphereReach around;
    if (withReach)
        around = SphereReach::of(geometry.sphereSurfaces, start, Vec3{}, r + 2.0 * drift, 0.0);
    std::size_t count = 0;
    overflow = !indexable(start);
    const auto keep = [&](uint32_t k) {
        if (!index.inCellBox(k, cells) || !sphereMayReach(geometry, around, k)) return;
        if (count == collected.size()) {
            overflow = true;
            return;
        }
        collected[count++] = Collected{k, 0.0};
    };
    if (!overflow) {
        for (const uint32_t k : index.looseSurfaces()) keep(k);
        walkOverBox(index, Vec3{start.x - grow, start.y - grow, start.z - grow},
                    Vec3{start.x + grow, start.y + grow, start.z + grow}, keep);
    }
    std::sort(collected.begin(), collected.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Collected& a, const Collected& b) { return a.surface < b.surface; });
    return count;
}

}  // namespace

Vec3 depenetrate(const Geometry& geometry, const Vec3& c, double r, double padding,
                 double maxDepth) {
    if (geometry.surfaces.size() < sphereIndexFrom)
        return depenetrateByList(geometry, c, r, padding, maxDepth);
    return depenetrateByIndex(geometry, c, r, padding, maxDepth);
}

Vec3 depenetrateByIndex(const Geometry& geometry, const Vec3& c, double r, double padding,
                        double maxDepth) {
    if (!geometry.index.built() || !indexable(c) || !(r >= 0.0) || r > indexCoordinateLimit)
        return depenetrateByList(geometry, c, r, padding, maxDepth);
    const SurfaceIndex& index = geometry.index;
    Vec3 centre = c;
    for (int pass = 0; pass < depenetrationPasses; ++pass) {
        const Vec3 lo{centre.x - r, centre.y - r, centre.z - r};
        const Vec3 hi{centre.x + r, centre.y + r, centre.z + r};
        const std::optional<CandidateList> list = tryCandidateList(geometry.grid, lo, hi);
        if (!list) return centre;
        if (pass == 0) assertListsCoverSurfaces(geometry);
        // The centre may drift by `drift` on any axis during the pass before
        // the surfaces gathered around its start stop covering it.
        const Vec3 start = centre;
        const double scale = index.extent() + largestMagnitude(start) + r;
        const double drift = r + scale * boxSlack;
        const bool withReach = hasSphereSurfaces(geometry);
        std::array<Collected, collectCapacity> collected;
        bool overflow = false;
        const std::size_t count =
            gatherAround(geometry, start, lo, hi, r, drift, scale, withReach, collected, overflow);

        bool moved = false;
        // As in depenetrateByList, the reach around the current centre rules
        // out surfaces the sphere cannot touch: they give no escape either way.
        SphereReach reach;
        if (withReach) reach = SphereReach::of(geometry.sphereSurfaces, centre, Vec3{}, r, 0.0);
        const auto escapeFrom = [&](std::size_t k) {
            std::optional<SurfaceEscape> escape;
            if (withReach) {
                const SphereSurface& e = geometry.sphereSurfaces.entries[k];
                if (!e.testable || reach.missesFace(e)) return;
                escape = escapeSurfaceWith(geometry.surfaces[k], e.normal, e.v0, centre, r,
                                           maxDepth, [&] { return !reach.missesEdges(e); });
            } else {
                escape = trySurfaceEscape(geometry.surfaces[k], centre, r, maxDepth);
            }
            if (!escape) return;
            moved = pushOut(centre, *escape, padding) || moved;
            if (withReach) reach = SphereReach::of(geometry.sphereSurfaces, centre, Vec3{}, r, 0.0);
        };
        // A centre whose own reach does not hold is tested in full by the
        // list walk, which the surfaces left out above might answer.
        const auto within = [&] {
            return (!withReach || reach.active()) && std::fabs(centre.x - start.x) <= drift &&
                   std::fabs(centre.y - start.y) <= drift && std::fabs(centre.z - start.z) <= drift;
        };
        // Past the drift (or without the gathered surfaces) the rest of the
        // pass walks its list from where the gathered walk stopped.
        std::size_t walkedBelow = 0;
        bool covered = !overflow && within();
        for (std::size_t i = 0; covered && i < count; ++i) {
            escapeFrom(collected[i].surface);
            walkedBelow = collected[i].surface + 1;
            covered = within();
        }
        if (!covered) {
            for (const uint16_t k : *list) {
                if (k < walkedBelow || k >= geometry.surfaces.size()) continue;
                escapeFrom(k);
            }
        }
        if (!moved) return centre;
    }
    return centre;
}

namespace {

bool rayIndexable(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT) {
    return geometry.index.built() && indexable(o) && indexableDirection(d) && maxT > 0.0 &&
           maxT <= indexCoordinateLimit && largestMagnitude(d) * maxT <= indexCoordinateLimit;
}

// The cell box of the ray's candidate list.
CellBox rayCells(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT) {
    const Vec3 lo{(d.x < 0.0) ? maxT * d.x + o.x : o.x, (d.y < 0.0) ? maxT * d.y + o.y : o.y,
                  (d.z < 0.0) ? maxT * d.z + o.z : o.z};
    const Vec3 hi{(d.x > 0.0) ? maxT * d.x + o.x : o.x, (d.y > 0.0) ? maxT * d.y + o.y : o.y,
                  (d.z > 0.0) ? maxT * d.z + o.z : o.z};
    assertListsCoverSurfaces(geometry);
    return queryCells(geometry.grid, lo, hi);
}

// Offers every member of the ray's candidate list that the index cannot rule
// out, with its time under maxT at its plane (the polygon not yet asked),
// within the hierarchies of normals the ray may arrive against; `reach`
// prunes boxes the ray enters later.
template <bool nearestFirst, typename Reach, typename Offer>
void offerAlongRay(const Geometry& geometry, const CellBox& cells, const Vec3& o, const Vec3& d,
                   double maxT, Reach reach, Offer offer) {
    const SurfaceIndex& index = geometry.index;
    const auto consider = [&](uint32_t k, double) {
        if (!index.inCellBox(k, cells)) return;
        const TracePlane& plane = geometry.tracePlanes[k];
        if (!plane.traceable) return;
        const std::optional<double> t = tryTracePlane(plane.normal, plane.v0, o, d, maxT);
        if (t) offer(k, *t);
    };
    for (const uint32_t k : index.looseSurfaces()) consider(k, 0.0);
    const double scale = index.extent() + largestMagnitude(o) + largestMagnitude(d) * maxT;
    walkAlongSegment<nearestFirst>(
        index, o, d, scale * boxSlack,
        [&d](const SurfaceIndex::Root& root) { return mayFace(root, d); }, reach, consider);
}

bool hitPointInside(const Geometry& geometry, uint32_t k, const Vec3& o, const Vec3& d, double t) {
    const Vec3 point = addScaled(o, d, t);
    return pointInsideHot(geometry.hotSurfaces[k], point.x, point.y, point.z);
}

}  // namespace

std::optional<Hit> traceRay(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT) {
    if (!rayIndexable(geometry, o, d, maxT)) return traceRayByList(geometry, o, d, maxT);
    const CellBox cells = rayCells(geometry, o, d, maxT);
    // The list walk keeps the surface of the smallest single-precision time,
    // the lowest index among equal ones, with its double time: the order of
    // the visits does not matter, and a box the ray enters after every time
    // that rounds to the best so far holds nothing that can replace it.
    constexpr uint32_t noSurface = UINT32_MAX;
    float bestF = static_cast<float>(maxT);
    double bestT = maxT;
    uint32_t bestK = noSurface;
    double reach = floatAbove(bestF);
    offerAlongRay<true>(
        geometry, cells, o, d, maxT, [&reach] { return reach; },
        [&](uint32_t k, double t) {
            const float f = static_cast<float>(t);
            if (!(f < bestF || (f == bestF && k < bestK))) return;
            if (!hitPointInside(geometry, k, o, d, t)) return;
            bestF = f;
            bestT = t;
            bestK = k;
            reach = floatAbove(f);
        });
    if (bestK == noSurface) return std::nullopt;
    return Hit{geometry.surfaces[bestK].normal, bestK, bestT};
}

bool traceRayMeetsSurface(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT) {
    if (!rayIndexable(geometry, o, d, maxT))
        return traceRayByList(geometry, o, d, maxT).has_value();
    const CellBox cells = rayCells(geometry, o, d, maxT);
    // Any member that the ray meets under maxT makes the list walk's best
    // time drop below maxT; once one is found nothing else is asked, so the
    // boxes need no nearest-first order.
    bool met = false;
    double reach = floatAbove(static_cast<float>(maxT));
    offerAlongRay<false>(
        geometry, cells, o, d, maxT, [&reach] { return reach; },
        [&](uint32_t k, double t) {
            if (met || !hitPointInside(geometry, k, o, d, t)) return;
            met = true;
            reach = -std::numeric_limits<double>::infinity();
        });
    return met;
}

// ---- Touch tests ----------------------------------------------------------------------

bool sphereTouchesSurface(const Surface& surface, const Vec3& c, double r) {
    if (surface.vertices.empty()) return false;
    const Vec3& a = surface.vertices[0];
    const Vec3& n = surface.normal;
    const double h = dot(sub(c, a), n);
    const Vec3 q = sub(c, scaled(n, h));
    if (authoredPolygonContains(surface, q) && r >= std::fabs(h)) return true;
    for (const Edge& edge : surface.edges) {
        if (r >= pointEdgeDistance(c, edge)) return true;
    }
    return false;
}

bool sphereActivatesSurface(const Surface& surface, const Vec3& c, const Vec3& v, double r) {
    if (!sphereTouchesSurface(surface, c, r)) return false;
    return dot(v, surface.normal) <= 0.0;
}

}  // namespace QzGamelogicModel::Geometry::Float64
