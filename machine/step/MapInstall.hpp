// install-map: a fresh machine takes its world, once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/StagedWorld.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// Staging limits, in elements.
inline constexpr uint64_t stagedItemLimit = 16384;
inline constexpr uint64_t stagedSpawnLimit = 64;
inline constexpr uint64_t stagedSacrificeMarkerLimit = 3;
inline constexpr uint64_t stagedCtfBaseLimit = 2;
inline constexpr uint64_t stagedTriggerLimit = 16384;

// Checks every staged catalog, converts it and commits the installed world
// under a new map identity at game time 0, with no effects. The first failing
// check decides the error; a refusal leaves the machine without a map.
std::expected<Commit, Error> applyInstallMap(const VersionedState& state,
                                             const StagedWorld& staged);

// The staged triggers with the links applied in order; none for a link out
// of range, a self link, a link whose ends are not both teleports, or a
// repeated link.
std::optional<std::vector<RuntimeTrigger>> tryApplyTriggerLinks(
    std::vector<RuntimeTrigger> triggers, const std::vector<StagedTriggerLink>& links);

}  // namespace QzGameMachine
