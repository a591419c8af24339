// The two sacrifice lines of the snapshot, written directly without a
// schema row: the layout ("sacrifice present", the soul spawn, both
// obelisks, both radii) and the round. Each appends its line to the
// document's buffer without the line feed.
#pragma once

#include <optional>
#include <string>

#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Projection.hpp"

namespace QzGameMachine::Bridge::Native {

void renderSnapshotSacrificeLayoutLine(std::string& out, const SacrificeProjection& sacrifice);

// "sacrifice-round none" without a round.
void renderSnapshotSacrificeRoundLine(std::string& out,
                                      const std::optional<SacrificeRoundProjection>& round);

// The slot and the occupant epoch, separated by one space.
void renderSnapshotActor(std::string& out, ActorId actor);

// Position, previous position and velocity, three tokens each, then the
// return time.
void renderSnapshotDroppedObjective(std::string& out, const SacrificeSoulMotion& dropped);

}  // namespace QzGameMachine::Bridge::Native
