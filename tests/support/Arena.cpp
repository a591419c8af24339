/*
 * Builds one fixed list of polygons and hands it out in two orientations. Both public functions
 * call arena() with their own turn, which addQuad applies to the corners and the normal just
 * before it makes the surface. Layout and random draws are done in z-up coordinates before any
 * turning, so both results hold the same polygons in the same order.
 */
#include "tests/support/Arena.hpp"

#include <cstdint>
#include <functional>

namespace QzGameMachine::TestSupport {

namespace {

using namespace QzGamelogicModel::Geometry::Float64;

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        // The shift leaves 53 bits, as many as a double holds exactly, and 2^-53 scales them below
        // 1. A shifted draw of 2^52 counts as one half, so uniform(20, 200) gives 110.
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

using Turn = std::function<Vec3(Vec3)>;

// The normal passes through the same turn as the corners, so a turn must be a pure rotation about
// the origin: one that also shifted points would spoil the normal.
void addQuad(std::vector<Surface>& out, const Turn& turn, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    out.push_back(*tryMakeSurfaceWithNormal(true, {turn(a), turn(b), turn(c), turn(d)}, turn(n)));
}

void addBox(std::vector<Surface>& out, const Turn& turn, Vec3 lo, Vec3 hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    addQuad(out, turn, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    addQuad(out, turn, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1});
    addQuad(out, turn, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
    addQuad(out, turn, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0});
    addQuad(out, turn, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0});
    addQuad(out, turn, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
}

std::vector<Surface> arena(const Turn& turn) {
    std::vector<Surface> out;
    out.reserve(2000);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            const double x0 = -2000.0 + 200.0 * i, y0 = -2000.0 + 200.0 * j;
            addQuad(out, turn, {x0, y0, 0}, {x0 + 200, y0, 0}, {x0 + 200, y0 + 200, 0},
                    {x0, y0 + 200, 0}, {0, 0, 1});
        }
    }
    addQuad(out, turn, {2000, -2000, 0}, {2000, -2000, 800}, {2000, 2000, 800}, {2000, 2000, 0},
            {-1, 0, 0});
    addQuad(out, turn, {-2000, -2000, 0}, {-2000, 2000, 0}, {-2000, 2000, 800}, {-2000, -2000, 800},
            {1, 0, 0});
    addQuad(out, turn, {-2000, 2000, 0}, {2000, 2000, 0}, {2000, 2000, 800}, {-2000, 2000, 800},
            {0, -1, 0});
    addQuad(out, turn, {-2000, -2000, 0}, {-2000, -2000, 800}, {2000, -2000, 800}, {2000, -2000, 0},
            {0, 1, 0});
    SplitMix rng{42};
    for (int b = 0; b < 266; ++b) {
        const double x = rng.uniform(-1900, 1700), y = rng.uniform(-1900, 1700),
                     z = rng.uniform(0, 400);
        // With these ranges a box ends by 1900 in x and y and by 700 in z, inside the walls at
        // 2000 and below their top at 800.
        const double sx = rng.uniform(20, 200), sy = rng.uniform(20, 200),
                     sz = rng.uniform(20, 300);
        addBox(out, turn, {x, y, z}, {x + sx, y + sy, z + sz});
    }
    return out;
}

}  // namespace

std::vector<Surface> arenaSurfaces() {
    return arena([](Vec3 v) { return v; });
}

// Subtracting from 0.0 turns a y of +0.0 into +0.0, where a plain minus would give -0.0.
std::vector<Surface> arenaSurfacesYUp() {
    // A rotation, not a mirror, so every face keeps its winding.
    return arena([](Vec3 v) { return Vec3{v.x, v.z, 0.0 - v.y}; });
}

}  // namespace QzGameMachine::TestSupport
