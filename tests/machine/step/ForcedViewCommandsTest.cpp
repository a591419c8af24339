/*
 * Follows a forced view through its three commands. applyForcedViewAck turns the pending view into
 * a client lock, applyPublishForcedView records the sequence at which that lock was published, and
 * applyClientForcedViewAck releases it once a later sequence is acknowledged. The order matters,
 * because each command needs what the one before it left behind. The helpers accepted and refused
 * check the result of a command, and accepted hands back the new state so that a test can chain
 * the next one.
 */
#include "machine/step/ForcedViewCommands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/actor/SpawnBodies.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ForcedViewCommandsTest {
namespace {

using namespace TestStates;

// Matches the epoch of the human seated in slot 1. With any other epoch the commands would answer
// actorUnavailable.
const ActorId kActor = seatId(1, 2);

// A human in slot 1 (epoch 2) with view revision 4 pending and no lock.
VersionedState pendingState() {
    Core core = StateBuilder().human(0).seat(1, Seat{.occupantEpoch = 2}).core();
    ForcedViewState& view = activeAt(core, 1).actor.forcedView;
    view.viewRevision = ViewRevision{4};
    view.pending = forcedViewFor(kActor, 4);
    view.clientLock = std::nullopt;
    // Wrapped by hand because the core was edited after the builder produced it. The starting
    // revision 30 is arbitrary to the tests, as accepted checks for one more than before.
    return VersionedState{core, kEpoch, Revision{30}};
}

ForcedViewId idOf(uint64_t revision) {
    return forcedViewFor(kActor, revision).id;
}

// Expects slot 1 to be active: std::get throws if the slot's phase holds anything else. The
// reference points into the given state, so that state must outlive it.
const ForcedViewState& viewOf(const VersionedState& state) {
    return std::get<ActiveSlot>(state.core.slots[1].phase.value).actor.forcedView;
}

// An accepted command: one revision, no effects, the view revision kept and
// nothing but the actor's forced-view state changed.
VersionedState accepted(const VersionedState& before, const std::expected<Commit, Error>& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : repr(result.error()));
    // The failed expectation above does not stop the function, so this return avoids reading a
    // commit that is not there.
    if (!result) return before;
    EXPECT_EQ(result->baseVersion, before.version());
    EXPECT_EQ(result->state.revision.value, before.revision.value + 1);
    EXPECT_TRUE(result->effects.empty());
    EXPECT_EQ(viewOf(result->state).viewRevision, viewOf(before).viewRevision);
    // Puts the old forced view back into a copy of the new core. If the copy then equals the old
    // core, the command changed nothing else.
    Core restored = result->state.core;
    std::get<ActiveSlot>(restored.slots[1].phase.value).actor.forcedView = viewOf(before);
    EXPECT_EQ(restored, before.core);
    return result->state;
}

void refused(const std::expected<Commit, Error>& result, const Error& expected) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected) << repr(result.error());
}

TEST(ForcedViewCommandsTest, LifecycleFromPendingToReleasedLock) {
    VersionedState state = pendingState();
    const ForcedViewId id = idOf(4);

    // With the view still pending there is no lock yet, so neither publishing nor a client
    // acknowledgement has anything to work on.
    refused(applyPublishForcedView(state, id, 10), Error::noClientForcedView{kActor});
    refused(applyClientForcedViewAck(state, id, 11), Error::noClientForcedView{kActor});

    state = accepted(state, applyForcedViewAck(state, id));
    EXPECT_EQ(viewOf(state).pending, std::nullopt);
    EXPECT_EQ(viewOf(state).clientLock,
              (ClientForcedViewLock{forcedViewFor(kActor, 4), std::nullopt}));
    refused(applyForcedViewAck(state, id), Error::noPendingForcedView{kActor});
    // The lock exists now but carries no publication sequence, so there is nothing for a client to
    // have seen.
    refused(applyClientForcedViewAck(state, id, 11), Error::clientForcedViewUnpublished{id});

    state = accepted(state, applyPublishForcedView(state, id, 10));
    EXPECT_EQ(viewOf(state).clientLock->publishedAt, 10);
    // The acknowledged sequence must be strictly greater than the published one. With publication
    // at 10, the equal value 10 is refused like 9 and the negative values, and the error reports
    // both numbers.
    for (const int64_t ack : {int64_t{10}, int64_t{-1}, INT64_MIN, int64_t{9}}) {
        SCOPED_TRACE(ack);
        refused(applyClientForcedViewAck(state, id, ack),
                Error::clientForcedViewNotAcknowledged{id, 10, ack});
    }
    // Kept so the end of the test can return to this point and show that 11 does release the lock
    // when no later publication has intervened.
    const VersionedState publishedAt10 = state;

    // A later publication replaces the sequence: 11 no longer suffices.
    state = accepted(state, applyPublishForcedView(state, id, 12));
    refused(applyClientForcedViewAck(state, id, 11),
            Error::clientForcedViewNotAcknowledged{id, 12, 11});
    refused(applyClientForcedViewAck(state, id, 12),
            Error::clientForcedViewNotAcknowledged{id, 12, 12});
    state = accepted(state, applyClientForcedViewAck(state, id, 13));
    // Releasing removes the lock but keeps view revision 4, so a later forced view can still get a
    // new number.
    EXPECT_EQ(viewOf(state), (ForcedViewState{std::nullopt, std::nullopt, ViewRevision{4}}));
    refused(applyClientForcedViewAck(state, id, 14), Error::noClientForcedView{kActor});

    const VersionedState released =
        accepted(publishedAt10, applyClientForcedViewAck(publishedAt10, id, 11));
    EXPECT_EQ(viewOf(released).clientLock, std::nullopt);
}

TEST(ForcedViewCommandsTest, AckReplacesAHeldLockAndKeepsItsPendingUntouchedOnPublish) {
    VersionedState state = pendingState();
    Core core = state.core;
    ForcedViewState& view = activeAt(core, 1).actor.forcedView;
    // An older lock, from view revision 3 and already published at 8. Acknowledging the pending
    // view 4 must replace it whole: the new lock starts unpublished and does not inherit the 8.
    view.clientLock = ClientForcedViewLock{forcedViewFor(kActor, 3), 8};
    state = VersionedState{core, state.machineEpoch, state.revision};
    state = accepted(state, applyForcedViewAck(state, idOf(4)));
    EXPECT_EQ(viewOf(state).clientLock,
              (ClientForcedViewLock{forcedViewFor(kActor, 4), std::nullopt}));

    // A pending view beside the lock stays as it is through publish and release.
    core = state.core;
    // Sets up a pending view next to the lock directly, since the acknowledgement has just cleared
    // the pending one.
    activeAt(core, 1).actor.forcedView.pending = forcedViewFor(kActor, 4);
    state = VersionedState{core, state.machineEpoch, state.revision};
    state = accepted(state, applyPublishForcedView(state, idOf(4), 2));
    EXPECT_EQ(viewOf(state).pending, forcedViewFor(kActor, 4));
    state = accepted(state, applyClientForcedViewAck(state, idOf(4), 3));
    EXPECT_EQ(viewOf(state).pending, forcedViewFor(kActor, 4));
}

TEST(ForcedViewCommandsTest, IdentityMismatchesNameTheHeldIdFirst) {
    const VersionedState pending = pendingState();
    const ForcedViewId held = idOf(4);
    // A view id counts as the same only if all its parts agree. The variants differ in one part
    // each: the view revision (3 or 5), the map revision, the machine epoch, or the machine epoch
    // held inside the map's own identity.
    ForcedViewId otherMap = held;
    otherMap.map.revision = MapRevision{1};
    ForcedViewId otherMachine = held;
    otherMachine.machineEpoch = MachineEpoch{8};
    ForcedViewId otherMapEpoch = held;
    otherMapEpoch.map.machineEpoch = MachineEpoch{8};
    const ForcedViewId mismatches[] = {idOf(3), idOf(5), otherMap, otherMachine, otherMapEpoch};

    const VersionedState locked = accepted(pending, applyForcedViewAck(pending, held));
    // Together the three states cover each stage: pending for the first command, locked without a
    // publication, and published at 10.
    const VersionedState published = accepted(locked, applyPublishForcedView(locked, held, 10));
    for (const ForcedViewId& given : mismatches) {
        SCOPED_TRACE(repr(given));
        refused(applyForcedViewAck(pending, given), Error::forcedViewAckMismatch{held, given});
        refused(applyPublishForcedView(locked, given, 10),
                Error::clientForcedViewMismatch{held, given});
        // The identity is checked before the publication and the sequence.
        refused(applyClientForcedViewAck(locked, given, 11),
                Error::clientForcedViewMismatch{held, given});
        // Sequence 5 would be too low for a publication at 10 in any case, yet the mismatch is
        // what gets reported, held id first and given id second.
        refused(applyClientForcedViewAck(published, given, 5),
                Error::clientForcedViewMismatch{held, given});
    }
}

TEST(ForcedViewCommandsTest, ANewForcedViewEndsAHeldLock) {
    VersionedState state = pendingState();
    state = accepted(state, applyForcedViewAck(state, idOf(4)));
    state = accepted(state, applyPublishForcedView(state, idOf(4), 10));
    // Computes the successor of the current view state without committing anything, so the test
    // has to write the result back into the core itself.
    const std::optional<Step::Internal::ForcedViewGrant> grant =
        Step::Internal::tryForceView(kEpoch, kMap, kActor, viewOf(state), View{99, 0});
    ASSERT_TRUE(grant.has_value());
    Core core = state.core;
    activeAt(core, 1).actor.forcedView = grant->state;
    state = VersionedState{core, state.machineEpoch, state.revision};
    // Sequence 11 would have released the old lock published at 10. The refusal shows that the
    // lock ended with the new view and not through an acknowledgement.
    refused(applyClientForcedViewAck(state, idOf(4), 11), Error::noClientForcedView{kActor});
    refused(applyPublishForcedView(state, idOf(5), 1), Error::noClientForcedView{kActor});
    state = accepted(state, applyForcedViewAck(state, idOf(5)));
    // The new lock starts a sequence of its own: 1 is accepted although the former lock was
    // published at 10, and 2 is then enough to release it.
    state = accepted(state, applyPublishForcedView(state, idOf(5), 1));
    accepted(state, applyClientForcedViewAck(state, idOf(5), 2));
}

TEST(ForcedViewCommandsTest, ActorUnavailableComesFirst) {
    const VersionedState state = pendingState();
    // Three ways to name nobody: an epoch that is not the present one, a slot without an occupant,
    // and slot number 9. The state holds no lock, so the last two commands would otherwise report
    // noClientForcedView, which shows that the actor is looked up before its view.
    ForcedViewId earlierOccupant = idOf(4);
    earlierOccupant.actor = seatId(1, 1);
    ForcedViewId freeSlot = idOf(4);
    freeSlot.actor = seatId(5);
    ForcedViewId outOfRange = idOf(4);
    outOfRange.actor = ActorId{9, OccupantEpoch{2}};
    for (const ForcedViewId& id : {earlierOccupant, freeSlot, outOfRange}) {
        SCOPED_TRACE(repr(id));
        const Error expected = Error::actorUnavailable{id.actor};
        refused(applyForcedViewAck(state, id), expected);
        refused(applyPublishForcedView(state, id, 1), expected);
        refused(applyClientForcedViewAck(state, id, 2), expected);
    }
}

}  // namespace
}  // namespace ForcedViewCommandsTest
}  // namespace QzGameMachine
