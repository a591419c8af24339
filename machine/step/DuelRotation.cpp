/*
 * Rotation walks the seated players of the ended match and turns all but the recorded winner into
 * bodiless spectators at the end of the duel queue. The work goes on in one copy of the core, so
 * each message gives a position that counts the players requeued before it.
 */
#include "machine/step/DuelRotation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

namespace {

TransientEffect queueText(const Core& core, ActorId actor, uint8_t position, bool publicQueue) {
    if (!publicQueue) {
        return TransientEffect::sendText(MessageAudience::actor(actor),
                                         duelQueueText(position).bytes(), std::string());
    }
    const std::optional<std::string> name = tryDisplayNameOf(core, actor);
    // The requeued player keeps its slot and identity.
    QZ_ASSERT(name.has_value());
    return TransientEffect::sendText(
        MessageAudience::all(), duelQueueBroadcastText(*name, position).bytes(), std::string());
}

}  // namespace

std::expected<Commit, Error> applyRotateDuel(const VersionedState& state, bool publicQueue) {
    if (!QzGamelogicModel::duelLike(state.core.rules.mode) ||
        state.core.match.phase != MatchPhase::postMatch) {
        return std::unexpected(Error::duelRotationUnsupported{});
    }
    Core core = state.core;
    std::vector<TransientEffect> effects;
    // The seats are listed once from the incoming core, so taking bodies away in the loop does not
    // change who is visited.
    for (const SlotIndex slot : seatedSlots(state.core)) {
        // Without a recorded winner the result is empty and equals no slot, so nobody is skipped.
        if (core.match.result == std::optional<SlotIndex>(slot)) continue;
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr || !PlayerLife::physicallyPresent(active->actor.life)) continue;
        // The id is taken before the core is replaced. The message below can still use it, because
        // the player keeps slot and epoch.
        const ActorId id = ActiveSlot::actorId(slot, *active);
        Actor occupant = active->actor;
        occupant.life = PlayerLife{PlayerLife::Absent{}};
        occupant.forcedView.pending.reset();
        occupant.forcedView.clientLock.reset();
        core = replaceActiveActor(std::move(core), id, std::move(occupant));
        core.match = enqueueDuel(std::move(core.match), slot.value());
        // Read after the enqueue, so it is never 0 here. With slot 5 already waiting, losers from
        // slots 2 and 3 are told positions 2 and 3.
        const uint8_t position = duelQueuePosition(core.match, slot.value());
        effects.push_back(queueText(core, id, position, publicQueue));
    }
    return finishCommit(state, std::move(core), std::move(effects));
}

}  // namespace QzGameMachine
