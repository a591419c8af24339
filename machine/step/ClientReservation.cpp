/*
 * Each command here works on a copy of the incoming core and passes it to finishCommit, so an
 * error return leaves the incoming state as it was. A connecting client enters through
 * applyBeginHuman, which renews the slot it already holds or reserves a free one under a token;
 * applyAbortHuman gives that reservation back by its token. The activity and idle commands share
 * requireHuman and commitConnection to move an active human's deadline. The sweep then frees the
 * slots whose deadline has come and repairs what depended on them: bots and a running duel.
 * Observed times may stand still but not run backwards.
 */
#include "machine/step/ClientReservation.hpp"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/Candidate.hpp"

namespace QzGameMachine {

namespace {

// The one revision an observed time older than the machine's produces.
std::expected<Commit, Error> commitClockRegressed(const VersionedState& state,
                                                  MonotonicTimeNs observed) {
    // Commits state.core itself, so the late time appears in the effect and is not stored. With
    // monotonicNow at 500 and observed at 480, the effect carries 480 and 500 and the core stays
    // at 500.
    return finishCommit(state, state.core,
                        {TransientEffect{TransientEffect::ClockRegressed{
                            observed.value, state.core.monotonicNow.value}}});
}

// A sum that does not fit becomes an error here, so that no caller stores a deadline that has
// wrapped to an early time and would be swept at once.
std::expected<MonotonicTimeNs, Error> deadlineAfter(MonotonicTimeNs from,
                                                    MonotonicDurationNs timeout) {
    const std::optional<MonotonicTimeNs> deadline = MonotonicTimeNs::tryAdd(from, timeout);
    if (!deadline) return std::unexpected(Error::monotonicClockOverflow{});
    return *deadline;
}

// A repeated begin-human: the client's slot keeps its identities and only
// its deadline moves.
std::expected<Commit, Error> renewClient(const VersionedState& state, Core core, SlotIndex slot,
                                         MonotonicTimeNs observed) {
    // This reference and the pointers taken from it may lead into core, so whatever is needed from
    // them is read or copied before core is moved away.
    const SlotPhase& phase = Core::slotAt(core, slot).phase;
    // Computed once for both branches but tested inside each, after the phase is recognised: a
    // slot in an unexpected phase reports the broken invariant even when the deadline would
    // overflow too.
    const std::expected<MonotonicTimeNs, Error> deadline =
        deadlineAfter(observed, core.clientTimeout);
    if (const SlotReservation* reservation = SlotPhase::reservationOf(phase)) {
        if (!deadline) return std::unexpected(deadline.error());
        // The copy keeps the token and the client, so a token given out before the renewal still
        // matches in applyAbortHuman.
        SlotReservation renewed = *reservation;
        renewed.deadline = *deadline;
        core = replaceSlotPhase(std::move(core), slot, SlotPhase::reserved(renewed));
        return finishCommit(state, std::move(core), {});
    }
    const ActiveSlot* active = SlotPhase::activeOf(phase);
    const HumanClient* human = active != nullptr ? ActorKind::humanOf(active->actor.kind) : nullptr;
    // The caller found this slot by its client, so it must be reserved or hold a human; any other
    // phase means the core contradicts itself.
    if (human == nullptr) return std::unexpected(Error::internalInvariantViolation{});
    if (!deadline) return std::unexpected(deadline.error());
    // The ordinary timeout, whatever the idle flag says; the flag stays.
    const ActorId actor = ActiveSlot::actorId(slot, *active);
    Actor occupant = active->actor;
    occupant.kind = ActorKind::human(HumanClient{human->client, *deadline, human->idle});
    core = replaceActiveActor(std::move(core), actor, std::move(occupant));
    return finishCommit(state, std::move(core), {});
}

// Searches in slot order and stops at the first match. applyBeginHuman asks this before it
// reserves anything, which keeps a repeated begin from giving one client two slots.
std::optional<SlotIndex> tryClientSlot(const Core& core, uint64_t client) {
    for (const SlotIndex slot : slotIndices) {
        if (SlotPhase::tryClient(Core::slotAt(core, slot).phase) == client) return slot;
    }
    return std::nullopt;
}

// Looks at the phase alone, not at whether the slot can still hand out an occupant epoch. That
// lets applyBeginHuman tell a full machine from one whose free slots have run out of epochs.
bool anySlotFree(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        if (SlotPhase::isFree(Core::slotAt(core, slot).phase)) return true;
    }
    return false;
}

// The human occupant's connection and id; none for any other phase.
struct HumanOccupant {
    ActorId actor;
    Actor occupant;
    // The working copy that callers edit. The kind inside occupant keeps the old values until
    // commitConnection writes this one back.
    HumanClient client;
};

std::expected<HumanOccupant, Error> requireHuman(const Core& core, ActorId actor) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) return std::unexpected(active.error());
    const HumanClient* human = ActorKind::humanOf(active->actor.kind);
    if (human == nullptr) return std::unexpected(Error::wrongActorKind{actor});
    // The pointer leads into active->actor, which the next statement moves from, so the client is
    // copied out first.
    const HumanClient client = *human;
    return HumanOccupant{actor, std::move(active->actor), client};
}

// Puts the edited client back into the occupant before the actor is stored; without that step a
// new deadline or idle flag would never reach the core.
std::expected<Commit, Error> commitConnection(const VersionedState& state, Core&& core,
                                              HumanOccupant human) {
    human.occupant.kind = ActorKind::human(human.client);
    setActiveActor(core, human.actor, std::move(human.occupant));
    return finishCommit(state, std::move(core), {});
}

}  // namespace

std::expected<Commit, Error> applyBeginHuman(const VersionedState& state, uint64_t client,
                                             MonotonicTimeNs observed) {
    // Tested before the clock, so without a map even an outdated time is answered with this error
    // and not with the clock notice.
    if (!state.core.installedWorld) return std::unexpected(Error::mapNotInstalled{});
    if (observed < state.core.monotonicNow) return commitClockRegressed(state, observed);
    Core core = state.core;
    // The commits below keep this new time even when no slot is reserved; an error return drops it
    // together with the copy.
    core.monotonicNow = observed;

    if (const std::optional<SlotIndex> held = tryClientSlot(core, client))
        return renewClient(state, std::move(core), *held, observed);
    // A full machine leaves before the deadline and the counters are touched, so it uses up no
    // identity and cannot fail with a clock overflow.
    if (!anySlotFree(core)) return finishCommit(state, std::move(core), {});

    const std::expected<MonotonicTimeNs, Error> deadline =
        deadlineAfter(observed, core.clientTimeout);
    if (!deadline) return std::unexpected(deadline.error());
    // The taken value comes with an advanced counter, which is written to the core only after a
    // slot and an epoch have been found.
    const std::optional<CounterState::Taken> serial =
        CounterState::tryTake(core.reservationSerials);
    if (!serial) {
        return finishCommit(state, std::move(core),
                            {TransientEffect{TransientEffect::ReservationIdsExhausted{client}}});
    }
    const std::optional<SlotIndex> slot = tryFirstAllocatableFreeSlot(core);
    if (!slot) {
        // The serial is not consumed: the core still holds the old counter.
        return finishCommit(state, std::move(core),
                            {TransientEffect{TransientEffect::OccupantEpochsExhausted{client}}});
    }
    const std::optional<CounterState::Taken> epoch =
        CounterState::tryTake(Core::slotAt(core, *slot).occupantEpochs);
    // The slot was just chosen as allocatable, so an empty epoch counter is a broken invariant
    // here and not the ordinary exhaustion reported above.
    if (!epoch) return std::unexpected(Error::internalInvariantViolation{});

    // A later reservation of the same slot carries another epoch and another serial, so an old
    // token cannot abort it.
    const ReservationToken token{state.machineEpoch,
                                 ActorId{slot->value(), OccupantEpoch{epoch->value}},
                                 ReservationSerial{serial->value}};
    // The advanced epoch counter and the reserved phase go in as one cell. Keeping the old counter
    // would give the slot's next occupant the same actor id.
    core = Core::setSlot(
        std::move(core), *slot,
        SlotCell{epoch->counter, SlotPhase::reserved(SlotReservation{token, client, *deadline})});
    core.reservationSerials = serial->counter;
    return finishCommit(state, std::move(core), {});
}

std::expected<Commit, Error> applyAbortHuman(const VersionedState& state,
                                             const ReservationToken& reservation) {
    // The slot number comes from the caller's token, so it is range-checked before it is used as
    // an index. A number outside the range gets the same answer as a stale token.
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(reservation.actor.slot);
    if (slot) {
        const SlotReservation* held =
            SlotPhase::reservationOf(Core::slotAt(state.core, *slot).phase);
        if (held != nullptr && held->token == reservation) {
            return finishCommit(state, replaceSlotPhase(state.core, *slot, SlotPhase::free()), {});
        }
    }
    return std::unexpected(Error::reservationUnavailable{reservation});
}

std::expected<Commit, Error> applyHumanActivity(const VersionedState& state, ActorId actor,
                                                MonotonicTimeNs observed) {
    std::expected<HumanOccupant, Error> human = requireHuman(state.core, actor);
    if (!human) return std::unexpected(human.error());
    if (observed < state.core.monotonicNow) return commitClockRegressed(state, observed);
    // The idle flag is read and not cleared. With a timeout of 10 s and the idle factor of 6,
    // activity at 100 s gives an idle human until 160 s and any other until 110 s.
    const std::expected<MonotonicTimeNs, Error> deadline = deadlineAfter(
        observed, MonotonicDurationNs::forIdle(state.core.clientTimeout, human->client.idle));
    if (!deadline) return std::unexpected(deadline.error());
    Core core = state.core;
    core.monotonicNow = observed;
    human->client.activityDeadline = *deadline;
    return commitConnection(state, std::move(core), std::move(*human));
}

std::expected<Commit, Error> applySetClientIdle(const VersionedState& state, ActorId actor,
                                                bool idle) {
    std::expected<HumanOccupant, Error> human = requireHuman(state.core, actor);
    if (!human) return std::unexpected(human.error());
    // From the latest accepted time, not from the old deadline.
    const std::expected<MonotonicTimeNs, Error> deadline = deadlineAfter(
        state.core.monotonicNow, MonotonicDurationNs::forIdle(state.core.clientTimeout, idle));
    if (!deadline) return std::unexpected(deadline.error());
    // The deadline and the flag change together, so a later activity report uses the timeout that
    // matches the new flag. Clearing the flag can bring the deadline nearer: from 160 s to 110 s
    // with the core at 100 s and a timeout of 10 s.
    human->client.activityDeadline = *deadline;
    human->client.idle = idle;
    return commitConnection(state, Core(state.core), std::move(*human));
}

std::expected<Commit, Error> applySweepTimeouts(const VersionedState& state,
                                                MonotonicTimeNs observed) {
    if (observed < state.core.monotonicNow) return commitClockRegressed(state, observed);
    Core core = state.core;
    core.monotonicNow = observed;
    std::vector<TransientEffect> effects;

    // Each pass reads its slot from the current core, because earlier passes may have replaced it.
    for (const SlotIndex slot : slotIndices) {
        const SlotPhase& phase = Core::slotAt(core, slot).phase;
        if (const SlotReservation* reservation = SlotPhase::reservationOf(phase)) {
            // The limit is inclusive: a deadline of 100 is freed by a sweep that observes 100, one
            // of 101 stays. A reservation has no actor yet, so there is no objective to release.
            if (reservation->deadline <= observed)
                core = replaceSlotPhase(std::move(core), slot, SlotPhase::free());
            continue;
        }
        const ActiveSlot* active = SlotPhase::activeOf(phase);
        const HumanClient* human =
            active != nullptr ? ActorKind::humanOf(active->actor.kind) : nullptr;
        if (human == nullptr || !(human->activityDeadline <= observed)) continue;
        // Runs while the human still occupies the slot, and returns a new core. The pointers into
        // the old one are not used once that core has been taken over below.
        std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
            Step::Internal::releaseObjectiveParticipationBy(core,
                                                            ActiveSlot::actorId(slot, *active));
        // Gives up the whole sweep, including slots already freed in this loop, since only the
        // copy was changed.
        if (!released) return std::unexpected(released.error());
        append(effects, std::move(released->effects));
        core = std::move(released->core);
        core.match = removeFromDuelQueue(std::move(core.match), slot.value());
        core = replaceSlotPhase(std::move(core), slot, SlotPhase::free());
    }

    // Done once after the loop, so the bots are balanced against the final set of humans and not
    // after each departure.
    std::expected<std::vector<TransientEffect>, Error> rebalanced =
        rebalanceManagedBotsInPlace(core);
    if (!rebalanced) return std::unexpected(rebalanced.error());
    append(effects, std::move(*rebalanced));
    // The incoming core tells whether a seat was held before the sweep.
    std::expected<std::vector<TransientEffect>, Error> vacated =
        endActiveDuelAfterSeatVacancyInPlace(state.core, core);
    if (!vacated) return std::unexpected(vacated.error());
    append(effects, std::move(*vacated));
    // The effects stand in the order of the work: objective releases by slot, then the
    // rebalancing, then the end of the duel.
    return finishCommit(state, std::move(core), std::move(effects));
}

}  // namespace QzGameMachine
