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
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

    SurfaceIndex() = default;
    // The index of a world's surfaces over its own grid; empty past 65536
    // surfaces, where the lists' 16-bit entries no longer name a surface.
    static SurfaceIndex build(const std::vector<Surface>& surfaces, const Grid& grid);

    bool built() const { return built_; }
    std::span<const Node> nodes() const { return nodes_; }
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
    std::vector<uint32_t> leafSurfaces_;
    std::vector<uint32_t> looseSurfaces_;
    std::vector<CellRange> cells_;  // per surface
};

// The deepest a built hierarchy goes: leaves of up to four surfaces split at
// the median hold 65536 surfaces within 15 levels.
inline constexpr std::size_t indexMaxDepth = 48;

// The parameter interval [near, far] in which o + d*t lies in the box grown
// by `grow` on every side; an axis along which d is zero constrains nothing
// when o lies within the box on it, and rules the box out otherwise. False
// when the interval is empty. Inputs finite, each d component 0 or with a
// finite reciprocal.
inline bool segmentSlab(const Vec3& lo, const Vec3& hi, const Vec3& o, const Vec3& d,
                        const Vec3& inverse, double grow, double& tNear, double& tFar) {
    double enter = -indexCoordinateLimit * indexCoordinateLimit;
    double leave = indexCoordinateLimit * indexCoordinateLimit;
    const double los[3] = {lo.x - grow, lo.y - grow, lo.z - grow};
    const double his[3] = {hi.x + grow, hi.y + grow, hi.z + grow};
    const double os[3] = {o.x, o.y, o.z};
    const double ds[3] = {d.x, d.y, d.z};
    const double is[3] = {inverse.x, inverse.y, inverse.z};
    for (int a = 0; a < 3; ++a) {
        if (ds[a] == 0.0) {
            if (os[a] < los[a] || os[a] > his[a])
                return false;
            continue;
        }
        double t0 = (los[a] - os[a]) * is[a];
        double t1 = (his[a] - os[a]) * is[a];
        if (t0 > t1) {
            const double swap = t0;
            t0 = t1;
            t1 = swap;
        }
        enter = (t0 > enter) ? t0 : enter;
        leave = (t1 < leave) ? t1 : leave;
    }
    tNear = enter;
    tFar = leave;
    return enter <= leave;
}

// Visits, nearest box first, the surfaces of every leaf whose box grown by
// `grow` the segment o + d*t meets for some t in [0, limit()], with the
// entry parameter of that leaf's box; limit() is asked again before each
// node, so a visitor that lowers it prunes what follows.
template <typename Limit, typename Visit>
void walkAlongSegment(const SurfaceIndex& index, const Vec3& o, const Vec3& d, double grow,
                      Limit limit, Visit visit) {
    const std::span<const SurfaceIndex::Node> nodes = index.nodes();
    if (nodes.empty())
        return;
    const Vec3 inverse{d.x == 0.0 ? 0.0 : 1.0 / d.x, d.y == 0.0 ? 0.0 : 1.0 / d.y,
                       d.z == 0.0 ? 0.0 : 1.0 / d.z};
    struct Pending {
        uint32_t node;
        double tNear;
    };
    std::array<Pending, indexMaxDepth + 2> stack;
    std::size_t depth = 0;
    double tNear = 0.0;
    double tFar = 0.0;
    if (!segmentSlab(nodes[0].min, nodes[0].max, o, d, inverse, grow, tNear, tFar) ||
        tFar < 0.0 || tNear > limit())
        return;
    stack[depth++] = Pending{0, tNear};
    const std::span<const uint32_t> leaves = index.leafSurfaces();
    while (depth > 0) {
        const Pending top = stack[--depth];
        if (top.tNear > limit())
            continue;
        const SurfaceIndex::Node& node = nodes[top.node];
        if (node.count > 0) {
            for (uint32_t i = 0; i < node.count; ++i)
                visit(leaves[node.first + i], top.tNear);
            continue;
        }
        Pending near{0, 0.0};
        Pending far{0, 0.0};
        bool hasNear = false;
        bool hasFar = false;
        for (uint32_t child = node.first; child < node.first + 2; ++child) {
            if (!segmentSlab(nodes[child].min, nodes[child].max, o, d, inverse, grow, tNear,
                             tFar) ||
                tFar < 0.0 || tNear > limit())
                continue;
            const Pending p{child, tNear};
            if (!hasNear) {
                near = p;
                hasNear = true;
            } else if (p.tNear < near.tNear) {
                far = near;
                near = p;
                hasFar = true;
            } else {
                far = p;
                hasFar = true;
            }
        }
        // Both pushes fit: a path holds at most one pending sibling per level.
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
    if (nodes.empty())
        return;
    const auto meets = [&lo, &hi](const SurfaceIndex::Node& n) {
        return !(n.min.x > hi.x || n.max.x < lo.x || n.min.y > hi.y || n.max.y < lo.y ||
                 n.min.z > hi.z || n.max.z < lo.z);
    };
    std::array<uint32_t, indexMaxDepth + 2> stack;
    std::size_t depth = 0;
    if (!meets(nodes[0]))
        return;
    stack[depth++] = 0;
    const std::span<const uint32_t> leaves = index.leafSurfaces();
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

}  // namespace QzGamelogicModel::Geometry::Float64
