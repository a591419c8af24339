// The collision world: convex polygon surfaces, their packed form, the
// candidate grid, and the queries asked of it (sphere sweep, depenetration,
// ray trace) plus the touch tests of trigger areas.
//
// Everything is IEEE double precision, round to nearest, with every sum and
// product grouped as written below; the results must agree bit for bit
// wherever the same query runs. A built Geometry never changes: hold it as
// std::shared_ptr<const Geometry>. It is move-only so that it cannot be
// copied by accident.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/GeometryIndex.hpp"

namespace QzGamelogicModel::Geometry::Float64 {

// Inclusive axis-aligned box.
struct Aabb {
    Vec3 min;
    Vec3 max;
    friend bool operator==(const Aabb&, const Aabb&) = default;
};

// One side of a polygon, from `start` to `start + delta`.
struct Edge {
    Vec3 start;
    Vec3 delta;
    double lengthSquared = 0.0;
    friend bool operator==(const Edge& a, const Edge& b);
};

// A convex planar polygon. Seen from the side the normal points to, the
// vertices run counter-clockwise; a polygon wound the other way contains no
// point. Planarity, convexity and winding are the map author's business.
struct Surface {
    std::vector<Vec3> vertices;
    Vec3 normal;
    Aabb bounds;
    std::vector<Edge> edges;  // edge i runs from vertex i to vertex (i + 1) mod n
    bool solid = false;
    friend bool operator==(const Surface&, const Surface&) = default;
};

inline constexpr int gridPartitions = 10;             // cells per axis
inline constexpr int gridIntervalCount = 55;          // cell intervals [lo, hi] per axis
inline constexpr std::size_t gridListCount = 166375;  // 55 * 55 * 55 cell boxes

enum class Axis : uint8_t { x = 0, y = 1, z = 2 };

// One candidate list: surface indices in ascending order. Either an explicit
// array used as given, or a column of the grid read through the z-interval
// masks of its surfaces (see CandidateLists).
class CandidateList {
    // Which entries of the index array belong to the list. The mask is that
    // of the surface itself: past 65536 surfaces the 16-bit entry alone does
    // not name it, and `high` (one entry per index, or empty) holds the rest.
    struct Filter {
        std::span<const uint64_t> zMasks;
        const uint16_t* first = nullptr;
        const uint16_t* high = nullptr;
        uint64_t zBit = 0;
        bool active = false;
        bool admits(const uint16_t* at) const {
            if (!active) return true;
            std::size_t k = *at;
            if (high != nullptr) k |= static_cast<std::size_t>(high[at - first]) << 16;
            return k < zMasks.size() && (zMasks[k] & zBit) != 0;
        }
    };

  public:
    CandidateList() = default;
    CandidateList(std::span<const uint16_t> indices) : indices_(indices) {}  // implicit on purpose
    // `high` is empty, or holds the upper bits of each index of the column.
    CandidateList(std::span<const uint16_t> column, std::span<const uint16_t> high,
                  std::span<const uint64_t> zMasks, int zInterval)
        : indices_(column),
          filter_{zMasks, column.data(), high.empty() ? nullptr : high.data(),
                  uint64_t{1} << zInterval, true} {}

    class Iterator {
      public:
        uint16_t operator*() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            skip();
            return *this;
        }
        bool operator==(std::default_sentinel_t) const { return at_ == end_; }

      private:
        friend class CandidateList;
        Iterator(Filter filter, const uint16_t* at, const uint16_t* end)
            : filter_(filter), at_(at), end_(end) {
            skip();
        }
        void skip() {
            while (at_ != end_ && !filter_.admits(at_)) ++at_;
        }
        Filter filter_;
        const uint16_t* at_;
        const uint16_t* end_;
    };

    Iterator begin() const {
        return Iterator(filter_, indices_.data(), indices_.data() + indices_.size());
    }
    std::default_sentinel_t end() const { return {}; }

  private:
    std::span<const uint16_t> indices_;
    Filter filter_;
};

// The per-box surface lists of the grid, held factorised so that a world of
// thousands of surfaces takes a few megabytes rather than hundreds: one
// contiguous pool of 16-bit indices per (x, y) interval pair (a column,
// ascending), and per surface a mask of the z intervals its cell range
// overlaps. The list of box (ix, iy, iz) is the column (ix, iy) read through
// bit iz of the masks: exactly the surfaces whose cell ranges overlap the box
// on all three axes, in ascending order.
class CandidateLists {
  public:
    CandidateLists() = default;
    // columnOffsets is empty, or holds 55 * 55 + 1 entries starting at 0,
    // never decreasing and ending at poolSize, and highIndices is empty or
    // holds poolSize entries (asserted); only the grid builder makes one.
    CandidateLists(std::vector<uint64_t> columnOffsets, std::unique_ptr<uint16_t[]> pool,
                   std::size_t poolSize, std::vector<uint64_t> zMasks,
                   std::vector<uint16_t> highIndices = {});

    CandidateLists(CandidateLists&&) noexcept = default;
    CandidateLists& operator=(CandidateLists&&) noexcept = default;
    CandidateLists(const CandidateLists&) = delete;
    CandidateLists& operator=(const CandidateLists&) = delete;

    // Number of lists: gridListCount for a built grid, 0 for the default.
    std::size_t size() const { return columnOffsets_.empty() ? 0 : gridListCount; }
    // List of the box with key (ix * 55 + iy) * 55 + iz; key < size().
    CandidateList operator[](std::size_t key) const {
        QZ_ASSERT(key < size());
        const std::size_t column = key / gridIntervalCount;
        const std::size_t first = columnOffsets_[column];
        const std::size_t length = columnOffsets_[column + 1] - first;
        const std::span<const uint16_t> indices(pool_.get() + first, length);
        const std::span<const uint16_t> high =
            highIndices_.empty() ? std::span<const uint16_t>()
                                 : std::span<const uint16_t>(highIndices_.data() + first, length);
        return CandidateList(indices, high, zMasks_, static_cast<int>(key % gridIntervalCount));
    }
    // Entries over all columns together.
    std::size_t pooledIndexCount() const { return poolSize_; }
    // The number of surfaces the lists were built over.
    std::size_t surfaceCount() const { return zMasks_.size(); }

  private:
    std::vector<uint64_t> columnOffsets_;
    // Written once by the builder; not value-initialised first.
    std::unique_ptr<uint16_t[]> pool_;
    std::size_t poolSize_ = 0;
    std::vector<uint64_t> zMasks_;  // per surface, bit iz: overlaps z interval iz
    // Per pool entry, the index bits above the low 16; only past 65536 surfaces.
    std::vector<uint16_t> highIndices_;
};

// The 10 x 10 x 10 candidate grid over the padded world box.
struct Grid {
    Vec3 min;
    Vec3 max;
    Vec3 scale;  // cells per unit length: 10 / (max - min) per component
    CandidateLists candidates;
};

// What a ray asks of a surface before its polygon: its plane, side by side
// for every surface so that a trace over thousands of them reads one array.
struct TracePlane {
    Vec3 normal;
    Vec3 v0;                 // the first vertex
    bool traceable = false;  // solid and with a vertex
};

// What a sphere sweep or depenetration asks of a surface before its
// polygon, side by side for every surface: the plane (copied from the
// surface, so every answer keeps its bits), its bounds, and whether the
// bounds may rule the surface out before its face and edges are tested.
struct SphereSurface {
    // What rules a surface out comes first, within one cache line.
    std::array<double, 3> boundsMin{};  // x, y, z
    std::array<double, 3> boundsMax{};
    uint8_t u = 0;  // the two axes of the polygon test
    uint8_t v = 0;
    bool testable = false;  // solid with at least three vertices
    // The bounds are those of the vertices, the edges run between them as
    // built, and every number is within the range where rounding stays
    // relative (see sphereBoxed in the source).
    bool boxed = false;
    Vec3 normal;
    Vec3 v0;  // the first vertex
};

// The per-surface sphere data of a world, and the largest coordinate of any
// boxed surface, which sizes the rounding margins of a query.
struct SphereSurfaces {
    std::vector<SphereSurface> entries;  // entry i from Geometry::surfaces[i]
    double extent = 0.0;
};

struct Geometry {
    std::vector<Surface> surfaces;
    // Entry i is surface i packed: solid flag, normal, bounds min, bounds max,
    // then the vertices, 10 + 3n doubles.
    std::vector<std::vector<double>> hotSurfaces;
    std::vector<TracePlane> tracePlanes;  // entry i from hotSurfaces[i]
    SphereSurfaces sphereSurfaces;
    Grid grid;
    // Narrows down the surfaces each query tests; the answers stay those of
    // the grid's lists.
    SurfaceIndex index;
};

// Answer of a sweep or a trace.
struct Hit {
    Vec3 normal;
    std::size_t surface = 0;  // index into Geometry::surfaces
    double time = 0.0;
    friend bool operator==(const Hit& a, const Hit& b);
};

// A contact of the sweep with one surface.
struct SurfaceContact {
    double time = 0.0;
    Vec3 normal;
    friend bool operator==(const SurfaceContact& a, const SurfaceContact& b);
};

// How far a sphere centre must move along a unit direction to leave a surface.
struct SurfaceEscape {
    double depth = 0.0;
    Vec3 direction;
    friend bool operator==(const SurfaceEscape& a, const SurfaceEscape& b);
};

// ---- Construction -------------------------------------------------------

// One surface from authored vertices and a normal; none for fewer than three
// vertices or a normal that cannot be normalised. Nothing else is checked.
std::optional<Surface> tryMakeSurfaceWithNormal(bool solid, std::vector<Vec3> vertices,
                                                Vec3 normal);

// The collision world over the given surfaces; never fails.
Geometry geometryOfSurfaces(std::vector<Surface> surfaces);

// ---- Candidate grid -----------------------------------------------------

// The cell 0..9 of one coordinate on one axis, clamped; NaN gives cell 0.
int gridCoordinate(const Grid& grid, double value, Axis axis);

// Index 0..54 of the cell interval [lo, hi], 0 <= lo <= hi <= 9.
int gridIntervalIndex(int lo, int hi);

// The list of the cell box covering the box with corners lo <= hi; none when
// the grid holds no lists (the default grid).
std::optional<CandidateList> tryCandidateList(const Grid& grid, const Vec3& lo, const Vec3& hi);

// ---- Sphere sweep ---------------------------------------------------------

// The smaller root of a*t^2 + b*t + c = 0 strictly between 0 and tMax.
std::optional<double> tryMinimumRoot(double a, double b, double c, double tMax);

// Whether a point taken on the surface's plane lies inside its polygon,
// tested in the plane of the two axes other than the normal's dominant one.
bool pointInsideXYZ(const Surface& surface, double px, double py, double pz);

// First contact of a sphere of radius r moving from s along d with one
// surface, strictly before maxT.
std::optional<SurfaceContact> trySweepSurface(const Surface& surface, const Vec3& s, const Vec3& d,
                                              double r, double maxT);

// Earliest contact over one candidate list; among equal times the earlier
// entry stands.
std::optional<Hit> sweepSphereHit(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                  CandidateList candidates, double r, double maxT);

// First solid surface a sphere of radius r touches while its centre moves
// from s to s + d*t, 0 <= t < maxT.
std::optional<Hit> sweepSphere(const Geometry& geometry, const Vec3& s, const Vec3& d, double r,
                               double maxT);

// The same query answered by walking the whole candidate list of the swept
// box: the reference the indexed answer agrees with bit for bit.
std::optional<Hit> sweepSphereByList(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                     double r, double maxT);

// The same query through the surface index whatever the world's size (the
// list walk where the index cannot take it); sweepSphere picks between the
// two by size.
std::optional<Hit> sweepSphereByIndex(const Geometry& geometry, const Vec3& s, const Vec3& d,
                                      double r, double maxT);

// ---- Depenetration ------------------------------------------------------

std::optional<SurfaceEscape> trySurfaceEscape(const Surface& surface, const Vec3& c, double r,
                                              double maxDepth);

// Pushes the centre of a sphere out of overlapped solid surfaces, surface by
// surface, for at most 12 passes; returns the corrected centre.
Vec3 depenetrate(const Geometry& geometry, const Vec3& c, double r, double padding,
                 double maxDepth);

// The same, walking each pass's whole candidate list.
Vec3 depenetrateByList(const Geometry& geometry, const Vec3& c, double r, double padding,
                       double maxDepth);

// The same through the surface index whatever the world's size.
Vec3 depenetrateByIndex(const Geometry& geometry, const Vec3& c, double r, double padding,
                        double maxDepth);

// ---- Ray trace ------------------------------------------------------------

// Ray test of one packed surface: the hit time, or none.
std::optional<double> tryTraceSurface(std::span<const double> packed, const Vec3& o, const Vec3& d,
                                      double limit);

// pointInsideXYZ on a packed surface.
bool pointInsideHot(std::span<const double> packed, double px, double py, double pz);

// Earliest hit time over one candidate list, or maxT when there is none.
double traceRayBestTime(const Geometry& geometry, const Vec3& o, const Vec3& d,
                        CandidateList candidates, double maxT);

// The first entry of the list whose hit time is exactly `best`.
std::optional<Hit> findTraceHit(const Geometry& geometry, const Vec3& o, const Vec3& d,
                                CandidateList candidates, double maxT, double best);

// First solid surface the ray o + d*t, 0 <= t < maxT, meets from its front.
// The hit carries the surface's stored normal and t in units of d.
std::optional<Hit> traceRay(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT);

// Whether traceRay reports a hit, settled by the first surface the ray meets.
bool traceRayMeetsSurface(const Geometry& geometry, const Vec3& o, const Vec3& d, double maxT);

// The same, walking the ray box's whole candidate list.
std::optional<Hit> traceRayByList(const Geometry& geometry, const Vec3& o, const Vec3& d,
                                  double maxT);

// ---- Touch tests of trigger areas ---------------------------------------

// Whether a sphere is within reach of the polygon, through its face from
// either side or through any edge; a touch at exactly r counts.
bool sphereTouchesSurface(const Surface& surface, const Vec3& c, double r);

// A touching sphere that moves against the normal, along the surface or not
// at all activates it.
bool sphereActivatesSurface(const Surface& surface, const Vec3& c, const Vec3& v, double r);

}  // namespace QzGamelogicModel::Geometry::Float64
