// How a human client holds its place: the host reserves a slot under a token
// when the client connects, keeps the human alive with activity reports, may
// judge it against a longer idle timeout, and every frame sweeps out the
// reservations and humans whose deadline has passed.
//
// Every command that carries an observed host time either accepts it (it
// becomes the core's monotonic time) or, when it is older, commits nothing
// but a clock-regressed notice.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// An idle client is judged against this many ordinary timeouts.
inline constexpr uint64_t idleClientTimeoutFactor = 6;

// Reserves the lowest allocatable free slot for the client, consuming one
// reservation serial and one occupant epoch; a client that already holds a
// reservation or a human only has its deadline renewed with the ordinary
// timeout. mapNotInstalled before a map is installed; monotonicClockOverflow
// when the deadline does not fit. A full machine and exhausted identities
// commit (the latter with their notice) without a reservation.
std::expected<Commit, Error> applyBeginHuman(const VersionedState& state, uint64_t client,
                                             MonotonicTimeNs observed);

// Frees the slot holding exactly this reservation (all three token fields
// compared); its occupant-epoch counter stays advanced. Reads no time.
// reservationUnavailable (token) otherwise.
std::expected<Commit, Error> applyAbortHuman(const VersionedState& state,
                                             const ReservationToken& reservation);

// Moves the human's deadline to observed plus its timeout (the idle one
// while idle). actorUnavailable (a reservation included), wrongActorKind for
// a bot, then the clock test.
std::expected<Commit, Error> applyHumanActivity(const VersionedState& state, ActorId actor,
                                                MonotonicTimeNs observed);

// Sets the idle flag and restarts the deadline from the core's monotonic
// time with the timeout the flag selects, also when the flag is unchanged.
std::expected<Commit, Error> applySetClientIdle(const VersionedState& state, ActorId actor,
                                                bool idle);

// Frees, in slot order, every reservation and every human whose deadline is
// at or before observed (a human's objective released and its queue place
// dropped first), then rebalances the bots and ends a duel that lost a
// seat. Bots never time out. Commits also when nothing is due; a failing
// release or duel end keeps nothing.
std::expected<Commit, Error> applySweepTimeouts(const VersionedState& state,
                                                MonotonicTimeNs observed);

}  // namespace QzGameMachine
