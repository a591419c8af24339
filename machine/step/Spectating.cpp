/*
 * Turns an active actor into a spectator by passing one core through a chain: release the
 * objective, clear the life, update the duel queue, rebalance the bots, then end a duel that lost
 * its seat. Each step works on the core the previous one produced, so their order matters. An
 * error at any step returns before the commit, and the incoming state stays as it was.
 */
#include "machine/step/Spectating.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

namespace {}  // namespace

std::expected<Commit, Error> applyToSpectator(const VersionedState& state, ActorId actor) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    if (std::holds_alternative<PlayerLife::Absent>(active->actor.life.value))
        return std::unexpected(Error::alreadySpectating{actor});

    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(state.core, actor);
    if (!released) return std::unexpected(released.error());
    const ActiveSlot* releasedSlot = Core::occupantOf(released->core, actor);
    // The release lets go of an objective; it never moves an occupant.
    QZ_ASSERT(releasedSlot != nullptr);
    // Copied from the released core, not from active, which was read before the release and would
    // undo any change the release made to the actor.
    Actor spectator = releasedSlot->actor;
    spectator.life = PlayerLife{PlayerLife::Absent{}};
    spectator.forcedView.pending.reset();
    spectator.forcedView.clientLock.reset();
    Core core = replaceActiveActor(std::move(released->core), actor, std::move(spectator));

    const bool duelLike = QzGamelogicModel::duelLike(core.rules.mode);
    // The queue is updated before the rebalance and the seat check, so both work on a match that
    // already has the actor queued or removed.
    core.match = duelLike ? enqueueDuel(std::move(core.match), actor.slot)
                          : removeFromDuelQueue(std::move(core.match), actor.slot);
    std::expected<RosterUpdate, Error> rebalanced = rebalanceManagedBots(std::move(core));
    if (!rebalanced) return std::unexpected(rebalanced.error());
    // The incoming core tells whether the actor held a seat.
    std::expected<SeatVacancyOutcome, Error> vacated =
        endActiveDuelAfterSeatVacancy(state.core, std::move(rebalanced->core));
    if (!vacated) return std::unexpected(vacated.error());

    // Only the core was moved out of released earlier, so its effects are still there to take.
    std::vector<TransientEffect> effects = std::move(released->effects);
    append(effects, std::move(rebalanced->effects));
    if (duelLike) {
        // The position is read from the last core in the chain, so the text agrees with the queue
        // that is committed.
        const uint8_t position = duelQueuePosition(vacated->core.match, actor.slot);
        effects.push_back(TransientEffect::sendText(
            MessageAudience::actor(actor), duelQueueText(position).bytes(), std::string()));
    }
    append(effects, std::move(vacated->effects));
    return finishCommit(state, std::move(vacated->core), std::move(effects));
}

}  // namespace QzGameMachine
