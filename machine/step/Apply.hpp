// The handlers of every command that needs nothing but the committed state
// and its own arguments: the command's constructor picks its handler or its
// fixed refusal. Which commands come here is the router's to say
// (machine/Router.hpp); this table only serves them.
#pragma once

#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// The handler's result unchanged, after the envelope check. The commands
// that another layer serves (spawn preparations, geometry, bot decisions)
// are refused: decideBot with wrongActorKind (its actor),
// advanceProjectilesBy with unsupportedGeometryQueryInput, the others and
// applyKernelPickup, which no layer serves, with invalidState. Adds no
// effects and never commits by itself.
std::expected<Commit, Error> apply(const VersionedState& state, const Request& request);

// The same for a request whose envelope the caller has checked: the router's
// way in, so that a routed request is checked once.
std::expected<Commit, Error> applyEnveloped(const VersionedState& state, const Command& command);

}  // namespace QzGameMachine
