/*
 * For cyan both functions pass the obelisk through, for gold they swap it, so each undoes the
 * other.
 */
#include "machine/objectives/SacrificeObjective.hpp"

namespace QzGameMachine {

SacrificeObelisk home(SacrificeAssignment assignment, ObjectiveTeam team) {
    return team == ObjectiveTeam::cyan ? assignment : other(assignment);
}

SacrificeAssignment forDelivery(ObjectiveTeam team, SacrificeObelisk obelisk) {
    return team == ObjectiveTeam::cyan ? obelisk : other(obelisk);
}

}  // namespace QzGameMachine
