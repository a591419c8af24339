// A large valid state shared by the benchmarks: a full rewind history, 16384
// catalog items with a cooldown each, teleport chains, 120 rockets, 32 NPCs,
// eight occupied slots and, on request, a full weapon decision journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/types/Core.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::LargeState {

inline constexpr MachineEpoch kEpoch{3};
inline constexpr MapId kMap{kEpoch, MapRevision{0}};
inline constexpr uint64_t kNowMs = 100000;

using TestStates::at;
using TestStates::bodyAt;

// 64 neutral spawn sites and the items: all of the kind when it is 5, else
// cycling through the five ordinary kinds.
InstalledWorld worldOf(uint64_t items, uint8_t kind);
// 64 neutral spawn sites and 16384 powerups (hidden while powerups are off).
InstalledWorld largeWorld();
// count teleports, each linked to the next eight.
std::vector<RuntimeTrigger> triggerChains(size_t count = 120);
// How much of each table a built state holds.
struct Shape {
    uint64_t items;
    uint8_t itemKind;  // 5 (powerups, hidden while powerups are off) or mixed
    size_t triggers;
    uint64_t npcs;
    uint64_t rockets;
    bool fullJournal;  // 2048 weapon decisions, each cached by its recipient
};
// Every table at its limit.
constexpr Shape largeShape(bool fullJournal) {
    return Shape{maxWorldItems, 5, 120, maxNpcs, 120, fullJournal};
}
// A typical map's load: ordinary items, a few triggers and rockets, no NPCs.
constexpr Shape typicalShape(bool fullJournal) {
    return Shape{60, 0, 20, 0, 6, fullJournal};
}

// A state of the shape in team deathmatch at kNowMs, eight occupied slots.
Core coreOf(const Shape& shape);
// The large state in team deathmatch at kNowMs.
Core largeCore(bool fullJournal);

}  // namespace QzGameMachine::LargeState
