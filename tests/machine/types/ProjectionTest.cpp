/*
 * Checks the functions that turn a Core into the figures a snapshot carries: projected items with
 * their wire slots, flags, the sacrifice round, challenge progress and match totals. Each test
 * builds a small Core through the helpers at the top, runs one projection on it and compares the
 * result with values written out by hand or read back from the entity table. Slot numbering ties
 * the item tests together: items start after the slots the mode reserves, triggers and NPCs are
 * counted behind them, and transientSlotBase gives the first number after all three. Floats are
 * built from raw bit patterns, so the comparisons are exact.
 */
#include "machine/types/Projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine {
namespace ProjectionTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// The numeric fields are offsets of the key, so two items with different keys differ in each of
// them and a value copied from the wrong item shows up. Adding the key to the bits of 1.0 gives a
// distinct float just above 1.0 for each key.
InstalledWorldItem item(uint16_t key, uint8_t kind) {
    return InstalledWorldItem{vec(0x3F800000u + key, 0, 0), 25u + key, 1000u + key, key, kind};
}

// kinds[i] gets key 10 * i + 1, so keys increase along the catalog.
InstalledWorld worldOf(const std::vector<uint8_t>& kinds) {
    InstalledWorld world;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // The cast holds for indexes up to 6553, which gives key 65531. Index 6554 would wrap to
        // key 5 and break the rising order; the longest catalog here has 200 items and ends at key
        // 1991.
        world.items.items.push_back(item(static_cast<uint16_t>(10 * i + 1), kinds[i]));
    }
    return world;
}

// Starts from the fixture core for the mode and replaces its world and trigger list. Entities and
// rules stay as coreIn set them, so a test that needs cooldowns, NPCs or item rules changes them
// afterwards.
Core coreWith(RespawnMode mode, const InstalledWorld& world, uint64_t triggers = 0) {
    Core core = coreIn(mode);
    core.installedWorld = Shared<InstalledWorld>(world);
    // The triggers are default-constructed because the slot arithmetic under test depends on how
    // many there are.
    core.runtimeTriggers =
        Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(triggers));
    return core;
}

// Reduces a projection to its slots, in projection order, so that one comparison covers the count,
// the start and any gap.
std::vector<uint64_t> wireSlotsOf(const std::vector<WorldItemProjection>& items) {
    std::vector<uint64_t> slots;
    for (const WorldItemProjection& projected : items) {
        slots.push_back(projected.wireSlot);
    }
    return slots;
}

// Both ends are included, so range(8, 127) has 120 values. A last below first gives an empty list,
// and last must stay below UINT64_MAX or the loop would not end.
std::vector<uint64_t> range(uint64_t first, uint64_t last) {
    std::vector<uint64_t> values;
    for (uint64_t v = first; v <= last; ++v) {
        values.push_back(v);
    }
    return values;
}

// Covers where item slots start in each mode, how many items are kept when room is short, and
// which number follows the items, triggers and NPCs.
TEST(WorldItemProjection, WireSlotsAndTransientBase) {
    struct Case {
        std::string name;
        RespawnMode mode;
        uint64_t items;
        uint64_t triggers;
        uint64_t npcs;
        std::vector<uint64_t> slots;
        // First slot number after the reserved slots, the kept items, the triggers and the NPCs.
        uint64_t transientBase;
        // False when some admitted item gets no slot, or when the triggers alone run past slot
        // 127.
        bool fits;
    };
    // Items start at 8 in ffa, at 12 in ctf and at 11 in sacrifice, and the last usable slot is
    // 127. Triggers claim their room before items do. In ctf with 10 triggers, 128 - 12 - 10
    // leaves 106 items, slots 12 to 117, and the base is 12 + 106 + 10 = 128. With 118 triggers in
    // sacrifice no item is kept and the base is 11 + 118 = 129, past the limit. With 116 in ctf
    // the base is exactly 128, yet the result is still false because the five items were dropped.
    const std::vector<Case> cases = {
        {"ffa", RespawnMode::ffa, 3, 0, 0, {8, 9, 10}, 11, true},
        {"ctf after the flags", RespawnMode::ctf, 3, 2, 1, {12, 13, 14}, 18, true},
        {"sacrifice after the objective", RespawnMode::sacrifice, 2, 0, 0, {11, 12}, 13, true},
        // A state the invariant refuses, projected directly.
        {"ctf, 10 triggers and 200 items", RespawnMode::ctf, 200, 10, 0, range(12, 117), 128,
         false},
        {"exactly full", RespawnMode::ffa, 120, 0, 0, range(8, 127), 128, true},
        {"clan arena has no items", RespawnMode::clanArena, 50, 4, 2, {}, 14, true},
        {"triggers alone exceed the room", RespawnMode::sacrifice, 5, 118, 0, {}, 129, false},
        {"triggers fill the room exactly", RespawnMode::ctf, 5, 116, 0, {}, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kind 1 throughout, so the rules treat all items of a case alike and differences come
        // from the mode and the counts.
        Core core = coreWith(c.mode, worldOf(std::vector<uint8_t>(c.items, 1)), c.triggers);
        core.entities.npcs = Shared<std::vector<NpcEntity>>(std::vector<NpcEntity>(c.npcs));
        const std::vector<WorldItemProjection> items = worldItemProjection(core);
        EXPECT_EQ(wireSlotsOf(items), c.slots);
        EXPECT_EQ(transientSlotBase(core), c.transientBase);
        EXPECT_EQ(worldItemProjectionFits(core), c.fits);
        // The kept items are the first ones of the catalog.
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].key, 10 * i + 1);
        }
    }
}

// An item the rules refuse leaves no hole: the items after it move up, and the transient base
// shrinks with them.
TEST(WorldItemProjection, RefusedItemsTakeNoSlot) {
    struct Case {
        std::string name;
        uint32_t noItem;
        bool powerups;
        std::vector<uint16_t> keys;
    };
    // Keys 1 armor, 11 health, 21 armor, 31 powerup, 41 kind 4.
    const std::vector<uint8_t> kinds = {1, 0, 1, 5, 4};
    // Each row changes one rule against the first row. Bit 2 removes both armor items, so key 11
    // moves from slot 9 to slot 8, keys 31 and 41 follow at 9 and 10, and the base drops from 13
    // to 11.
    const std::vector<Case> cases = {
        {"all admitted", 0, true, {1, 11, 21, 31, 41}},
        {"health disabled by bit 16", 16, true, {1, 21, 31, 41}},
        {"armor disabled by bit 2", 2, true, {11, 31, 41}},
        {"kind 4 disabled by bit 8", 8, true, {1, 11, 21, 31}},
        {"powerups off", 0, false, {1, 11, 21, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = coreWith(RespawnMode::ffa, worldOf(kinds));
        core.rules.noItem = c.noItem;
        core.rules.powerups = c.powerups;
        const std::vector<WorldItemProjection> items = worldItemProjection(core);
        // Fatal on purpose: the loop below indexes c.keys by the position of the projected item.
        ASSERT_EQ(items.size(), c.keys.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].key, c.keys[i]);
            EXPECT_EQ(items[i].wireSlot, 8 + i);
        }
        EXPECT_EQ(transientSlotBase(core), 8 + c.keys.size());
    }
}

// Follows each field from the catalog item to its projection, with one item per kind from 0 to 4
// and one of a kind that has no pickup kind.
TEST(WorldItemProjection, ItemFields) {
    Core core = coreWith(RespawnMode::ffa, worldOf({0, 1, 2, 3, 4, 9}));
    core.rules.powerups = true;
    // Key 21 belongs to the third item (10 * 2 + 1). The other five have no cooldown entry and
    // must report 0.
    core.entities = *EntityTable::tryWithItemCooldown(core.entities, 21, 7777);
    const std::vector<WorldItemProjection> items = worldItemProjection(core);
    ASSERT_EQ(items.size(), 6u);
    // Expected values in catalog order for kinds 0, 1, 2, 3, 4 and 9. The mapping is not the
    // identity: kind 1 becomes 3 and kind 4 becomes 1. Kind 9 has no counterpart, but its item is
    // still projected.
    const std::vector<std::optional<uint8_t>> pickupKinds = {0, 3, 2, 4, 1, std::nullopt};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const InstalledWorldItem& source = Core::worldOf(core)->items.items[i];
        EXPECT_EQ(items[i].pickupKind, pickupKinds[i]);
        EXPECT_EQ(items[i].amount, source.amount);
        EXPECT_EQ(items[i].position, source.position);
        EXPECT_EQ(items[i].respawnMs, source.respawnMs);
        EXPECT_EQ(items[i].key, source.key);
        EXPECT_EQ(items[i].kind, source.kind);  // 9 stays 9; the wire narrows it
        EXPECT_EQ(items[i].nextAvailableAt, source.key == 21 ? 7777u : 0u);
    }
}

// Compares the projection with the table's own lookup for 100 items and 60 cooldowns, so both ways
// of finding a cooldown must agree.
TEST(WorldItemProjection, CooldownsOfALongListMatchTheTable) {
    // Enough entries that the lookup indexes them; keys out of catalog order.
    Core core = coreWith(RespawnMode::ffa, worldOf(std::vector<uint8_t>(100, 2)));
    for (uint64_t i = 0; i < 60; ++i) {
        // 37 and 100 share no factor, so the first 60 values of i give 60 different keys. They
        // start 1, 371, 741, 111, which is not catalog order.
        const uint16_t key = static_cast<uint16_t>(10 * ((i * 37) % 100) + 1);
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, key, 5000 + i);
    }
    const std::vector<WorldItemProjection> items = worldItemProjection(core);
    ASSERT_EQ(items.size(), 100u);
    uint64_t withCooldown = 0;
    for (const WorldItemProjection& projected : items) {
        EXPECT_EQ(projected.nextAvailableAt,
                  EntityTable::itemAvailableAt(core.entities, projected.key));
        // Counting the non-zero times guards against both lookups agreeing on 0 everywhere. Each
        // stored time is at least 5000, so exactly 60 must be found.
        withCooldown += projected.nextAvailableAt != 0 ? 1 : 0;
    }
    EXPECT_EQ(withCooldown, 60u);
}

TEST(WorldItemProjection, FirstCooldownEntryOfAKeyCounts) {
    // Neither repeated keys nor repeated entries pass the invariant; the
    // projection still reads them as the table does.
    InstalledWorld world = worldOf({0, 1});
    // Key 11 now appears twice, at indexes 1 and 2, and both items must get the same cooldown.
    world.items.items.push_back(item(11, 3));
    Core core = coreWith(RespawnMode::ffa, world);
    // Each pair is the time and then the key. The list is written straight into the entities so
    // that it can hold repeats. For key 1 the first entry is 0 and has to win over the later 700:
    // a zero time counts as an entry and does not make the search go on.
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(
        std::vector<ItemCooldown>{{500, 11}, {900, 11}, {0, 1}, {700, 1}});
    const std::vector<WorldItemProjection> items = worldItemProjection(core);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].nextAvailableAt, 0u);
    EXPECT_EQ(items[1].nextAvailableAt, 500u);
    EXPECT_EQ(items[2].nextAvailableAt, 500u);
}

TEST(WorldItemProjection, CooldownsMatchTheTableOnRandomCatalogs) {
    // Rising keys (the catalogs the invariant admits), repeated keys and
    // keys out of order, with cooldown lists that repeat keys and name keys
    // no item has: every projected item takes its key's first entry.
    std::mt19937_64 random(1216);
    // The generator has a fixed seed, so a failing round number from the trace can be run again
    // with the same data.
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Up to 40 keys below 300 collide often, while keys below 60000 are mostly distinct. Both
        // limits fit in 16 bits.
        const uint16_t spread = round % 3 == 0 ? 60000 : 300;
        InstalledWorld world;
        // At least one item, so the keys[random() % keys.size()] below never divides by zero. At
        // most 40, so all of them fit in the ffa slots and none is dropped.
        const std::size_t count = 1 + random() % 40;
        std::vector<uint16_t> keys;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back(static_cast<uint16_t>(random() % spread));
        }
        // Three rounds in four are sorted. Since 3 and 4 share no factor, both spreads occur with
        // sorted and with unsorted keys.
        if (round % 4 != 3) {
            std::sort(keys.begin(), keys.end());
        }
        for (const uint16_t key : keys) {
            world.items.items.push_back(item(key, 2));
        }
        Core core = coreWith(RespawnMode::ffa, world);
        std::vector<ItemCooldown> cooldowns;
        const std::size_t entries = random() % 60;
        for (std::size_t i = 0; i < entries; ++i) {
            // About half the entries name a key of the catalog. The rest are drawn from the whole
            // spread and often match no item.
            const uint16_t key = random() % 2 == 0 ? keys[random() % keys.size()]
                                                   : static_cast<uint16_t>(random() % spread);
            // About a quarter of the entries carry time 0, so a zero entry can come before a
            // non-zero one for the same key.
            cooldowns.push_back(ItemCooldown{random() % 4 == 0 ? 0 : 1 + random() % 9000, key});
        }
        core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(cooldowns);
        const std::vector<WorldItemProjection> items = worldItemProjection(core);
        ASSERT_EQ(items.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            // Checked before the cooldown, because the next comparison means something only if the
            // projection kept catalog order.
            ASSERT_EQ(items[i].key, keys[i]);
            ASSERT_EQ(items[i].nextAvailableAt,
                      EntityTable::itemAvailableAt(core.entities, keys[i]))
                << "item " << i << " key " << keys[i];
        }
    }
}

// A core without an installed world is valid input: it has no items, and that counts as fitting.
TEST(WorldItemProjection, NoWorldNoItems) {
    const Core core = coreIn(RespawnMode::ctf);
    EXPECT_TRUE(worldItemProjection(core).empty());
    EXPECT_TRUE(worldItemProjectionFits(core));
    // The mode's reserved slots count even without a world: 8 plus 4 for ctf.
    EXPECT_EQ(transientSlotBase(core), 12u);
}

// The reference is resolved by its key, as no other field of ref is set. A key without an item, or
// a core without a world, gives an empty result.
TEST(WorldItemProjection, CatalogItemByKey) {
    InstalledWorld world = worldOf({0, 1});
    world.items.items.push_back(item(11, 3));  // a second item with key 11
    const Core core = coreWith(RespawnMode::ffa, world);
    WorldItemProjection ref;
    ref.key = 11;
    // Of the two items with key 11 the earlier one, of kind 1, is returned, and as the whole
    // catalog item.
    EXPECT_EQ(tryWorldItemPositionAtRef(core, ref), world.items.items[1]);
    ref.key = 12;
    EXPECT_FALSE(tryWorldItemPositionAtRef(core, ref));
    ref.key = 11;
    EXPECT_FALSE(tryWorldItemPositionAtRef(coreIn(RespawnMode::ffa), ref));
}

// ---- Flags ----

const Vec3F32 cyanBase = vec(0x41200000u, 0, 0);  // 10.0
const Vec3F32 goldBase = vec(0x41A00000u, 0, 0);  // 20.0

// Gold is listed before cyan, the reverse of the order in which the tests list the flags. A
// projection that paired flags and bases by index would fail.
InstalledWorld ctfWorld() {
    InstalledWorld world;
    world.ctfBases =
        InstalledCtfBaseCatalog{InstalledCtfBase{goldBase, F32Bits::one, 20, ObjectiveTeam::gold},
                                InstalledCtfBase{cyanBase, F32Bits::one, 21, ObjectiveTeam::cyan}};
    return world;
}

// Cyan gets entity index 6 and gold 7, so the two flags of one objective have different ids.
CtfFlagEntity flag(ObjectiveTeam team, CtfFlagState state) {
    return CtfFlagEntity{DynamicEntityId{team == ObjectiveTeam::cyan ? 6u : 7u, 0}, state,
                         F32Bits::one, team};
}

// Runs one cyan flag through its states. At base it has no carrier and zero vectors, while carried
// it takes them from the carrier's body, and dropped it takes them from its own record.
TEST(CtfFlagProjection, ByState) {
    const Vec3F32 p = vec(1, 2, 3);
    const Vec3F32 q = vec(4, 5, 6);
    const Vec3F32 v = vec(7, 8, 9);
    AlivePlayer body = plainBodyAt(p, v);
    // Set apart from the position so that swapping the two vectors in the projection would be
    // noticed.
    body.previousPosition = q;
    Core core = coreWith(RespawnMode::ctf, ctfWorld());
    // Slot 2 is occupied with epoch 3, and the cases below refer to it both with that epoch and
    // with the stale epoch 2.
    core = withActor(core, 2, {.name = "alive", .life = alive(body), .occupantEpoch = 3});
    core = withActor(core, 4, {.name = "dead", .life = dead(body), .occupantEpoch = 1});
    core = withActor(core, 5, {.name = "watcher", .life = spectating(), .occupantEpoch = 1});

    constexpr CtfFlagState::Tag atBase = CtfFlagState::Tag::atBase;
    constexpr CtfFlagState::Tag carried = CtfFlagState::Tag::carried;
    constexpr CtfFlagState::Tag dropped = CtfFlagState::Tag::dropped;
    struct Case {
        std::string name;
        CtfFlagState state;
        CtfFlagProjection expected;
    };
    const auto carriedBy = [](uint64_t slot, uint64_t epoch) {
        return CtfFlagState{CtfFlagState::Carried{actorId(slot, epoch)}};
    };
    // The expected rows give the carrier, position, previous position, velocity, base, drop time,
    // team and state. The carrier id is reported even when it no longer resolves. A reference to
    // slot 2 with epoch 2 names an earlier occupant, so the vectors are zero and not those of the
    // player there now. A dead carrier still has a body and supplies its vectors; a spectator has
    // none. The time is 0 except in the dropped case.
    const std::vector<Case> cases = {
        {"at base",
         CtfFlagState{CtfFlagState::AtBase{}},
         {std::nullopt, zeroVec3F32, zeroVec3F32, zeroVec3F32, cyanBase, 0, ObjectiveTeam::cyan,
          atBase}},
        {"carried by an alive actor",
         carriedBy(2, 3),
         {actorId(2, 3), p, q, v, cyanBase, 0, ObjectiveTeam::cyan, carried}},
        {"carried by a dead actor",
         carriedBy(4, 1),
         {actorId(4, 1), p, q, v, cyanBase, 0, ObjectiveTeam::cyan, carried}},
        {"carrier's slot refilled",
         carriedBy(2, 2),
         {actorId(2, 2), zeroVec3F32, zeroVec3F32, zeroVec3F32, cyanBase, 0, ObjectiveTeam::cyan,
          carried}},
        {"carrier's slot vacated",
         carriedBy(6, 0),
         {actorId(6, 0), zeroVec3F32, zeroVec3F32, zeroVec3F32, cyanBase, 0, ObjectiveTeam::cyan,
          carried}},
        {"carrier spectating",
         carriedBy(5, 1),
         {actorId(5, 1), zeroVec3F32, zeroVec3F32, zeroVec3F32, cyanBase, 0, ObjectiveTeam::cyan,
          carried}},
        {"dropped",
         CtfFlagState{CtfDroppedFlag{p, q, v, GameTime{4242}}},
         {std::nullopt, p, q, v, cyanBase, 4242, ObjectiveTeam::cyan, dropped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshotProjection(core, flag(ObjectiveTeam::cyan, c.state)), c.expected);
    }
}

TEST(CtfFlagProjection, BasesAndObjective) {
    Core core = coreWith(RespawnMode::ctf, ctfWorld());
    EXPECT_TRUE(ctfFlagProjection(core).empty());  // no objective yet

    // An empty state initialiser gives a flag whose projected position is zero, as the last check
    // on these flags confirms.
    core.entities.ctf =
        CtfObjectiveState{flag(ObjectiveTeam::cyan, {}), flag(ObjectiveTeam::gold, {})};
    // The flags come out in the objective's order, cyan and then gold, whatever the order of the
    // bases in the world.
    const std::vector<CtfFlagProjection> flags = ctfFlagProjection(core);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(flags[0].team, ObjectiveTeam::cyan);
    EXPECT_EQ(flags[0].basePosition, cyanBase);  // the second base is cyan's
    EXPECT_EQ(flags[1].team, ObjectiveTeam::gold);
    EXPECT_EQ(flags[1].basePosition, goldBase);
    EXPECT_EQ(flags[0].position, zeroVec3F32);

    // The objective is projected whatever the mode; without bases the base
    // position is zero.
    Core ffa = coreIn(RespawnMode::ffa);
    ffa.entities.ctf = core.entities.ctf;
    const std::vector<CtfFlagProjection> bare = ctfFlagProjection(ffa);
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].basePosition, zeroVec3F32);
}

// A negative zero has bits 0x80000000 and would be a different pattern, so the constant is checked
// by its bits as well as by comparison.
TEST(Projection, ZeroVectorIsPositiveZero) {
    const Vec3F32 fromInt{F32Bits::fromInt(0), F32Bits::fromInt(0), F32Bits::fromInt(0)};
    EXPECT_EQ(zeroVec3F32, fromInt);
    EXPECT_EQ(zeroVec3F32.x.bits, 0u);
}

// ---- Sacrifice ----

const InstalledSacrificeLayout layout{vec(0x3F800000u, 0, 0), vec(0x40000000u, 0, 0),
                                      vec(0x40400000u, 0, 0)};

// The projection needs the sacrifice mode and a layout together. The round is a separate optional
// inside it and may be absent while the layout is present.
TEST(SacrificeProjection, PresentOnlyWithModeAndLayout) {
    InstalledWorld world;
    world.sacrificeLayout = layout;
    const Core sacrifice = coreWith(RespawnMode::sacrifice, world);
    const std::optional<SacrificeProjection> projected = sacrificeProjection(sacrifice);
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->soul, layout.soul);
    EXPECT_EQ(projected->firstObelisk, layout.firstObelisk);
    EXPECT_EQ(projected->secondObelisk, layout.secondObelisk);
    EXPECT_FALSE(projected->round);
    // The radii are fixed values and do not come from the layout: these bits are 200.0 for the
    // soul and 250.0 for the obelisks.
    EXPECT_EQ(projected->soulRadius.bits, 0x43480000u);
    EXPECT_EQ(projected->obeliskRadius.bits, 0x437A0000u);

    // Each of these three takes away one condition: the mode, the layout, and the whole world.
    EXPECT_FALSE(sacrificeProjection(coreWith(RespawnMode::ctf, world)));
    EXPECT_FALSE(sacrificeProjection(coreWith(RespawnMode::sacrifice, InstalledWorld{})));
    EXPECT_FALSE(sacrificeProjection(coreIn(RespawnMode::sacrifice)));

    Core withRound = sacrifice;
    withRound.sacrificeRound =
        SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
    ASSERT_TRUE(sacrificeProjection(withRound)->round);
}

// The scores are ordered cyan, gold. A running round shows both as they stand. A decided round
// stores the loser's points and the winner, and the winner's side is shown as 100.
TEST(SacrificeProjection, RoundScores) {
    using Points = SacrificeRoundPoints;
    EXPECT_EQ(snapshotScores(Points{Points::Running{12, 34}}), (SacrificeRoundScores{12, 34}));
    EXPECT_EQ(snapshotScores(Points{Points::Decided{37, ObjectiveTeam::gold}}),
              (SacrificeRoundScores{37, 100}));
    EXPECT_EQ(snapshotScores(Points{Points::Decided{37, ObjectiveTeam::cyan}}),
              (SacrificeRoundScores{100, 37}));
}

// Takes every soul state in these cases through the projection, first in an opening round and then
// in an assigned one. The view is narrower than the state: a carried soul keeps the actor but not
// the team.
TEST(SacrificeProjection, RoundForms) {
    const ActorId carrier = actorId(3, 9);
    const SacrificeParticipant participant{carrier, ObjectiveTeam::gold};
    const SacrificeSoulMotion motion{vec(1, 1, 1), vec(2, 2, 2), vec(3, 3, 3), GameTime{900}};
    // The actor and the time 400 have no place in the expected view, which holds the motion alone.
    const SacrificeDroppedSoul droppedSoul{motion, actorId(5, 2), GameTime{400}};
    const SacrificeScoringClock clock{250};

    struct Case {
        std::string name;
        SacrificeRoundState round;
        SacrificeRoundProjection expected;
    };
    const auto opening = [](SacrificeOpeningSoul soul) { return SacrificeRoundState{soul}; };
    // All assigned cases share the scores 5 and 60, the second obelisk and team gold, so they
    // differ in the soul alone. The assignedView lambda repeats the same values on the expected
    // side.
    const auto assigned = [](SacrificeAssignedSoul soul) {
        return SacrificeRoundState{
            SacrificeAssignedRound{SacrificeRoundPoints{SacrificeRoundPoints::Running{5, 60}}, soul,
                                   SacrificeObelisk::second, ObjectiveTeam::gold}};
    };
    const auto assignedView = [](SacrificeAssignedSoulProjection soul) {
        return SacrificeRoundProjection{SacrificeAssignedProjection{
            5, 60, soul, SacrificeObelisk::second, ObjectiveTeam::gold}};
    };
    const std::vector<Case> cases = {
        {"opening, waiting",
         opening({SacrificeOpeningSoul::Waiting{GameTime{777}}}),
         {SacrificeOpeningSoulProjection{SacrificeOpeningSoul::Waiting{GameTime{777}}}}},
        {"opening, available",
         opening({SacrificeOpeningSoul::Available{}}),
         {SacrificeOpeningSoulProjection{SacrificeOpeningSoul::Available{}}}},
        {"opening, carried",
         opening({participant}),
         {SacrificeOpeningSoulProjection{SoulCarrierProjection{carrier}}}},
        {"opening, dropped", opening({droppedSoul}), {SacrificeOpeningSoulProjection{motion}}},
        {"assigned, carried", assigned({participant}),
         assignedView({SoulCarrierProjection{carrier}})},
        {"assigned, dropped", assigned({droppedSoul}), assignedView({motion})},
        {"assigned, secured", assigned({clock}), assignedView({clock})},
        {"assigned, extracting", assigned({SacrificeExtraction{participant, 1200, clock}}),
         assignedView({SacrificeExtractionProjection{carrier, 1200, clock}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshotProjection(c.round), c.expected);
    }
}

// ---- Whole snapshot ----

ChallengeRun challengeRun(std::vector<ChallengeTrack> tracks, std::vector<uint64_t> progress,
                          bool completed, uint64_t startedAt, std::optional<uint64_t> finishedAt) {
    ChallengeRun run;
    run.tracks = Shared<std::vector<ChallengeTrack>>(std::move(tracks));
    run.progress = Challenge{std::move(progress), completed};
    run.startedAt = GameTime{startedAt};
    // Left unset for a run in progress, whose elapsed time is then measured up to gameNow.
    if (finishedAt) {
        run.finishedAt = GameTime{*finishedAt};
    }
    return run;
}

// Covers position, total and elapsed time, including times that would underflow if subtracted as
// they are.
TEST(SnapshotWorldProjection, ChallengeFigures) {
    struct Case {
        std::string name;
        std::optional<ChallengeRun> run;
        uint64_t nowMs;
        uint64_t position;
        uint64_t total;
        uint64_t elapsedMs;
        bool completed;
    };
    // The running case has tracks of 3 and 1 entries and a total of 3, so the lengths are not
    // added up. Its time is 5000 - 1000 = 4000. A finished run uses its finish time, 3000 - 1000 =
    // 2000, however late gameNow is. When the end lies before the start the result is 0 and not a
    // wrapped 64-bit number.
    const std::vector<Case> cases = {
        {"no challenge", std::nullopt, 5000, 0, 0, 0, false},
        {"running", challengeRun({{4, 5, 6}, {7}}, {2, 0}, false, 1000, std::nullopt), 5000, 2, 3,
         4000, false},
        {"started after now", challengeRun({{4}}, {0}, false, 6000, std::nullopt), 5000, 0, 1, 0,
         false},
        {"finished keeps its time", challengeRun({{4}}, {1}, true, 1000, 3000), 900000, 1, 1, 2000,
         true},
        {"finished before its start", challengeRun({{4}}, {1}, true, 3000, 1000), 900000, 1, 1, 0,
         true},
        {"no tracks, no progress", challengeRun({}, {}, false, 0, std::nullopt), 10, 0, 0, 10,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core;
        core.gameNow = GameTime{c.nowMs};
        core.challenge = c.run;
        const SnapshotWorldProjection projected = snapshotWorldProjection(core);
        EXPECT_EQ(projected.challengePosition, c.position);
        EXPECT_EQ(projected.challengeTotal, c.total);
        EXPECT_EQ(projected.challengeElapsedMs, c.elapsedMs);
        EXPECT_EQ(projected.challengeCompleted, c.completed);
    }
}

// Fills a core with figures that differ from each other, so that two swapped fields would be
// caught, and checks each one in the whole snapshot.
TEST(SnapshotWorldProjection, CopiesTheCoreFigures) {
    InstalledWorld world = ctfWorld();
    world.items.items = {item(1, 0), item(2, 1)};
    Core core = coreWith(RespawnMode::ctf, world, 1);
    core.match.teamScores = TeamScores{3, -4};
    core.match.startedAt = GameTime{1234};
    core.match.phase = MatchPhase::active;
    // The six counters run from 1 to 6. They are not plausible totals, since hits exceed shots,
    // but each number identifies its field.
    core.rocketShots = 1;
    core.rocketHits = 2;
    core.railShots = 3;
    core.railHits = 4;
    core.shaftShots = 5;
    core.shaftHits = 6;
    core.gameNow = GameTime{9000};
    TrainingGoalState goal;
    goal.status = TrainingGoalStatus::running;
    goal.startedAt = GameTime{4000};
    core.trainingGoal = goal;
    core.entities.ctf =
        CtfObjectiveState{flag(ObjectiveTeam::cyan, {}), flag(ObjectiveTeam::gold, {})};
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::vector<NpcEntity>(2));

    const SnapshotWorldProjection projected = snapshotWorldProjection(core);
    EXPECT_EQ(projected.teamScores, (TeamScores{3, -4}));
    EXPECT_EQ(projected.rocketShots, 1u);
    EXPECT_EQ(projected.rocketHits, 2u);
    EXPECT_EQ(projected.railShots, 3u);
    EXPECT_EQ(projected.railHits, 4u);
    EXPECT_EQ(projected.shaftShots, 5u);
    EXPECT_EQ(projected.shaftHits, 6u);
    EXPECT_EQ(projected.trainingGoalStatus, TrainingGoalStatus::running);
    // gameNow minus the start of the goal: 9000 - 4000.
    EXPECT_EQ(projected.trainingGoalElapsedMs, 5000u);
    EXPECT_EQ(projected.items, worldItemProjection(core));
    EXPECT_EQ(wireSlotsOf(projected.items), (std::vector<uint64_t>{12, 13}));
    EXPECT_EQ(projected.flags, ctfFlagProjection(core));
    EXPECT_FALSE(projected.sacrifice);
    // The NPC list is shared with the core and not copied, so taking a snapshot costs no copy of
    // the NPCs.
    EXPECT_TRUE(projected.npcs.sharesWith(core.entities.npcs));
    EXPECT_EQ(projected.gameNow, 9000u);
    EXPECT_EQ(projected.matchStartedAt, 1234u);
    EXPECT_EQ(projected.phase, MatchPhase::active);
    // The terms are the common start 8, 4 for ctf, 2 items, 1 trigger and 2 NPCs, which makes 17.
    EXPECT_EQ(transientSlotBase(core), 8u + 4 + 2 + 1 + 2);

    // Without a goal the status is empty and the elapsed time is 0, even though gameNow is still
    // 9000.
    core.trainingGoal.reset();
    const SnapshotWorldProjection noGoal = snapshotWorldProjection(core);
    EXPECT_FALSE(noGoal.trainingGoalStatus);
    EXPECT_EQ(noGoal.trainingGoalElapsedMs, 0u);
}

}  // namespace
}  // namespace ProjectionTest
}  // namespace QzGameMachine
