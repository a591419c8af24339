// The soul holder's throw: the soul leaves his hands as a dropped soul at his
// position, flying with his velocity plus the throw speed along his aim.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// actorUnavailable when the actor does not hold its slot. Anyone but the
// holder (or a throw without a round) commits the core unchanged. The holder
// cannot retake the thrown soul for a second; his own body is not touched.
std::expected<Commit, Error> applyThrowSacrificeSoul(const VersionedState& state, ActorId actor,
                                                     View aim);

}  // namespace QzGameMachine
