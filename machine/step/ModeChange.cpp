/*
 * Turns a committed state into one that runs another game mode. The new core is built on a copy,
 * so a refusal at any step leaves the old state as it was. Checks against the installed world come
 * first; then rules, entities and match are replaced, the occupants reset, and last the roster
 * fitted to the mode. The duel queue is written into the fresh match, so replacing the match any
 * later would lose it. Asking for the mode already set takes a short path around the reset.
 */
#include "machine/step/ModeChange.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/objectives/CtfInstall.hpp"
#include "machine/step/RuleChange.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Match.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

namespace {

bool spectating(const PlayerLife& life) {
    return std::holds_alternative<PlayerLife::Absent>(life.value);
}

// Also false while no map is installed, so sacrifice cannot be entered without a world.
bool hasSacrificeLayout(const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    return world != nullptr && world->sacrificeLayout.has_value();
}

// The entity table of the new mode: no flags outside capture the flag, both
// at their bases in it.
std::expected<EntityTable, Error> objectivesFor(const Core& core, RespawnMode mode) {
    // Clearing the copy first serves both outcomes: leaving capture the flag drops its flags, and
    // entering it installs onto a table that holds none.
    EntityTable table = core.entities;
    table.ctf.reset();
    if (mode != RespawnMode::ctf) return table;
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) return std::unexpected(Error::modeChangeUnsupported{mode});
    // The test for bases comes before the last operand, which dereferences them.
    if (!InstalledSpawnCatalog::supportsCtf(world->spawns) || !world->ctfBases.has_value() ||
        !Step::Internal::ctfBasesClearOfFlags(*world->ctfBases))
        return std::unexpected(Error::ctfSpawnsUnsupported{});
    std::optional<EntityTable> installed = Step::Internal::installCtfObjectives(table);
    // The map has passed its checks by now, so a failure here is reported as a broken invariant
    // and not as an unsuitable map.
    if (!installed) return std::unexpected(Error::internalInvariantViolation{});
    return std::move(*installed);
}

// Scores and captures cleared for every occupant, spectators too; the team
// survives only into a team mode.
Core resetOccupants(Core core, bool keepTeams) {
    for (const SlotIndex slot : slotIndices) {
        SlotCell cell = Core::slotAt(core, slot);
        const ActiveSlot* seen = SlotPhase::activeOf(cell.phase);
        if (seen == nullptr) continue;
        // seen points into cell.phase, so the occupant is copied out before that phase is assigned
        // over.
        ActiveSlot active = *seen;
        active.actor.score = 0;
        if (!keepTeams) active.actor.team = RespawnTeam::unassigned;
        active.actor.captures = 0;
        cell.phase = SlotPhase::active(std::move(active));
        core = Core::setSlot(std::move(core), slot, std::move(cell));
    }
    return core;
}

// The two lowest seated slots keep their seats; every other seated player
// loses its body and waits in the duel queue, announced with its place.
RosterUpdate queueBeyondTwoSeats(Core core) {
    std::vector<TransientEffect> effects;
    // The list is taken once, before any life changes, so players losing their seats do not shift
    // the index. With seats 1, 4, 6 and 9 the loop starts at 6, and 6 joins the queue ahead of 9.
    const std::vector<SlotIndex> seated = seatedSlots(core);
    for (size_t i = 2; i < seated.size(); ++i) {
        const SlotIndex slot = seated[i];
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr || spectating(active->actor.life)) continue;
        const ActorId actor = ActiveSlot::actorId(slot, *active);
        Actor occupant = active->actor;
        occupant.life = PlayerLife{PlayerLife::Absent{}};
        occupant.forcedView.pending.reset();
        occupant.forcedView.clientLock.reset();
        // Copied because the occupant is moved into the core on the next line, while the broadcast
        // still needs the name.
        const std::string name = occupant.name;
        core = replaceActiveActor(std::move(core), actor, std::move(occupant));
        core.match = enqueueDuel(std::move(core.match), slot.value());
        // Read after the player has joined, since the place is looked up in the queue that already
        // holds it.
        const uint8_t position = duelQueuePosition(core.match, slot.value());
        effects.push_back(TransientEffect::sendText(
            MessageAudience::all(), duelQueueBroadcastText(name, position).bytes(), std::string()));
    }
    return RosterUpdate{std::move(core), std::move(effects)};
}

}  // namespace

std::expected<Commit, Error> applyChangeMode(const VersionedState& state, RespawnMode mode) {
    const Core& core = state.core;
    const RespawnMode current = core.rules.mode;

    // Tested ahead of the branch for an unchanged mode, so even sacrifice to sacrifice is refused
    // without a layout.
    if (mode == RespawnMode::sacrifice && !hasSacrificeLayout(core))
        return std::unexpected(Error::modeChangeUnsupported{mode});
    if (mode == current) {
        // Once sacrifice has left warmup the commit carries the core unchanged, and the roster is
        // not reconciled.
        if (mode == RespawnMode::sacrifice && core.match.phase != MatchPhase::warmup)
            return finishCommit(state, core, {});
        // A reconciliation here announces no team assignment.
        std::expected<RosterUpdate, Error> reconciled = reconcileTeamModeRoster(core);
        if (!reconciled) return std::unexpected(reconciled.error());
        return finishCommit(state, std::move(reconciled->core), {});
    }

    Rules rules = core.rules;
    rules.mode = mode;
    // Sacrifice runs with a time limit of 0, and applyChangeRules refuses any other value while it
    // is set. The rules start as a copy of the current ones, so a later change to another mode
    // keeps the 0.
    if (mode == RespawnMode::sacrifice) rules.timeLimit = 0;
    // Measured with the new rules, because the mode decides which objective entities count against
    // the budget.
    if (!worldItemBudgetFits(core, rules))
        return std::unexpected(Error::modeChangeUnsupported{mode});
    std::expected<EntityTable, Error> entities = objectivesFor(core, mode);
    if (!entities) return std::unexpected(entities.error());

    Core next = core;
    next.rules = std::move(rules);
    next.entities = std::move(*entities);
    // A new match state also drops the old ready list and duel queue, so it must be in place
    // before queueBeyondTwoSeats adds to it.
    next.match = MatchState{};
    next.sacrificeRound.reset();
    next = resetOccupants(std::move(next), QzGamelogicModel::teamMode(mode));

    std::vector<TransientEffect> effects;
    if (QzGamelogicModel::teamMode(mode)) {
        // Only the core is taken from this update; effects it may carry are dropped. A mode that
        // is neither a team mode nor duel-like skips both branches and keeps its roster as
        // resetOccupants left it.
        std::expected<RosterUpdate, Error> reconciled = reconcileTeamModeRoster(std::move(next));
        if (!reconciled) return std::unexpected(reconciled.error());
        next = std::move(reconciled->core);
    } else if (QzGamelogicModel::duelLike(mode)) {
        RosterUpdate queued = queueBeyondTwoSeats(std::move(next));
        next = std::move(queued.core);
        effects = std::move(queued.effects);
    }
    return finishCommit(state, std::move(next), std::move(effects));
}

}  // namespace QzGameMachine
