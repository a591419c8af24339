/*
 * Takes one NPC through a decision and a movement tick and returns a changed copy. stepNpc first
 * sets aside NPCs without a living body or not yet active, then shows the brain a decision scene,
 * gathers the bodies in the way and passes the chosen controls to the movement step. State and the
 * NPC array are only read, so the result does not depend on which NPCs were stepped before; the
 * optional trace memo is the one shared object.
 */
#include "machine/npc/NpcStep.hpp"

#include <bit>
#include <optional>
#include <utility>
#include <variant>

#include "machine/bot/Dispatch.hpp"
#include "machine/model/Model.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/movement/MovementInput.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "machine/movement/PredictionStep.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/SlotIndex.hpp"
#include "machine/types/StableBits.hpp"

namespace QzGameMachine::Machine {

namespace {

namespace World = QzGamelogicModel::Geometry::Float64;
using World::Vec3;

// Null for an occupant who is not alive. The pointer leads into the slot itself and is good only
// as long as the slot is.
const AlivePlayer* aliveBodyOf(const ActiveSlot& active) {
    return std::get_if<AlivePlayer>(&active.actor.life.value);
}

// The bodies the NPC can run into: living occupants in slot order, then the
// other active living NPCs in array order.
std::expected<std::vector<Vec3>, Error> obstaclesOf(const Core& core,
                                                    const std::vector<NpcEntity>& npcs,
                                                    const DynamicEntityId& self) {
    std::vector<Vec3> others;
    others.reserve(maxPlayerSlots + npcs.size());
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) {
            continue;
        }
        const AlivePlayer* body = aliveBodyOf(*active);
        if (body == nullptr) {
            continue;
        }
        // A living body without movement state refuses the step; skipping it would let the NPC
        // pass through that body unnoticed.
        if (!body->movement.has_value()) {
            return std::unexpected(Error::invalidState{});
        }
        // This is the double-precision position of the movement state, not the rounded
        // body.position.
        others.push_back(body->movement->position);
    }
    if (const std::expected<void, Error> added = appendNpcMovementPeerPositions(others, npcs, self);
        !added) {
        return std::unexpected(added.error());
    }
    return others;
}

}  // namespace

// The queries are built before bind runs, because bind stores their address in the context.
NpcDecisionScene::NpcDecisionScene(const World::Geometry& world, const Core& core, uint64_t index,
                                   const NpcEntity& npc, const AlivePlayer& body, double inaccuracy)
    : queries_(world, float64OfVec3F32(body.position)) {
    bind(core, index, npc, body, inaccuracy);
}

NpcDecisionScene::NpcDecisionScene(TraceMemo& memo, const Core& core, uint64_t index,
                                   const NpcEntity& npc, const AlivePlayer& body, double inaccuracy)
    : queries_(memo, float64OfVec3F32(body.position)) {
    bind(core, index, npc, body, inaccuracy);
}

void NpcDecisionScene::bind(const Core& core, uint64_t index, const NpcEntity& npc,
                            const AlivePlayer& body, double inaccuracy) {
    // NPC numbers start after the player slots, so index 2 becomes slot 10 and cannot be mistaken
    // for an occupant.
    context_.slot = index + maxPlayerSlots;
    context_.position = float64OfVec3F32(body.position);
    context_.resources = NpcLoadout::decisionResources(npc.loadout, body.resources);
    context_.actors = livingSlotActors(core);
    context_.queries = &queries_;
    context_.now = core.gameNow;
    context_.inaccuracy = inaccuracy;
    context_.rocketSpeed = widened(core.rules.rocketSpeed);
    context_.shaftRange = widened(core.rules.shaftRange);
    context_.mode = core.rules.mode;
    context_.team = QzGamelogicModel::RespawnTeam::unassigned;
}

PlayerInput npcIdleInput() {
    return PlayerInput{};
}

std::expected<NpcEntity, Error> stepNpc(const World::Geometry& geometry,
                                        const VersionedState& state,
                                        const std::vector<NpcEntity>& npcs, uint64_t index,
                                        const NpcEntity& npc, uint8_t dtMs, double inaccuracy,
                                        TraceMemo* memo) {
    const AlivePlayer* alive = std::get_if<AlivePlayer>(&npc.life.value);
    if (alive == nullptr) {
        return npc;
    }
    // Deaths are counted in the array passed in, so NPCs stepped from the same array are measured
    // against the same number.
    if (!NpcEntity::activeAfter(npc, npcDeathCount(npcs))) {
        // Brain, position and velocity stay as they are, and no movement runs, not even gravity.
        NpcEntity idle = npc;
        idle.input = npcIdleInput();
        return idle;
    }
    const Core& core = state.core;
    // This check and the map check come after the idle return, so an idle NPC cannot fail for
    // either reason.
    if (!alive->movement.has_value()) {
        return std::unexpected(Error::invalidState{});
    }
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) {
        return std::unexpected(Error::mapNotInstalled{});
    }

    // The scene is a temporary that lives until decideBot has returned. Keeping a reference to its
    // context beyond this statement would leave it dangling.
    const BotDecisionResult decided =
        memo != nullptr
            ? decideBot(npc.brain, npc.input,
                        NpcDecisionScene(*memo, core, index, npc, *alive, inaccuracy).context())
            : decideBot(npc.brain, npc.input,
                        NpcDecisionScene(geometry, core, index, npc, *alive, inaccuracy).context());

    // Other NPCs are obstacles where they stood in the array passed in, not where their own step
    // takes them.
    std::expected<std::vector<Vec3>, Error> others = obstaclesOf(core, npcs, npc.id);
    if (!others.has_value()) {
        return std::unexpected(others.error());
    }
    const Movement::MoveState moveState =
        movementState(*alive->movement, alive->runtime.nextJumpAt);
    const Movement::MoveInput moveInput = movementInput(
        core, *world, std::move(*others), decided.input.view, controlsOf(decided.input), dtMs);
    // Whatever the movement error was, the caller sees the single error below.
    const auto outcome = Prediction::runMovementStepDirect(geometry, moveState, moveInput);
    if (!outcome.has_value()) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }

    // No jump sound: an NPC's jump is silent.
    const Movement::MoveState& moved = outcome->state;
    const Vec3 position{moved.position.x, moved.position.y, moved.position.z};
    AlivePlayer body = *alive;
    // Set in both branches below; when the move is dropped, previous and current position are
    // equal and the body shows no motion.
    body.previousPosition = alive->position;
    body.view = decided.input.view;
    // Position and velocity are both judged before either is stored, so the body never mixes a new
    // position with an old velocity.
    if (stableVec3F32(MovementF64::projectVec(position)) &&
        stableVec3F32(MovementF64::projectVec(moved.velocity))) {
        body.position = MovementF64::projectVec(position);
        body.velocity = MovementF64::projectVec(moved.velocity);
        // The movement state keeps the doubles while the body holds their rounded forms; the next
        // tick starts from the doubles.
        body.movement = CanonicalMovementState{position, moved.velocity};
        body.runtime.nextJumpAt = moved.nextJumpTime;
    } else {
        // Past the single-precision range the NPC stays where it was, at
        // rest, as a player does.
        body.velocity = QzGamelogicModel::Vec3F32{};
        // The velocity is stored in two forms and both must be cleared, or the next tick would
        // start with the old speed. The position in the movement state and the next jump time stay
        // unchanged.
        body.movement->velocity = Vec3{0.0, 0.0, 0.0};
    }

    // The new brain and input are kept even when the move was dropped, so the decision still
    // counts.
    NpcEntity next = npc;
    next.brain = decided.brain;
    next.input = decided.input;
    next.life = PlayerLife{std::move(body)};
    return next;
}

}  // namespace QzGameMachine::Machine
