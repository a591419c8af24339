/*
 * Gives a bot its decision state once. The handler checks the occupant, its kind and the empty
 * brain entry, then resets the input and stores the brain in one new core.
 */
#include "machine/step/BotBrains.hpp"

#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"

namespace QzGameMachine {

PlayerInput botBrainInput() {
    PlayerInput input;
    input.ready = true;
    return input;
}

std::expected<Commit, Error> applyInitializeBotBrain(const VersionedState& state, ActorId actor,
                                                     BotProfile profile, uint64_t seed) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) {
        return std::unexpected(active.error());
    }
    if (!ActorKind::isBot(active->actor.kind)) {
        return std::unexpected(Error::wrongActorKind{actor});
    }
    // Dereferenced untested, relying on requireActiveSlot having accepted this actor.
    const SlotIndex slot = *SlotIndex::tryOf(actor.slot);
    if (!std::holds_alternative<BotBrain::None>(state.core.bots[slot.value()].value)) {
        return std::unexpected(Error::invalidState{});
    }
    active->actor.input = botBrainInput();
    // The brain is added to this same core, so input and brain commit together.
    Core core = replaceSlotPhase(state.core, slot, SlotPhase::active(std::move(*active)));
    core.bots[slot.value()] = BotBrain::initialize(profile, seed);
    return finishCommit(state, std::move(core), {});
}

}  // namespace QzGameMachine
