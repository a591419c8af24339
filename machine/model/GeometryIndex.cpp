#include "machine/model/GeometryIndex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "machine/base/Assert.hpp"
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
    if (ax >= ay && ax >= az) return 0;
    if (ay >= az) return 1;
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
    for (const Vec3& v : s.vertices) box.add(v);
    for (const Edge& e : s.edges) {
        box.add(e.start);
        box.add(Vec3{e.start.x + e.delta.x, e.start.y + e.delta.y, e.start.z + e.delta.z});
    }
    if (s.vertices.empty() || !bounded(s.normal)) return false;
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
            at(p, w) =
                at(v0, w) -
                (at(s.normal, u) * (cu - at(v0, u)) + at(s.normal, v) * (cv - at(v0, v))) / nw;
            box.add(p);
        }
    }
    return bounded(box.lo) && bounded(box.hi);
}

struct Item {
    BoxSpan box;
    Vec3 centre;
    uint32_t surface = 0;
    int normalClass = 0;  // dominant axis of the normal, twice, plus 1 when not positive
    int plane = 0;        // its flat group within the class (see groupFlatSurfaces), or the rest
};

constexpr std::size_t flatGroupFrom = 16;

// Within each class of normals, the surfaces that lie flat in one common
// plane across the class's axis (the tiles of a floor, a wall or a ceiling)
// form groups of their own, each with a hierarchy of its own: a ray that
// passes along such a plane, near but not in it, then rules out the whole
// group at its root instead of descending through every box that mixes its
// tiles with what stands on them. The largest groups of at least
// flatGroupFrom surfaces are kept, indexFlatGroupsPerClass at most per class.
void groupFlatSurfaces(std::vector<Item>& items) {
    for (int c = 0; c < 6; ++c) {
        const int w = c / 2;
        std::vector<double> levels;
        for (const Item& item : items) {
            if (item.normalClass == c && at(item.box.lo, w) == at(item.box.hi, w))
                levels.push_back(at(item.box.lo, w));
        }
        std::sort(levels.begin(), levels.end());
        struct Level {
            double value;
            std::size_t count;
        };
        std::vector<Level> common;
        for (std::size_t i = 0; i < levels.size();) {
            std::size_t j = i;
            while (j < levels.size() && levels[j] == levels[i]) ++j;
            if (j - i >= flatGroupFrom) common.push_back(Level{levels[i], j - i});
            i = j;
        }
        std::stable_sort(common.begin(), common.end(),
                         [](const Level& a, const Level& b) { return a.count > b.count; });
        if (common.size() > indexFlatGroupsPerClass) common.resize(indexFlatGroupsPerClass);
        for (Item& item : items) {
            if (item.normalClass != c) continue;
            item.plane = static_cast<int>(indexFlatGroupsPerClass);
            if (!(at(item.box.lo, w) == at(item.box.hi, w))) continue;
            for (std::size_t g = 0; g < common.size(); ++g) {
                if (common[g].value == at(item.box.lo, w)) {
                    item.plane = static_cast<int>(g);
                    break;
                }
            }
        }
    }
}

struct Range {
    uint32_t node;
    uint32_t begin;
    uint32_t end;
    uint32_t depth;
};

double halfArea(const BoxSpan& b) {
    const double x = b.hi.x - b.lo.x;
    const double y = b.hi.y - b.lo.y;
    const double z = b.hi.z - b.lo.z;
    return (x * y + y * z) + z * x;
}

constexpr int splitBins = 16;

// The scale from a centre's offset on an axis to its bin, or nothing when
// the centres do not spread on it or spread too little for the scale to be
// a number (16 over a spread below 2^-1018 is infinite, and an offset of 0
// would then give no bin at all).
std::optional<double> binScale(double spread) {
    if (!(spread > 0.0)) return std::nullopt;
    const double perUnit = splitBins / spread;
    if (!(perUnit <= std::numeric_limits<double>::max())) return std::nullopt;
    return perUnit;
}

// For an offset in [0, spread] and the scale of that spread.
int binOf(double offset, double perUnit) {
    const int b = static_cast<int>(offset * perUnit);
    return b < 0 ? 0 : (b >= splitBins ? splitBins - 1 : b);
}
// From this depth on every split is at the median: 65536 surfaces in leaves
// of four then end within indexMaxDepth.
constexpr uint32_t balancedFrom = 32;

// Orders items[begin, end) so that the two halves [begin, mid) and
// [mid, end) are the split of least surface-area cost over binned centre
// positions on each axis (large surfaces such as walls and floors then stay
// high in the tree instead of widening every box below), or the median of
// the widest centre spread when the centres give no bins or a balanced
// split is asked for. Returns mid, strictly inside the range.
uint32_t splitPoint(std::vector<Item>& items, uint32_t begin, uint32_t end, const BoxSpan& centres,
                    bool balanced) {
    double bestCost = std::numeric_limits<double>::infinity();
    int bestAxis = -1;
    int bestBin = 0;
    double bestPerUnit = 0.0;
    for (int a = 0; a < 3 && !balanced; ++a) {
        const double lo = at(centres.lo, a);
        const std::optional<double> perUnit = binScale(at(centres.hi, a) - lo);
        if (!perUnit) continue;
        struct Bin {
            BoxSpan box;
            uint32_t count = 0;
        };
        std::array<Bin, splitBins> bins{};
        for (uint32_t i = begin; i < end; ++i) {
            Bin& bin = bins[static_cast<std::size_t>(binOf(at(items[i].centre, a) - lo, *perUnit))];
            if (bin.count == 0)
                bin.box = items[i].box;
            else
                bin.box.add(items[i].box);
            ++bin.count;
        }
        // Cost of each of the splitBins - 1 planes: right sides swept first.
        std::array<double, splitBins> rightCost{};
        BoxSpan right{};
        uint32_t rightCount = 0;
        for (int b = splitBins - 1; b > 0; --b) {
            const Bin& bin = bins[static_cast<std::size_t>(b)];
            if (bin.count > 0) {
                if (rightCount == 0)
                    right = bin.box;
                else
                    right.add(bin.box);
                rightCount += bin.count;
            }
            rightCost[static_cast<std::size_t>(b)] = rightCount == 0
                                                         ? std::numeric_limits<double>::infinity()
                                                         : halfArea(right) * rightCount;
        }
        BoxSpan left{};
        uint32_t leftCount = 0;
        for (int b = 0; b + 1 < splitBins; ++b) {
            const Bin& bin = bins[static_cast<std::size_t>(b)];
            if (bin.count > 0) {
                if (leftCount == 0)
                    left = bin.box;
                else
                    left.add(bin.box);
                leftCount += bin.count;
            }
            if (leftCount == 0 || leftCount == end - begin) continue;
            const double cost =
                halfArea(left) * leftCount + rightCost[static_cast<std::size_t>(b + 1)];
            if (cost < bestCost) {
                bestCost = cost;
                bestAxis = a;
                bestBin = b + 1;
                bestPerUnit = *perUnit;
            }
        }
    }
    if (bestAxis >= 0) {
        const int a = bestAxis;
        const double lo = at(centres.lo, a);
        const auto it =
            std::partition(items.begin() + begin, items.begin() + end, [&](const Item& item) {
                return binOf(at(item.centre, a) - lo, bestPerUnit) < bestBin;
            });
        const uint32_t mid = static_cast<uint32_t>(it - items.begin());
        if (mid > begin && mid < end) return mid;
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
    const uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(items.begin() + begin, items.begin() + mid, items.begin() + end,
                     [axis](const Item& x, const Item& y) {
                         const double cx = at(x.centre, axis);
                         const double cy = at(y.centre, axis);
                         return cx < cy || (cx == cy && x.surface < y.surface);
                     });
    return mid;
}

// A node of the binary hierarchy the index is first built as: an inner
// node (count 0) has its children at first, first + 1; a leaf holds
// leafSurfaces[first, first + count).
struct BinaryNode {
    BoxSpan box;
    uint32_t first = 0;
    uint32_t count = 0;
};

// Builds the nodes of the ranges on the work list and of all their parts.
void buildHierarchy(std::vector<BinaryNode>& nodes, std::vector<uint32_t>& leafSurfaces,
                    std::vector<Item>& items, std::vector<Range>& work) {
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
        BinaryNode& node = nodes[r.node];
        node.box = box;
        if (r.end - r.begin <= leafSize) {
            node.first = static_cast<uint32_t>(leafSurfaces.size());
            node.count = r.end - r.begin;
            for (uint32_t i = r.begin; i < r.end; ++i) leafSurfaces.push_back(items[i].surface);
            continue;
        }
        // Deep down, median splits bound the depth whatever the surfaces.
        const uint32_t mid = splitPoint(items, r.begin, r.end, centres, r.depth >= balancedFrom);
        const uint32_t first = static_cast<uint32_t>(nodes.size());
        node.first = first;
        node.count = 0;
        nodes.push_back(BinaryNode{});
        nodes.push_back(BinaryNode{});
        work.push_back(Range{first + 1, mid, r.end, r.depth + 1});
        work.push_back(Range{first, r.begin, mid, r.depth + 1});
    }
}

void setSlot(SurfaceIndex::Node& node, std::size_t slot, const BoxSpan& box,
             SurfaceIndex::Ref ref) {
    for (int a = 0; a < 3; ++a) {
        const std::size_t axis = static_cast<std::size_t>(a);
        node.bounds[SurfaceIndex::Node::loAt(axis) + slot] = at(box.lo, a);
        node.bounds[SurfaceIndex::Node::hiAt(axis) + slot] = at(box.hi, a);
    }
    node.child[slot] = ref;
    node.used |= 1u << slot;
}

// Collapses the binary hierarchy below each root into nodes of up to four
// children: an inner node takes its two children, then the inner one of
// the largest area among them gives way to its own two while there is room.
// The slots that name an inner node are filled in when that node is made.
void collapse(const std::vector<BinaryNode>& binary, const std::vector<uint32_t>& binaryRoots,
              std::vector<SurfaceIndex::Node>& nodes, std::vector<SurfaceIndex::Node>& groups) {
    struct Pending {
        uint32_t binary;
        bool inGroups;
        uint32_t node;
        std::size_t slot;
    };
    std::vector<Pending> work;
    const auto place = [&](uint32_t b, SurfaceIndex::Node& into, bool inGroups, uint32_t node,
                           std::size_t slot) {
        const BinaryNode& n = binary[b];
        if (n.count > 0) {
            QZ_ASSERT(n.count < (1u << SurfaceIndex::leafCountBits));
            setSlot(into, slot, n.box,
                    SurfaceIndex::leafBit | (n.first << SurfaceIndex::leafCountBits) | n.count);
            return;
        }
        setSlot(into, slot, n.box, 0);
        work.push_back(Pending{b, inGroups, node, slot});
    };
    groups.assign((binaryRoots.size() + 3) / 4, SurfaceIndex::Node{});
    for (std::size_t r = binaryRoots.size(); r-- > 0;)
        place(binaryRoots[r], groups[r / 4], true, static_cast<uint32_t>(r / 4), r % 4);
    while (!work.empty()) {
        const Pending p = work.back();
        work.pop_back();
        const uint32_t made = static_cast<uint32_t>(nodes.size());
        (p.inGroups ? groups[p.node] : nodes[p.node]).child[p.slot] = made;
        nodes.push_back(SurfaceIndex::Node{});
        std::array<uint32_t, 4> kids{};
        std::size_t count = 0;
        kids[count++] = binary[p.binary].first;
        kids[count++] = binary[p.binary].first + 1;
        while (count < 4) {
            std::size_t widest = count;
            double widestArea = -1.0;
            for (std::size_t k = 0; k < count; ++k) {
                const BinaryNode& n = binary[kids[k]];
                if (n.count == 0 && halfArea(n.box) > widestArea) {
                    widest = k;
                    widestArea = halfArea(n.box);
                }
            }
            if (widest == count) break;
            const uint32_t opened = kids[widest];
            kids[widest] = binary[opened].first;
            kids[count++] = binary[opened].first + 1;
        }
        // The first child is made next, so that a path's nodes lie close.
        for (std::size_t k = count; k-- > 0;) place(kids[k], nodes[made], false, made, k);
    }
}

}  // namespace

SurfaceIndex SurfaceIndex::build(const std::vector<Surface>& surfaces, const Grid& grid) {
    SurfaceIndex index;
    if (surfaces.size() > maxIndexedSurfaces || grid.candidates.size() == 0) return index;
    index.built_ = true;
    index.cells_.resize(surfaces.size());
    std::vector<Item> items;
    items.reserve(surfaces.size());
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& s = surfaces[i];
        std::array<uint8_t, 3> lo{};
        std::array<uint8_t, 3> hi{};
        for (int a = 0; a < 3; ++a) {
            const Axis axis = static_cast<Axis>(a);
            const std::size_t slot = static_cast<std::size_t>(a);
            lo[slot] = static_cast<uint8_t>(gridCoordinate(grid, at(s.bounds.min, a), axis));
            hi[slot] = static_cast<uint8_t>(gridCoordinate(grid, at(s.bounds.max, a), axis));
        }
        index.cells_[i] = CellBox::packCells(hi, lo);
        // A surface that is not solid, or has no vertex, answers no query.
        if (!s.solid || s.vertices.empty()) continue;
        Item item;
        if (!tryAnswerBox(s, item.box)) {
            index.looseSurfaces_.push_back(static_cast<uint32_t>(i));
            continue;
        }
        item.centre =
            Vec3{(item.box.lo.x + item.box.hi.x) * 0.5, (item.box.lo.y + item.box.hi.y) * 0.5,
                 (item.box.lo.z + item.box.hi.z) * 0.5};
        item.surface = static_cast<uint32_t>(i);
        const int w = dominantAxis(s.normal);
        item.normalClass = 2 * w + (at(s.normal, w) > 0.0 ? 0 : 1);
        items.push_back(item);
    }
    if (items.empty()) return index;

    // One hierarchy per class of normals (and flat group), each split where the
    // surface-area cost is least, down to leaves of leafSize; no recursion,
    // a work list instead.
    groupFlatSurfaces(items);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.normalClass < b.normalClass ||
               (a.normalClass == b.normalClass && a.plane < b.plane);
    });
    std::vector<BinaryNode> binary;
    binary.reserve(2 * (items.size() / leafSize + 1) + 6);
    std::vector<uint32_t> binaryRoots;
    std::vector<Range> work;
    for (uint32_t classBegin = 0; classBegin < items.size();) {
        uint32_t classEnd = classBegin;
        Root root;
        binaryRoots.push_back(static_cast<uint32_t>(binary.size()));
        BoxSpan normals{surfaces[items[classBegin].surface].normal,
                        surfaces[items[classBegin].surface].normal};
        while (classEnd < items.size() &&
               items[classEnd].normalClass == items[classBegin].normalClass &&
               items[classEnd].plane == items[classBegin].plane) {
            normals.add(surfaces[items[classEnd].surface].normal);
            ++classEnd;
        }
        root.normalMin = normals.lo;
        root.normalMax = normals.hi;
        for (int a = 0; a < 3; ++a) {
            const double l = std::fabs(at(normals.lo, a));
            const double h = std::fabs(at(normals.hi, a));
            at(root.normalSize, a) = (l >= h) ? l : h;
        }
        QZ_ASSERT(index.roots_.size() < indexMaxRoots);
        index.roots_.push_back(root);
        binary.push_back(BinaryNode{});
        work.push_back(Range{binaryRoots.back(), classBegin, classEnd, 0});
        buildHierarchy(binary, index.leafSurfaces_, items, work);
        classBegin = classEnd;
    }
    index.nodes_.reserve(binary.size() / 3 + 1);
    collapse(binary, binaryRoots, index.nodes_, index.rootGroups_);
    for (std::size_t r = 0; r < index.roots_.size(); ++r)
        index.roots_[r].node = index.rootGroups_[r / 4].child[r % 4];
    // The roots' boxes hold every box below them.
    for (const Node& group : index.rootGroups_) {
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t s = 0; s < 4; ++s) {
                if (((group.used >> s) & 1u) == 0) continue;
                const double far = std::fmax(std::fabs(group.lo(a, s)), std::fabs(group.hi(a, s)));
                index.extent_ = (index.extent_ >= far) ? index.extent_ : far;
            }
        }
    }
    return index;
}

}  // namespace QzGamelogicModel::Geometry::Float64
