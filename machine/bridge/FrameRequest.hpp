// The router's way in for the native machine, under the names the boundary's
// callers use. What each command needs and who serves it is the router's
// (machine/Router.hpp); the boundary only hands it the world it holds.
#pragma once

#include <expected>

#include "machine/Frame.hpp"
#include "machine/Router.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/step/TriggerTouches.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Bridge::Native {

using FrameWorld = Machine::World;
using QzGameMachine::tryRuntimeTriggerTouches;

inline std::expected<Commit, Error> executeFrameRequest(const FrameWorld& world,
                                                        const VersionedState& state,
                                                        const Request& request) {
    return Machine::route(world, state, request);
}

inline FrameStep frameStepOver(const FrameWorld& world) {
    return Machine::routedStep(world);
}

}  // namespace QzGameMachine::Bridge::Native
