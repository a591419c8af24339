/*
 * Runs movement steps for bodies held in a core and turns the outcomes into a commit. A single
 * move does its checks and its step on the given state and opens a candidate only once the outcome
 * is known. A frame move opens one candidate first and reads and writes it body by body, so each
 * mover meets the others where they stand by then. Both gather the peer positions before the step
 * and share runStep and writeOutcome. The given state is never written, so an error on the way
 * simply drops the candidate.
 */
#include "machine/movement/MovementTransaction.hpp"

#include <utility>
#include <variant>

#include "machine/model/MovementFloatState.hpp"
#include "machine/movement/MovementInput.hpp"
#include "machine/movement/MovementPosition.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/SoundKind.hpp"
#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using World::Vec3;

// A full world must never make a move fail: the bound admits every body a
// valid state can hold besides the mover.
static_assert(Movement::maxOtherBodies == (maxPlayerSlots - 1) + maxNpcs);

bool validTickMs(uint8_t dtMs) {
    return dtMs != 0 && dtMs <= maxMovementTickMs;
}

// The actor's active slot inside a core this transaction owns, so that the
// body is written in place; actorUnavailable exactly as requireActiveSlot
// gives it.
std::expected<ActiveSlot*, Error> ownedActiveSlot(Core& core, ActorId actor) {
    // The lookup serves only as a test; the writable pointer comes from the slot itself. It points
    // into core and is valid only while the slot stays in this phase and the core stays in place.
    if (Core::occupantOf(core, actor) == nullptr) {
        return std::unexpected(Error::actorUnavailable{actor});
    }
    return std::get_if<ActiveSlot>(&core.slots[actor.slot].phase.value);
}

std::expected<AlivePlayer*, Error> ownedAliveBody(Core& core, ActorId actor) {
    const std::expected<ActiveSlot*, Error> active = ownedActiveSlot(core, actor);
    if (!active) {
        return std::unexpected(active.error());
    }
    // Also a pointer into core, valid until the life value changes its alternative.
    AlivePlayer* body = std::get_if<AlivePlayer>(&(*active)->actor.life.value);
    if (body == nullptr) {
        return std::unexpected(Error::playerNotAlive{actor});
    }
    return body;
}

// The step's outcome written into the body, and the jump cue when the step
// launched it. The previous position is where the body stood before this
// move, which the rewind samples and lag compensation interpolate from.
// A step whose position or velocity leaves the single-precision range (a
// body pushed faster than its world can hold) leaves the body where it was,
// at rest: refusing the move would refuse every later frame.
void writeOutcome(Core& core, AlivePlayer& body, ActorId actor, const View& view,
                  const Prediction::MovementStepOutcome& outcome) {
    const Vec3 position{outcome.state.position.x, outcome.state.position.y,
                        outcome.state.position.z};
    // Both values are tested before anything is written, so the body never gets a new position
    // with an old velocity.
    if (!stableVec3F32(MovementF64::projectVec(position)) ||
        !stableVec3F32(MovementF64::projectVec(outcome.state.velocity))) {
        // Equal previous and current positions make the body appear to stand still. The exact
        // position and nextJumpAt keep their values, and a jump in this step makes no sound.
        body.previousPosition = body.position;
        body.velocity = QzGamelogicModel::Vec3F32{};
        // The exact velocity must be cleared too, because the next step starts from movement and
        // not from the single-precision copy. Needs movement to be present already.
        body.movement->velocity = Vec3{0.0, 0.0, 0.0};
        body.view = view;
        return;
    }
    // Must come before the new position is stored, or the starting point of the move is lost.
    body.previousPosition = body.position;
    body.position = MovementF64::projectVec(position);
    body.velocity = MovementF64::projectVec(outcome.state.velocity);
    // The unrounded values are kept beside the single-precision ones. The next step continues from
    // them, so rounding does not build up from tick to tick.
    body.movement = CanonicalMovementState{position, outcome.state.velocity};
    body.view = view;
    body.runtime.nextJumpAt = outcome.state.nextJumpTime;
    // The sound is placed where the body stands after the move, with its velocity at the end of
    // the step.
    if (outcome.jumpEvent.has_value()) {
        // Copies: the table is replaced while they are read.
        const QzGamelogicModel::Vec3F32 soundPosition = body.position;
        const QzGamelogicModel::Vec3F32 soundVelocity = body.velocity;
        core.entities = EntityTable::withSound(core.entities, transientSlotBase(core),
                                               SoundKind::jump, ProjectileOwner::byActor(actor),
                                               soundPosition, soundVelocity, core.gameNow.value);
    }
}

std::expected<Prediction::MovementStepOutcome, Error> runStep(
    const World::Geometry& geometry, const Core& core, const InstalledWorld& world,
    const AlivePlayer& body, std::vector<Vec3> others, const View& view, uint8_t controls,
    uint8_t dtMs) {
    // Dereferenced without a test: callers must have made sure that the body has a movement state.
    const Movement::MoveState moveState = movementState(*body.movement, body.runtime.nextJumpAt);
    const Movement::MoveInput input =
        movementInput(core, world, std::move(others), view, controls, dtMs);
    const auto outcome = Prediction::runMovementStepDirect(geometry, moveState, input);
    if (!outcome) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }
    return *outcome;
}

// One actor's move inside the open candidate, checked against and written
// into the candidate's current core.
std::expected<void, Error> applyMovementToCandidate(const World::Geometry& geometry,
                                                    Candidate& candidate, ActorId actor,
                                                    const View& view, uint8_t controls,
                                                    uint8_t dtMs) {
    // One core serves as both source and target, which is how a move sees those made before it in
    // the same candidate.
    Core& core = candidate.core;
    const std::expected<AlivePlayer*, Error> body = ownedAliveBody(core, actor);
    if (!body) {
        return std::unexpected(body.error());
    }
    if (!(*body)->movement.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    // Gathered anew for each mover, since every move shifts a body that the next one may hit.
    std::expected<std::vector<Vec3>, Error> others = movementPeerPositions(core, actor);
    if (!others) {
        return std::unexpected(others.error());
    }
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) {
        return std::unexpected(Error::mapNotInstalled{});
    }
    const auto outcome =
        runStep(geometry, core, *world, **body, std::move(*others), view, controls, dtMs);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    // The outcome is a value of its own, so writing into the core it was computed from cannot
    // disturb it.
    writeOutcome(core, **body, actor, view, *outcome);
    return {};
}

}  // namespace

std::expected<Commit, Error> applyMovementWithGeometry(const World::Geometry& geometry,
                                                       const VersionedState& state, ActorId actor,
                                                       const View& view, uint8_t controls,
                                                       uint8_t dtMs) {
    if (controls >= movementControlsLimit || !validTickMs(dtMs)) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }
    const Core& core = state.core;
    // The map is tested before the actor here, while applyMovementToCandidate tests it after the
    // body. The order decides which error a command with several failings gets.
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) {
        return std::unexpected(Error::mapNotInstalled{});
    }
    const ActiveSlot* active = Core::occupantOf(core, actor);
    if (active == nullptr) {
        return std::unexpected(Error::actorUnavailable{actor});
    }
    const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    if (body == nullptr) {
        return std::unexpected(Error::playerNotAlive{actor});
    }
    if (!body->movement.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    std::expected<std::vector<Vec3>, Error> others = movementPeerPositions(core, actor);
    if (!others) {
        return std::unexpected(others.error());
    }
    const auto outcome =
        runStep(geometry, core, *world, *body, std::move(*others), view, controls, dtMs);
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    // Only now is a candidate opened, so a refused move never starts one. The body found above
    // belongs to the constant state, which is why finishMovement looks the actor up again in the
    // candidate.
    return finishMovement(state, Candidate::start(state), actor, view, *outcome);
}

std::expected<Commit, Error> applyAllMovementWithGeometry(const World::Geometry& geometry,
                                                          const VersionedState& state,
                                                          uint8_t dtMs) {
    if (!validTickMs(dtMs)) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }
    // One candidate for the whole frame: it is local, so an early return below discards the moves
    // already made in it.
    Candidate candidate = Candidate::start(state);
    for (const SlotIndex slot : slotIndices) {
        // Read afresh for every slot: earlier moves of this frame are in it.
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(candidate.core, slot).phase);
        // Empty slots and dead players are passed over without an error, unlike in the single
        // move, where they refuse the command.
        if (active == nullptr || !std::holds_alternative<AlivePlayer>(active->actor.life.value)) {
            continue;
        }
        const ActorId actor = ActiveSlot::actorId(slot, *active);
        const PlayerInput& input = active->actor.input;
        // Copied out, so that no argument of the move refers into the core that the move rewrites.
        const View view = input.view;
        const uint8_t controls = controlsOf(input);
        const std::expected<void, Error> moved =
            applyMovementToCandidate(geometry, candidate, actor, view, controls, dtMs);
        if (!moved) {
            return std::unexpected(moved.error());
        }
    }
    // Reached with nobody alive as well; the candidate is then finished without a single move in
    // it.
    return finishCandidate(state, std::move(candidate));
}

std::expected<Commit, Error> finishMovement(const VersionedState& state, Candidate candidate,
                                            ActorId actor, const View& view,
                                            const Prediction::MovementStepOutcome& outcome) {
    // The actor must be alive in this candidate too, and its body must have a movement state,
    // because writeOutcome may write into it without a test.
    const std::expected<AlivePlayer*, Error> body = ownedAliveBody(candidate.core, actor);
    if (!body) {
        return std::unexpected(body.error());
    }
    writeOutcome(candidate.core, **body, actor, view, outcome);
    // The candidate was taken by value and is given up here; body points into it and must not be
    // used afterwards.
    return finishCandidate(state, std::move(candidate));
}

std::expected<std::vector<Vec3>, Error> movementPeerPositions(const Core& core, ActorId mover) {
    const std::vector<NpcEntity>& npcs = *core.entities.npcs;
    std::vector<Vec3> peers;
    // An upper bound: the mover, dead players and inactive NPCs are counted although they add no
    // position.
    peers.reserve(maxPlayerSlots + npcs.size());  // one allocation per move
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        // The mover has to be left out, or the sweep would test it against itself.
        if (active == nullptr || ActiveSlot::actorId(slot, *active) == mover) {
            continue;
        }
        const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) {
            continue;
        }
        // Refused instead of skipped: a body missing from the list would be one the mover passes
        // through.
        if (!body->movement.has_value()) {
            return std::unexpected(Error::invalidState{});
        }
        // The double-precision position, the same one the body's own next step starts from.
        peers.push_back(body->movement->position);
    }
    // Nothing is excluded, since the mover is a player and every active living NPC can be in its
    // way.
    if (const std::expected<void, Error> added =
            appendNpcMovementPeerPositions(peers, npcs, std::nullopt);
        !added) {
        return std::unexpected(added.error());
    }
    return peers;
}

std::expected<std::vector<Vec3>, Error> npcMovementPeerPositions(
    const std::vector<NpcEntity>& npcs, const std::optional<DynamicEntityId>& excluded) {
    std::vector<Vec3> peers;
    // On failure the partly filled list stays local and is dropped, so the caller gets either the
    // full list or an error.
    if (const std::expected<void, Error> added =
            appendNpcMovementPeerPositions(peers, npcs, excluded);
        !added) {
        return std::unexpected(added.error());
    }
    return peers;
}

std::expected<void, Error> appendNpcMovementPeerPositions(
    std::vector<Vec3>& peers, const std::vector<NpcEntity>& npcs,
    const std::optional<DynamicEntityId>& excluded) {
    // Saves counting deaths when there is nobody to add.
    if (npcs.empty()) {
        return {};
    }
    // Counted once: the NPCs are read, not changed, while the list is built.
    const uint64_t deaths = npcDeathCount(npcs);
    for (const NpcEntity& npc : npcs) {
        // Tested first, so an excluded NPC without a movement state does not make the call fail.
        if (excluded.has_value() && npc.id == *excluded) {
            continue;
        }
        // Whether an NPC is active depends on how many have died, so one not yet active is no
        // obstacle even if its life value is alive.
        if (!NpcEntity::activeAfter(npc, deaths)) {
            continue;
        }
        const AlivePlayer* body = std::get_if<AlivePlayer>(&npc.life.value);
        if (body == nullptr) {
            continue;
        }
        if (!body->movement.has_value()) {
            return std::unexpected(Error::invalidState{});
        }
        peers.push_back(body->movement->position);
    }
    return {};
}

uint8_t controlsOf(const PlayerInput& input) {
    // Each button has a bit of its own: forward and jump together give 1 + 16 = 17. All five give
    // 31, just below movementControlsLimit, so the frame move needs no check of the controls.
    unsigned controls = 0;
    controls |= input.forward ? 1u : 0u;
    controls |= input.back ? 2u : 0u;
    controls |= input.left ? 4u : 0u;
    controls |= input.right ? 8u : 0u;
    controls |= input.jump ? 16u : 0u;
    return static_cast<uint8_t>(controls);
}

}  // namespace QzGameMachine
