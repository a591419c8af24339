// Letting go of the objective an actor holds when it stops playing: it dies,
// is removed, leaves, times out or becomes a spectator. The release happens
// in the same transaction, so no flag or soul stays with an actor that no
// longer plays.
#pragma once

#include <expected>

#include "machine/objectives/CtfInstall.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Step::Internal {

// In capture the flag the flag the actor carries is dropped and announced;
// in sacrifice the soul it carries is dropped, or its extraction cancelled,
// without effects; in every other mode nothing changes. Releasing twice is
// harmless: the second call finds nothing held.
std::expected<ObjectiveReleaseResult, Error> releaseObjectiveParticipationBy(const Core& core,
                                                                             ActorId actor);

}  // namespace QzGameMachine::Step::Internal
