// The two capture-the-flag touch commands: an actor touches a team's flag
// (takes or returns it), or a flag carrier touches his own base (captures,
// which may end the match at the capture limit).
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// ctf-touch-flag. A touch that changes nothing, or any touch by a bot,
// commits without change.
std::expected<Commit, Error> applyCtfTouchFlag(const VersionedState& state, ActorId actor,
                                               ObjectiveTeam flagTeam);

// ctf-touch-base. Without a carried flag, with the actor's own flag away
// from its base, or with a match end already pending, it commits without
// change.
std::expected<Commit, Error> applyCtfTouchBase(const VersionedState& state, ActorId actor);

}  // namespace QzGameMachine
