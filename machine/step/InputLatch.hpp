// Storing a human's input for the next frame. Latching neither moves, fires
// nor kills; the next frame reads the stored input. Its one immediate effect
// is readiness, a level outside active play.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Rail (fire1) and shaft (fire3); the rocket (fire2) never claims.
inline constexpr uint64_t railClaimCode = 1;
inline constexpr uint64_t shaftClaimCode = 2;

// Stores input, with the command's sequence and its rewind claim, for the
// current human occupant in any phase and life; a bot is refused
// (wrongActorKind). The claim needs a view time, a body (alive, or kept at
// death) and a claiming button: fire1 claims the rail before anything else,
// fire2 claims nothing and hides fire3, fire3 alone claims the shaft.
// Outside active play an occupant with a body declares readiness by the
// input's ready button.
std::expected<Commit, Error> applyLatchPlayerInput(const VersionedState& state, ActorId actor,
                                                   PlayerInput input, int64_t sequence,
                                                   std::optional<uint64_t> viewTimeMs);

}  // namespace QzGameMachine
