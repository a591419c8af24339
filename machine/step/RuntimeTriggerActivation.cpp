/*
 * Fires one trigger for one player and commits the result. The trigger table is advanced first and
 * placed in a copy of the core, which then goes to the kill path or to the path that moves a body;
 * a teleport goes on to kill whoever stands at the destination. All of it lands in a single
 * commit, so a refusal at a late stage, such as a player who is not alive, also discards the new
 * due times and uses up no cooldown.
 */
#include "machine/step/RuntimeTriggerActivation.hpp"

#include <bit>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/SpawnBodies.hpp"
#include "machine/combat/ImmediateDeath.hpp"
#include "machine/spawn/SpawnSelection.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/step/RuntimeTriggerBody.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/DeathCues.hpp"

namespace QzGameMachine {

namespace {

using Combat::ImmediateDeathCause;

// The table after the trigger at index fires at now, or the refusal. The
// table is copied once; a refusal keeps every due time as it was.
std::expected<std::vector<RuntimeTrigger>, Error> triggersAfterFiring(
    const std::vector<RuntimeTrigger>& table, uint16_t index, GameTime now) {
    if (index >= table.size()) {
        return std::unexpected(Error::invalidState{});
    }
    const RuntimeTrigger& fired = table[index];
    // A trigger due at 5000 fires at 5000 and is refused at 4999.
    if (now.value < fired.nextActivationAtMs) {
        return std::unexpected(Error::triggerNotDue{now, GameTime{fired.nextActivationAtMs}});
    }
    // A kill with links computes the cooldown too, and may be refused for it,
    // although it never uses it.
    GameTime next = now;
    // Next is needed for a push and for linked teleporters. A teleport or kill without links skips
    // the addition, so it still fires when the clock is too near its end for the cooldown to fit.
    if (fired.kind == RuntimeTriggerKind::push || !fired.targets.empty()) {
        const std::optional<GameTime> later = GameTime::tryAdd(now, runtimeTriggerCooldown);
        if (!later) {
            return std::unexpected(Error::triggerCooldownOverflow{index});
        }
        next = *later;
    }
    std::vector<RuntimeTrigger> updated = table;
    if (fired.kind == RuntimeTriggerKind::teleport) {
        // A teleport puts the cooldown on the teleporters linked to it and not on itself. If it
        // fires at 5000, each linked one becomes due at 5000 plus the cooldown, unless it was due
        // even later.
        for (const uint16_t linked : fired.targets) {
            if (linked >= updated.size() || updated[linked].kind != RuntimeTriggerKind::teleport) {
                return std::unexpected(Error::invalidState{});
            }
            uint64_t& due = updated[linked].nextActivationAtMs;
            due = due < next.value ? next.value : due;  // never moved earlier
        }
    }
    uint64_t& own = updated[index].nextActivationAtMs;
    switch (fired.kind) {
        case RuntimeTriggerKind::kill:
            // A kill is due again at once, so it can take another player at the same game time.
            own = now.value;
            break;
        case RuntimeTriggerKind::teleport:
            // The due check has passed, so the own time can lie after now only if a link led back
            // to this trigger in the loop above; the later time is then kept. Otherwise the
            // teleporter can fire again at the same game time.
            own = own < now.value ? now.value : own;
            break;
        case RuntimeTriggerKind::push:
            own = next.value;
            break;
    }
    return updated;
}

// An open transaction on the fired core under the state's version. Its base
// differs from the committed state only in the triggers' due times, which
// the commit does not read, so the committed state serves as its base.
Candidate candidateOn(const VersionedState& state, Core core) {
    return Candidate{VersionedState::version(state), std::move(core), {}, std::nullopt};
}

std::expected<Commit, Error> fireKill(const VersionedState& state, Core fired, ActorId actor) {
    // The actor is passed as both the source and the victim, so no other player is named in the
    // death. Whether the actor can die is not checked here; a refusal from the call is handed on.
    std::expected<Candidate, Error> died = Combat::applyImmediateDeath(
        candidateOn(state, std::move(fired)), actor, actor, ImmediateDeathCause::environment);
    if (!died) {
        return std::unexpected(died.error());
    }
    return finishCandidate(state, std::move(*died));
}

// The living bodies at the destination, slots 0..7 only, die under the
// teleporter, who already stands there.
std::expected<Commit, Error> telefragAtDestination(const VersionedState& state, Core core,
                                                   ActorId actor, const RuntimeTrigger& trigger) {
    // The diameter is stored as the bits of a float and follows from the rules. Widening it to
    // double is exact.
    const double diameter =
        static_cast<double>(std::bit_cast<float>(telefragDiameter(core.rules).bits));
    // Eight bits, one for each of the slots 0 to 7, which is why higher slots cannot be hit. The
    // core passed in already has the teleporter moved.
    const uint8_t mask = touchingFloat64Mask(core, float64OfVec3F32(trigger.position), diameter);
    const std::optional<std::vector<ActorId>> victims =
        SpawnSelection::maskTelefragVictims(core, actor, mask);
    if (!victims) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    Candidate candidate = candidateOn(state, std::move(core));
    // The candidate passes from one death to the next, so each is applied on top of those before
    // it. If one is refused the whole activation is, the teleport included. With no victims the
    // loop does nothing and the arrival alone is committed.
    for (const ActorId victim : *victims) {
        std::expected<Candidate, Error> died = Combat::applyImmediateDeath(
            std::move(candidate), actor, victim, ImmediateDeathCause::telefrag);
        if (!died) {
            return std::unexpected(died.error());
        }
        candidate = std::move(*died);
    }
    return finishCandidate(state, std::move(candidate));
}

// Moves a living body by a push or a teleport. Everything that can be refused about the body, its
// pose and its view is settled on copies before the occupant is written back to the core.
std::expected<Commit, Error> fireOnBody(const VersionedState& state, Core core, ActorId actor,
                                        const RuntimeTrigger& trigger) {
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) {
        return std::unexpected(active.error());
    }
    const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    if (body == nullptr) {
        return std::unexpected(Error::playerNotAlive{actor});
    }
    if (!body->movement) {
        return std::unexpected(Error::invalidState{});
    }
    const bool teleport = trigger.kind == RuntimeTriggerKind::teleport;
    const CanonicalMovementState movement =
        Step::Internal::movementAfterRuntimeTrigger(*body->movement, trigger);
    PoseRevision pose = body->poseRevision;
    // A teleport gives the body a new pose revision, while a push keeps the current one. When the
    // revisions have run out the teleport is refused instead of reusing a number.
    if (teleport) {
        const std::optional<PoseRevision> succ = PoseRevision::trySucc(pose);
        if (!succ) {
            return std::unexpected(Error::poseRevisionExhausted{actor});
        }
        pose = *succ;
    }
    AlivePlayer moved = Step::Internal::bodyAfterRuntimeTrigger(*body, movement, trigger, pose);
    Actor occupant = active->actor;
    // Only a human occupant is given a forced view; a bot teleports without one. The grant needs
    // the id of the installed map, so a human cannot teleport without a world.
    if (teleport && ActorKind::humanOf(occupant.kind) != nullptr) {
        const InstalledWorld* world = Core::worldOf(core);
        if (world == nullptr) {
            return std::unexpected(Error::invalidState{});
        }
        const std::optional<Step::Internal::ForcedViewGrant> grant = Step::Internal::tryForceView(
            state.machineEpoch, world->mapId, actor, occupant.forcedView, trigger.view);
        if (!grant) {
            return std::unexpected(Error::forcedViewRevisionExhausted{actor});
        }
        occupant.forcedView = grant->state;
    }
    // Copied before the body is moved into the occupant. Both are the values after the trigger, so
    // a teleport sounds at the arrival point.
    const QzGamelogicModel::Vec3F32 position = moved.position;
    const QzGamelogicModel::Vec3F32 velocity = moved.velocity;
    occupant.life = PlayerLife{std::move(moved)};
    core = replaceActiveActor(std::move(core), actor, std::move(occupant));
    const ProjectileOwner source = ProjectileOwner::byActor(actor);
    // A push ends here: it looks for no victims and causes no deaths.
    if (!teleport) {
        core = withCueSound(std::move(core), SoundKind::jump, source, position, velocity);
        return finishCommit(state, std::move(core), {});
    }
    // The sound comes before any death the arrival causes.
    core = withCueSound(std::move(core), SoundKind::teleIn, source, position, velocity);
    return telefragAtDestination(state, std::move(core), actor, trigger);
}

}  // namespace

std::expected<Commit, Error> applyActivateRuntimeTrigger(const VersionedState& state, ActorId actor,
                                                         uint16_t trigger) {
    // The table is settled before the player is looked at, so a dead player on a trigger that is
    // not yet due gets triggerNotDue and not playerNotAlive. Success also proves the index is in
    // range for the lookup below.
    std::expected<std::vector<RuntimeTrigger>, Error> triggers =
        triggersAfterFiring(*state.core.runtimeTriggers, trigger, state.core.gameNow);
    if (!triggers) {
        return std::unexpected(triggers.error());
    }
    // Kept aside: the table moves into the core below.
    const RuntimeTrigger fired = (*triggers)[trigger];
    Core core = state.core;
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::move(*triggers));
    if (fired.kind == RuntimeTriggerKind::kill) {
        return fireKill(state, std::move(core), actor);
    }
    return fireOnBody(state, std::move(core), actor, fired);
}

}  // namespace QzGameMachine
