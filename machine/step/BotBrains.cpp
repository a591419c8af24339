#include "machine/step/BotBrains.hpp"

#include <utility>
#include <variant>
#include <vector>

namespace QzGameMachine {

PlayerInput botBrainInput() {
    PlayerInput input;
    input.ready = true;
    return input;
}

std::expected<Commit, Error> applyInitializeBotBrain(const VersionedState& state, ActorId actor,
                                                     BotProfile profile, uint64_t seed) {
    const ActiveSlot* active = Core::occupantOf(state.core, actor);
    if (active == nullptr) {
        return std::unexpected(Error::actorUnavailable{actor});
    }
    if (!ActorKind::isBot(active->actor.kind)) {
        return std::unexpected(Error::wrongActorKind{actor});
    }
    const SlotIndex slot = *SlotIndex::tryOf(actor.slot);
    if (!std::holds_alternative<BotBrain::None>(state.core.bots[slot.value()].value)) {
        return std::unexpected(Error::invalidState{});
    }
    ActiveSlot updated = *active;
    updated.actor.input = botBrainInput();
    Core core = state.core;
    SlotCell cell = Core::slotAt(core, slot);
    cell.phase = SlotPhase::active(std::move(updated));
    core = Core::setSlot(std::move(core), slot, std::move(cell));
    core.bots[slot.value()] = BotBrain::initialize(profile, seed);
    return finishCommit(state, std::move(core), {});
}

}  // namespace QzGameMachine
