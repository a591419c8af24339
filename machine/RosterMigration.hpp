// Carrying the roster of an old machine into a fresh one in one commit:
// every occupant is admitted into its own slot under its own identity, as a
// newcomer of the new machine. Humans keep their client and idle flag, bots
// the profile of their brain, spectators stay spectators; bodies, scores,
// teams and everything else start fresh. All or nothing; pure.
#pragma once

#include <expected>
#include <span>

#include "machine/commit/Commit.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

// invalidState unless both machines have a map and every target slot is
// free, or when a source slot is still reserved; then the first refusal of
// any admission. The one commit of target carries the effects of every
// slot in slot order, then what finishing the transaction adds.
std::expected<Commit, Error> migrateRoster(const VersionedState& target,
                                           const VersionedState& source);

// Admits the source occupant of slot into the candidate: a body placed like
// a newcomer's, a spectator taken off the field again.
std::expected<Candidate, Error> migrateActiveSlot(const VersionedState& target,
                                                  const Core& sourceCore, Candidate candidate,
                                                  SlotIndex slot, const ActiveSlot& active);

// A bot unchanged; a human's deadline a full timeout from the target's host
// time (six while idle). monotonicClockOverflow when that does not fit.
std::expected<ActorKind, Error> migratedActorKind(const Core& targetCore, const ActorKind& kind);

// The admitted occupant with the migrated kind and the source name; a bot
// holds ready and gets a fresh brain of its old profile (legacy-v1 without
// one), seeded from the target generator, its occupant epoch and its slot.
// internalInvariantViolation unless the slot is active in both.
std::expected<Candidate, Error> preserveMigratedMetadata(Candidate candidate,
                                                         const Core& targetCore,
                                                         const Core& sourceCore, SlotIndex slot,
                                                         const ActorKind& kind);

// A finished admission is absorbed; a body still to be placed is placed on
// a site chosen against the prepared core.
std::expected<Candidate, Error> absorbSpawnPreparation(const VersionedState& target,
                                                       Candidate candidate,
                                                       SpawnPreparation preparation);

// The commit's effects appended and its core made the working core; its
// versions are not looked at.
std::expected<Candidate, Error> absorbCommit(Candidate candidate, const Commit& commit);

// transientEffectLimitExceeded beyond 4080 effects.
std::expected<Candidate, Error> appendEffects(Candidate candidate,
                                              std::span<const TransientEffect> effects);

}  // namespace QzGameMachine
