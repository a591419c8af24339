// The commands that set up training: a goal for one player, the ordered
// challenge, and the touches of its zones. Whether a goal starts, succeeds or
// fails is decided by the settlement every commit runs, not here. Each
// commits without effects, or refuses and leaves the state as it was.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Refused, in this order: a goal already set (any status) or more deaths to
// wait for than NPCs exist: invalidState; then actorUnavailable and
// playerNotAlive for the participant; then the kind's rule, invalidState:
// eliminate-npcs (0) needs duration 0 and an NPC, survive-duration (1)
// 1..2^31 - 1 ms, ordered-zones (2) duration 0 and a challenge; any other
// kind is refused.
std::expected<Commit, Error> applyConfigureTrainingGoal(const VersionedState& state, ActorId actor,
                                                        uint8_t kind, uint64_t durationMs,
                                                        uint8_t startAfterNpcDeaths);

// One track of the zones 0 .. zoneCount - 1, started now. Refused with
// invalidState for zoneCount 0 (checked first) or when a challenge is set.
std::expected<Commit, Error> applyConfigureOrderedChallenge(const VersionedState& state,
                                                            uint8_t zoneCount);

// Advances every track whose next zone is this one; the touch that completes
// the challenge records the game time. invalidState without a challenge.
std::expected<Commit, Error> applyTouchChallengeZone(const VersionedState& state, uint16_t zone);

}  // namespace QzGameMachine
