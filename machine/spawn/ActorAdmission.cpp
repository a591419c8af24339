/*
 * Builds the occupant record for a newcomer and puts it into its slot in a working copy of the
 * core, then packs the outcome as a commit or as a candidate that still needs a spawn site.
 * prepareActorAdmission runs the whole path: it picks a team, diverts to the duel queue when both
 * seats are taken, and otherwise builds the actor with tryBuildFreshSpawnedActor, stores it and
 * rebalances the bots. Effects gather in one list that starts with the caller's, so its order is
 * the order of these steps. Any refusal returns early, and only the local core has been touched by
 * then.
 */
#include "machine/spawn/ActorAdmission.hpp"

#include <iterator>
#include <optional>
#include <utility>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/SpawnBodies.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

using QzGamelogicModel::RespawnTeam;

// Modes without teams give unassigned, which tryBuildFreshSpawnedActor accepts only there. A bot's
// team follows from its slot, a human's from the balance of core, which must not hold the newcomer
// yet when this is called.
RespawnTeam admittedTeam(const Core& core, const ActorAdmission& admission, SlotIndex slot) {
    if (!QzGamelogicModel::teamMode(core.rules.mode)) return RespawnTeam::unassigned;
    if (ActorKind::isBot(admission.kind)) return managedBotTeamAt(core, slot);
    return balancedTeam(core, std::nullopt);
}

// A newcomer arriving while a clan-arena round is played waits for the next.
bool arrivesDuringRound(const Core& core) {
    // While roundStartsAt is still set, the round does not count as running and the newcomer joins
    // alive.
    return QzGamelogicModel::policy(core.rules.mode).arenaRounds &&
           MatchState::inProgress(core.match) && !core.match.roundStartsAt.has_value();
}

// Replaces the whole cell, so the epoch counter and the occupant change together. The epoch in the
// active slot must be the one in admission.actor, or later lookups by that ActorId would miss the
// occupant.
Core withOccupant(Core core, SlotIndex slot, const ActorAdmission& admission, Actor occupant) {
    return Core::setSlot(
        std::move(core), slot,
        SlotCell{admission.slotCounter, SlotPhase::active(ActiveSlot{
                                            std::move(occupant), admission.actor.occupantEpoch})});
}

// Both duel seats are taken: the newcomer waits in the queue without a body.
std::expected<SpawnPreparation, Error> admitToDuelQueue(const VersionedState& state, Core core,
                                                        SlotIndex slot, ActorAdmission admission) {
    // The life, team and forced view keep their defaults; only what a waiting actor needs is
    // filled in.
    Actor occupant;
    occupant.kind = admission.kind;
    occupant.name = admission.displayName;
    occupant.input = freshPlayerInput(core.gameNow);
    occupant.joinTime = core.gameNow;
    core = withOccupant(std::move(core), slot, admission, std::move(occupant));
    core.match = enqueueDuel(std::move(core.match), slot.value());
    // Read after enqueueDuel, so that the place told to the newcomer already counts its own entry.
    const uint8_t position = duelQueuePosition(core.match, slot.value());

    // Moved out only now because withOccupant above still reads the admission.
    std::vector<TransientEffect> effects = std::move(admission.priorEffects);
    effects.push_back(TransientEffect::sendText(MessageAudience::actor(admission.actor),
                                                duelQueueText(position).bytes(), std::string()));
    std::expected<Commit, Error> commit = finishCommit(state, std::move(core), std::move(effects));
    if (!commit) return std::unexpected(commit.error());
    return SpawnPreparation{std::move(*commit)};
}

}  // namespace

std::expected<SpawnPreparation, Error> prepareActorAdmission(const VersionedState& state, Core core,
                                                             ActorAdmission admission) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(admission.actor.slot);
    if (!slot) return std::unexpected(Error::internalInvariantViolation{});
    const RespawnTeam team = admittedTeam(core, admission, *slot);
    // Tested before the catalog is required: a newcomer that only queues needs no body, so a
    // missing spawn catalog does not refuse it.
    if (QzGamelogicModel::duelLike(core.rules.mode) && duelSeatsFull(core))
        return admitToDuelQueue(state, std::move(core), *slot, std::move(admission));

    const std::expected<const InstalledWorld*, Error> catalog = requireInstalledSpawnCatalog(core);
    if (!catalog) return std::unexpected(catalog.error());
    std::expected<Actor, Error> occupant =
        tryBuildFreshSpawnedActor(core, state.machineEpoch, **catalog, interimSpawnSite,
                                  admission.actor, admission.kind, team);
    if (!occupant) return std::unexpected(occupant.error());
    occupant->name = admission.displayName;
    // The occupant is moved into the core below, so the living body is copied first. An empty copy
    // later marks the newcomer that joined dead; a filled one supplies the position and velocity
    // of the tele-in cue.
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&occupant->life.value);
    const std::optional<AlivePlayer> body =
        alive != nullptr ? std::optional<AlivePlayer>(*alive) : std::nullopt;
    core = withOccupant(std::move(core), *slot, admission, std::move(*occupant));

    // The check keeps a slot from being listed twice. With ready slots {3, 5}, admitting slot 2
    // gives {2, 3, 5}.
    if (admission.readyOnAdmission && !slotListed(core.match.readyActors, slot->value())) {
        core.match.readyActors.insert(core.match.readyActors.begin(), slot->value());
    }
    // Must follow withOccupant, so that the rebalance sees the newcomer. Its core replaces the
    // working one here, while its effects are held back until after the team text.
    std::expected<RosterUpdate, Error> rebalanced = rebalanceManagedBots(std::move(core));
    if (!rebalanced) return std::unexpected(rebalanced.error());
    core = std::move(rebalanced->core);

    std::vector<TransientEffect> effects = std::move(admission.priorEffects);
    if (QzGamelogicModel::teamMode(core.rules.mode)) {
        // Looked up in the rebalanced core; an actor without a name there is announced with an
        // empty one.
        const std::string name = tryDisplayNameOf(core, admission.actor).value_or(std::string());
        effects.push_back(TransientEffect::sendText(
            MessageAudience::all(), teamJoinedText(name, team).bytes(), std::string()));
    }
    append(effects, std::move(rebalanced->effects));

    if (!body) {
        // Joined dead: no site is chosen.
        std::expected<Commit, Error> commit =
            finishCommit(state, std::move(core), std::move(effects));
        if (!commit) return std::unexpected(commit.error());
        return SpawnPreparation{std::move(*commit)};
    }
    core = withCueSound(std::move(core), SoundKind::teleIn,
                        ProjectileOwner::byActor(admission.actor), body->position, body->velocity);
    std::expected<Candidate, Error> candidate =
        tryCandidateWithEffects(state, std::move(core), std::move(effects));
    if (!candidate) return std::unexpected(candidate.error());
    return SpawnPreparation{SpawnSelectionRequest{admission.actor, std::move(*candidate)}};
}

// The body is built first because its view is the input of a human's first forced view, and it is
// moved into the life last. The pose revision starts at 0, unlike in a respawn, which continues
// from the old body's revision.
std::expected<Actor, Error> tryBuildFreshSpawnedActor(const Core& core, MachineEpoch epoch,
                                                      const InstalledWorld& catalog,
                                                      const SpawnSiteF32& site, ActorId actor,
                                                      const ActorKind& kind, RespawnTeam team) {
    const QzGamelogicModel::RespawnMode mode = core.rules.mode;
    if (QzGamelogicModel::teamMode(mode) && !QzGamelogicModel::teamIsAssigned(team))
        return std::unexpected(Error::teamAssignmentRequired{actor});
    std::expected<AlivePlayer, Error> body =
        aliveAtSpawn(mode, core.gameNow, PoseRevision{0}, spawnConstantsForMode(core.rules), site);
    if (!body) return std::unexpected(body.error());

    Actor occupant;
    occupant.kind = kind;
    occupant.team = team;
    occupant.joinTime = core.gameNow;
    occupant.input = freshPlayerInput(core.gameNow);
    // Only humans get a forced view. It starts from an empty ForcedViewState, as a fresh occupant
    // has no earlier view to continue.
    if (ActorKind::humanOf(kind) != nullptr) {
        const std::optional<ForcedViewGrant> grant =
            tryForceView(epoch, catalog.mapId, actor, ForcedViewState{}, body->view);
        if (!grant) return std::unexpected(Error::forcedViewRevisionExhausted{actor});
        occupant.forcedView = grant->state;
    }
    // The dead variant is made from the same spawned body, so even a newcomer who must wait has
    // been through the checks of aliveAtSpawn.
    if (arrivesDuringRound(core)) {
        occupant.life = PlayerLife{DeadPlayer{bodyAtMatchDeath(std::move(*body)), core.gameNow}};
    } else {
        occupant.life = PlayerLife{std::move(*body)};
    }
    return occupant;
}

// Only the version is taken from state; everything else comes from core and effects. The effects
// are appended to an empty builder as a whole, so a list over the limit refuses the candidate
// instead of being cut short.
std::expected<Candidate, Error> tryCandidateWithEffects(const VersionedState& state, Core core,
                                                        std::vector<TransientEffect> effects) {
    std::optional<TransientEffectBuilder> builder =
        TransientEffectBuilder::tryAppend(TransientEffectBuilder::empty(), effects);
    if (!builder) return std::unexpected(Error::transientEffectLimitExceeded{});
    // As a candidate opened on state with its core replaced, without copying
    // the committed core first.
    return Candidate{VersionedState::version(state), std::move(core), std::move(builder->effects),
                     std::nullopt};
}

}  // namespace QzGameMachine::Step::Internal
