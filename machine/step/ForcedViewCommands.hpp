// The three steps by which the machine learns that a forced view has reached
// its player: the host took the pending view from a response (it becomes an
// unpublished lock), the host sent it to the client under a sequence number
// (the lock records it), and the client confirmed a later sequence (the lock
// ends). Each names exactly the forced view the machine holds and commits
// one revision without effects; the view revision never changes here.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/ForcedView.hpp"

namespace QzGameMachine {

// Moves the pending view into an unpublished lock, replacing any lock held.
// Refused in this order: actorUnavailable, noPendingForcedView,
// forcedViewAckMismatch (pending, given).
std::expected<Commit, Error> applyForcedViewAck(const VersionedState& state,
                                                const ForcedViewId& id);

// Records the sequence the lock was sent under; a later one replaces it.
// Refused in this order: actorUnavailable, noClientForcedView,
// clientForcedViewMismatch (held, given).
std::expected<Commit, Error> applyPublishForcedView(const VersionedState& state,
                                                    const ForcedViewId& id, int64_t sequence);

// Ends the lock once the client acknowledged a sequence strictly above the
// published one. Refused in this order: actorUnavailable,
// noClientForcedView, clientForcedViewMismatch (held, given),
// clientForcedViewUnpublished (given), clientForcedViewNotAcknowledged
// (given, published, acknowledged).
std::expected<Commit, Error> applyClientForcedViewAck(const VersionedState& state,
                                                      const ForcedViewId& id, int64_t acknowledged);

}  // namespace QzGameMachine
