// The installed map's immutable catalogs: spawn sites, world items, the two
// capture-the-flag bases and the sacrifice layout, with the checks a staged
// catalog must pass and the arithmetic of the 128 wire entity numbers that
// every snapshot shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/Shared.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

inline constexpr uint64_t maxSpawnSites = 64;
inline constexpr uint64_t maxWorldItems = 16384;
inline constexpr uint64_t maxRuntimeTriggers = 16384;
inline constexpr uint64_t ctfWorldEntityPrefixSlots = 4;
inline constexpr uint64_t sacrificeWorldEntityPrefixSlots = 3;
inline constexpr uint64_t maxWorldItemAmount = 30000;
inline constexpr uint64_t maxWorldItemRespawnMs = 2147483647;  // 2^31 - 1

// 200.0f and 250.0f.
inline constexpr QzGamelogicModel::F32Bits sacrificeSoulRadius{0x43480000u};
inline constexpr QzGamelogicModel::F32Bits sacrificeObeliskRadius{0x437A0000u};

struct InstalledSpawnCatalog {
    std::vector<SpawnSiteF32> sites;

    // Some site serves a cyan player and some site a gold player in capture
    // the flag (neutral sites serve both); an empty catalog does not.
    static bool supportsCtf(const InstalledSpawnCatalog& catalog);

    friend bool operator==(const InstalledSpawnCatalog&, const InstalledSpawnCatalog&) = default;
};

struct InstalledWorldItem {
    QzGamelogicModel::Vec3F32 position;
    uint64_t amount = 0;     // at most 30000 in a well-formed catalog
    uint64_t respawnMs = 0;  // below 2^31 in a well-formed catalog
    uint16_t key = 0;        // authored index; keys the cooldown and snapshot line
    uint8_t kind = 0;        // 0 health, 1 rockets, 2 slugs, 3 cells, 4 armor, 5 and up powerups

    friend bool operator==(const InstalledWorldItem&, const InstalledWorldItem&) = default;
};

struct InstalledWorldItemCatalog {
    std::vector<InstalledWorldItem> items;

    // At most 16384 items, stable positions, bounded amounts and respawn
    // times, and keys strictly increasing along the array.
    static bool wellFormed(const InstalledWorldItemCatalog& catalog);

    friend bool operator==(const InstalledWorldItemCatalog&,
                           const InstalledWorldItemCatalog&) = default;
};

// The legacy wire knows item kinds 0 to 5 only.
namespace LegacyWorldItemKind {
uint8_t value(uint8_t kind);
// The snapshot line's pickup kind; powerups have none.
std::optional<uint8_t> tryPickupKind(uint8_t kind);
}  // namespace LegacyWorldItemKind

// A flag's or base's touch radius: positive, finite and normal.
namespace CtfObjectiveRadius {
bool wellFormed(QzGamelogicModel::F32Bits radius);
}  // namespace CtfObjectiveRadius

struct InstalledCtfBase {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::F32Bits radius;
    uint16_t entityNumber = 0;  // wire entity slot of the base, 8..127
    ObjectiveTeam team = ObjectiveTeam::cyan;

    static bool wellFormed(const InstalledCtfBase& base);

    friend bool operator==(const InstalledCtfBase&, const InstalledCtfBase&) = default;
};

struct InstalledCtfBaseCatalog {
    InstalledCtfBase first;
    InstalledCtfBase second;

    // Both bases well formed, of different teams, the first numbered lower.
    static bool wellFormed(const InstalledCtfBaseCatalog& catalog);
    // Exactly two staged bases, in staged order, forming a well-formed catalog.
    static std::optional<InstalledCtfBaseCatalog> tryOfStaged(
        std::span<const InstalledCtfBase> staged);
    // The first base when it belongs to team, otherwise the second.
    static const InstalledCtfBase& forTeam(const InstalledCtfBaseCatalog& catalog,
                                           ObjectiveTeam team);

    friend bool operator==(const InstalledCtfBaseCatalog&,
                           const InstalledCtfBaseCatalog&) = default;
};

// A staged sacrifice marker is the soul spawn or one of the two obelisks.
struct SacrificeMarkerKind {
    struct Soul {
        friend bool operator==(const Soul&, const Soul&) = default;
    };
    struct Obelisk {
        SacrificeObelisk obelisk = SacrificeObelisk::first;
        friend bool operator==(const Obelisk&, const Obelisk&) = default;
    };
    std::variant<Soul, Obelisk> form;

    friend bool operator==(const SacrificeMarkerKind&, const SacrificeMarkerKind&) = default;
};

struct StagedSacrificeMarker {
    SacrificeMarkerKind kind;
    QzGamelogicModel::Vec3F32 position;

    friend bool operator==(const StagedSacrificeMarker&, const StagedSacrificeMarker&) = default;
};

// Stable and not -0.0.
bool sacrificeCoordinateWellFormed(QzGamelogicModel::F32Bits coordinate);
bool sacrificePositionWellFormed(const QzGamelogicModel::Vec3F32& position);

struct InstalledSacrificeLayout {
    QzGamelogicModel::Vec3F32 soul;
    QzGamelogicModel::Vec3F32 firstObelisk;
    QzGamelogicModel::Vec3F32 secondObelisk;

    // Three well-formed positions, pairwise different as bit patterns.
    static bool wellFormed(const InstalledSacrificeLayout& layout);
    // Exactly one soul marker and one marker of each obelisk, nothing more.
    static std::optional<InstalledSacrificeLayout> tryOfStaged(
        std::span<const StagedSacrificeMarker> markers);

    friend bool operator==(const InstalledSacrificeLayout&,
                           const InstalledSacrificeLayout&) = default;
};

// The installed map. It never changes after installation, so the core holds
// it behind one shared pointer rather than copying the catalogs.
struct InstalledWorld {
    MapId mapId;
    std::array<uint64_t, 2> geometryKey{};  // passed unchanged into geometry queries
    InstalledSpawnCatalog spawns;
    InstalledWorldItemCatalog items;
    std::optional<InstalledCtfBaseCatalog> ctfBases;
    std::optional<InstalledSacrificeLayout> sacrificeLayout;

    friend bool operator==(const InstalledWorld&, const InstalledWorld&) = default;
};

// Wire entity numbers the mode's objective entities take after the players:
// 4 in capture the flag, 3 in sacrifice, none otherwise.
uint64_t worldEntityPrefixSlots(QzGamelogicModel::RespawnMode mode);

// Whether the rules admit a world item of this kind: the mode has pickups,
// kinds 0..4 are not masked out by noItem, kinds 5 and up need powerups.
bool worldItemKindAdmitted(const Rules& rules, uint8_t kind);

// Admitted items + the mode's prefix + further entities (the runtime
// triggers) fit the 120 wire numbers after the players.
bool worldEntityAllocationFits(const Rules& rules, const InstalledWorldItemCatalog& items,
                               uint64_t furtherEntities);

// What the whole-state invariant needs of an installed world that depends
// on the world alone. The world never changes once installed, so its holder
// works these out once, when it is built, and every later check reads them.
struct InstalledWorldFacts {
    // At most 64 spawn sites, each stable, and the item catalog, the bases
    // and the sacrifice layout well formed.
    bool catalogsWellFormed = false;
    bool spawnsSupportCtf = false;  // InstalledSpawnCatalog::supportsCtf
    // Items by kind: kinds 0 to 4, then all kinds from 5 up.
    std::array<uint64_t, 6> itemsByKind{};

    friend bool operator==(const InstalledWorldFacts&, const InstalledWorldFacts&) = default;
};

InstalledWorldFacts installedWorldFactsOf(const InstalledWorld& world);

// worldEntityAllocationFits on the world's item counts; the same answer.
bool worldEntityAllocationFits(const Rules& rules, const InstalledWorldFacts& facts,
                               uint64_t furtherEntities);

template <>
struct SharedFacts<InstalledWorld> {
    using Facts = InstalledWorldFacts;
    static Facts of(const InstalledWorld& world) { return installedWorldFactsOf(world); }
};

}  // namespace QzGameMachine
