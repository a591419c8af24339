// Small collision worlds shared by the geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Bits.hpp"

namespace geometry_fixtures {

using QzGamelogicModel::Geometry::Float64::Geometry;
using QzGamelogicModel::Geometry::Float64::Surface;
using QzGamelogicModel::Geometry::Float64::Vec3;

using QzGameMachine::TestSupport::bits;

inline Surface surfaceOf(std::vector<Vec3> vertices, Vec3 normal, bool solid = true) {
    auto s = QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(
        solid, std::move(vertices), normal);
    EXPECT_TRUE(s.has_value());
    return s ? *s : Surface{};
}

// (0,0,0), (1,0,0), (1,1,0), (0,1,0), facing +z.
inline Surface unitSquare(bool solid = true) {
    return surfaceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}, solid);
}

// The same square wound clockwise seen from its normal.
inline Surface clockwiseSquare() {
    return surfaceOf({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 0, 1});
}

// The unit square at height z facing -z.
inline Surface ceilingSquare(double z) {
    return surfaceOf({{0, 0, z}, {0, 1, z}, {1, 1, z}, {1, 0, z}}, {0, 0, -1});
}

// A room corner: floor 20 x 20 at z = 0 (surface 0), a wall at x = 5 facing
// -x (surface 1) and a wall at y = 5 facing -y (surface 2), both 10 high.
inline std::vector<Surface> cornerSurfaces() {
    return {
        surfaceOf({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {0, 0, 1}),
        surfaceOf({{5, -10, 0}, {5, -10, 10}, {5, 10, 10}, {5, 10, 0}}, {-1, 0, 0}),
        surfaceOf({{-10, 5, 0}, {10, 5, 0}, {10, 5, 10}, {-10, 5, 10}}, {0, -1, 0}),
    };
}

// The entries of a candidate list, in order.
inline std::vector<uint16_t> entries(
    const QzGamelogicModel::Geometry::Float64::CandidateList& list) {
    std::vector<uint16_t> out;
    for (const uint16_t k : list) out.push_back(k);
    return out;
}

// An explicit list, used as given.
inline QzGamelogicModel::Geometry::Float64::CandidateList listOf(
    const std::vector<uint16_t>& indices) {
    return QzGamelogicModel::Geometry::Float64::CandidateList(std::span<const uint16_t>(indices));
}

}  // namespace geometry_fixtures
