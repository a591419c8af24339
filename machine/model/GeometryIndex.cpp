#include "machine/model/GeometryIndex.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "machine/Assert.hpp"
#include "machine/model/GeometryFloat.hpp"

namespace QzGamelogicModel::Geometry::Float64 {

namespace {

constexpr uint32_t leafSize = 4;
constexpr std::size_t maxIndexedSurfaces = 65536;

double& at(Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
double at(const Vec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

struct BoxSpan {
    Vec3 lo;
    Vec3 hi;
    void add(const Vec3& p) {
        for (int a = 0; a < 3; ++a) {
            at(lo, a) = (at(lo, a) <= at(p, a)) ? at(lo, a) : at(p, a);
            at(hi, a) = (at(hi, a) >= at(p, a)) ? at(hi, a) : at(p, a);
        }
    }
    void add(const BoxSpan& b) {
        add(b.lo);
        add(b.hi);
    }
};

bool bounded(const Vec3& v) {
    return finite(v) && std::fabs(v.x) <= indexCoordinateLimit &&
           std::fabs(v.y) <= indexCoordinateLimit && std::fabs(v.z) <= indexCoordinateLimit;
}

// The two axes of the polygon test and the third: the dominant axis of the
// normal, ties to x then y, as the polygon test picks it.
int dominantAxis(const Vec3& n) {
    const double ax = std::fabs(n.x);
    const double ay = std::fabs(n.y);
    const double az = std::fabs(n.z);
    if (ax >= ay && ax >= az)
        return 0;
    if (ay >= az)
        return 1;
    return 2;
}

// Every point at which the surface can answer: its bounds, vertices and
// edge ends, and its plane (through the first vertex) over the rectangle of
// the bounds on the two polygon-test axes, where a ray's hit point and a
// sweep's foot point are taken. False when a number is not finite or too
// large to bound safely.
bool tryAnswerBox(const Surface& s, BoxSpan& box) {
    box = BoxSpan{s.bounds.min, s.bounds.min};
    box.add(s.bounds.max);
    for (const Vec3& v : s.vertices)
        box.add(v);
    for (const Edge& e : s.edges) {
        box.add(e.start);
        box.add(Vec3{e.start.x + e.delta.x, e.start.y + e.delta.y, e.start.z + e.delta.z});
    }
    if (s.vertices.empty() || !bounded(s.normal))
        return false;
    const int w = dominantAxis(s.normal);
    const int u = (w + 1) % 3;
    const int v = (w + 2) % 3;
    const Vec3& v0 = s.vertices[0];
    const double nw = at(s.normal, w);
    for (const double cu : {at(s.bounds.min, u), at(s.bounds.max, u)}) {
        for (const double cv : {at(s.bounds.min, v), at(s.bounds.max, v)}) {
            Vec3 p;
            at(p, u) = cu;
            at(p, v) = cv;
            at(p, w) = at(v0, w) - (at(s.normal, u) * (cu - at(v0, u)) +
                                    at(s.normal, v) * (cv - at(v0, v))) /
                                       nw;
            box.add(p);
        }
    }
    return bounded(box.lo) && bounded(box.hi);
}

struct Item {
    BoxSpan box;
    Vec3 centre;
    uint32_t surface = 0;
};

struct Range {
    uint32_t node;
    uint32_t begin;
    uint32_t end;
    uint32_t depth;
};

}  // namespace

SurfaceIndex SurfaceIndex::build(const std::vector<Surface>& surfaces, const Grid& grid) {
    SurfaceIndex index;
    if (surfaces.size() > maxIndexedSurfaces || grid.candidates.size() == 0)
        return index;
    index.built_ = true;
    index.cells_.resize(surfaces.size());
    std::vector<Item> items;
    items.reserve(surfaces.size());
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& s = surfaces[i];
        CellRange& cells = index.cells_[i];
        for (int a = 0; a < 3; ++a) {
            const Axis axis = static_cast<Axis>(a);
            cells.lo[a] = static_cast<uint8_t>(gridCoordinate(grid, at(s.bounds.min, a), axis));
            cells.hi[a] = static_cast<uint8_t>(gridCoordinate(grid, at(s.bounds.max, a), axis));
        }
        // A surface that is not solid, or has no vertex, answers no query.
        if (!s.solid || s.vertices.empty())
            continue;
        Item item;
        if (!tryAnswerBox(s, item.box)) {
            index.looseSurfaces_.push_back(static_cast<uint32_t>(i));
            continue;
        }
        item.centre = Vec3{(item.box.lo.x + item.box.hi.x) * 0.5, (item.box.lo.y + item.box.hi.y) * 0.5,
                           (item.box.lo.z + item.box.hi.z) * 0.5};
        item.surface = static_cast<uint32_t>(i);
        for (int a = 0; a < 3; ++a) {
            const double far = std::fabs(at(item.box.lo, a)) >= std::fabs(at(item.box.hi, a))
                                   ? std::fabs(at(item.box.lo, a))
                                   : std::fabs(at(item.box.hi, a));
            index.extent_ = (index.extent_ >= far) ? index.extent_ : far;
        }
        items.push_back(item);
    }
    if (items.empty())
        return index;

    // Split at the median of the box centres along the widest spread of
    // centres, down to leaves of leafSize; no recursion, a work list instead.
    index.nodes_.reserve(2 * (items.size() / leafSize + 1));
    index.nodes_.push_back(Node{});
    std::vector<Range> work{Range{0, 0, static_cast<uint32_t>(items.size()), 0}};
    while (!work.empty()) {
        const Range r = work.back();
        work.pop_back();
        QZ_ASSERT(r.depth <= indexMaxDepth);
        BoxSpan box = items[r.begin].box;
        BoxSpan centres{items[r.begin].centre, items[r.begin].centre};
        for (uint32_t i = r.begin; i < r.end; ++i) {
            box.add(items[i].box);
            centres.add(items[i].centre);
        }
        Node& node = index.nodes_[r.node];
        node.min = box.lo;
        node.max = box.hi;
        if (r.end - r.begin <= leafSize) {
            node.first = static_cast<uint32_t>(index.leafSurfaces_.size());
            node.count = r.end - r.begin;
            for (uint32_t i = r.begin; i < r.end; ++i)
                index.leafSurfaces_.push_back(items[i].surface);
            continue;
        }
        int axis = 0;
        double widest = -1.0;
        for (int a = 0; a < 3; ++a) {
            const double spread = at(centres.hi, a) - at(centres.lo, a);
            if (spread > widest) {
                widest = spread;
                axis = a;
            }
        }
        const uint32_t mid = r.begin + (r.end - r.begin) / 2;
        std::nth_element(items.begin() + r.begin, items.begin() + mid, items.begin() + r.end,
                         [axis](const Item& a, const Item& b) {
                             const double ca = at(a.centre, axis);
                             const double cb = at(b.centre, axis);
                             return ca < cb || (ca == cb && a.surface < b.surface);
                         });
        const uint32_t first = static_cast<uint32_t>(index.nodes_.size());
        node.first = first;
        node.count = 0;
        index.nodes_.push_back(Node{});
        index.nodes_.push_back(Node{});
        work.push_back(Range{first + 1, mid, r.end, r.depth + 1});
        work.push_back(Range{first, r.begin, mid, r.depth + 1});
    }
    return index;
}

}  // namespace QzGamelogicModel::Geometry::Float64
