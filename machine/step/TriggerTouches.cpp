/*
 * Finds, for each runtime trigger that is due, one living player whose body activates its surface.
 * Triggers and surfaces are paired by index, and tryActivator searches the slots for each pair.
 * The core is only read, so the next activation times stay as they are.
 */
#include "machine/step/TriggerTouches.hpp"

#include <optional>
#include <variant>

#include "machine/model/Model.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::Geometry::Float64::Surface;

// The lowest slot whose alive body activates the surface.
std::optional<ActorId> tryActivator(const Surface& surface, const Core& core, double radius) {
    // Returning at the first match gives each trigger at most one touch, though one actor may
    // activate several triggers.
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        const auto* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) continue;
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
    // The loop below uses one index for both lists, so unequal sizes would pair wrong surfaces or
    // read past the end.
    if (triggers.size() != triggerSurfaces.size()) return std::unexpected(Error::invalidState{});
    const double radius = static_cast<double>(core.rules.playerRadius);
    std::vector<RuntimeTriggerTouch> touches;
    for (size_t i = 0; i < triggers.size(); ++i) {
        // A trigger set for 5000 ms is skipped at 4999 and considered at 5000.
        if (triggers[i].nextActivationAtMs > core.gameNow.value) continue;
        if (const std::optional<ActorId> actor = tryActivator(triggerSurfaces[i], core, radius))
            touches.push_back(RuntimeTriggerTouch{*actor, static_cast<uint16_t>(i)});
    }
    return touches;
}

}  // namespace QzGameMachine
