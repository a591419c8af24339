/*
 * Both commands run through depart and differ only in the kind of occupant they accept. The core
 * is handed from stage to stage, so each works on the result of the one before, and a failing
 * stage ends the command with nothing committed.
 */
#include "machine/step/Departure.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"

namespace QzGameMachine {

namespace {

std::expected<Commit, Error> depart(const VersionedState& state, ActorId actor, bool bot) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    // Refuses in both directions: a bot when a human is to leave, and a human when a bot is.
    if (ActorKind::isBot(active->actor.kind) != bot)
        return std::unexpected(Error::wrongActorKind{actor});
    // Dereferenced without a test because requireActiveSlot has already accepted this actor's
    // slot.
    const SlotIndex slot = *SlotIndex::tryOf(actor.slot);

    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(state.core, actor);
    if (!released) return std::unexpected(released.error());
    Core core = replaceSlotPhase(std::move(released->core), slot, SlotPhase::free());
    core.match = removeFromDuelQueue(std::move(core.match), slot.value());
    // Cleared before the rebalancing, so that step does not find the departed bot's brain in a
    // free slot.
    if (bot) core.bots[slot.value()] = BotBrain{};
    std::expected<RosterUpdate, Error> rebalanced = rebalanceManagedBots(std::move(core));
    if (!rebalanced) return std::unexpected(rebalanced.error());
    // The incoming core tells whether a seat was held before the departure.
    std::expected<SeatVacancyOutcome, Error> vacated =
        endActiveDuelAfterSeatVacancy(state.core, std::move(rebalanced->core));
    if (!vacated) return std::unexpected(vacated.error());

    // Only the cores were moved out of these results, so their effects are still intact and can be
    // joined here in the order of the stages.
    std::vector<TransientEffect> effects = std::move(released->effects);
    append(effects, std::move(rebalanced->effects));
    append(effects, std::move(vacated->effects));
    return finishCommit(state, std::move(vacated->core), std::move(effects));
}

}  // namespace

std::expected<Commit, Error> applyDropHuman(const VersionedState& state, ActorId actor) {
    return depart(state, actor, false);
}

std::expected<Commit, Error> applyRemoveBot(const VersionedState& state, ActorId actor) {
    return depart(state, actor, true);
}

}  // namespace QzGameMachine
