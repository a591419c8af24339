// The value a machine handle holds: the committed state, the outcome of the
// call that made it, what the installed world leaves beside the state (the
// collision geometry and one surface per runtime trigger), and the tick of
// the last accepted frame. Every operation answers a new value; none
// changes the one it is given.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/bridge/BotDecisionContext.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "machine/bridge/NativeOutcome.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Bridge::Native {

// The words w1 … w7 of a command record at indices 0 … 6.
using RawCommandWords = std::array<uint64_t, 7>;

struct NativeMachine {
    using Surfaces = std::vector<QzGamelogicModel::Geometry::Float64::Surface>;
    using Geometry = QzGamelogicModel::Geometry::Float64::Geometry;

    VersionedState state;
    NativeOutcome outcome;
    // Shared, never copied: the world's parts are large and never change
    // once installed. Both null before a world is installed.
    std::shared_ptr<const Surfaces> triggerSurfaces;
    std::shared_ptr<const Geometry> geometry;
    std::optional<uint64_t> lastFrameTick;

    // A new machine on state: initialized, no world, no frame yet.
    static NativeMachine fresh(VersionedState state);

    // The machine with another outcome and nothing else changed: the
    // answer to every refusal.
    static NativeMachine withOutcome(const NativeMachine& machine, NativeOutcome outcome);

    // What the per-request step reads of the machine. Good for as long as
    // the machine value lives.
    static FrameWorld frameWorld(const NativeMachine& machine);

    // One request on state, routed with the machine's world.
    static std::expected<Commit, Error> executeFrameRequest(const NativeMachine& machine,
                                                            const VersionedState& state,
                                                            const Request& request);

    // The decision context of the bot in the actor's slot of state, over
    // the machine's collision world.
    static std::optional<BoundDecisionContext> tryBotDecisionContext(const NativeMachine& machine,
                                                                     const VersionedState& state,
                                                                     ActorId actor,
                                                                     uint64_t inaccuracyBits);

    // The result folded into the next value: a refusal keeps the state, a
    // commit gives its state and moves its effects into the outcome. The
    // world and the frame tick are kept either way.
    static NativeMachine surfaceOutcome(const NativeMachine& machine,
                                        std::expected<Commit, Error> result);

    // One raw command record from the host: decoded with the state's
    // machine epoch, built into a request on the current version and routed
    // as a command sent alone (Machine::routeHostCommand); an undecodable
    // record answers invalidCommand with its tag.
    static NativeMachine stepRaw(const NativeMachine& machine, uint8_t tag,
                                 const RawCommandWords& words);

    // One decoded frame: a tick not above the last accepted one is stale
    // and refused before the frame runs; otherwise the frame runs with
    // every command routed over the machine's world, and an accepted frame
    // sets the tick.
    static NativeMachine runFrame(const NativeMachine& machine, const FrameInput& input);

    // The map of a world record, installed once through an ordinary
    // request: an undecodable record answers invalidCommand 254, a refusal
    // rejected; a commit keeps the trigger surfaces and the collision
    // geometry, built only once the machine has taken the map.
    static NativeMachine installWorld(const NativeMachine& machine, std::span<const uint8_t> bytes);

    // The geometry compares by its surfaces (the grid follows from them);
    // absent trigger surfaces equal an empty list.
    friend bool operator==(const NativeMachine& a, const NativeMachine& b);
};

// The managed step behind the step export: stepRaw.
NativeMachine machineStepManaged(const NativeMachine& machine, uint8_t tag,
                                 const RawCommandWords& words);

}  // namespace QzGameMachine::Bridge::Native
