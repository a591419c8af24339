/*
 * Carries out a single request of a frame by giving its command the inputs it needs. Contact
 * resolution gets the trigger touches found in the current state, movement and weapon commands get
 * the collision geometry, a bot decision gets a context bound to its actor, and the rest take the
 * plain step. frameStepOver ties this choice to one world, so the frame run can pass it state and
 * request alone. Inputs that cannot be supplied come back as invalidState before any step is
 * taken.
 */
#include "machine/bridge/FrameRequest.hpp"

#include <utility>
#include <variant>

#include "machine/Machine.hpp"
#include "machine/bridge/BotDecisionContext.hpp"
#include "machine/model/Model.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using QzGamelogicModel::Geometry::Float64::Surface;

// The commands that need the collision world.
bool needsGeometry(const Command& command) {
    // A command that uses the collision world must be listed here, or executeFrameRequest sends it
    // on without geometry.
    return std::holds_alternative<Command::advanceNpcs>(command.value) ||
           std::holds_alternative<Command::damageNpcsHitscan>(command.value) ||
           std::holds_alternative<Command::fireWeapon>(command.value) ||
           std::holds_alternative<Command::movePlayer>(command.value) ||
           std::holds_alternative<Command::allMovement>(command.value) ||
           std::holds_alternative<Command::advanceProjectilesBy>(command.value);
}

// The lowest slot whose alive body activates the surface.
std::optional<ActorId> tryActivator(const Surface& surface, const Core& core, double radius) {
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        const auto* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) continue;
        // Stored positions and velocities are 32-bit floats and are widened for the Float64 test.
        // The first match returns, so a later slot touching the same surface is not reported.
        if (QzGamelogicModel::Geometry::Float64::sphereActivatesSurface(
                surface, float64OfVec3F32(body->position), float64OfVec3F32(body->velocity),
                radius))
            return ActiveSlot::actorId(slot, *active);
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<RuntimeTriggerTouch>, Error> tryRuntimeTriggerTouches(
    std::span<const Surface> triggerSurfaces, const Core& core) {
    const std::vector<RuntimeTrigger>& triggers = *core.runtimeTriggers;
    // Trigger i is paired with surface i, so unequal counts are refused: three triggers and two
    // surfaces would read past the end.
    if (triggers.size() != triggerSurfaces.size()) return std::unexpected(Error::invalidState{});
    const double radius = static_cast<double>(core.rules.playerRadius);
    std::vector<RuntimeTriggerTouch> touches;
    for (size_t i = 0; i < triggers.size(); ++i) {
        // A trigger is ready at its exact time: with 5000 stored it is skipped at 4999 and tested
        // at 5000. Each trigger adds at most one touch, in index order.
        if (triggers[i].nextActivationAtMs > core.gameNow.value) continue;
        if (const std::optional<ActorId> actor = tryActivator(triggerSurfaces[i], core, radius))
            touches.push_back(RuntimeTriggerTouch{*actor, static_cast<uint16_t>(i)});
    }
    return touches;
}

std::expected<Commit, Error> executeFrameRequest(const FrameWorld& world,
                                                 const VersionedState& state,
                                                 const Request& request) {
    if (std::holds_alternative<Command::resolveFrameContacts>(request.command.value)) {
        std::expected<std::vector<RuntimeTriggerTouch>, Error> touches =
            tryRuntimeTriggerTouches(world.triggerSurfaces, state.core);
        if (!touches) return std::unexpected(touches.error());
        return applyResolveFrameContactsWithRuntimeTriggers(state, *touches);
    }
    if (needsGeometry(request.command)) {
        // A world may have no geometry, so this check must come before the pointer is dereferenced
        // below.
        if (world.geometry == nullptr) return std::unexpected(Error::invalidState{});
        return Machine::stepWithGeometry(state, request, *world.geometry);
    }
    if (const auto* decide = std::get_if<Command::decideBot>(&request.command.value)) {
        // The context is built from the same core that the step receives. bound is a named local
        // so that it outlives the step using its context.
        const std::optional<BoundDecisionContext> bound = tryBotDecisionContext(
            world.geometry, state.core, decide->actor, decide->inaccuracyBits);
        if (!bound) return std::unexpected(Error::invalidState{});
        return Machine::decideBotWithContext(state, request, bound->context());
    }
    return Machine::step(state, request);
}

FrameStep frameStepOver(const FrameWorld& world) {
    // The world is captured by value, so the callable does not refer to a parameter that is gone.
    // What the world points to is not copied and must outlive the callable.
    return [world](const VersionedState& state, const Request& request) {
        return executeFrameRequest(world, state, request);
    };
}

}  // namespace QzGameMachine::Bridge::Native
