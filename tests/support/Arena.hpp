// The 2000-polygon arena of the benchmarks: 4000 x 4000 units of 400 floor
// tiles of 200 units, four walls 800 high facing inward and 266 boxes (1596
// faces) scattered from a fixed seed.
#pragma once

#include <vector>

#include "machine/model/GeometryFloat.hpp"

namespace QzGameMachine::TestSupport {

// With z up: the floor at z = 0.
std::vector<QzGamelogicModel::Geometry::Float64::Surface> arenaSurfaces();

// The same arena turned a quarter about the x axis ((x, y, z) to (x, z, -y))
// so that y is up, as bodies move: the floor at y = 0.
std::vector<QzGamelogicModel::Geometry::Float64::Surface> arenaSurfacesYUp();

}  // namespace QzGameMachine::TestSupport
