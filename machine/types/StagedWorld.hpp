// The map data as the host hands it over, decoded but not yet checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/types/Body.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

inline constexpr uint16_t mapInstallSchemaVersion = 1;

struct StagedTriggerLink {
    uint16_t source = 0;
    uint16_t target = 0;

    friend constexpr bool operator==(const StagedTriggerLink&, const StagedTriggerLink&) = default;
};

// The map data decoded from the host's world record, before any check.
struct StagedWorld {
    std::array<uint64_t, 2> header{};  // carried into the installed map unchanged
    std::optional<int64_t> itemRadius;
    std::vector<InstalledWorldItem> items;
    std::vector<SpawnSiteF32> spawns;
    std::vector<StagedSacrificeMarker> sacrificeMarkers;
    std::vector<InstalledCtfBase> ctfBases;
    std::vector<RuntimeTrigger> triggers;  // targets empty as staged
    std::vector<StagedTriggerLink> triggerLinks;
    uint16_t schemaVersion = mapInstallSchemaVersion;

    friend bool operator==(const StagedWorld&, const StagedWorld&) = default;
};

}  // namespace QzGameMachine
