/*
 * Builds the base pair and the sacrifice layout from staged data, checks the installed catalogs,
 * and decides whether a mode's entities fit the wire numbers. Both tryOfStaged functions hand out
 * a result only after the matching wellFormed has accepted it. installedWorldFactsOf condenses a
 * world into two flags and counts by kind, which one worldEntityAllocationFits reads where the
 * other walks the items. The two must give the same answer, so both rest on worldEntityPrefixSlots
 * and worldItemKindAdmitted.
 */
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

bool InstalledSpawnCatalog::supportsCtf(const InstalledSpawnCatalog& catalog) {
    bool cyan = false;
    bool gold = false;
    for (const SpawnSiteF32& site : catalog.sites) {
        cyan =
            cyan || QzGamelogicModel::spawnEligible(RespawnMode::ctf, RespawnTeam::cyan, site.team);
        gold =
            gold || QzGamelogicModel::spawnEligible(RespawnMode::ctf, RespawnTeam::gold, site.team);
    }
    return cyan && gold;
}

bool InstalledWorldItemCatalog::wellFormed(const InstalledWorldItemCatalog& catalog) {
    if (catalog.items.size() > maxWorldItems) {
        return false;
    }
    for (size_t i = 0; i < catalog.items.size(); ++i) {
        const InstalledWorldItem& item = catalog.items[i];
        if (!Vec3F32::stable(item.position) || item.amount > maxWorldItemAmount ||
            item.respawnMs > maxWorldItemRespawnMs) {
            return false;
        }
        // Strictly increasing neighbours make every earlier key smaller.
        if (i > 0 && !(catalog.items[i - 1].key < item.key)) {
            return false;
        }
    }
    return true;
}

namespace LegacyWorldItemKind {

// Folds all powerups into one kind: 4 stays 4, while 5 and 9 both give 5.
uint8_t value(uint8_t kind) {
    return kind <= 4 ? kind : uint8_t{5};
}

// The pickup numbering differs from the catalog's: rockets go from 1 to 3, cells from 3 to 4 and
// armor from 4 to 1, while health and slugs keep their numbers.
std::optional<uint8_t> tryPickupKind(uint8_t kind) {
    switch (kind) {
        case 0:
            return uint8_t{0};
        case 1:
            return uint8_t{3};
        case 2:
            return uint8_t{2};
        case 3:
            return uint8_t{4};
        case 4:
            return uint8_t{1};
        default:
            return std::nullopt;
    }
}

}  // namespace LegacyWorldItemKind

namespace CtfObjectiveRadius {

// A stable value may still be zero or negative, so both are excluded on the bits. The sign test
// also catches -0.0, whose bits are not 0.
bool wellFormed(F32Bits radius) {
    return F32Bits::stable(radius) && (radius.bits & 0x80000000u) == 0 && radius.bits != 0;
}

}  // namespace CtfObjectiveRadius

// Numbers below 8 belong to the players, and 127 is the last of the 128 wire numbers.
bool InstalledCtfBase::wellFormed(const InstalledCtfBase& base) {
    return Vec3F32::stable(base.position) && CtfObjectiveRadius::wellFormed(base.radius) &&
           base.entityNumber >= 8 && base.entityNumber <= 127;
}

// The strict order of the entity numbers also keeps the two bases from sharing one.
bool InstalledCtfBaseCatalog::wellFormed(const InstalledCtfBaseCatalog& catalog) {
    return InstalledCtfBase::wellFormed(catalog.first) &&
           InstalledCtfBase::wellFormed(catalog.second) &&
           catalog.first.team != catalog.second.team &&
           catalog.first.entityNumber < catalog.second.entityNumber;
}

std::optional<InstalledCtfBaseCatalog> InstalledCtfBaseCatalog::tryOfStaged(
    std::span<const InstalledCtfBase> staged) {
    if (staged.size() != 2) {
        return std::nullopt;
    }
    const InstalledCtfBaseCatalog catalog{staged[0], staged[1]};
    if (!wellFormed(catalog)) {
        return std::nullopt;
    }
    return catalog;
}

// Relies on a well-formed catalog, where the teams differ; the second base is returned without a
// look at its team.
const InstalledCtfBase& InstalledCtfBaseCatalog::forTeam(const InstalledCtfBaseCatalog& catalog,
                                                         ObjectiveTeam team) {
    return catalog.first.team == team ? catalog.first : catalog.second;
}

// Refusing -0.0 leaves one bit pattern for zero. Otherwise two markers at the same point could
// differ only in the sign of a zero and pass the layout's pairwise test as different positions.
bool sacrificeCoordinateWellFormed(F32Bits coordinate) {
    return F32Bits::stable(coordinate) && coordinate != F32Bits::negZero;
}

bool sacrificePositionWellFormed(const Vec3F32& position) {
    return Vec3F32::all(position, sacrificeCoordinateWellFormed);
}

bool InstalledSacrificeLayout::wellFormed(const InstalledSacrificeLayout& layout) {
    return sacrificePositionWellFormed(layout.soul) &&
           sacrificePositionWellFormed(layout.firstObelisk) &&
           sacrificePositionWellFormed(layout.secondObelisk) &&
           layout.soul != layout.firstObelisk && layout.soul != layout.secondObelisk &&
           layout.firstObelisk != layout.secondObelisk;
}

std::optional<InstalledSacrificeLayout> InstalledSacrificeLayout::tryOfStaged(
    std::span<const StagedSacrificeMarker> markers) {
    // The exact count matters: three markers with no kind repeated must fill all three positions,
    // which is what makes the dereferences after the loop valid.
    if (markers.size() != 3) {
        return std::nullopt;
    }
    std::optional<Vec3F32> soul;
    std::optional<Vec3F32> first;
    std::optional<Vec3F32> second;
    for (const StagedSacrificeMarker& marker : markers) {
        // A marker that is not an obelisk is a soul, the variant's only other form.
        std::optional<Vec3F32>* target = &soul;
        if (const auto* obelisk = std::get_if<SacrificeMarkerKind::Obelisk>(&marker.kind.form)) {
            target = obelisk->obelisk == SacrificeObelisk::first ? &first : &second;
        }
        if (target->has_value()) {
            return std::nullopt;  // a kind given twice leaves another missing
        }
        *target = marker.position;
    }
    const InstalledSacrificeLayout layout{*soul, *first, *second};
    if (!wellFormed(layout)) {
        return std::nullopt;
    }
    return layout;
}

uint64_t worldEntityPrefixSlots(RespawnMode mode) {
    switch (mode) {
        case RespawnMode::ctf:
            return ctfWorldEntityPrefixSlots;
        case RespawnMode::sacrifice:
            return sacrificeWorldEntityPrefixSlots;
        default:
            return 0;
    }
}

bool worldItemKindAdmitted(const Rules& rules, uint8_t kind) {
    if (!QzGamelogicModel::policy(rules.mode).worldItems) {
        return false;
    }
    // The noItem bit of each ordinary kind, indexed by kind.
    static constexpr std::array<uint32_t, 5> disablingBit{16, 2, 1, 4, 8};
    // Kinds 0 to 4 depend on their noItem bit alone: a noItem of 6 has bits 2 and 4 set and so
    // masks kinds 1 and 3, rockets and cells.
    if (kind < disablingBit.size()) {
        return (rules.noItem & disablingBit[kind]) == 0;
    }
    // Higher kinds ignore noItem and stand or fall together.
    return rules.powerups;
}

bool worldEntityAllocationFits(const Rules& rules, const InstalledWorldItemCatalog& items,
                               uint64_t furtherEntities) {
    const uint64_t prefix = worldEntityPrefixSlots(rules.mode);
    // Comparing against the difference avoids adding to furtherEntities, which could wrap, and
    // keeps the subtraction for room from going below zero. With 120 numbers, capture the flag and
    // 16 further entities, room is 100.
    if (furtherEntities > maxDynamicEntitySlots - prefix) {
        return false;
    }
    const uint64_t room = maxDynamicEntitySlots - prefix - furtherEntities;
    uint64_t admitted = 0;
    for (const InstalledWorldItem& item : items.items) {
        if (worldItemKindAdmitted(rules, item.kind)) {
            ++admitted;
            // Exactly filling the room is allowed; the walk stops at the first admitted item
            // beyond it.
            if (admitted > room) {
                return false;
            }
        }
    }
    return true;
}

InstalledWorldFacts installedWorldFactsOf(const InstalledWorld& world) {
    InstalledWorldFacts facts;
    bool sitesWellFormed = world.spawns.sites.size() <= maxSpawnSites;
    for (const SpawnSiteF32& site : world.spawns.sites) {
        sitesWellFormed = sitesWellFormed && SpawnSiteF32::stable(site);
    }
    // Absent bases or an absent layout count as well formed, since a map need not have them.
    facts.catalogsWellFormed =
        sitesWellFormed && InstalledWorldItemCatalog::wellFormed(world.items) &&
        (!world.ctfBases.has_value() || InstalledCtfBaseCatalog::wellFormed(*world.ctfBases)) &&
        (!world.sacrificeLayout.has_value() ||
         InstalledSacrificeLayout::wellFormed(*world.sacrificeLayout));
    facts.spawnsSupportCtf = InstalledSpawnCatalog::supportsCtf(world.spawns);
    for (const InstalledWorldItem& item : world.items.items) {
        // Kinds from 5 up can share the last count because worldItemKindAdmitted gives them all
        // the same answer.
        ++facts.itemsByKind[item.kind < 5 ? item.kind : 5];
    }
    return facts;
}

bool worldEntityAllocationFits(const Rules& rules, const InstalledWorldFacts& facts,
                               uint64_t furtherEntities) {
    const uint64_t prefix = worldEntityPrefixSlots(rules.mode);
    if (furtherEntities > maxDynamicEntitySlots - prefix) {
        return false;
    }
    const uint64_t room = maxDynamicEntitySlots - prefix - furtherEntities;
    // Each count is at most the item count, so the sum cannot wrap.
    uint64_t admitted = 0;
    // Asks once per count rather than once per item; index 5 stands for all powerups. With counts
    // 3, 2, 0, 0, 1, 4 and only powerups refused, admitted is 6.
    for (uint8_t kind = 0; kind < facts.itemsByKind.size(); ++kind) {
        if (worldItemKindAdmitted(rules, kind)) {
            admitted += facts.itemsByKind[kind];
        }
    }
    return admitted <= room;
}

}  // namespace QzGameMachine
