/*
 * Turns a staged world into the installed one, as a single commit that either takes the whole map
 * or refuses it. The staged lists are checked first, each for its size before its contents, then
 * the conditions that depend on the core and its mode. Only after that is a map revision taken and
 * the new core filled in. Trigger links are resolved on a copy of the staged triggers, so the
 * staged world is never changed.
 */
#include "machine/step/MapInstall.hpp"

#include <unordered_set>
#include <utility>

#include "machine/model/Respawn.hpp"
#include "machine/objectives/CtfInstall.hpp"
#include "machine/types/Invariant.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// Fills each teleporter's target list from the links, in link order, and gives up on the first bad
// link. The triggers come in by value, so a failure drops a half-linked copy and nothing else.
std::optional<std::vector<RuntimeTrigger>> tryApplyTriggerLinks(
    std::vector<RuntimeTrigger> triggers, const std::vector<StagedTriggerLink>& links) {
    // A teleporter may hold up to 16383 targets: duplicates are found through
    // one set of (source, target) pairs, never by rescanning a target list.
    std::unordered_set<uint32_t> linked;
    linked.reserve(links.size());
    for (const StagedTriggerLink& link : links) {
        // Must come first: the checks below index triggers by both ends.
        if (link.source >= triggers.size() || link.target >= triggers.size()) return std::nullopt;
        if (link.source == link.target) return std::nullopt;
        if (triggers[link.source].kind != RuntimeTriggerKind::teleport ||
            triggers[link.target].kind != RuntimeTriggerKind::teleport)
            return std::nullopt;
        // Source in the high half, target in the low: the link 3 to 5 gives 3 * 65536 + 5 =
        // 196613, and 5 to 3 gives 327683. Opposite directions are therefore different pairs and
        // may both be linked. The key is unique only while an index fits in 16 bits.
        const uint32_t pair = (static_cast<uint32_t>(link.source) << 16) | link.target;
        if (!linked.insert(pair).second) return std::nullopt;
        triggers[link.source].targets.push_back(link.target);
    }
    return triggers;
}

namespace {

bool triggerVectorsStable(const std::vector<RuntimeTrigger>& triggers) {
    for (const RuntimeTrigger& trigger : triggers)
        if (!Vec3F32::stable(trigger.position) || !Vec3F32::stable(trigger.velocity)) return false;
    return true;
}

bool spawnsStable(const std::vector<SpawnSiteF32>& spawns) {
    for (const SpawnSiteF32& site : spawns)
        if (!SpawnSiteF32::stable(site)) return false;
    return true;
}

bool markersWellFormed(const std::vector<StagedSacrificeMarker>& markers) {
    for (const StagedSacrificeMarker& marker : markers)
        if (!sacrificePositionWellFormed(marker.position)) return false;
    return true;
}

bool basesWellFormed(const std::vector<InstalledCtfBase>& bases) {
    for (const InstalledCtfBase& base : bases)
        if (!InstalledCtfBase::wellFormed(base)) return false;
    return true;
}

}  // namespace

// The order of the checks decides which error is reported when a staged world has several faults,
// so moving one changes what the caller sees. The staged lists are checked in every mode, even
// those the current mode has no use for.
std::expected<Commit, Error> applyInstallMap(const VersionedState& state,
                                             const StagedWorld& staged) {
    const Core& core = state.core;
    const RespawnMode mode = core.rules.mode;

    if (staged.schemaVersion != mapInstallSchemaVersion)
        return std::unexpected(Error::unsupportedMapVersion{staged.schemaVersion});
    // An installed world is never replaced by this command; a second install is refused whatever
    // it contains.
    if (core.installedWorld) return std::unexpected(Error::mapAlreadyInstalled{});
    // Guards the narrowing cast to int16_t near the end, which would otherwise change the value.
    if (staged.itemRadius && !signedInt16Representable(*staged.itemRadius))
        return std::unexpected(Error::invalidState{});

    if (staged.items.size() > stagedItemLimit) return std::unexpected(Error::stagingCatalogFull{});
    const InstalledWorldItemCatalog items{staged.items};
    if (!InstalledWorldItemCatalog::wellFormed(items))
        return std::unexpected(Error::invalidState{});

    if (staged.spawns.size() > stagedSpawnLimit)
        return std::unexpected(Error::stagingCatalogFull{});
    if (!spawnsStable(staged.spawns)) return std::unexpected(Error::unstableStagedCoordinate{});

    if (staged.sacrificeMarkers.size() > stagedSacrificeMarkerLimit)
        return std::unexpected(Error::stagingCatalogFull{});
    if (!markersWellFormed(staged.sacrificeMarkers))
        return std::unexpected(Error::unstableStagedCoordinate{});

    if (staged.ctfBases.size() > stagedCtfBaseLimit)
        return std::unexpected(Error::stagingCatalogFull{});
    if (!basesWellFormed(staged.ctfBases)) return std::unexpected(Error::invalidState{});

    if (staged.triggers.size() > stagedTriggerLimit)
        return std::unexpected(Error::stagingCatalogFull{});
    if (!triggerVectorsStable(staged.triggers))
        return std::unexpected(Error::unstableStagedCoordinate{});

    // Linking waits until the trigger count and the vectors have passed, and the linked copy, not
    // staged.triggers, is what gets installed.
    std::optional<std::vector<RuntimeTrigger>> triggers =
        tryApplyTriggerLinks(staged.triggers, staged.triggerLinks);
    if (!triggers) return std::unexpected(Error::invalidState{});

    if (!Core::allSlotsFree(core)) return std::unexpected(Error::mapInstallRequiresFreeSlot{});
    if (staged.spawns.empty()) return std::unexpected(Error::missingSpawn{});
    const InstalledSpawnCatalog spawns{staged.spawns};
    if (mode == RespawnMode::ctf && !InstalledSpawnCatalog::supportsCtf(spawns))
        return std::unexpected(Error::ctfSpawnsUnsupported{});
    // The NPCs hold wire entities beside the triggers.
    if (!worldEntityAllocationFits(core.rules, items,
                                   triggers->size() + core.entities.npcs->size()))
        return std::unexpected(Error::stagingCatalogFull{});

    std::optional<InstalledSacrificeLayout> layout;
    // Markers that form no layout refuse the map in any mode, while having no markers at all is
    // refused only in sacrifice mode.
    if (!staged.sacrificeMarkers.empty()) {
        layout = InstalledSacrificeLayout::tryOfStaged(staged.sacrificeMarkers);
        if (!layout) return std::unexpected(Error::invalidSacrificeLayout{});
    }
    if (mode == RespawnMode::sacrifice && !layout)
        return std::unexpected(Error::invalidSacrificeLayout{});

    // Yields both the number for this map and the advanced counter; the counter takes effect only
    // when it is stored in next, so a later refusal uses up no revision.
    const auto revision = CounterState::tryTake(core.mapRevisions);
    if (!revision) return std::unexpected(Error::mapRevisionExhausted{});

    // Outside capture the flag an empty result is accepted and stored as it is, so readers of
    // ctfBases must allow for its absence.
    const std::optional<InstalledCtfBaseCatalog> bases =
        InstalledCtfBaseCatalog::tryOfStaged(staged.ctfBases);
    if (mode == RespawnMode::ctf && (!bases || !Step::Internal::ctfBasesClearOfFlags(*bases)))
        return std::unexpected(Error::invalidState{});

    InstalledWorld world;
    world.mapId = MapId{state.machineEpoch, MapRevision{revision->value}};
    world.geometryKey = staged.header;
    world.spawns = spawns;
    world.items = items;
    world.ctfBases = bases;
    world.sacrificeLayout = layout;

    Core next = core;
    if (mode == RespawnMode::ctf) {
        // The one step that can still fail after next exists; returning here drops next and leaves
        // the given state unchanged.
        std::optional<EntityTable> entities = Step::Internal::installCtfObjectives(core.entities);
        if (!entities) return std::unexpected(Error::internalInvariantViolation{});
        next.entities = std::move(*entities);
    }
    // Without a staged radius the rule already in the core stays.
    if (staged.itemRadius) next.rules.itemRadius = static_cast<int16_t>(*staged.itemRadius);
    // Without this the same revision could be handed out again, and two maps of one epoch would
    // share a MapId.
    next.mapRevisions = revision->counter;
    next.installedWorld = Shared<InstalledWorld>(std::move(world));
    next.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::move(*triggers));
    // The new map starts with no sacrifice round and its clock at zero, whatever the core held
    // before.
    next.sacrificeRound = std::nullopt;
    next.gameNow = GameTime{0};
    return finishCommit(state, std::move(next), {});
}

}  // namespace QzGameMachine
