/*
 * Rebuilds the occupants of one machine state inside another by replaying an admission for each
 * active slot. A single candidate is threaded by move through the slots, so each admission is
 * prepared against the core the earlier ones left, while effects pile up in order. For each slot
 * the steps are kind, admission, absorption, metadata and, for a spectator, removal of the body. A
 * failing step returns its error and the candidate is dropped; the target and source states are
 * only read.
 */
#include "machine/RosterMigration.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/spawn/ActorAdmission.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/step/Spectating.hpp"

namespace QzGameMachine {

namespace {

// Asked of the source life to pick the route, and of the admitted life to see whether a body has
// to be removed.
bool spectating(const PlayerLife& life) {
    return std::holds_alternative<PlayerLife::Absent>(life.value);
}

// Like absorbSpawnPreparation, but a body still to be placed is taken as
// prepared: a spectator loses it again at once, so it draws no site and
// telefrags nobody.
std::expected<Candidate, Error> absorbWithoutPlacement(Candidate candidate,
                                                       SpawnPreparation preparation) {
    if (const Commit* commit = std::get_if<Commit>(&preparation))
        return absorbCommit(std::move(candidate), *commit);
    SpawnSelectionRequest& request = std::get<SpawnSelectionRequest>(preparation);
    // Effects are joined but the core is replaced. That loses nothing of earlier slots, because
    // the request was prepared from this candidate's core.
    std::expected<Candidate, Error> appended =
        appendEffects(std::move(candidate), request.candidate.effects);
    if (!appended) return appended;
    appended->core = std::move(request.candidate.core);
    return appended;
}

// The admitted body of a source spectator is taken away by the to-spectator
// handler, whose effects (a duel queue text) are kept.
std::expected<Candidate, Error> returnToSpectating(const VersionedState& target,
                                                   Candidate candidate, SlotIndex slot) {
    // Nothing to undo when the slot is not active or the admission already left the actor without
    // a body; the candidate then passes through unchanged.
    const ActiveSlot* admitted = SlotPhase::activeOf(Core::slotAt(candidate.core, slot).phase);
    if (admitted == nullptr || spectating(admitted->actor.life)) return candidate;
    // Taken by value before the candidate is moved below, since admitted points into its core.
    const ActorId actor = ActiveSlot::actorId(slot, *admitted);
    // The handler wants a versioned state, so the working core borrows the target's epoch and
    // revision. absorbCommit later takes only core and effects from the result, so no intermediate
    // version reaches the final commit.
    const VersionedState working{candidate.core, target.machineEpoch, target.revision};
    std::expected<Commit, Error> spectator = applyToSpectator(working, actor);
    if (!spectator) return std::unexpected(spectator.error());
    return absorbCommit(std::move(candidate), *spectator);
}

}  // namespace

std::expected<Commit, Error> migrateRoster(const VersionedState& target,
                                           const VersionedState& source) {
    // Occupants keep their slot numbers, so an occupied target slot could collide with an incoming
    // one.
    if (Core::worldOf(target.core) == nullptr || Core::worldOf(source.core) == nullptr ||
        !Core::allSlotsFree(target.core))
        return std::unexpected(Error::invalidState{});
    // A client still connecting cannot be carried over, whatever else the
    // source holds.
    for (const SlotCell& cell : source.core.slots) {
        if (SlotPhase::reservationOf(cell.phase) != nullptr)
            return std::unexpected(Error::invalidState{});
    }
    Candidate candidate = Candidate::start(target);
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(source.core, slot).phase);
        if (active == nullptr) continue;
        std::expected<Candidate, Error> migrated =
            migrateActiveSlot(target, source.core, std::move(candidate), slot, *active);
        if (!migrated) return std::unexpected(migrated.error());
        candidate = std::move(*migrated);
    }
    // Runs once after the loop, also for a source without active slots, so many admissions still
    // end in one commit against target.
    return finishCandidate(target, std::move(candidate));
}

std::expected<Candidate, Error> migrateActiveSlot(const VersionedState& target,
                                                  const Core& sourceCore, Candidate candidate,
                                                  SlotIndex slot, const ActiveSlot& active) {
    const Actor& actor = active.actor;
    std::expected<ActorKind, Error> kind = migratedActorKind(target.core, actor.kind);
    if (!kind) return std::unexpected(kind.error());
    // Identity and the slot's epoch counter come from the source, the kind from the migration
    // above. priorEffects stays empty because the absorbing step joins this admission's effects to
    // those the candidate already holds.
    Step::Internal::ActorAdmission admission{
        .actor = ActiveSlot::actorId(slot, active),
        .slotCounter = Core::slotAt(sourceCore, slot).occupantEpochs,
        .kind = *kind,
        .displayName = actor.name,
        .priorEffects = {},
        .readyOnAdmission = ActorKind::isBot(*kind),
    };
    // Reads candidate.core, so it must come before the candidate is moved into either absorbing
    // function.
    std::expected<SpawnPreparation, Error> preparation =
        Step::Internal::prepareActorAdmission(target, candidate.core, std::move(admission));
    if (!preparation) return std::unexpected(preparation.error());
    const bool sourceSpectator = spectating(actor.life);
    std::expected<Candidate, Error> absorbed =
        sourceSpectator
            ? absorbWithoutPlacement(std::move(candidate), std::move(*preparation))
            : absorbSpawnPreparation(target, std::move(candidate), std::move(*preparation));
    if (!absorbed) return absorbed;
    // Must follow absorption, which replaces the whole core and would overwrite this slot's
    // metadata. It precedes the return to spectating, so that handler already sees the migrated
    // kind and name.
    std::expected<Candidate, Error> preserved =
        preserveMigratedMetadata(std::move(*absorbed), target.core, sourceCore, slot, *kind);
    if (!preserved || !sourceSpectator) return preserved;
    return returnToSpectating(target, std::move(*preserved), slot);
}

std::expected<ActorKind, Error> migratedActorKind(const Core& targetCore, const ActorKind& kind) {
    const HumanClient* human = ActorKind::humanOf(kind);
    if (human == nullptr) return kind;
    // Counted from the target's clock; the source deadline is dropped. With the target at 500 and
    // a timeout of 100, an active human gets 600 and an idle one 1100.
    const std::optional<MonotonicTimeNs> deadline = MonotonicTimeNs::tryAdd(
        targetCore.monotonicNow,
        MonotonicDurationNs::forIdle(targetCore.clientTimeout, human->idle));
    if (!deadline) return std::unexpected(Error::monotonicClockOverflow{});
    return ActorKind::human(HumanClient{human->client, *deadline, human->idle});
}

std::expected<Candidate, Error> preserveMigratedMetadata(Candidate candidate,
                                                         const Core& targetCore,
                                                         const Core& sourceCore, SlotIndex slot,
                                                         const ActorKind& kind) {
    const ActiveSlot* source = SlotPhase::activeOf(Core::slotAt(sourceCore, slot).phase);
    SlotCell cell = Core::slotAt(candidate.core, slot);
    const ActiveSlot* admitted = SlotPhase::activeOf(cell.phase);
    if (source == nullptr || admitted == nullptr)
        return std::unexpected(Error::internalInvariantViolation{});
    // A copy, because admitted points into the very cell whose phase is overwritten below.
    ActiveSlot migrated = *admitted;
    migrated.actor.kind = kind;
    migrated.actor.name = source->actor.name;
    const bool bot = ActorKind::isBot(kind);
    if (bot) migrated.actor.input.ready = true;
    cell.phase = SlotPhase::active(std::move(migrated));
    candidate.core = Core::setSlot(std::move(candidate.core), slot, std::move(cell));
    if (bot) {
        const BotProfile profile =
            BotBrain::tryProfile(sourceCore.bots[slot.value()]).value_or(BotProfile::legacyV1);
        // A plain exclusive-or of the three: the seed only has to differ
        // between slots and occupants.
        const uint64_t seed = targetCore.rng.state ^ source->occupantEpoch.value ^ slot.value();
        // Written after setSlot has handed back the core. The generator state is read from the
        // unchanged target and not advanced, so it is the same for each slot: state 12, epoch 5
        // and slot 3 give seed 10, slot 2 gives 11.
        candidate.core.bots[slot.value()] = BotBrain::initialize(profile, seed);
    }
    return candidate;
}

std::expected<Candidate, Error> absorbSpawnPreparation(const VersionedState& target,
                                                       Candidate candidate,
                                                       SpawnPreparation preparation) {
    if (const Commit* commit = std::get_if<Commit>(&preparation))
        return absorbCommit(std::move(candidate), *commit);
    SpawnSelectionRequest& request = std::get<SpawnSelectionRequest>(preparation);
    std::expected<Candidate, Error> appended =
        appendEffects(std::move(candidate), request.candidate.effects);
    if (!appended) return appended;
    // Copied before the move below, because site selection needs the core twice: as the candidate
    // it changes and as the fixed state it chooses against.
    const Core prepared = request.candidate.core;
    appended->core = std::move(request.candidate.core);
    return selectSpawnCandidate(target, SpawnSelectionRequest{request.actor, std::move(*appended)},
                                prepared);
}

std::expected<Candidate, Error> absorbCommit(Candidate candidate, const Commit& commit) {
    std::expected<Candidate, Error> appended =
        appendEffects(std::move(candidate), commit.effects.list());
    if (!appended) return appended;
    // Replaces the working core outright, so the commit must have been computed from this
    // candidate's core; otherwise the slots admitted earlier would vanish.
    appended->core = commit.state.core;
    return appended;
}

std::expected<Candidate, Error> appendEffects(Candidate candidate,
                                              std::span<const TransientEffect> effects) {
    // The limit counts the running total, not one slot's share: 4000 held plus 80 fit, plus 81 are
    // refused. The candidate's list is moved out here and put back only on success.
    std::optional<TransientEffectBuilder> builder = TransientEffectBuilder::tryAppend(
        TransientEffectBuilder{std::move(candidate.effects)}, effects);
    if (!builder) return std::unexpected(Error::transientEffectLimitExceeded{});
    candidate.effects = std::move(builder->effects);
    return candidate;
}

}  // namespace QzGameMachine
