/*
 * Lays out a square arena in coordinates with z up and turns each corner and normal to y up just
 * before the surface is stored. The floor tiles come first, then the four walls, then the boxes,
 * and all of them pass through one quad helper. Box places and sizes come from a single seeded
 * sequence, so the arena for a given factor depends on the order of the draws as much as on the
 * seed.
 */
#include "tests/support/WideArena.hpp"

#include <cstdint>

#include "tests/support/SequenceDraws.hpp"

namespace QzGameMachine::TestSupport {

namespace {

using namespace QzGamelogicModel::Geometry::Float64;

// (x, y, z) with z up to (x, z, -y): a rotation, so windings stay.
Vec3 yUp(Vec3 v) {
    // (1, 2, 3) becomes (1, 3, -2). Subtracting from 0.0 turns a y of zero into +0.0, where a
    // plain minus sign would give -0.0.
    return Vec3{v.x, v.z, 0.0 - v.y};
}

// The corners must run counterclockwise seen from the side n points to, and form a quad the maker
// accepts, as its result is dereferenced at once.
void addWideQuad(std::vector<Surface>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    out.push_back(*tryMakeSurfaceWithNormal(true, {yUp(a), yUp(b), yUp(c), yUp(d)}, yUp(n)));
}

void addWideBox(std::vector<Surface>& out, Vec3 lo, Vec3 hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    addWideQuad(out, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    addWideQuad(out, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1});
    addWideQuad(out, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
    addWideQuad(out, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0});
    addWideQuad(out, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0});
    addWideQuad(out, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
}

}  // namespace

std::vector<Surface> wideArenaSurfacesYUp(int sideFactor) {
    const int k = sideFactor < 1 ? 1 : sideFactor;
    const double half = 2000.0 * k;
    std::vector<Surface> out;
    for (int i = 0; i < 20 * k; ++i) {
        for (int j = 0; j < 20 * k; ++j) {
            const double x0 = -half + 200.0 * i, y0 = -half + 200.0 * j;
            addWideQuad(out, {x0, y0, 0}, {x0 + 200, y0, 0}, {x0 + 200, y0 + 200, 0},
                        {x0, y0 + 200, 0}, {0, 0, 1});
        }
    }
    addWideQuad(out, {half, -half, 0}, {half, -half, 800}, {half, half, 800}, {half, half, 0},
                {-1, 0, 0});
    addWideQuad(out, {-half, -half, 0}, {-half, half, 0}, {-half, half, 800}, {-half, -half, 800},
                {1, 0, 0});
    addWideQuad(out, {-half, half, 0}, {half, half, 0}, {half, half, 800}, {-half, half, 800},
                {0, -1, 0});
    addWideQuad(out, {-half, -half, 0}, {-half, -half, 800}, {half, -half, 800}, {half, -half, 0},
                {0, 1, 0});
    TestStates::SequenceDraws draws{42};
    const auto uniform = [&draws](double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(draws.next() >> 11) * 0x1p-53;
    };
    // At factor 1 a box starts between -1900 and 1700 and is at most 200 wide, so it ends by 1900,
    // 100 short of the wall; its top stays within 700, below the walls' 800.
    for (int b = 0; b < 266 * k * k; ++b) {
        const double x = uniform(-half + 100, half - 300), y = uniform(-half + 100, half - 300),
                     z = uniform(0, 400);
        const double sx = uniform(20, 200), sy = uniform(20, 200), sz = uniform(20, 300);
        addWideBox(out, {x, y, z}, {x + sx, y + sy, z + sz});
    }
    return out;
}

}  // namespace QzGameMachine::TestSupport
