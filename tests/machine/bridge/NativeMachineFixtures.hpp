// Native machine values for the bridge's tests: a state with the small
// world's geometry and trigger surfaces beside it, placed directly until
// worlds are installed through the exports.
#pragma once

#include <memory>
#include <utility>

#include "machine/bridge/NativeMachine.hpp"
#include "tests/machine/FrameFixtures.hpp"

namespace QzGameMachine::NativeMachineFixtures {

using Bridge::Native::NativeMachine;

// The state with the world's parts beside it, outcome initialized.
inline NativeMachine withWorld(FrameFixtures::NativeWorld world, VersionedState state) {
    NativeMachine machine = NativeMachine::fresh(std::move(state));
    machine.geometry = std::make_shared<const NativeMachine::Geometry>(std::move(world.geometry));
    machine.triggerSurfaces =
        std::make_shared<const NativeMachine::Surfaces>(std::move(world.triggerSurfaces));
    return machine;
}

// The frame fixtures' scene on the small world.
inline NativeMachine sceneMachine(
    QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa) {
    FrameFixtures::NativeWorld world = FrameFixtures::smallNativeWorld();
    VersionedState state = FrameFixtures::scene(world, mode);
    return withWorld(std::move(world), std::move(state));
}

// Whether b holds a's world parts themselves, not copies of them.
inline bool sharesWorld(const NativeMachine& a, const NativeMachine& b) {
    return a.geometry == b.geometry && a.triggerSurfaces == b.triggerSurfaces;
}

}  // namespace QzGameMachine::NativeMachineFixtures
