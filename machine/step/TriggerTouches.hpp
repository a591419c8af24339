// Which actor activates each runtime trigger due now: the touches that
// resolve-frame-contacts fires, read from the bodies and the trigger surfaces
// of the installed map.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "machine/step/FrameContacts.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// The runtime triggers due now (next activation at or before the game time)
// with their activator: the lowest slot whose alive body activates the
// trigger's surface, in increasing trigger order. triggerSurfaces holds one
// surface per runtime trigger, in trigger order; invalidState when the core
// holds another number of triggers.
std::expected<std::vector<RuntimeTriggerTouch>, Error> tryRuntimeTriggerTouches(
    std::span<const QzGamelogicModel::Geometry::Float64::Surface> triggerSurfaces,
    const Core& core);

}  // namespace QzGameMachine
