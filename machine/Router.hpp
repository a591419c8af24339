// The machine's one command router: for every command, what it needs beside
// the committed state (the collision world, the trigger surfaces, a bot's
// decision context, a spawn preparation) and which handler serves it, for
// each of the machine's ways in. The envelope of a request is checked once,
// here or, for decide-bot, in the decision's own entry point; the frame's
// contact resolution, issued on the version it reads, has none. The
// boundary (machine/bridge/) only decodes a record into a request and renders
// the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "machine/Frame.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Machine {

// What the router reads beside the state on the native machine. geometry is
// null before a world is installed; triggerSurfaces holds one surface per
// runtime trigger of the installed map, in trigger order. Both must outlive
// the step.
struct World {
    const QzGamelogicModel::Geometry::Float64::Geometry* geometry = nullptr;
    std::span<const QzGamelogicModel::Geometry::Float64::Surface> triggerSurfaces;
};

// One request with the world at hand, as a frame issues its commands:
// resolve-frame-contacts with the touches of the trigger surfaces (no
// envelope check), the geometry commands with the collision world
// (invalidState without one, before the envelope), decide-bot with the bot's
// decision context (invalidState when none can be built), everything else as
// step serves it.
std::expected<Commit, Error> route(const World& world, const VersionedState& state,
                                   const Request& request);

// One command sent alone by the host: as route, except that
// advance-projectiles-by is refused with invalidState unread, since
// projectiles fly only inside frames.
std::expected<Commit, Error> routeHostCommand(const World& world, const VersionedState& state,
                                              const Request& request);

// route over world, as the frame run takes it.
FrameStep routedStep(const World& world);

// One frame on state with every command routed over world.
std::expected<FrameReport, FrameError> runFrame(const World& world, const VersionedState& state,
                                                const FrameInput& input);

}  // namespace QzGameMachine::Machine
