/*
 * Changes who counts as ready and starts matches on command. declareReadinessIn holds the rule for
 * one actor, and declareReadiness wraps it for a core that is passed along. applySetReady writes
 * the player's button first and then runs that rule on the resulting core. applyForceReadyAll
 * rebuilds the whole list instead, and applyStartMatch does not consult the list at all.
 */
#include "machine/step/Readiness.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/Warmup.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

namespace {

// The assertion makes a current occupant a precondition: applySetReady checks it through
// requireActiveSlot, and applyForceReadyAll takes the id from the occupied slot itself.
TransientEffect readinessAnnouncement(const Core& core, ActorId actor, bool ready) {
    const std::optional<std::string> name = tryDisplayNameOf(core, actor);
    // Announced only for the current occupant.
    QZ_ASSERT(name.has_value());
    return TransientEffect::sendText(MessageAudience::all(), readinessText(*name, ready).bytes(),
                                     std::string());
}

bool isSpectating(const PlayerLife& life) {
    return std::holds_alternative<PlayerLife::Absent>(life.value);
}

}  // namespace

MatchState withdrawReadiness(MatchState match, uint64_t slot) {
    // Repeated entries go too, and a slot that is not listed changes nothing.
    std::erase(match.readyActors, slot);
    return match;
}

std::vector<TransientEffect> declareReadinessIn(Core& core, ActorId actor, bool ready) {
    if (core.match.phase == MatchPhase::active) return {};
    const bool listed = slotListed(core.match.readyActors, actor.slot);
    // With the list 4, 2 a second ready from slot 2 ends here and keeps its place, while slot 7
    // becoming ready gives 7, 4, 2.
    if (listed == ready) return {};
    if (ready) {
        core.match.readyActors.insert(core.match.readyActors.begin(), actor.slot);
    } else {
        core.match = withdrawReadiness(std::move(core.match), actor.slot);
    }
    std::vector<TransientEffect> effects;
    effects.push_back(readinessAnnouncement(core, actor, ready));
    return effects;
}

ReadinessUpdate declareReadiness(Core&& core, ActorId actor, bool ready) {
    // Must run before the core is moved into the result, since it both changes the core and reads
    // the name from it.
    std::vector<TransientEffect> effects = declareReadinessIn(core, actor, ready);
    return {std::move(core), std::move(effects)};
}

bool heldReadyButton(const Core& core, SlotIndex slot, const Actor& occupant, bool ready) {
    // For such a bot a request for not ready leaves the button held, although declareReadiness
    // still takes its slot off the list.
    const bool brainInstalled =
        ActorKind::isBot(occupant.kind) &&
        !std::holds_alternative<BotBrain::None>(core.bots[slot.value()].value);
    return ready || brainInstalled;
}

std::expected<Commit, Error> applyStartMatch(const VersionedState& state) {
    if (state.core.match.phase == MatchPhase::active)
        return std::unexpected(Error::matchAlreadyActive{});
    std::expected<Core, Error> started = startMatchCore(state.core, state.core.gameNow);
    if (!started) return std::unexpected(started.error());
    return finishCommit(state, std::move(*started), {matchStartedEffect()});
}

std::expected<Commit, Error> applySetReady(const VersionedState& state, ActorId actor, bool ready) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    // Refused before anything is written, so a spectator's button and the list both stay as they
    // are.
    if (isSpectating(active->actor.life)) return std::unexpected(Error::readyIneligible{actor});
    // Relies on requireActiveSlot having accepted the actor, so its slot is in range.
    const SlotIndex slot = *SlotIndex::tryOf(actor.slot);
    Actor occupant = std::move(active->actor);
    occupant.input.ready = heldReadyButton(state.core, slot, occupant, ready);
    ReadinessUpdate update =
        declareReadiness(replaceActiveActor(state.core, actor, std::move(occupant)), actor, ready);
    return finishCommit(state, std::move(update.core), std::move(update.effects));
}

std::expected<Commit, Error> applyForceReadyAll(const VersionedState& state) {
    if (state.core.match.phase != MatchPhase::warmup) return finishCommit(state, state.core, {});
    Core core = state.core;
    const std::vector<SlotIndex> seated = seatedSlots(core);
    std::vector<TransientEffect> effects;
    // Built beside the old list, which the loop still needs to tell who was ready already. With
    // seats 0, 2 and 5 and only 5 listed, 0 and 2 are announced and the list becomes 0, 2, 5. An
    // entry without a seat drops out.
    std::vector<uint64_t> ready;
    ready.reserve(seated.size());
    for (const SlotIndex slot : seated) {
        ready.push_back(slot.value());
        if (slotListed(core.match.readyActors, slot.value())) continue;
        const ActiveSlot* occupant = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (occupant != nullptr) {
            effects.push_back(
                readinessAnnouncement(core, ActiveSlot::actorId(slot, *occupant), true));
        }
    }
    core.match.readyActors = std::move(ready);
    return finishCommit(state, std::move(core), std::move(effects));
}

}  // namespace QzGameMachine
