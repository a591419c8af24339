// The benchmarks' arena at a larger side with the same density: for side
// factor k, 20k x 20k floor tiles of 200 units, four walls 800 high facing
// inward at +-2000k and 266 k^2 boxes from the same fixed seed. Factor 4
// gives 31940 polygons.
#pragma once

#include <vector>

#include "machine/model/GeometryFloat.hpp"

namespace QzGameMachine::TestSupport {

// With y up, as bodies move: the floor at y = 0.
std::vector<QzGamelogicModel::Geometry::Float64::Surface> wideArenaSurfacesYUp(int sideFactor);

}  // namespace QzGameMachine::TestSupport
