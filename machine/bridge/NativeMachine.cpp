/*
 * Builds each next machine value from an earlier one, copying or moving the state while the
 * installed world is shared through its pointers. A request is routed over a borrowed view of that
 * world, and surfaceOutcome folds the routed result into either the old state with a refusal or
 * the committed state with its effects. The frame tick is carried along unchanged in both cases.
 */
#include "machine/bridge/NativeMachine.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "machine/Machine.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using QzGamelogicModel::Geometry::Float64::Surface;

// The span borrows the vector owned by the machine, so it must not outlive that value. With no
// world installed it is empty rather than a null dereference.
std::span<const Surface> surfacesOf(const NativeMachine& machine) {
    if (machine.triggerSurfaces == nullptr) return {};
    return *machine.triggerSurfaces;
}

// The same collision world: one shared value, or two with equal surfaces.
bool sameGeometry(const NativeMachine::Geometry* a, const NativeMachine::Geometry* b) {
    // Machines made from one another share the pointer, so this settles the usual comparison
    // without walking the surfaces; it also makes two absent worlds equal.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return a->surfaces == b->surfaces;
}

bool sameSurfaces(std::span<const Surface> a, std::span<const Surface> b) {
    // The four-iterator form compares lengths too, so a list that is only a prefix of the other is
    // unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

NativeMachine NativeMachine::fresh(VersionedState state) {
    return NativeMachine{std::move(state), NativeOutcome::initialized{}, nullptr, nullptr,
                         std::nullopt};
}

NativeMachine NativeMachine::withOutcome(const NativeMachine& machine, NativeOutcome outcome) {
    return NativeMachine{machine.state, std::move(outcome), machine.triggerSurfaces,
                         machine.geometry, machine.lastFrameTick};
}

FrameWorld NativeMachine::frameWorld(const NativeMachine& machine) {
    return FrameWorld{machine.geometry.get(), surfacesOf(machine)};
}

std::expected<Commit, Error> NativeMachine::executeFrameRequest(const NativeMachine& machine,
                                                                const VersionedState& state,
                                                                const Request& request) {
    return Machine::route(frameWorld(machine), state, request);
}

std::optional<BoundDecisionContext> NativeMachine::tryBotDecisionContext(
    const NativeMachine& machine, const VersionedState& state, ActorId actor,
    uint64_t inaccuracyBits) {
    return Native::tryBotDecisionContext(machine.geometry.get(), state.core, actor, inaccuracyBits);
}

NativeMachine NativeMachine::surfaceOutcome(const NativeMachine& machine,
                                            std::expected<Commit, Error> result) {
    // The old state is copied here, since the machine given stays whole for its holder.
    if (!result) return withOutcome(machine, NativeOutcome::rejected{std::move(result.error())});
    Commit&& commit = machineCommitFromCommit(std::move(*result));
    return NativeMachine{std::move(commit.state),
                         NativeOutcome::committed{std::move(commit.effects).take()},
                         machine.triggerSurfaces, machine.geometry, machine.lastFrameTick};
}

bool operator==(const NativeMachine& a, const NativeMachine& b) {
    return a.state == b.state && a.outcome == b.outcome &&
           sameSurfaces(surfacesOf(a), surfacesOf(b)) &&
           sameGeometry(a.geometry.get(), b.geometry.get()) && a.lastFrameTick == b.lastFrameTick;
}

}  // namespace QzGameMachine::Bridge::Native
