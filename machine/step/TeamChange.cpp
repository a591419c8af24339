/*
 * Moves a player to a team in two layers. The inner one makes the switch and its announcement on
 * whatever core it is given; the outer one decides whether the player may ask, settles the target,
 * takes back readiness and the countdown, and rebalances the bots. The core is handed by value
 * from step to step, and an error returns before anything is committed.
 */
#include "machine/step/TeamChange.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/base/Assert.hpp"
#include "machine/step/Readiness.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnTeam;

namespace {}  // namespace

std::expected<RosterUpdate, Error> applyTeamAssignment(Core core, ActorId actor,
                                                       const ActiveSlot& slot, RespawnTeam team) {
    if (slot.actor.team == team) return RosterUpdate{std::move(core), {}};
    const std::optional<std::string> name = tryDisplayNameOf(core, actor);
    // The slot was read from this core for this actor.
    QZ_ASSERT(name.has_value());
    // The text is built while core is still whole, since the replacement below moves it away. It
    // joins the effects only once the switch has succeeded.
    TransientEffect announcement = TransientEffect::sendText(
        MessageAudience::all(), teamSwitchedText(*name, team).bytes(), std::string());
    Actor occupant = slot.actor;
    occupant.team = team;
    std::vector<TransientEffect> effects;
    std::expected<Core, Error> written =
        tryReplaceWithTeam(std::move(core), actor, std::move(occupant), effects);
    if (!written) return std::unexpected(written.error());
    effects.push_back(std::move(announcement));
    return RosterUpdate{std::move(*written), std::move(effects)};
}

std::expected<Commit, Error> applyToTeam(const VersionedState& state, ActorId actor,
                                         RespawnTeam team) {
    if (!QzGamelogicModel::teamMode(state.core.rules.mode) ||
        state.core.match.phase != MatchPhase::warmup) {
        return std::unexpected(Error::teamChangeUnsupported{actor});
    }
    std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    if (!PlayerLife::physicallyPresent(active->actor.life))
        return std::unexpected(Error::teamChangeUnsupported{actor});
    // Balancing may choose the team the actor already has; then there is no announcement and
    // readiness and the countdown stay, but the bots are still rebalanced.
    const RespawnTeam target =
        team == RespawnTeam::unassigned ? balancedTeam(state.core, actor) : team;

    // Passes a copy of the core, leaving state intact for the countdown test below and for the
    // commit.
    std::expected<RosterUpdate, Error> assigned =
        applyTeamAssignment(state.core, actor, *active, target);
    if (!assigned) return std::unexpected(assigned.error());
    Core core = std::move(assigned->core);
    std::vector<TransientEffect> countdownEffects;
    // active was read before the assignment, so it still shows the old team here.
    if (target != active->actor.team) {
        const SlotIndex slot = *SlotIndex::tryOf(actor.slot);
        Actor occupant = std::move(active->actor);
        // This occupant comes from the slot as it was before the switch, so the team has to be set
        // again or the write below would bring the old one back.
        occupant.team = target;
        occupant.input.ready = heldReadyButton(core, slot, occupant, false);
        core = replaceActiveActor(std::move(core), actor, std::move(occupant));
        core.match = withdrawReadiness(std::move(core.match), actor.slot);
        core.match.countdownEndsAt.reset();
        // Asks the incoming state, because the countdown in core has just been cleared.
        if (state.core.match.countdownEndsAt) {
            countdownEffects.push_back(TransientEffect::sendText(
                MessageAudience::all(), matchCountdownAbortedText().bytes(), majorInfo().bytes()));
        }
    }
    std::expected<RosterUpdate, Error> rebalanced = rebalanceManagedBots(std::move(core));
    if (!rebalanced) return std::unexpected(rebalanced.error());
    std::vector<TransientEffect> effects = std::move(assigned->effects);
    append(effects, std::move(rebalanced->effects));
    append(effects, std::move(countdownEffects));
    return finishCommit(state, std::move(rebalanced->core), std::move(effects));
}

}  // namespace QzGameMachine
