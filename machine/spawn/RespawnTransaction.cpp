/*
 * Prepares the four ways a body enters the world and turns the result into a commit. Each
 * preparation checks its request against the committed state, works on a copy of the core and
 * returns either a finished commit or a request that still needs a site. Human activation and bot
 * joining only settle the slot, epoch and name and leave the rest to prepareActorAdmission; a
 * respawn builds its new body here, and a spectator's body comes from promoteSpectatorBody.
 * commitSpawnPreparation is the closing step and must get the same state the preparation was made
 * from.
 */
#include "machine/spawn/RespawnTransaction.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/SpawnBodies.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/spawn/ActorAdmission.hpp"
#include "machine/spawn/DisplayNames.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

namespace {

// Lets a call to finishCommit be returned directly: a refusal passes through as the preparation's
// own error. selection does the same for a candidate.
std::expected<SpawnPreparation, Error> ready(std::expected<Commit, Error> commit) {
    if (!commit) return std::unexpected(commit.error());
    return SpawnPreparation{std::move(*commit)};
}

std::expected<SpawnPreparation, Error> selection(ActorId actor,
                                                 std::expected<Candidate, Error> candidate) {
    if (!candidate) return std::unexpected(candidate.error());
    return SpawnPreparation{SpawnSelectionRequest{actor, std::move(*candidate)}};
}

// Counts active slots only, so a reserved or free slot adds nothing. prepareAddBotSpawn uses the
// number to pick a name.
uint64_t botsPresent(const Core& core) {
    uint64_t count = 0;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && ActorKind::isBot(active->actor.kind)) ++count;
    }
    return count;
}

// A clan-arena round is being played: the dead wait for the next one.
bool roundRunning(const Core& core) {
    return !QzGamelogicModel::policy(core.rules.mode).timedRespawn &&
           MatchState::inProgress(core.match) && !core.match.roundStartsAt.has_value();
}

const ExternalText& alreadyQueuedText() {
    static const ExternalText text = ExternalText::ofBytes("You are already in line to play.");
    return text;
}

}  // namespace

// The radius is widened to 64 bits before it is doubled, so the product cannot overflow a narrower
// type. A radius of 15 gives 30.
QzGamelogicModel::F32Bits telefragDiameter(const Rules& rules) {
    const int64_t radius = rules.playerRadius;
    return QzGamelogicModel::F32Bits::fromInt(radius * 2);
}

std::expected<SpawnPreparation, Error> prepareActivateHumanSpawn(const VersionedState& state,
                                                                 const ReservationToken& token,
                                                                 MonotonicTimeNs observed,
                                                                 std::string_view name) {
    if (name.size() > maxDisplayNameBytes) return std::unexpected(Error::invalidState{});
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(token.actor.slot);
    // A slot number out of range, a slot that is not reserved and a slot reserved under another
    // token all end in the same refusal. Comparing the whole token keeps an old one from claiming
    // a newer reservation of the same slot.
    const SlotReservation* reservation =
        slot ? SlotPhase::reservationOf(Core::slotAt(state.core, *slot).phase) : nullptr;
    if (reservation == nullptr || !(reservation->token == token))
        return std::unexpected(Error::reservationUnavailable{token});
    // The core is committed as it stands, so monotonicNow never moves backwards and the human can
    // try again with a later time.
    if (observed < state.core.monotonicNow) {
        return ready(finishCommit(state, state.core,
                                  {TransientEffect{TransientEffect::ClockRegressed{
                                      observed.value, state.core.monotonicNow.value}}}));
    }
    const SlotReservation held = *reservation;
    Core core = state.core;
    // Stored before the deadline is tested, so the clock also advances when the reservation turns
    // out to have expired.
    core.monotonicNow = observed;
    // The deadline itself is already too late: with a deadline of 100, an observed time of 99
    // admits the human and 100 frees the slot.
    if (held.deadline <= observed) {
        // Too late: the slot is freed, its counter stays advanced.
        return ready(
            finishCommit(state, replaceSlotPhase(std::move(core), *slot, SlotPhase::free()), {}));
    }
    // The actor's epoch was taken when the slot was reserved, so the counter is handed on
    // unchanged. Taking another here would skip an epoch.
    const CounterState counter = Core::slotAt(core, *slot).occupantEpochs;
    return Step::Internal::prepareActorAdmission(
        state, std::move(core),
        Step::Internal::ActorAdmission{
            token.actor,
            counter,
            ActorKind::human(HumanClient{held.client, held.deadline, false}),
            std::string(name),
            {},
            false});
}

std::expected<SpawnPreparation, Error> prepareAddBotSpawn(const VersionedState& state) {
    const std::optional<SlotIndex> slot = tryFirstAllocatableFreeSlot(state.core);
    if (!slot) return ready(finishCommit(state, state.core, {}));
    // Yields both the epoch for the new actor and the counter advanced past it; the two must go
    // into the admission together. A slot reported as allocatable is expected to have an epoch
    // left, hence the invariant error.
    const std::optional<CounterState::Taken> epoch =
        CounterState::tryTake(Core::slotAt(state.core, *slot).occupantEpochs);
    if (!epoch) return std::unexpected(Error::internalInvariantViolation{});
    // The remainder keeps the index inside the table: with no bots the first name is taken, with
    // three bots index 3, "Monger". The count does not look at which names are in use, so names
    // are no identity.
    const std::string_view name = botDisplayNames[botsPresent(state.core) % botDisplayNames.size()];
    return Step::Internal::prepareActorAdmission(
        state, state.core,
        Step::Internal::ActorAdmission{ActorId{slot->value(), OccupantEpoch{epoch->value}},
                                       epoch->counter,
                                       ActorKind::bot(),
                                       std::string(name),
                                       {},
                                       true});
}

// All checks come before any change, in a fixed order that decides which error is reported: active
// slot, dead, due, team, catalog, pose revision.
std::expected<SpawnPreparation, Error> prepareRespawnSpawn(const VersionedState& state,
                                                           ActorId actor) {
    const Core& committed = state.core;
    std::expected<ActiveSlot, Error> active = requireActiveSlot(committed, actor);
    if (!active) return std::unexpected(active.error());
    Actor occupant = std::move(active->actor);
    const DeadPlayer* dead = std::get_if<DeadPlayer>(&occupant.life.value);
    if (dead == nullptr) return std::unexpected(Error::playerNotDead{actor});
    const GameTime now = committed.gameNow;
    // A respawn is due from respawnAt on: at 500 with respawnAt 500 it goes ahead, at 499 it is
    // refused. A running round refuses it even when that time has passed, with the same error.
    if (roundRunning(committed) || now < dead->respawnAt)
        return std::unexpected(Error::respawnNotDue{now, dead->respawnAt});
    const QzGamelogicModel::RespawnMode mode = committed.rules.mode;
    if (QzGamelogicModel::teamMode(mode) && !QzGamelogicModel::teamIsAssigned(occupant.team))
        return std::unexpected(Error::teamAssignmentRequired{actor});
    const std::expected<const InstalledWorld*, Error> catalog =
        Step::Internal::requireInstalledSpawnCatalog(committed);
    if (!catalog) return std::unexpected(catalog.error());
    // Continues from the dead body's revision, so the new pose can be told from the old one. It is
    // read here because dead points into occupant.life, which is overwritten below.
    const std::optional<PoseRevision> pose = PoseRevision::trySucc(dead->body.poseRevision);
    if (!pose) return std::unexpected(Error::poseRevisionExhausted{actor});
    std::expected<AlivePlayer, Error> body = Step::Internal::aliveAtSpawn(
        mode, now, *pose, Step::Internal::spawnConstantsForMode(committed.rules),
        Step::Internal::interimSpawnSite);
    if (!body) return std::unexpected(body.error());

    if (ActorKind::humanOf(occupant.kind) != nullptr) {
        // Passes in the occupant's existing forced view state, so its revisions run on across
        // deaths instead of starting again as they do on admission.
        const std::optional<Step::Internal::ForcedViewGrant> grant = Step::Internal::tryForceView(
            state.machineEpoch, (*catalog)->mapId, actor, occupant.forcedView, body->view);
        if (!grant) return std::unexpected(Error::forcedViewRevisionExhausted{actor});
        occupant.forcedView = grant->state;
    } else {
        // Only these two parts are cleared; whatever else the forced view state holds is kept.
        occupant.forcedView.pending.reset();
        occupant.forcedView.clientLock.reset();
    }
    // Copied before the body is moved into the life, since the cue below still needs both.
    const QzGamelogicModel::Vec3F32 position = body->position;
    const QzGamelogicModel::Vec3F32 velocity = body->velocity;
    occupant.life = PlayerLife{std::move(*body)};
    Core core = replaceActiveActor(committed, actor, std::move(occupant));
    core = withCueSound(std::move(core), SoundKind::teleIn, ProjectileOwner::byActor(actor),
                        position, velocity);
    return selection(actor, Step::Internal::tryCandidateWithEffects(state, std::move(core), {}));
}

std::expected<SpawnPreparation, Error> prepareToPlayerSpawn(const VersionedState& state,
                                                            ActorId actor) {
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(state.core, actor);
    if (!active) return std::unexpected(active.error());
    // Only an absent life counts as spectating. A dead player is refused here and has to go
    // through prepareRespawnSpawn.
    if (!std::holds_alternative<PlayerLife::Absent>(active->actor.life.value))
        return std::unexpected(Error::notSpectating{actor});
    Core core = state.core;
    if (QzGamelogicModel::duelLike(core.rules.mode) && duelSeatsFull(core)) {
        // Must be read before enqueueDuel, after which the actor is listed either way. It decides
        // between the fixed reply for someone already in line and the text with the new place.
        const bool wasQueued = slotListed(core.match.duelQueue, actor.slot);
        core.match = enqueueDuel(std::move(core.match), actor.slot);
        const ExternalText text = wasQueued
                                      ? alreadyQueuedText()
                                      : duelQueueText(duelQueuePosition(core.match, actor.slot));
        return ready(finishCommit(state, std::move(core),
                                  {TransientEffect::sendText(MessageAudience::actor(actor),
                                                             text.bytes(), std::string())}));
    }
    // Leaves the queue before the promotion, so the candidate's core never has the actor both
    // waiting and playing.
    core.match = removeFromDuelQueue(std::move(core.match), actor.slot);
    std::expected<SpectatorPromotion, Error> promoted =
        promoteSpectatorBody(state, std::move(core), actor);
    if (!promoted) return std::unexpected(promoted.error());
    return selection(actor, Step::Internal::tryCandidateWithEffects(
                                state, std::move(promoted->core), std::move(promoted->effects)));
}

std::expected<Commit, Error> commitSpawnPreparation(const VersionedState& state,
                                                    SpawnPreparation preparation) {
    // The variant has just two alternatives, so when this is no commit the std::get below finds
    // the selection request.
    if (Commit* commit = std::get_if<Commit>(&preparation)) return std::move(*commit);
    return commitSpawnSelection(state, std::get<SpawnSelectionRequest>(std::move(preparation)));
}

}  // namespace QzGameMachine
