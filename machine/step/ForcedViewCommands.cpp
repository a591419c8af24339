/*
 * Walks one actor's forced view through its stages: pending, held as a client lock without a
 * sequence, published under a sequence, then gone. The three commands share one shape: fetch the
 * occupant of the named slot, edit a local copy of its forced-view state, and hand both to
 * commitForcedView. Every check runs before that commit, so a refusal leaves the given state as it
 * was. A lock can't be ended before applyPublishForcedView has recorded a sequence on it.
 */
#include "machine/step/ForcedViewCommands.hpp"

#include <utility>

#include "machine/actor/SlotAccess.hpp"

namespace QzGameMachine {

namespace {

// The occupant's forced-view state replaced, committed without effects.
std::expected<Commit, Error> commitForcedView(const VersionedState& state, ActorId actor,
                                              Actor occupant, ForcedViewState forcedView) {
    occupant.forcedView = std::move(forcedView);
    return finishCommit(state, replaceActiveActor(state.core, actor, std::move(occupant)), {});
}

// The lock the id names; the refusal when there is none or it is another.
std::expected<ClientForcedViewLock, Error> requireLock(const ForcedViewState& forcedView,
                                                       const ForcedViewId& id) {
    // Absence is tested first because the comparison and the mismatch refusal below both read
    // through the lock.
    if (!forcedView.clientLock) return std::unexpected(Error::noClientForcedView{id.actor});
    if (!(forcedView.clientLock->delivery.id == id))
        return std::unexpected(
            Error::clientForcedViewMismatch{forcedView.clientLock->delivery.id, id});
    // The caller gets a copy: a change to it counts only once it is written back into clientLock,
    // as applyPublishForcedView does.
    return *forcedView.clientLock;
}

}  // namespace

std::expected<Commit, Error> applyForcedViewAck(const VersionedState& state,
                                                const ForcedViewId& id) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, id.actor);
    if (!active) return std::unexpected(active.error());
    // Copied out rather than edited in place, because the occupant is moved into commitForcedView
    // beside it and takes the edited view there.
    ForcedViewState forcedView = active->actor.forcedView;
    if (!forcedView.pending) return std::unexpected(Error::noPendingForcedView{id.actor});
    if (!(forcedView.pending->id == id))
        return std::unexpected(Error::forcedViewAckMismatch{forcedView.pending->id, id});
    // The lock is built from the pending view, so this must come before pending is emptied. Its
    // empty sequence makes applyClientForcedViewAck refuse until a publish fills it.
    forcedView.clientLock = ClientForcedViewLock{*forcedView.pending, std::nullopt};
    forcedView.pending = std::nullopt;
    return commitForcedView(state, id.actor, std::move(active->actor), std::move(forcedView));
}

std::expected<Commit, Error> applyPublishForcedView(const VersionedState& state,
                                                    const ForcedViewId& id, int64_t sequence) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, id.actor);
    if (!active) return std::unexpected(active.error());
    ForcedViewState forcedView = active->actor.forcedView;
    std::expected<ClientForcedViewLock, Error> lock = requireLock(forcedView, id);
    if (!lock) return std::unexpected(lock.error());
    lock->publishedAt = sequence;
    forcedView.clientLock = *lock;
    return commitForcedView(state, id.actor, std::move(active->actor), std::move(forcedView));
}

std::expected<Commit, Error> applyClientForcedViewAck(const VersionedState& state,
                                                      const ForcedViewId& id,
                                                      int64_t acknowledged) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, id.actor);
    if (!active) return std::unexpected(active.error());
    ForcedViewState forcedView = active->actor.forcedView;
    const std::expected<ClientForcedViewLock, Error> lock = requireLock(forcedView, id);
    if (!lock) return std::unexpected(lock.error());
    // Has to precede the acknowledgement test, whose refusal reads the published sequence. A lock
    // that was never sent can't have been confirmed, whatever number the client reports.
    if (!lock->publishedAt) return std::unexpected(Error::clientForcedViewUnpublished{id});
    // With the lock published at 7, an acknowledged 7 is still refused and 8 ends it.
    if (!ClientForcedViewLock::acknowledgedBy(*lock, acknowledged)) {
        return std::unexpected(
            Error::clientForcedViewNotAcknowledged{id, *lock->publishedAt, acknowledged});
    }
    forcedView.clientLock = std::nullopt;
    return commitForcedView(state, id.actor, std::move(active->actor), std::move(forcedView));
}

}  // namespace QzGameMachine
