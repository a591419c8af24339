/*
 * Generates the same z-up list of polygons on each call, taking no input and keeping no state
 * between calls. The order is fixed: floor tiles at indexes 0 to 399, walls at 400 to 403, then
 * six faces for each box. Box b therefore starts at 404 + 6b, and the last one, b = 265, fills
 * 1994 to 1999.
 */
#include "tests/support/ArenaWorld.hpp"

#include <cstdint>

namespace QzGameMachine::TestSupport {

namespace {

using namespace QzGamelogicModel::Geometry::Float64;

struct SplitMix {
    uint64_t state;
    // Moves the state by a fixed odd step, wrapping modulo 2^64, and scrambles a copy of it, so
    // the sequence depends only on the seed and the number of calls.
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

void addQuad(std::vector<Surface>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    out.push_back(*tryMakeSurfaceWithNormal(true, {a, b, c, d}, n));
}

// Corners run counterclockwise seen from the side the normal points to: the top face goes along
// +x, then +y, whose cross product is +z. Keep corner order and normal in step when editing a
// face.
void addBox(std::vector<Surface>& out, Vec3 lo, Vec3 hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    addQuad(out, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    addQuad(out, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1});
    addQuad(out, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
    addQuad(out, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0});
    addQuad(out, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0});
    addQuad(out, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
}

// An arena 4000 x 4000 units: 400 floor tiles of 200 units, four walls
// facing inward and 266 boxes (1596 faces) scattered over it, 2000 polygons.
}  // namespace

std::vector<Surface> arenaSurfaces() {
    std::vector<Surface> out;
    out.reserve(2000);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            // Tile i = 1, j = 2 starts at (-1800, -1600) and is surface 22.
            const double x0 = -2000.0 + 200.0 * i, y0 = -2000.0 + 200.0 * j;
            addQuad(out, {x0, y0, 0}, {x0 + 200, y0, 0}, {x0 + 200, y0 + 200, 0}, {x0, y0 + 200, 0},
                    {0, 0, 1});
        }
    }
    addQuad(out, {2000, -2000, 0}, {2000, -2000, 800}, {2000, 2000, 800}, {2000, 2000, 0},
            {-1, 0, 0});
    addQuad(out, {-2000, -2000, 0}, {-2000, 2000, 0}, {-2000, 2000, 800}, {-2000, -2000, 800},
            {1, 0, 0});
    addQuad(out, {-2000, 2000, 0}, {2000, 2000, 0}, {2000, 2000, 800}, {-2000, 2000, 800},
            {0, -1, 0});
    addQuad(out, {-2000, -2000, 0}, {-2000, -2000, 800}, {2000, -2000, 800}, {2000, -2000, 0},
            {0, 1, 0});
    SplitMix rng{42};
    for (int b = 0; b < 266; ++b) {
        // Each box takes six draws, position before size. Adding or dropping one shifts the
        // numbers that all later boxes get.
        const double x = rng.uniform(-1900, 1700), y = rng.uniform(-1900, 1700),
                     z = rng.uniform(0, 400);
        const double sx = rng.uniform(20, 200), sy = rng.uniform(20, 200),
                     sz = rng.uniform(20, 300);
        addBox(out, {x, y, z}, {x + sx, y + sy, z + sz});
    }
    return out;
}

}  // namespace QzGameMachine::TestSupport
