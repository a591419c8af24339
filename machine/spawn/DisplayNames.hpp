// Renaming an actor. A display name is raw bytes: no encoding, character set
// or emptiness is checked.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "machine/commit/Commit.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

inline constexpr uint64_t maxDisplayNameBytes = 16;

// Any current occupant, whatever its kind or life, takes the name. Refused
// with invalidState for more than 16 bytes (checked first), and with
// actorUnavailable when the actor holds no slot. Commits without effects,
// also when the name is unchanged.
std::expected<Commit, Error> applySetDisplayName(const VersionedState& state, ActorId actor,
                                                 std::string_view name);

}  // namespace QzGameMachine
