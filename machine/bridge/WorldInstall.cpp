/*
 * Installs a world from bytes: they are decoded, the staged part goes through the machine as an
 * install-map command, and after an accepted step the new machine gets trigger surfaces and
 * geometry from the same decoded record.
 */
#include "machine/bridge/WorldInstall.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "machine/Machine.hpp"
#include "machine/bridge/WorldRecord.hpp"

namespace QzGameMachine::Bridge::Native {

NativeMachine NativeMachine::installWorld(const NativeMachine& machine,
                                          std::span<const uint8_t> bytes) {
    std::optional<DecodedWorld> decoded = tryWorldInputOfBytes(bytes);
    if (!decoded) return withOutcome(machine, NativeOutcome::invalidCommand{undecodableWorldTag});
    // Straight to the machine: the host's routing never carries install-map.
    const Request request{VersionedState::version(machine.state),
                          Command::installMap{std::move(decoded->staged)}, requestSchemaVersion};
    std::expected<Commit, Error> result = Machine::step(machine.state, request);
    // Returning before the assignments below keeps the surfaces of a refused map from being paired
    // with a core that did not take it.
    if (!result) return withOutcome(machine, NativeOutcome::rejected{std::move(result.error())});
    NativeMachine next = surfaceOutcome(machine, std::move(result));
    // Only staged was moved into the request, so both surface sets are still in decoded.
    next.triggerSurfaces = std::make_shared<const Surfaces>(std::move(decoded->triggerSurfaces));
    next.geometry =
        std::make_shared<const Geometry>(QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(
            std::move(decoded->collisionSurfaces)));
    return next;
}

NativeMachine machineInstallWorldManaged(const NativeMachine& machine,
                                         std::span<const uint8_t> bytes) {
    return NativeMachine::installWorld(machine, bytes);
}

}  // namespace QzGameMachine::Bridge::Native
