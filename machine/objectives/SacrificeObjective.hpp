// Which obelisk is whose home. A round's assignment is the cyan team's home
// obelisk; gold's home is the other one. Homes are decided in play by the
// round's first delivery, not by the obelisks' names.
#pragma once

#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// The round's `assignment` field: the cyan team's home obelisk.
using SacrificeAssignment = SacrificeObelisk;

// The home obelisk of team under the assignment.
SacrificeObelisk home(SacrificeAssignment assignment, ObjectiveTeam team);

// The assignment under which obelisk is team's home.
SacrificeAssignment forDelivery(ObjectiveTeam team, SacrificeObelisk obelisk);

}  // namespace QzGameMachine
