// A 2000-polygon collision world for benchmarks: an arena 4000 x 4000 units
// with z up, 400 floor tiles, four walls facing inward and 266 boxes.
#pragma once

#include <vector>

#include "machine/model/GeometryFloat.hpp"

namespace QzGameMachine::TestSupport {

// The same surfaces on every call, from a fixed seed.
std::vector<QzGamelogicModel::Geometry::Float64::Surface> arenaSurfaces();

}  // namespace QzGameMachine::TestSupport
