// A large valid state shared by the benchmarks: a full rewind history, 16384
// catalog items with a cooldown each, teleport chains, 120 rockets, 32 NPCs,
// eight occupied slots and, on request, a full weapon decision journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/types/Core.hpp"

namespace QzGameMachine::LargeState {

inline constexpr MachineEpoch kEpoch{3};
inline constexpr MapId kMap{kEpoch, MapRevision{0}};
inline constexpr uint64_t kNowMs = 100000;

QzGamelogicModel::Vec3F32 at(float x, float y, float z);
AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position);

// 64 neutral spawn sites and 16384 powerups (hidden while powerups are off).
InstalledWorld largeWorld();
// count teleports, each linked to the next eight.
std::vector<RuntimeTrigger> triggerChains(size_t count = 120);
// The large state in team deathmatch at kNowMs.
Core largeCore(bool fullJournal);

}  // namespace QzGameMachine::LargeState
