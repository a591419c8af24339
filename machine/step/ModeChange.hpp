// change-mode: another game mode on the installed map.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// A new mode starts over in a fresh warmup: every occupant's score and
// captures cleared, the teams kept only in the team modes, the new mode's
// objectives installed and its roster brought in line (teams, or two duel
// seats and a queue). The mode already set only reconciles the team roster.
// Announces nothing but the duel queue places.
std::expected<Commit, Error> applyChangeMode(const VersionedState& state,
                                             QzGamelogicModel::RespawnMode mode);

}  // namespace QzGameMachine
