/*
 * Hands out cyan and gold so that the sides stay even, and carries each change through to the
 * core. Decisions rest on a running count that starts with the humans in play and grows with each
 * placement, so every choice sees the ones before it. Assigning humans and rebalancing bots both
 * go through moveToTeam, which has tryReplaceWithTeam release the actor's objective, write the new
 * occupant and collect the effects. A full reconciliation runs the humans first and feeds the
 * resulting core to the bots.
 */
#include "machine/match/TeamBalance.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

namespace {

bool spectating(const PlayerLife& life) {
    return std::holds_alternative<PlayerLife::Absent>(life.value);
}

bool humanInPlay(const Actor& actor) {
    return ActorKind::humanOf(actor.kind) != nullptr && !spectating(actor.life);
}

// Ties go to cyan.
RespawnTeam smallerTeam(TeamCounts counts) {
    return counts.cyan <= counts.gold ? RespawnTeam::cyan : RespawnTeam::gold;
}

TransientEffect joinedAnnouncement(const Core& core, ActorId actor, RespawnTeam team) {
    const std::string name = tryDisplayNameOf(core, actor).value_or(std::string());
    return TransientEffect::sendText(MessageAudience::all(), teamJoinedText(name, team).bytes(),
                                     std::string());
}

// Gives the occupant of slot the team, announced after whatever its release
// announces, unless it has it already. active lies inside update.core, so it
// is read in full before the write.
std::expected<void, Error> moveToTeam(RosterUpdate& update, SlotIndex slot,
                                      const ActiveSlot& active, RespawnTeam team) {
    // An actor already on the team is left wholly alone: nothing it holds is released and nothing
    // is announced.
    if (active.actor.team == team) return {};
    const ActorId id = ActiveSlot::actorId(slot, active);
    Actor moved = active.actor;
    moved.team = team;
    std::expected<Core, Error> written =
        tryReplaceWithTeam(std::move(update.core), id, std::move(moved), update.effects);
    if (!written) return std::unexpected(written.error());
    update.core = std::move(*written);
    // The name is looked up in the core, so this has to follow the line that puts the written core
    // back; before it, update.core is moved from.
    update.effects.push_back(joinedAnnouncement(update.core, id, team));
    return {};
}

}  // namespace

std::expected<Core, Error> tryReplaceWithTeam(Core core, ActorId actor, Actor occupant,
                                              std::vector<TransientEffect>& effects) {
    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(core, actor);
    // Checked before the effects are touched, so a refused release appends nothing to the caller's
    // list.
    if (!released) return std::unexpected(released.error());
    effects.insert(effects.end(), std::make_move_iterator(released->effects.begin()),
                   std::make_move_iterator(released->effects.end()));
    // The write builds on the core that came out of the release. Using the parameter instead would
    // bring back the objective state from before it.
    return replaceActiveActor(std::move(released->core), actor, std::move(occupant));
}

TeamCounts activeHumanTeamCounts(const Core& core, std::optional<ActorId> leftOut) {
    TeamCounts counts;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        // Leaving an actor out lets a caller compare the sides as they stand without it. An actor
        // on cyan at 3-2 sees 2-2, not a cyan surplus that it causes itself.
        if (leftOut && ActiveSlot::actorId(slot, *active) == *leftOut) continue;
        if (humanInPlay(active->actor)) counts = countTeam(counts, active->actor.team);
    }
    return counts;
}

TeamCounts countTeam(TeamCounts counts, RespawnTeam team) {
    switch (team) {
        case RespawnTeam::cyan:
            ++counts.cyan;
            break;
        case RespawnTeam::gold:
            ++counts.gold;
            break;
        // Unassigned humans pass through activeHumanTeamCounts without weighing on either side, so
        // they can be placed later without being counted twice.
        case RespawnTeam::unassigned:
            break;
    }
    return counts;
}

RespawnTeam balancedTeam(const Core& core, std::optional<ActorId> joining) {
    const TeamCounts counts = activeHumanTeamCounts(core, joining);
    if (counts.cyan < counts.gold) return RespawnTeam::cyan;
    if (counts.gold < counts.cyan) return RespawnTeam::gold;
    // Reached only at a tie among the others. Because cyan goes to gold and gold goes to cyan, an
    // actor already on a team changes sides here instead of being told to stay.
    const ActiveSlot* active = joining ? Core::occupantOf(core, *joining) : nullptr;
    if (active != nullptr && active->actor.team == RespawnTeam::cyan) return RespawnTeam::gold;
    return RespawnTeam::cyan;
}

// Replays the placements of rebalanceManagedBotsInPlace for the bots before this slot, so both
// must keep the same counting and tie rule. With humans at 2-1 and bots in slots 3, 4 and 5, slot
// 3 gets gold (2-2), slot 4 cyan (3-2) and slot 5 gold. The slot asked about need not hold a bot
// yet.
RespawnTeam managedBotTeamAt(const Core& core, SlotIndex slot) {
    TeamCounts counts = activeHumanTeamCounts(core, std::nullopt);
    for (const SlotIndex earlier : slotIndices) {
        // Stopping here relies on slotIndices running in ascending order.
        if (!(earlier < slot)) break;
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, earlier).phase);
        if (active != nullptr && ActorKind::isBot(active->actor.kind))
            counts = countTeam(counts, smallerTeam(counts));
    }
    return smallerTeam(counts);
}

std::expected<RosterUpdate, Error> rebalanceManagedBots(Core core) {
    std::expected<std::vector<TransientEffect>, Error> effects = rebalanceManagedBotsInPlace(core);
    if (!effects) return std::unexpected(std::move(effects.error()));
    return RosterUpdate{std::move(core), std::move(*effects)};
}

std::expected<std::vector<TransientEffect>, Error> rebalanceManagedBotsInPlace(Core& core) {
    const RespawnMode mode = core.rules.mode;
    if (!QzGamelogicModel::teamMode(mode)) return {};
    // Bots keep their teams through a running or ended sacrifice match.
    if (mode == RespawnMode::sacrifice && core.match.phase != MatchPhase::warmup) return {};
    // Counted before the next line moves the core away. Bots are not in this count, so their
    // present teams have no influence on where they are placed.
    TeamCounts counts = activeHumanTeamCounts(core, std::nullopt);
    // From here until the end of the loop the caller's core is moved from; a refusal inside the
    // loop returns without restoring it.
    RosterUpdate update{std::move(core), {}};
    for (const SlotIndex slot : slotIndices) {
        // Fetched afresh on each pass, since moveToTeam replaces update.core and a pointer from an
        // earlier pass would no longer be valid.
        const ActiveSlot* found = SlotPhase::activeOf(Core::slotAt(update.core, slot).phase);
        if (found == nullptr || !ActorKind::isBot(found->actor.kind)) continue;
        const RespawnTeam target = smallerTeam(counts);
        // Counted even when the bot already has this team and doesn't move, or the next bot would
        // be placed against too small a number.
        counts = countTeam(counts, target);
        if (std::expected<void, Error> moved = moveToTeam(update, slot, *found, target); !moved)
            return std::unexpected(moved.error());
    }
    core = std::move(update.core);
    // The explicit move matters: a member of a local is not moved implicitly on return, so the
    // list would be copied.
    return std::move(update.effects);
}

std::expected<RosterUpdate, Error> assignUnassignedActiveHumans(Core core) {
    TeamCounts counts = activeHumanTeamCounts(core, std::nullopt);
    RosterUpdate update{std::move(core), {}};
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* found = SlotPhase::activeOf(Core::slotAt(update.core, slot).phase);
        if (found == nullptr || !humanInPlay(found->actor) ||
            found->actor.team != RespawnTeam::unassigned) {
            continue;
        }
        // With 2 cyan, 0 gold and three unassigned humans, the first two get gold and the third,
        // at 2-2, gets cyan, for a final 3-2.
        const RespawnTeam target = smallerTeam(counts);
        counts = countTeam(counts, target);
        if (std::expected<void, Error> moved = moveToTeam(update, slot, *found, target); !moved)
            return std::unexpected(moved.error());
    }
    return update;
}

std::expected<RosterUpdate, Error> reconcileTeamModeRoster(Core core) {
    if (!QzGamelogicModel::teamMode(core.rules.mode)) return RosterUpdate{std::move(core), {}};
    // Humans must come first because their placement ignores bots, while bots are placed around
    // the humans. With one unassigned human and one bot, this order gives 1-1; the reverse would
    // put both on cyan.
    std::expected<RosterUpdate, Error> humans = assignUnassignedActiveHumans(std::move(core));
    if (!humans) return humans;
    std::expected<RosterUpdate, Error> bots = rebalanceManagedBots(std::move(humans->core));
    if (!bots) return bots;
    humans->effects.insert(humans->effects.end(), std::make_move_iterator(bots->effects.begin()),
                           std::make_move_iterator(bots->effects.end()));
    // The final core is the one from the bot step, which already contains the human changes; the
    // effects were gathered in the human step's list.
    return RosterUpdate{std::move(bots->core), std::move(humans->effects)};
}

}  // namespace QzGameMachine
