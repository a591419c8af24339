/*
 * Closes a frame by turning the damage pulses gathered in it into hit sounds and zeroing them, and
 * announces a match end on the host's request. The clearing command reads pulses and bodies from
 * the given core and writes only to a copy, so resetting a pulse in the first pass doesn't hide it
 * from the cue pass. Neither command touches the match phase.
 */
#include "machine/step/FramePublication.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/Scoreboard.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

}  // namespace

std::expected<Commit, Error> applyClearFramePublication(const VersionedState& state) {
    const Core& before = state.core;
    Core next = before;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(before, slot).phase);
        if (active == nullptr || active->actor.damagePulse == 0) continue;
        // next still holds the same slot phases as before, so std::get finds the ActiveSlot that
        // activeOf just found and can't throw.
        std::get<ActiveSlot>(next.slots[slot.value()].phase.value).actor.damagePulse = 0;
    }
    if (before.sacrificeRound.has_value()) {
        next.sacrificeRound = clearPublication(*before.sacrificeRound);
    }
    // Sounds take no part in the transient base, so one reckoning serves
    // every cue. The cues read the pulses as the frame left them.
    const uint64_t base = transientSlotBase(next);
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(before, slot).phase);
        // A negative pulse was reset by the first pass like any other nonzero one, but it makes no
        // sound.
        if (active == nullptr || active->actor.damagePulse <= 0) {
            continue;
        }
        // Without a body there is no position to sound from; the pulse is already cleared, so its
        // damage passes without a cue.
        const AlivePlayer* body = bodyOf(active->actor.life);
        if (body == nullptr) {
            continue;
        }
        const int64_t pulse = active->actor.damagePulse;
        // A pulse of 120 is reported as 120, one of 40000 as 32767.
        const int64_t amount = pulse <= hitCueAmountCap ? pulse : hitCueAmountCap;
        const Vec3F32 cue{F32Bits::fromInt(amount), F32Bits::zero, F32Bits::zero};
        // Each cue is added to the table the previous one produced, so the cues of several slots
        // accumulate.
        next.entities =
            EntityTable::withSound(next.entities, base, SoundKind::hit,
                                   ProjectileOwner::byActor(ActiveSlot::actorId(slot, *active)),
                                   body->position, cue, next.gameNow.value);
    }
    return finishCommit(state, std::move(next), {});
}

std::expected<Commit, Error> applyPublishHostMatchEnd(const VersionedState& state) {
    if (!MatchState::inProgress(state.core.match)) {
        return std::unexpected(Error::invalidState{});
    }
    return finishCommit(state, state.core, hostMatchEndEffects(state.core));
}

}  // namespace QzGameMachine
