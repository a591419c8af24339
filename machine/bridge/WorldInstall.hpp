// A machine's world, taken once from the host's world record.
#pragma once

#include <cstdint>
#include <span>

#include "machine/bridge/NativeMachine.hpp"

namespace QzGameMachine::Bridge::Native {

// The outcome tag of a world record that does not decode; no command has it.
inline constexpr uint8_t undecodableWorldTag = 254;

// The managed installation behind the world export: installWorld.
NativeMachine machineInstallWorldManaged(const NativeMachine& machine,
                                         std::span<const uint8_t> bytes);

}  // namespace QzGameMachine::Bridge::Native
