// The snapshot projection: the text through which the host sees the world
// once per tick and after every installation. Header, revision, game time,
// the rules, match, training, challenge and training-goal lines, the items
// and flags sections, the sacrifice lines, and the NPC, trigger and
// short-lived entity sections; every line ends with one line feed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/RenderedLines.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Projection.hpp"

namespace QzGameMachine::Bridge::Native {

inline constexpr std::string_view snapshotProjectionVersion = "qz-authority-snapshot-projection-v7";

// What the sections are written from, computed once per document.
struct SnapshotSources {
    const Core& core;
    const SnapshotWorldProjection& projection;
    std::span<const NpcEntity> npcs;  // the owners are their places in it
    uint64_t npcDeaths = 0;
    // The lines rendered last, when they are kept.
    RenderedSnapshotLines* lines = nullptr;
};

// The document for the state. Total and pure: the same state gives the same
// bytes, and nothing is changed.
std::string renderSnapshotWorldProjection(const VersionedState& state);

// The same bytes, written into the buffer of the lines rendered last, with
// every line whose values did not change copied from them; the text stays
// valid until the next render through lines.
std::string_view renderSnapshotWorldProjection(const VersionedState& state,
                                               RenderedSnapshotLines& lines);

// The lines of the section whose row has this name, each with its line
// feed, appended to out; answers how many. A name no section is known by
// gives the one line "codec-mismatch " and the name.
uint64_t appendSnapshotSectionLines(std::string& out, std::string_view name,
                                    const SnapshotSources& sources);

// The managed render behind the snapshot export: the document of the
// machine's state as bytes.
std::vector<uint8_t> machineRenderSnapshotProjectionManaged(const NativeMachine& machine);

}  // namespace QzGameMachine::Bridge::Native
