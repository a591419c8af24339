/*
 * Checks the catalogs a world is installed with: items, spawn sites, capture bases and the
 * sacrifice layout, and then whether a world's entities fit the available slots. Small builders
 * make a valid item, site, base or marker, and tables of cases bend one property at a time.
 * Coordinates and radii are written as raw 32-bit float patterns, because several rules turn on
 * patterns such as negative zero, subnormals and NaN. The final test combines the item catalog
 * with the game rules, as mode, item mask and powerups decide which items take a slot.
 */
#include "machine/types/WorldCatalog.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace QzGameMachine {
namespace WorldCatalogTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The bit patterns of 1.0 and 2.0.
constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kTwo = 0x40000000u;

Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// Valid with any key below 16384; amount 25 and respawn 1000 are well inside their limits, so
// tests can push one field over its edge.
InstalledWorldItem item(uint16_t key, uint8_t kind = 0) {
    InstalledWorldItem i;
    i.position = vec(kOne, 0, 0);
    i.amount = 25;
    i.respawnMs = 1000;
    i.key = key;
    i.kind = kind;
    return i;
}

TEST(WorldItemCatalog, WellFormedness) {
    // Keys 0 to 16383 fill the catalog to its limit. The item added to tooMany continues the
    // ascending order with key 16384, one more than the catalog may hold.
    InstalledWorldItemCatalog full;
    for (uint32_t k = 0; k < 16384; ++k) {
        full.items.push_back(item(uint16_t(k)));
    }
    InstalledWorldItemCatalog tooMany = full;
    tooMany.items.push_back(item(16384));

    // Changes the middle of three valid items, so a check that looked only at the first or last
    // item would miss the fault.
    auto with = [](auto change) {
        InstalledWorldItemCatalog c{{item(1), item(2), item(3)}};
        change(c.items[1]);
        return c;
    };
    struct Case {
        const char* name;
        InstalledWorldItemCatalog catalog;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, true},
        {"16384 increasing keys", full, true},
        {"16385 items", tooMany, false},
        {"same key twice", {{item(4), item(4)}}, false},
        {"decreasing keys", {{item(5), item(4)}}, false},
        {"amount 30000", with([](auto& i) { i.amount = 30000; }), true},
        {"amount 30001", with([](auto& i) { i.amount = 30001; }), false},
        {"respawn 2^31 - 1", with([](auto& i) { i.respawnMs = 2147483647; }), true},
        {"respawn 2^31", with([](auto& i) { i.respawnMs = 2147483648; }), false},
        {"NaN position", with([](auto& i) { i.position = vec(0, 0x7FC00000u, 0); }), false},
        {"subnormal position", with([](auto& i) { i.position = vec(0, 0, 1); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstalledWorldItemCatalog::wellFormed(c.catalog), c.expected);
    }
}

TEST(WorldItemCatalog, LegacyKinds) {
    // Each row gives the raw kind, its normalized value and its pickup kind. Raw kinds from 5 up
    // collapse to 5 and have no pickup kind. The pickup numbers are a mapping of their own, not
    // the value again: 1 gives 3, 3 gives 4 and 4 gives 1.
    const std::vector<std::tuple<uint8_t, uint8_t, std::optional<uint8_t>>> cases = {
        {0, 0, 0},
        {1, 1, 3},
        {2, 2, 2},
        {3, 3, 4},
        {4, 4, 1},
        {5, 5, std::nullopt},
        {6, 5, std::nullopt},
        {255, 5, std::nullopt}};
    for (const auto& [kind, value, pickup] : cases) {
        SCOPED_TRACE(int(kind));
        EXPECT_EQ(LegacyWorldItemKind::value(kind), value);
        EXPECT_EQ(LegacyWorldItemKind::tryPickupKind(kind), pickup);
    }
}

SpawnSiteF32 site(RespawnTeam team) {
    return SpawnSiteF32{vec(0, 0, 0), 0, team};
}

// Each of the two teams needs a site it can use, and an unassigned site serves either. One neutral
// site is therefore enough, while two cyan sites leave gold without any.
TEST(SpawnCatalog, SupportsCtf) {
    struct Case {
        const char* name;
        std::vector<SpawnSiteF32> sites;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"one neutral site serves both", {site(RespawnTeam::unassigned)}, true},
        {"cyan only", {site(RespawnTeam::cyan), site(RespawnTeam::cyan)}, false},
        {"gold only", {site(RespawnTeam::gold)}, false},
        {"one of each", {site(RespawnTeam::gold), site(RespawnTeam::cyan)}, true},
        {"cyan and neutral", {site(RespawnTeam::cyan), site(RespawnTeam::unassigned)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstalledSpawnCatalog::supportsCtf(InstalledSpawnCatalog{c.sites}), c.expected);
    }
}

// The radius pattern 0x42C80000 is 100.0, and the position is stable, so the base is valid
// whenever its entity number is.
InstalledCtfBase base(uint16_t entityNumber, ObjectiveTeam team) {
    return InstalledCtfBase{vec(kOne, 0, 0), F32Bits{0x42C80000u}, entityNumber, team};
}

TEST(CtfBaseCatalog, RadiusAndBaseChecks) {
    // A radius must be positive, finite and normal. The accepted patterns are 100.0 and the
    // smallest and largest normal floats; the refused ones are both zeros, -1.0, infinity, NaN and
    // the smallest subnormal. A base is held to the same rule as the bare radius.
    const std::vector<std::pair<uint32_t, bool>> radii = {
        {0x42C80000u, true},  {0x00800000u, true},  {0x7F7FFFFFu, true},
        {0x00000000u, false}, {0x80000000u, false}, {0xBF800000u, false},
        {0x7F800000u, false}, {0x7FC00000u, false}, {0x00000001u, false}};
    for (const auto& [bits, ok] : radii) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(CtfObjectiveRadius::wellFormed(F32Bits{bits}), ok);
        InstalledCtfBase b = base(10, ObjectiveTeam::cyan);
        b.radius = F32Bits{bits};
        EXPECT_EQ(InstalledCtfBase::wellFormed(b), ok);
    }
    // Entity numbers 8 to 127 are accepted, both ends included.
    const std::vector<std::pair<uint16_t, bool>> numbers = {
        {7, false}, {8, true}, {127, true}, {128, false}, {65535, false}};
    for (const auto& [n, ok] : numbers) {
        SCOPED_TRACE(n);
        EXPECT_EQ(InstalledCtfBase::wellFormed(base(n, ObjectiveTeam::gold)), ok);
    }
    InstalledCtfBase unstable = base(10, ObjectiveTeam::cyan);
    // Negative infinity in one coordinate is enough to refuse the base.
    unstable.position = vec(0xFF800000u, 0, 0);
    EXPECT_FALSE(InstalledCtfBase::wellFormed(unstable));
}

// A staged pair must be two well-formed bases of different teams in ascending order of entity
// number. Either team may come first, so callers have to look a base up by team and not by its
// place in the catalog.
TEST(CtfBaseCatalog, OfStagedAndForTeam) {
    const InstalledCtfBase cyan10 = base(10, ObjectiveTeam::cyan);
    const InstalledCtfBase gold20 = base(20, ObjectiveTeam::gold);
    struct Case {
        const char* name;
        std::vector<InstalledCtfBase> staged;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"cyan 10, gold 20", {cyan10, gold20}, true},
        {"gold 10, cyan 20", {base(10, ObjectiveTeam::gold), base(20, ObjectiveTeam::cyan)}, true},
        {"gold 20 first, cyan 10 second", {gold20, cyan10}, false},
        {"same team", {cyan10, base(20, ObjectiveTeam::cyan)}, false},
        {"same number", {cyan10, base(10, ObjectiveTeam::gold)}, false},
        {"one base", {cyan10}, false},
        {"three bases", {cyan10, gold20, base(30, ObjectiveTeam::gold)}, false},
        {"none", {}, false},
        {"ill-formed base", {cyan10, base(128, ObjectiveTeam::gold)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto catalog = InstalledCtfBaseCatalog::tryOfStaged(c.staged);
        // A mismatch ends the test here; the fields are then compared only for the cases that
        // produced a catalog.
        ASSERT_EQ(catalog.has_value(), c.expected);
        if (catalog) {
            EXPECT_EQ(catalog->first, c.staged[0]);
            EXPECT_EQ(catalog->second, c.staged[1]);
        }
    }
    // Built directly, bypassing tryOfStaged, which refuses this descending order.
    const InstalledCtfBaseCatalog catalog{gold20,
                                          cyan10};  // not well formed; forTeam still answers
    EXPECT_EQ(InstalledCtfBaseCatalog::forTeam(catalog, ObjectiveTeam::gold), gold20);
    EXPECT_EQ(InstalledCtfBaseCatalog::forTeam(catalog, ObjectiveTeam::cyan), cyan10);
}

StagedSacrificeMarker soulAt(const Vec3F32& p) {
    return StagedSacrificeMarker{SacrificeMarkerKind{SacrificeMarkerKind::Soul{}}, p};
}
StagedSacrificeMarker obeliskAt(SacrificeObelisk o, const Vec3F32& p) {
    return StagedSacrificeMarker{SacrificeMarkerKind{SacrificeMarkerKind::Obelisk{o}}, p};
}

// A layout needs exactly one soul, one first and one second obelisk, at three different positions.
// Their staged order does not matter, since each marker carries its kind. Coordinates may be zero
// or negative, but negative zero is refused: it compares equal to zero as a float while its bits
// differ.
TEST(SacrificeLayout, CoordinatesAndLayouts) {
    EXPECT_TRUE(sacrificeCoordinateWellFormed(F32Bits{0x00000000u}));
    EXPECT_FALSE(sacrificeCoordinateWellFormed(F32Bits{0x80000000u}));
    EXPECT_TRUE(sacrificeCoordinateWellFormed(F32Bits{0xBF800000u}));
    EXPECT_FALSE(sacrificeCoordinateWellFormed(F32Bits{0x00000001u}));
    EXPECT_FALSE(sacrificePositionWellFormed(vec(0, 0, 0x80000000u)));
    EXPECT_EQ(sacrificeSoulRadius, F32Bits::fromNat(200));
    EXPECT_EQ(sacrificeObeliskRadius, F32Bits::fromNat(250));

    // Three distinct points along the x axis, at 0, 1 and 2.
    const Vec3F32 a = vec(0, 0, 0);
    const Vec3F32 b = vec(kOne, 0, 0);
    const Vec3F32 c = vec(kTwo, 0, 0);
    const auto first = SacrificeObelisk::first;
    const auto second = SacrificeObelisk::second;
    struct Case {
        const char* name;
        std::vector<StagedSacrificeMarker> markers;
        std::optional<InstalledSacrificeLayout> expected;
    };
    // The expected layout lists the soul, then the first and the second obelisk, although the
    // markers are staged as second, soul, first. An empty expectation means the markers are
    // refused.
    const std::vector<Case> cases = {
        {"one of each, any order",
         {obeliskAt(second, c), soulAt(a), obeliskAt(first, b)},
         InstalledSacrificeLayout{a, b, c}},
        {"soul on an obelisk", {soulAt(b), obeliskAt(first, b), obeliskAt(second, c)}, {}},
        {"obelisks together", {soulAt(a), obeliskAt(first, c), obeliskAt(second, c)}, {}},
        {"-0.0 coordinate",
         {soulAt(vec(0x80000000u, 0, 0)), obeliskAt(first, b), obeliskAt(second, c)},
         {}},
        {"two souls", {soulAt(a), soulAt(b), obeliskAt(second, c)}, {}},
        {"first obelisk twice", {soulAt(a), obeliskAt(first, b), obeliskAt(first, c)}, {}},
        {"two markers", {soulAt(a), obeliskAt(first, b)}, {}},
        {"four markers", {soulAt(a), obeliskAt(first, b), obeliskAt(second, c), soulAt(c)}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(InstalledSacrificeLayout::tryOfStaged(k.markers), k.expected);
    }
}

// The mode's prefix, the admitted items and the triggers together may take 120 slots. In ctf the
// prefix is 4, so 116 items fit and 117 do not; in sacrifice it is 3, which allows 117. Clan arena
// admits no items, so 5000 of them leave room for all 120 triggers.
TEST(WorldEntityAllocation, AdmittedItemsPrefixAndTriggers) {
    // Keys follow the index, so they ascend for the counts used here, the largest being 5000.
    auto items = [](size_t count, uint8_t kind) {
        InstalledWorldItemCatalog c;
        for (size_t i = 0; i < count; ++i) {
            c.items.push_back(item(uint16_t(i), kind));
        }
        return c;
    };
    // Powerups are off unless asked for, so items of kind 5 and up take no slot by default.
    auto rules = [](RespawnMode mode, uint32_t noItem = 0, bool powerups = false) {
        Rules r;
        r.mode = mode;
        r.noItem = noItem;
        r.powerups = powerups;
        return r;
    };
    struct Case {
        const char* name;
        Rules rules;
        InstalledWorldItemCatalog items;
        uint64_t triggers;
        bool expected;
    };
    // Each kind from 0 to 4 has its own mask bit, and not in kind order: 16, 2, 1, 4 and 8. Bit 1
    // thus removes kind 2 but leaves 121 items of kind 1 over the limit. Kinds from 5 up ignore
    // the mask and follow the powerups switch. The huge trigger count guards the sum: 4 plus the
    // largest 64-bit value would wrap to 3 and seem to fit.
    const std::vector<Case> cases = {
        {"ffa, 120 items", rules(RespawnMode::ffa), items(120, 0), 0, true},
        {"ffa, 121 items", rules(RespawnMode::ffa), items(121, 0), 0, false},
        {"ffa, 100 items and 20 triggers", rules(RespawnMode::ffa), items(100, 1), 20, true},
        {"ffa, 100 items and 21 triggers", rules(RespawnMode::ffa), items(100, 1), 21, false},
        {"ctf, 116 items", rules(RespawnMode::ctf), items(116, 0), 0, true},
        {"ctf, 117 items", rules(RespawnMode::ctf), items(117, 0), 0, false},
        {"sacrifice, 117 items", rules(RespawnMode::sacrifice), items(117, 0), 0, true},
        {"sacrifice, 118 items", rules(RespawnMode::sacrifice), items(118, 0), 0, false},
        {"clan arena counts no item", rules(RespawnMode::clanArena), items(5000, 0), 120, true},
        {"clan arena, 121 triggers", rules(RespawnMode::clanArena), {}, 121, false},
        {"triggers beyond the range", rules(RespawnMode::ctf), {}, UINT64_MAX, false},
        {"health masked out (16)", rules(RespawnMode::ffa, 16), items(500, 0), 0, true},
        {"armor mask bit 1 is not armor's", rules(RespawnMode::ffa, 1), items(121, 1), 0, false},
        {"armor masked out (2)", rules(RespawnMode::ffa, 2), items(500, 1), 0, true},
        {"kind 2 masked out (1)", rules(RespawnMode::ffa, 1), items(500, 2), 0, true},
        {"kind 3 masked out (4)", rules(RespawnMode::ffa, 4), items(500, 3), 0, true},
        {"kind 4 masked out (8)", rules(RespawnMode::ffa, 8), items(500, 4), 0, true},
        {"powerups off", rules(RespawnMode::ffa, 0, false), items(500, 5), 0, true},
        {"powerups on", rules(RespawnMode::ffa, 0, true), items(121, 9), 0, false},
        {"mask does not touch powerups", rules(RespawnMode::ffa, 0xFFFF, true), items(121, 5), 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(worldEntityAllocationFits(c.rules, c.items, c.triggers), c.expected);
    }
    // These prefixes account for the edges above: 120 - 4 = 116 for ctf and 120 - 3 = 117 for
    // sacrifice.
    EXPECT_EQ(worldEntityPrefixSlots(RespawnMode::ctf), 4u);
    EXPECT_EQ(worldEntityPrefixSlots(RespawnMode::sacrifice), 3u);
    EXPECT_EQ(worldEntityPrefixSlots(RespawnMode::duel), 0u);
}

}  // namespace
}  // namespace WorldCatalogTest
}  // namespace QzGameMachine
