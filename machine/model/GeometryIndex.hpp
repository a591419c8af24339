// A bounding-volume hierarchy over the solid surfaces of a collision world,
// built once beside the candidate grid. It only narrows down which surfaces
// a query tests: every answer is still the one the query's candidate list
// gives, because a surface counts only when it is in that list (its cell
// range overlaps the query's cell box) and the queries keep the list's tie
// rules. A surface whose numbers the hierarchy cannot bound safely (not
// finite, or beyond the coordinate range below) stays outside it and is
// tested by every query.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/model/Float64Vec3.hpp"

namespace QzGamelogicModel::Geometry::Float64 {

struct Surface;
struct Grid;

// Coordinates and lengths from which on a surface or a query is left to the
// plain candidate-list walk: far below any overflow of the queries' squares
// and products, so every rounding error stays within the margins below.
inline constexpr double indexCoordinateLimit = 0x1p40;

// A cell box on the grid: per axis the cell interval [lo, hi], 0 <= lo <= hi <= 9.
struct CellBox {
    std::array<uint8_t, 3> lo{};
    std::array<uint8_t, 3> hi{};
};

class SurfaceIndex {
  public:
    // A node's box holds every point at which one of its surfaces can answer
    // a query. An inner node (count 0) has its children at first, first + 1;
    // a leaf holds leafSurfaces()[first, first + count).
    struct Node {
        Vec3 min;
        Vec3 max;
        uint32_t first = 0;
        uint32_t count = 0;
    };

    // One hierarchy per class of normals (the dominant axis and its sign),
    // with the bounds of its surfaces' normal components: a ray that none of
    // those normals can face skips the whole hierarchy.
    struct Root {
        uint32_t node = 0;
        Vec3 normalMin;
        Vec3 normalMax;
    };

    SurfaceIndex() = default;
    // The index of a world's surfaces over its own grid; empty past 65536
    // surfaces, where the lists' 16-bit entries no longer name a surface.
    static SurfaceIndex build(const std::vector<Surface>& surfaces, const Grid& grid);

    bool built() const { return built_; }
    std::span<const Node> nodes() const { return nodes_; }
    std::span<const Root> roots() const { return roots_; }
    std::span<const uint32_t> leafSurfaces() const { return leafSurfaces_; }
    std::span<const uint32_t> looseSurfaces() const { return looseSurfaces_; }
    // The largest coordinate magnitude of the boxes in the hierarchy.
    double extent() const { return extent_; }
    // Whether the surface is in the candidate list of the cell box: its cell
    // range overlaps the box on all three axes, bounds inclusive.
    bool inCellBox(uint32_t surface, const CellBox& box) const {
        const CellRange& c = cells_[surface];
        for (std::size_t a = 0; a < 3; ++a) {
            if (!(box.lo[a] <= c.hi[a] && c.lo[a] <= box.hi[a]))
                return false;
        }
        return true;
    }

  private:
    struct CellRange {
        std::array<uint8_t, 3> lo{};
        std::array<uint8_t, 3> hi{};
    };
    bool built_ = false;
    double extent_ = 0.0;
    std::vector<Node> nodes_;
    std::vector<Root> roots_;
    std::vector<uint32_t> leafSurfaces_;
    std::vector<uint32_t> looseSurfaces_;
    std::vector<CellRange> cells_;  // per surface
};

// The deepest a built hierarchy goes: leaves of up to four surfaces split at
// the median hold 65536 surfaces within 15 levels.
inline constexpr std::size_t indexMaxDepth = 48;
// The most hierarchies an index holds: one per class of normals for each
// of its flat groups and the rest.
inline constexpr std::size_t indexFlatGroupsPerClass = 8;
inline constexpr std::size_t indexMaxRoots = 6 * (indexFlatGroupsPerClass + 1);

// The reciprocal of each direction component for segmentSlab; a zero
// component takes a huge finite one, so that an origin within the box's
// slab on that axis gets an unbounded interval on it and one outside an
// interval past the segment (or, right at the slab, one no narrower than
// the truth): boxes are only ever kept too generously, never lost.
inline Vec3 slabInverse(const Vec3& d) {
    constexpr double huge = 0x1p900;
    return Vec3{d.x == 0.0 ? huge : 1.0 / d.x, d.y == 0.0 ? huge : 1.0 / d.y,
                d.z == 0.0 ? huge : 1.0 / d.z};
}

// The parameter interval [near, far] in which o + d*t lies in the box grown
// by `grow` on every side (at least, for the zero components of d). False
// when the interval is empty. Inputs finite, coordinates within
// indexCoordinateLimit, each d component 0 or with a finite reciprocal
// below 2^500, inverse from slabInverse(d).
inline bool segmentSlab(const Vec3& lo, const Vec3& hi, const Vec3& o, const Vec3& inverse,
                        double grow, double& tNear, double& tFar) {
    const double x0 = ((lo.x - grow) - o.x) * inverse.x;
    const double x1 = ((hi.x + grow) - o.x) * inverse.x;
    const double y0 = ((lo.y - grow) - o.y) * inverse.y;
    const double y1 = ((hi.y + grow) - o.y) * inverse.y;
    const double z0 = ((lo.z - grow) - o.z) * inverse.z;
    const double z1 = ((hi.z + grow) - o.z) * inverse.z;
    const double xn = (x0 < x1) ? x0 : x1;
    const double xf = (x0 < x1) ? x1 : x0;
    const double yn = (y0 < y1) ? y0 : y1;
    const double yf = (y0 < y1) ? y1 : y0;
    const double zn = (z0 < z1) ? z0 : z1;
    const double zf = (z0 < z1) ? z1 : z0;
    const double nearXY = (xn > yn) ? xn : yn;
    const double farXY = (xf < yf) ? xf : yf;
    tNear = (nearXY > zn) ? nearXY : zn;
    tFar = (farXY < zf) ? farXY : zf;
    return tNear <= tFar;
}

// The entry and exit parameters of the segment o + d*t for two boxes grown
// by g, as segmentSlab takes them but with o + g and o - g formed once per
// query (`lower` and `upper`), and for each box whether the interval is not
// empty, not wholly before 0 and not wholly after `reach`: bit 0 for a,
// bit 1 for b. Two at a time where SSE2 is there; the same operations in
// the same order either way.
inline unsigned childrenAlongSegment(const SurfaceIndex::Node& a, const SurfaceIndex::Node& b,
                                     const Vec3& lower, const Vec3& upper, const Vec3& inverse,
                                     double reach, double& nearA, double& nearB) {
#if defined(__SSE2__)
    const auto pair = [](double x, double y) { return _mm_set_pd(y, x); };
    const auto side = [](__m128d lo, __m128d hi, double below, double above, double ic,
                         __m128d& tn, __m128d& tf) {
        const __m128d ii = _mm_set1_pd(ic);
        const __m128d t0 = _mm_mul_pd(_mm_sub_pd(lo, _mm_set1_pd(below)), ii);
        const __m128d t1 = _mm_mul_pd(_mm_sub_pd(hi, _mm_set1_pd(above)), ii);
        tn = _mm_min_pd(t0, t1);  // (t0 < t1) ? t0 : t1
        tf = _mm_max_pd(t1, t0);  // (t0 < t1) ? t1 : t0
    };
    __m128d xn, xf, yn, yf, zn, zf;
    side(pair(a.min.x, b.min.x), pair(a.max.x, b.max.x), lower.x, upper.x, inverse.x, xn, xf);
    side(pair(a.min.y, b.min.y), pair(a.max.y, b.max.y), lower.y, upper.y, inverse.y, yn, yf);
    side(pair(a.min.z, b.min.z), pair(a.max.z, b.max.z), lower.z, upper.z, inverse.z, zn, zf);
    const __m128d tNear = _mm_max_pd(_mm_max_pd(xn, yn), zn);
    const __m128d tFar = _mm_min_pd(_mm_min_pd(xf, yf), zf);
    const __m128d ok = _mm_and_pd(
        _mm_and_pd(_mm_cmple_pd(tNear, tFar), _mm_cmpnlt_pd(tFar, _mm_setzero_pd())),
        _mm_cmpngt_pd(tNear, _mm_set1_pd(reach)));
    nearA = _mm_cvtsd_f64(tNear);
    nearB = _mm_cvtsd_f64(_mm_unpackhi_pd(tNear, tNear));
    return static_cast<unsigned>(_mm_movemask_pd(ok));
#else
    const auto one = [&](const SurfaceIndex::Node& n, double& tn) {
        const auto side = [](double lo, double hi, double below, double above, double ic,
                             double& sn, double& sf) {
            const double t0 = (lo - below) * ic;
            const double t1 = (hi - above) * ic;
            sn = (t0 < t1) ? t0 : t1;
            sf = (t0 < t1) ? t1 : t0;
        };
        double xn, xf, yn, yf, zn, zf;
        side(n.min.x, n.max.x, lower.x, upper.x, inverse.x, xn, xf);
        side(n.min.y, n.max.y, lower.y, upper.y, inverse.y, yn, yf);
        side(n.min.z, n.max.z, lower.z, upper.z, inverse.z, zn, zf);
        const double nearXY = (xn > yn) ? xn : yn;
        const double farXY = (xf < yf) ? xf : yf;
        tn = (nearXY > zn) ? nearXY : zn;
        const double tf = (farXY < zf) ? farXY : zf;
        return tn <= tf && !(tf < 0.0) && !(tn > reach);
    };
    return (one(a, nearA) ? 1u : 0u) | (one(b, nearB) ? 2u : 0u);
#endif
}

// Whether a ray along d may arrive on the front of a surface whose normal
// lies within the root's normal bounds: the ray test needs -(d . n) above a
// single-precision threshold of about 1e-5, and this bound of -(d . n) over
// the normal box keeps room for the rounding of either sum of products.
// Inputs finite.
inline bool mayFace(const SurfaceIndex::Root& root, const Vec3& d) {
    const auto most = [](double dc, double lo, double hi) {
        const double a = (0.0 - dc) * lo;
        const double b = (0.0 - dc) * hi;
        return (a >= b) ? a : b;
    };
    const auto size = [](double dc, double lo, double hi) {
        const double l = std::fabs(lo);
        const double h = std::fabs(hi);
        return std::fabs(dc) * ((l >= h) ? l : h);
    };
    const Vec3& lo = root.normalMin;
    const Vec3& hi = root.normalMax;
    const double upper = (most(d.x, lo.x, hi.x) + most(d.y, lo.y, hi.y)) + most(d.z, lo.z, hi.z);
    const double scale = (size(d.x, lo.x, hi.x) + size(d.y, lo.y, hi.y)) + size(d.z, lo.z, hi.z);
    return upper + scale * 0x1p-40 >= 0x1p-18;
}

// Visits, nearest box first within each hierarchy that `take` accepts, the
// surfaces of every leaf whose box grown by `grow` the segment o + d*t meets
// for some t in [0, limit()], with the entry parameter of that leaf's box;
// limit() is asked again before each node, so a visitor that lowers it
// prunes what follows.
template <typename Take, typename Limit, typename Visit>
void walkAlongSegment(const SurfaceIndex& index, const Vec3& o, const Vec3& d, double grow,
                      Take take, Limit limit, Visit visit) {
    const std::span<const SurfaceIndex::Node> nodes = index.nodes();
    const Vec3 inverse = slabInverse(d);
    const Vec3 lower{o.x + grow, o.y + grow, o.z + grow};
    const Vec3 upper{o.x - grow, o.y - grow, o.z - grow};
    struct Pending {
        uint32_t node;
        double tNear;
    };
    // The roots the segment meets, nearest on top, then at most one pending
    // sibling per level of the path below.
    std::array<Pending, indexMaxRoots + indexMaxDepth + 2> stack;
    std::size_t depth = 0;
    for (const SurfaceIndex::Root& root : index.roots()) {
        double tNear = 0.0;
        double tFar = 0.0;
        const SurfaceIndex::Node& top = nodes[root.node];
        if (!take(root) || !segmentSlab(top.min, top.max, o, inverse, grow, tNear, tFar) ||
            tFar < 0.0 || tNear > limit())
            continue;
        std::size_t at = depth++;
        for (; at > 0 && stack[at - 1].tNear < tNear; --at)
            stack[at] = stack[at - 1];
        stack[at] = Pending{root.node, tNear};
    }
    const std::span<const uint32_t> leaves = index.leafSurfaces();
    while (depth > 0) {
        const Pending next = stack[--depth];
        if (next.tNear > limit())
            continue;
        const SurfaceIndex::Node& node = nodes[next.node];
        if (node.count > 0) {
            for (uint32_t i = 0; i < node.count; ++i)
                visit(leaves[node.first + i], next.tNear);
            continue;
        }
        double nearA = 0.0;
        double nearB = 0.0;
        const unsigned kept = childrenAlongSegment(nodes[node.first], nodes[node.first + 1], lower,
                                                   upper, inverse, limit(), nearA, nearB);
        Pending near{node.first, nearA};
        Pending far{node.first + 1, nearB};
        bool hasNear = (kept & 1u) != 0;
        bool hasFar = (kept & 2u) != 0;
        if (!hasNear) {
            near = far;
            hasNear = hasFar;
            hasFar = false;
        } else if (hasFar && far.tNear < near.tNear) {
            std::swap(near, far);
        }
        if (hasFar)
            stack[depth++] = far;
        if (hasNear)
            stack[depth++] = near;
    }
}

// Visits the surfaces of every leaf whose box meets the box [lo, hi].
template <typename Visit>
void walkOverBox(const SurfaceIndex& index, const Vec3& lo, const Vec3& hi, Visit visit) {
    const std::span<const SurfaceIndex::Node> nodes = index.nodes();
    const auto meets = [&lo, &hi](const SurfaceIndex::Node& n) {
        return !(n.min.x > hi.x || n.max.x < lo.x || n.min.y > hi.y || n.max.y < lo.y ||
                 n.min.z > hi.z || n.max.z < lo.z);
    };
    std::array<uint32_t, indexMaxDepth + 2> stack;
    const std::span<const uint32_t> leaves = index.leafSurfaces();
    for (const SurfaceIndex::Root& root : index.roots()) {
        std::size_t depth = 0;
        if (!meets(nodes[root.node]))
            continue;
        stack[depth++] = root.node;
        while (depth > 0) {
            const SurfaceIndex::Node& node = nodes[stack[--depth]];
            if (node.count > 0) {
                for (uint32_t i = 0; i < node.count; ++i)
                    visit(leaves[node.first + i]);
                continue;
            }
            for (uint32_t child = node.first; child < node.first + 2; ++child) {
                if (meets(nodes[child]))
                    stack[depth++] = child;
            }
        }
    }
}

}  // namespace QzGamelogicModel::Geometry::Float64
