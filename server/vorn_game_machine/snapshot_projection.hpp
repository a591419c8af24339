// What one snapshot call hands the server: the machine's world projection with
// the driver's slot projections as last absorbed.
#pragma once

#include <vector>

#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"

namespace qz_server::vorn_game_machine {

struct VornSnapshotProjection {
    qz_game_machine::SnapshotWorldProjection world;
    std::vector<qz_game_machine::SlotProjection> slots;

    friend bool operator==(const VornSnapshotProjection&, const VornSnapshotProjection&) = default;
};

}  // namespace qz_server::vorn_game_machine
