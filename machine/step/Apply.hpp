// The dispatcher of every command that needs nothing but the committed state
// and its own arguments: the envelope is checked, then the command's
// constructor picks its handler or its fixed refusal.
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

}  // namespace QzGameMachine
