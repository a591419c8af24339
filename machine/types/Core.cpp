/*
 * Looks up and rebuilds the machine's state by value: slot and actor lookups, capture of a rewind
 * frame, the invariant check at creation and commit, and the deliveries owed to the host. The
 * lookups by actor all go through occupantOf, so an identity from an earlier occupancy of a slot
 * finds nothing. A state gains its remembered pass from tryChecked or from a commit, and a later
 * commit on it can then skip the parts it shares with that base. setSlot and retainRewindFrame
 * hand back the core they were given by value, while retainRewindFrameInPlace writes to the
 * caller's.
 */
#include "machine/types/Core.hpp"

#include <utility>

#include "machine/types/Invariant.hpp"

namespace QzGameMachine {

std::optional<uint64_t> SlotPhase::tryClient(const SlotPhase& phase) {
    if (const SlotReservation* reservation = reservationOf(phase)) return reservation->client;
    // A bot passes this test but holds no client record, so it ends at none just as a free slot
    // does.
    if (const ActiveSlot* active = activeOf(phase)) {
        if (const HumanClient* human = ActorKind::humanOf(active->actor.kind)) return human->client;
    }
    return std::nullopt;
}

std::optional<ReservationSerial> SlotPhase::tryReservationSerial(const SlotPhase& phase) {
    if (const SlotReservation* reservation = reservationOf(phase)) return reservation->token.serial;
    return std::nullopt;
}

Core::Core(const Core&) = default;
Core::Core(Core&&) noexcept = default;
Core& Core::operator=(const Core&) = default;
Core& Core::operator=(Core&&) noexcept = default;
Core::~Core() = default;

Core Core::initial(const Rules& rules, MonotonicDurationNs clientTimeout, uint64_t seed) {
    // Whatever is not assigned below keeps its member default, so a new field of Core needs a
    // sound default or a line here.
    Core core;
    core.rules = rules;
    core.rng = GameplayRng::seed(seed);
    core.clientTimeout = clientTimeout;
    return core;
}

// The cell is replaced whole, its occupantEpochs counter included. Carry the old counter over when
// changing only the phase; a reset one would hand out epochs again and let an old ActorId match a
// new occupant.
Core Core::setSlot(Core core, SlotIndex slot, SlotCell cell) {
    core.slots[slot.value()] = std::move(cell);
    return core;
}

bool Core::allSlotsFree(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        if (!SlotPhase::isFree(slotAt(core, slot).phase)) return false;
    }
    return true;
}

const ActiveSlot* Core::occupantOf(const Core& core, ActorId actor) {
    // The identity carries a plain slot number; one that yields no SlotIndex ends the lookup
    // before the table is touched.
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    if (!slot) return nullptr;
    const ActiveSlot* active = SlotPhase::activeOf(slotAt(core, *slot).phase);
    // The epoch must match as well as the slot: once slot 2 has passed from epoch 5 to epoch 6,
    // the identity {2, 5} gets null, not the new occupant.
    if (active == nullptr || !(ActiveSlot::actorId(*slot, *active) == actor)) return nullptr;
    return active;
}

std::optional<AlivePlayer> Core::tryActorBody(const Core& core, ActorId actor) {
    const ActiveSlot* active = occupantOf(core, actor);
    if (active == nullptr) return std::nullopt;
    const PlayerLife& life = active->actor.life;
    if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value)) return *alive;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) return dead->body;
    return std::nullopt;
}

std::optional<QzGamelogicModel::Vec3F32> Core::tryAlivePosition(const Core& core, ActorId actor) {
    const ActiveSlot* active = occupantOf(core, actor);
    if (active == nullptr) return std::nullopt;
    if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&active->actor.life.value)) {
        return alive->position;
    }
    return std::nullopt;
}

std::optional<QzGamelogicModel::Vec3F32> Core::tryDeadPosition(const Core& core, ActorId actor) {
    const ActiveSlot* active = occupantOf(core, actor);
    if (active == nullptr) return std::nullopt;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&active->actor.life.value)) {
        return dead->body.position;
    }
    return std::nullopt;
}

Core retainRewindFrame(Core core) {
    retainRewindFrameInPlace(core);
    return core;
}

void retainRewindFrameInPlace(Core& core) {
    // Indexed by slot number and empty at first, so a free or reserved slot, or a dead occupant,
    // leaves its entry without a pose.
    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&active->actor.life.value)) {
            poses[slot.value()] = rewindPoseSampleOf(ActiveSlot::actorId(slot, *active), *alive);
        }
    }
    core.rewind = retainRewindFrameOf(core.rewind, poses, *core.entities.npcs, core.gameNow.value);
}

std::optional<VersionedState> VersionedState::tryChecked(Core state, MachineEpoch epoch,
                                                         Revision at) {
    // The core is moved in before the check, so the check must read checked.core_; state is
    // already moved from.
    VersionedState checked(std::move(state), epoch, at);
    if (!Core::wellFormed(epoch, checked.core_)) {
        return std::nullopt;
    }
    checked.checked_ = true;
    return checked;
}

std::optional<VersionedState> VersionedState::tryCommitted(const VersionedState& base, Core state,
                                                           Revision at) {
    std::optional<VersionedState> next(std::in_place, std::move(state), base.machineEpoch_, at);
    if (!checkCommitted(*next, base)) return std::nullopt;
    return next;
}

bool VersionedState::checkCommitted(VersionedState& next, const VersionedState& base) {
    // Only a base of the same epoch vouches for the parts the cores share.
    const bool sinceBase = base.checked_ && base.machineEpoch_ == next.machineEpoch_;
    // The shorter check is sound only when base itself passed under this same epoch. Otherwise a
    // broken part that both cores share would be skipped, so the whole core is examined.
    const std::optional<InvariantClause> failing =
        sinceBase ? firstFailingInvariantClauseSince(next.machineEpoch_, next.core_, base.core_)
                  : firstFailingInvariantClause(next.machineEpoch_, next.core_);
    next.checked_ = !failing.has_value();
    return next.checked_;
}

// A pass found by the full check is not recorded, as the state is const; an unchecked state pays
// for it again on each call.
bool VersionedState::wellFormed(const VersionedState& state) {
    return state.checked_ || Core::wellFormed(state.machineEpoch_, state.core_);
}

std::optional<Delivery> pendingDeliveryAt(const Core& core, SlotIndex slot) {
    const SlotPhase& phase = Core::slotAt(core, slot).phase;
    DeliverySlot read;  // free, and so is a bot: nobody takes a bot's views
    if (const SlotReservation* reservation = SlotPhase::reservationOf(phase)) {
        read.phase = DeliverySlot::Reserved{reservation->token, reservation->client};
    } else if (const ActiveSlot* active = SlotPhase::activeOf(phase)) {
        if (ActorKind::humanOf(active->actor.kind) != nullptr) {
            // Handed over without a look at whether a view is pending; deliveryOf makes that
            // decision.
            read.phase = DeliverySlot::Active{active->actor.forcedView};
        }
    }
    return deliveryOf(read);
}

PendingDeliveries pendingDeliveries(const Core& core) {
    PendingDeliveries deliveries;
    for (const SlotIndex slot : slotIndices) {
        deliveries[slot.value()] = pendingDeliveryAt(core, slot);
    }
    return deliveries;
}

}  // namespace QzGameMachine
