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
#include <bit>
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
    // lo[a] in byte a and hi[a] in byte 4 + a, for SurfaceIndex::inCellBox.
    uint64_t word = 0;
    static CellBox of(const std::array<uint8_t, 3>& lo, const std::array<uint8_t, 3>& hi) {
        return CellBox{lo, hi, packCells(lo, hi)};
    }
    // Bytes 0..2 from `low`, bytes 4..6 from `high`, the rest zero.
    static uint64_t packCells(const std::array<uint8_t, 3>& low,
                              const std::array<uint8_t, 3>& high) {
        uint64_t w = 0;
        for (std::size_t a = 0; a < 3; ++a)
            w |= (uint64_t{low[a]} << (8 * a)) | (uint64_t{high[a]} << (8 * (4 + a)));
        return w;
    }
};

// The next single-precision number above f, as std::nextafter toward
// infinity gives it, for f finite and not below zero (-0 included): one
// step up the bit pattern of +|f|.
inline double floatAbove(float f) {
    const uint32_t bits = std::bit_cast<uint32_t>(f) & 0x7fffffffu;
    return static_cast<double>(std::bit_cast<float>(bits + 1u));
}

class SurfaceIndex {
  public:
    // A node or a leaf of a hierarchy: an inner node's position in nodes(),
    // or, with leafBit set, leafSurfaces()[first, first + count) as
    // leafBit | first << leafCountBits | count.
    using Ref = uint32_t;
    static constexpr Ref leafBit = 0x80000000u;
    static constexpr unsigned leafCountBits = 3;
    static bool isLeaf(Ref ref) { return (ref & leafBit) != 0; }
    static uint32_t leafFirst(Ref ref) { return (ref & ~leafBit) >> leafCountBits; }
    static uint32_t leafCount(Ref ref) { return ref & ((1u << leafCountBits) - 1u); }

    // Up to four children side by side, the box of slot s as lo(axis, s)
    // and hi(axis, s), so that one test reads the four as aligned pairs. A
    // child's box holds every point at which one of its surfaces can answer a
    // query. The slots set in `used` name child[slot]; the others hold zeros.
    struct alignas(64) Node {
        static constexpr std::size_t loAt(std::size_t axis) { return 4 * axis; }
        static constexpr std::size_t hiAt(std::size_t axis) { return 12 + 4 * axis; }
        double lo(std::size_t axis, std::size_t slot) const { return bounds[loAt(axis) + slot]; }
        double hi(std::size_t axis, std::size_t slot) const { return bounds[hiAt(axis) + slot]; }
        std::array<double, 24> bounds{};
        std::array<Ref, 4> child{};
        uint32_t used = 0;
    };

    // One hierarchy per class of normals (the dominant axis and its sign),
    // with the bounds of its surfaces' normal components: a ray that none of
    // those normals can face skips the whole hierarchy.
    struct Root {
        Ref node = 0;
        Vec3 normalMin;
        Vec3 normalMax;
        Vec3 normalSize;  // per axis the larger magnitude of the two bounds
    };

    SurfaceIndex() = default;
    // The index of a world's surfaces over its own grid; empty past 65536
    // surfaces, where the lists' 16-bit entries no longer name a surface.
    static SurfaceIndex build(const std::vector<Surface>& surfaces, const Grid& grid);

    bool built() const { return built_; }
    std::span<const Node> nodes() const { return nodes_; }
    std::span<const Root> roots() const { return roots_; }
    // The roots' boxes four at a time: slot s of group g is roots()[4g + s].
    std::span<const Node> rootGroups() const { return rootGroups_; }
    std::span<const uint32_t> leafSurfaces() const { return leafSurfaces_; }
    std::span<const uint32_t> looseSurfaces() const { return looseSurfaces_; }
    // The largest coordinate magnitude of the boxes in the hierarchy.
    double extent() const { return extent_; }
    // Whether the surface is in the candidate list of the cell box: its cell
    // range overlaps the box on all three axes, bounds inclusive. All six
    // comparisons at once, a byte each: every cell number is at most 9, so
    // a byte with its top bit set minus one of them never borrows from the
    // next, and keeps the top bit exactly when it was not the smaller.
    bool inCellBox(uint32_t surface, const CellBox& box) const {
        constexpr uint64_t tops = 0x0080808000808080ull;
        const uint64_t s = cells_[surface];  // its hi in bytes 0..2, its lo in 4..6
        const uint64_t boxLoAtMost = ((s | tops) - box.word) & 0x0000000000808080ull;
        const uint64_t cellLoAtMost = ((box.word | tops) - s) & 0x0080808000000000ull;
        return (boxLoAtMost | cellLoAtMost) == tops;
    }

  private:
    bool built_ = false;
    double extent_ = 0.0;
    std::vector<Node> nodes_;
    std::vector<Root> roots_;
    std::vector<Node> rootGroups_;
    std::vector<uint32_t> leafSurfaces_;
    std::vector<uint32_t> looseSurfaces_;
    std::vector<uint64_t> cells_;  // per surface: CellBox::packCells(hi, lo)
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

// A segment o + d*t against boxes grown by g >= 0, as childrenAlongSegment
// takes it: per axis the plane of a box the segment enters by (the low one
// where d's component is not negative) and the point it is measured from,
// o + g for a low plane, o - g for a high one, and the reciprocal of d.
struct SegmentAxes {
    // Each number twice, ready as an aligned pair for two slots at a time.
    using Pair = std::array<double, 2>;
    std::array<std::size_t, 3> nearAt{};
    std::array<std::size_t, 3> farAt{};
    alignas(16) std::array<Pair, 3> nearFrom{};
    alignas(16) std::array<Pair, 3> farFrom{};
    alignas(16) std::array<Pair, 3> inverse{};
};

inline SegmentAxes segmentAxes(const Vec3& o, const Vec3& d, double grow) {
    const Vec3 inverse = slabInverse(d);
    SegmentAxes axes;
    const auto axis = [&axes, grow](std::size_t a, double oc, double ic) {
        const bool up = !(ic < 0.0);
        const double lower = oc + grow;
        const double upper = oc - grow;
        axes.nearAt[a] = up ? SurfaceIndex::Node::loAt(a) : SurfaceIndex::Node::hiAt(a);
        axes.farAt[a] = up ? SurfaceIndex::Node::hiAt(a) : SurfaceIndex::Node::loAt(a);
        axes.nearFrom[a] = SegmentAxes::Pair{up ? lower : upper, up ? lower : upper};
        axes.farFrom[a] = SegmentAxes::Pair{up ? upper : lower, up ? upper : lower};
        axes.inverse[a] = SegmentAxes::Pair{ic, ic};
    };
    axis(0, o.x, inverse.x);
    axis(1, o.y, inverse.y);
    axis(2, o.z, inverse.z);
    return axes;
}

// The entry and exit parameters of the segment for a node's four child
// boxes, and for each used slot whether the interval is not empty, not wholly
// before 0 and not wholly after `reach`: bit s for slot s. They are the
// ones segmentSlab gives with o + g and o - g formed once: as g >= 0 and a
// box's low bounds are at most its high ones, the rounded parameter of the
// entry plane is never above that of the exit plane, so taking the planes by
// the sign of d is taking the lesser and the greater of the two. Two slots
// at a time where SSE2 is there; the same operations in the same order
// either way.
[[gnu::always_inline]] inline unsigned childrenAlongSegment(const SurfaceIndex::Node& n,
                                                            const SegmentAxes& q, double reach,
                                                            std::array<double, 4>& nearOut) {
    const double* const bounds = n.bounds.data();
#if defined(__SSE2__)
    const auto pairAt = [bounds](std::size_t at) { return _mm_load_pd(bounds + at); };
    struct Side {
        __m128d n01, f01, n23, f23;
    };
    const auto side = [&pairAt, &q](std::size_t a) {
        const __m128d from = _mm_load_pd(q.nearFrom[a].data());
        const __m128d to = _mm_load_pd(q.farFrom[a].data());
        const __m128d ii = _mm_load_pd(q.inverse[a].data());
        return Side{_mm_mul_pd(_mm_sub_pd(pairAt(q.nearAt[a]), from), ii),
                    _mm_mul_pd(_mm_sub_pd(pairAt(q.farAt[a]), to), ii),
                    _mm_mul_pd(_mm_sub_pd(pairAt(q.nearAt[a] + 2), from), ii),
                    _mm_mul_pd(_mm_sub_pd(pairAt(q.farAt[a] + 2), to), ii)};
    };
    const Side x = side(0);
    const Side y = side(1);
    const Side z = side(2);
    const __m128d zero = _mm_setzero_pd();
    const __m128d most = _mm_set1_pd(reach);
    const auto keep = [&](__m128d tNear, __m128d tFar) {
        return _mm_movemask_pd(
            _mm_and_pd(_mm_and_pd(_mm_cmple_pd(tNear, tFar), _mm_cmpnlt_pd(tFar, zero)),
                       _mm_cmpngt_pd(tNear, most)));
    };
    const __m128d near01 = _mm_max_pd(_mm_max_pd(x.n01, y.n01), z.n01);
    const __m128d far01 = _mm_min_pd(_mm_min_pd(x.f01, y.f01), z.f01);
    const __m128d near23 = _mm_max_pd(_mm_max_pd(x.n23, y.n23), z.n23);
    const __m128d far23 = _mm_min_pd(_mm_min_pd(x.f23, y.f23), z.f23);
    _mm_storeu_pd(nearOut.data(), near01);
    _mm_storeu_pd(nearOut.data() + 2, near23);
    const unsigned kept = static_cast<unsigned>(keep(near01, far01)) |
                          (static_cast<unsigned>(keep(near23, far23)) << 2);
    return kept & n.used;
#else
    unsigned kept = 0;
    for (std::size_t s = 0; s < 4; ++s) {
        const auto enter = [&](std::size_t a) {
            return (bounds[q.nearAt[a] + s] - q.nearFrom[a][0]) * q.inverse[a][0];
        };
        const auto leave = [&](std::size_t a) {
            return (bounds[q.farAt[a] + s] - q.farFrom[a][0]) * q.inverse[a][0];
        };
        const double xn = enter(0);
        const double yn = enter(1);
        const double zn = enter(2);
        const double xf = leave(0);
        const double yf = leave(1);
        const double zf = leave(2);
        const double nearXY = (xn > yn) ? xn : yn;
        const double farXY = (xf < yf) ? xf : yf;
        const double tn = (nearXY > zn) ? nearXY : zn;
        const double tf = (farXY < zf) ? farXY : zf;
        nearOut[s] = tn;
        if (tn <= tf && !(tf < 0.0) && !(tn > reach)) kept |= 1u << s;
    }
    return kept & n.used;
#endif
}

// Which used slots of a node have a box that meets the box [lo, hi]: bit s
// for slot s.
inline unsigned childrenOverBox(const SurfaceIndex::Node& n, const Vec3& lo, const Vec3& hi) {
#if defined(__SSE2__)
    __m128d apart01 = _mm_setzero_pd();
    __m128d apart23 = _mm_setzero_pd();
    const auto axis = [&](std::size_t a, double l, double h) {
        const double* lo4 = n.bounds.data() + SurfaceIndex::Node::loAt(a);
        const double* hi4 = n.bounds.data() + SurfaceIndex::Node::hiAt(a);
        const __m128d ql = _mm_set1_pd(l);
        const __m128d qh = _mm_set1_pd(h);
        apart01 = _mm_or_pd(apart01, _mm_or_pd(_mm_cmpgt_pd(_mm_load_pd(lo4), qh),
                                               _mm_cmplt_pd(_mm_load_pd(hi4), ql)));
        apart23 = _mm_or_pd(apart23, _mm_or_pd(_mm_cmpgt_pd(_mm_load_pd(lo4 + 2), qh),
                                               _mm_cmplt_pd(_mm_load_pd(hi4 + 2), ql)));
    };
    axis(0, lo.x, hi.x);
    axis(1, lo.y, hi.y);
    axis(2, lo.z, hi.z);
    const unsigned apart = static_cast<unsigned>(_mm_movemask_pd(apart01)) |
                           (static_cast<unsigned>(_mm_movemask_pd(apart23)) << 2);
    return ~apart & n.used;
#else
    unsigned kept = 0;
    for (std::size_t s = 0; s < 4; ++s) {
        const auto apart = [s, &n](std::size_t a, double l, double h) {
            return n.lo(a, s) > h || n.hi(a, s) < l;
        };
        if (!(apart(0, lo.x, hi.x) || apart(1, lo.y, hi.y) || apart(2, lo.z, hi.z)))
            kept |= 1u << s;
    }
    return kept & n.used;
#endif
}

// Whether a ray along d may arrive on the front of a surface whose normal
// lies within the root's normal bounds: the ray test needs -(d . n) above a
// single-precision threshold of about 1e-5, and this bound of -(d . n) over
// the normal box keeps room for the rounding of either sum of products.
// Inputs finite.
inline bool mayFace(const SurfaceIndex::Root& root, const Vec3& d) {
    const Vec3& lo = root.normalMin;
    const Vec3& hi = root.normalMax;
    const Vec3& size = root.normalSize;
#if defined(__SSE2__)
    // Per axis the pair (most, size), most the larger of -(d . n) over the
    // two bounds, size |d| times the larger bound magnitude.
    const auto axis = [](double dc, double l, double h, double m) {
        const __m128d q = _mm_set_pd(std::fabs(dc), 0.0 - dc);
        return _mm_max_pd(_mm_mul_pd(q, _mm_set_pd(m, l)), _mm_mul_pd(q, _mm_set_pd(m, h)));
    };
    const __m128d sum =
        _mm_add_pd(_mm_add_pd(axis(d.x, lo.x, hi.x, size.x), axis(d.y, lo.y, hi.y, size.y)),
                   axis(d.z, lo.z, hi.z, size.z));
    const double upper = _mm_cvtsd_f64(sum);
    const double scale = _mm_cvtsd_f64(_mm_unpackhi_pd(sum, sum));
#else
    const auto most = [](double dc, double l, double h) {
        const double a = (0.0 - dc) * l;
        const double b = (0.0 - dc) * h;
        return (a >= b) ? a : b;
    };
    const double upper = (most(d.x, lo.x, hi.x) + most(d.y, lo.y, hi.y)) + most(d.z, lo.z, hi.z);
    const double scale =
        (std::fabs(d.x) * size.x + std::fabs(d.y) * size.y) + std::fabs(d.z) * size.z;
#endif
    return upper + scale * 0x1p-40 >= 0x1p-18;
}

// Visits, nearest box first within each hierarchy that `take` accepts, the
// surfaces of every leaf whose box grown by `grow` the segment o + d*t meets
// for some t in [0, limit()] (grow >= 0), with the entry parameter of that leaf's box;
// limit() is asked again before each node, so a visitor that lowers it
// prunes what follows. Without nearestFirst the same leaves come in the
// order of the slots, for a visitor that only needs all of them (or any).
template <bool nearestFirst = true, typename Take, typename Limit, typename Visit>
void walkAlongSegment(const SurfaceIndex& index, const Vec3& o, const Vec3& d, double grow,
                      Take take, Limit limit, Visit visit) {
    using Node = SurfaceIndex::Node;
    const std::span<const Node> nodes = index.nodes();
    const std::span<const SurfaceIndex::Root> roots = index.roots();
    const std::span<const Node> groups = index.rootGroups();
    const SegmentAxes axes = segmentAxes(o, d, grow);
    struct Pending {
        SurfaceIndex::Ref ref;
        double tNear;
    };
    // Pending nodes, nearest on top: the roots the segment meets, then at
    // most three siblings per level of the path below.
    std::array<Pending, indexMaxRoots + 3 * indexMaxDepth + 4> stack;
    std::size_t depth = 0;
    // Pushes the kept slots of a node so that the nearest ends on top, above
    // everything pushed before `base`.
    const auto pushKept = [&stack, &depth](const Node& node, unsigned kept,
                                           const std::array<double, 4>& near, std::size_t base) {
        for (; kept != 0; kept &= kept - 1) {
            const auto s = static_cast<std::size_t>(std::countr_zero(kept));
            std::size_t at = depth++;
            if constexpr (nearestFirst) {
                for (; at > base && stack[at - 1].tNear < near[s]; --at) stack[at] = stack[at - 1];
            }
            stack[at] = Pending{node.child[s], near[s]};
        }
    };
    std::array<double, 4> near{};
    // The boxes first: `take` is asked only of the roots the segment meets
    // (the used slots of a group are its roots).
    for (std::size_t g = 0; g < groups.size(); ++g) {
        unsigned kept = childrenAlongSegment(groups[g], axes, limit(), near);
        for (unsigned rest = kept; rest != 0; rest &= rest - 1) {
            const auto s = static_cast<std::size_t>(std::countr_zero(rest));
            if (!take(roots[4 * g + s])) kept &= ~(1u << s);
        }
        pushKept(groups[g], kept, near, 0);
    }
    const std::span<const uint32_t> leaves = index.leafSurfaces();
    while (depth > 0) {
        Pending next = stack[--depth];
        if (next.tNear > limit()) continue;
        // Down the nearest child at once (nothing has asked to lower the
        // limit since its box was tested), the others pending.
        for (;;) {
            if (SurfaceIndex::isLeaf(next.ref)) {
                const uint32_t first = SurfaceIndex::leafFirst(next.ref);
                const uint32_t count = SurfaceIndex::leafCount(next.ref);
                for (uint32_t i = 0; i < count; ++i) visit(leaves[first + i], next.tNear);
                break;
            }
            const Node& node = nodes[next.ref];
            const unsigned kept = childrenAlongSegment(node, axes, limit(), near);
            if (kept == 0) break;
            auto nearest = static_cast<std::size_t>(std::countr_zero(kept));
            if constexpr (nearestFirst) {
                for (unsigned rest = kept & (kept - 1); rest != 0; rest &= rest - 1) {
                    const auto s = static_cast<std::size_t>(std::countr_zero(rest));
                    if (near[s] < near[nearest]) nearest = s;
                }
            }
            pushKept(node, kept & ~(1u << nearest), near, depth);
            next = Pending{node.child[nearest], near[nearest]};
        }
    }
}

// Visits the surfaces of every leaf whose box meets the box [lo, hi].
template <typename Visit>
void walkOverBox(const SurfaceIndex& index, const Vec3& lo, const Vec3& hi, Visit visit) {
    using Node = SurfaceIndex::Node;
    const std::span<const Node> nodes = index.nodes();
    const std::span<const uint32_t> leaves = index.leafSurfaces();
    std::array<SurfaceIndex::Ref, 3 * indexMaxDepth + 4> stack;
    const auto walkFrom = [&](const Node& top) {
        std::size_t depth = 0;
        const auto pushKept = [&stack, &depth](const Node& node, unsigned kept) {
            for (std::size_t s = 4; s-- > 0;) {
                if ((kept >> s) & 1u) stack[depth++] = node.child[s];
            }
        };
        pushKept(top, childrenOverBox(top, lo, hi));
        while (depth > 0) {
            const SurfaceIndex::Ref ref = stack[--depth];
            if (SurfaceIndex::isLeaf(ref)) {
                const uint32_t first = SurfaceIndex::leafFirst(ref);
                const uint32_t count = SurfaceIndex::leafCount(ref);
                for (uint32_t i = 0; i < count; ++i) visit(leaves[first + i]);
                continue;
            }
            const Node& node = nodes[ref];
            pushKept(node, childrenOverBox(node, lo, hi));
        }
    };
    for (const Node& group : index.rootGroups()) walkFrom(group);
}

}  // namespace QzGamelogicModel::Geometry::Float64
