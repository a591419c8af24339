// The per-request step of the native machine: every command of a frame, and
// every single command from the host, goes to the entry point that serves
// it, with what the native machine holds beside the state (the collision
// world and the trigger surfaces of the installed map).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/step/FrameContacts.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Bridge::Native {

// What the step reads of the native machine. geometry is null before a
// world is installed; triggerSurfaces holds one surface per runtime trigger
// of the installed map, in trigger order. Both must outlive the step.
struct FrameWorld {
    const QzGamelogicModel::Geometry::Float64::Geometry* geometry = nullptr;
    std::span<const QzGamelogicModel::Geometry::Float64::Surface> triggerSurfaces;
};

// The runtime triggers due now (next activation at or before the game time)
// with their activator: the lowest slot whose alive body activates the
// trigger's surface, in increasing trigger order. invalidState when the core
// holds another number of triggers than there are surfaces.
std::expected<std::vector<RuntimeTriggerTouch>, Error> tryRuntimeTriggerTouches(
    std::span<const QzGamelogicModel::Geometry::Float64::Surface> triggerSurfaces,
    const Core& core);

// The request routed: resolve-frame-contacts to the contact resolution with
// the touches above (no envelope check of its own), the geometry commands to
// the geometry-aware step (invalidState without a world), decide-bot with
// the bot's decision context (invalidState when none can be built), and
// everything else to the plain step.
std::expected<Commit, Error> executeFrameRequest(const FrameWorld& world,
                                                 const VersionedState& state,
                                                 const Request& request);

// executeFrameRequest over world, as the frame run takes it.
FrameStep frameStepOver(const FrameWorld& world);

}  // namespace QzGameMachine::Bridge::Native
