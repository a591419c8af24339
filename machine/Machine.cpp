/*
 * Builds a machine's first state, and turns a bot's decision or a prepared spawn into a commit.
 * Failures come back as an Error value. The bot path checks the envelope, the command, the
 * occupant, the context and the brain in that order, and copies the core only after all of them
 * hold, so a refused request costs no copy.
 */
#include "machine/Machine.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/bot/Dispatch.hpp"

namespace QzGameMachine::Machine {

std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed) {
    // An empty optional means the initial core failed its check.
    std::optional<VersionedState> state =
        VersionedState::tryChecked(Core::initial(rules, clientTimeout, seed), epoch, Revision{0});
    if (!state) return std::unexpected(Error::invalidState{});
    return std::move(*state);
}

std::expected<Commit, Error> decideBotWithContext(const VersionedState& state,
                                                  const Request& request,
                                                  const DecisionContext& context) {
    const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
    if (!envelope) return std::unexpected(envelope.error());
    const auto* command = std::get_if<Command::decideBot>(&request.command.value);
    if (command == nullptr) return std::unexpected(Error::invalidState{});
    const Core& core = state.core;
    const ActiveSlot* active = Core::occupantOf(core, command->actor);
    if (active == nullptr) return std::unexpected(Error::actorUnavailable{command->actor});
    if (!ActorKind::isBot(active->actor.kind) ||
        !std::holds_alternative<AlivePlayer>(active->actor.life.value))
        return std::unexpected(Error::wrongActorKind{command->actor});
    // requireActiveSlot found the slot, so the index is in range.
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(command->actor.slot);
    QZ_ASSERT(slot.has_value());
    // The context must describe the same moment and bot as the state. Inaccuracy is compared by
    // bit pattern, not by value: 0.0 and -0.0 count as different, while a NaN matches a NaN with
    // the same bits.
    if (context.slot != slot->value() || context.team != active->actor.team ||
        context.now != core.gameNow || context.mode != core.rules.mode ||
        std::bit_cast<uint64_t>(context.inaccuracy) != command->inaccuracyBits)
        return std::unexpected(Error::invalidState{});
    const BotBrain& brain = core.bots[slot->value()];
    if (std::holds_alternative<BotBrain::None>(brain.value))
        return std::unexpected(Error::invalidState{});
    // The decision reads the old brain and input and returns new ones. Both references point into
    // the given state, so the later writes to the copy cannot disturb them.
    BotDecisionResult decided = decideBot(brain, active->actor.input, context);
    // The one copy of the core this commit makes, changed where it lies.
    Core next = core;
    // The occupant lookup above has shown that this slot is active; std::get would throw on
    // another phase.
    std::get<ActiveSlot>(next.slots[slot->value()].phase.value).actor.input = decided.input;
    next.bots[slot->value()] = std::move(decided.brain);
    return finishCommit(state, std::move(next), {});
}

std::expected<Commit, Error> finishSpawnPreparation(const VersionedState& state,
                                                    SpawnPreparation preparation) {
    return commitSpawnPreparation(state, std::move(preparation));
}

}  // namespace QzGameMachine::Machine
