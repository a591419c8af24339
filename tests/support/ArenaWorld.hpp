// The benchmarks' collision world: an arena of 2000 polygons.
#pragma once

#include <vector>

#include "machine/model/GeometryFloat.hpp"

namespace QzGameMachine::TestSupport {

// An arena 4000 x 4000 units with its floor at z = 0: 400 floor tiles of 200
// units, four walls 800 high facing inward and 266 boxes (1596 faces)
// scattered over it, 2000 polygons.
std::vector<QzGamelogicModel::Geometry::Float64::Surface> arenaSurfaces();

}  // namespace QzGameMachine::TestSupport
