/*
 * Checks the table of short-lived entities, NPCs and item cooldowns. Operations return a new table
 * and leave the old one as it was, sharing the arrays they did not change. Projectiles,
 * explosions, beams and sounds draw their wire numbers from one range, so a new entity must look
 * at all four arrays for the lowest free number from a given base up to 127. An entity that finds
 * none is still stored, without a number, and pruning frees numbers again.
 */
#include "machine/types/EntityTable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace QzGameMachine {
namespace EntityTableTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

constexpr uint64_t kMax = UINT64_MAX;

// Takes raw bit patterns, not coordinates: vec(1, 2, 3) is not the point 1, 2, 3. That is enough
// where only equality counts; where the value matters, tests pass patterns such as 0x3F800000,
// which is 1.0.
Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// Both owners have the same epoch and differ only in slot, so telling them apart needs the whole
// id.
const ProjectileOwner actorA = ProjectileOwner::byActor(ActorId{1, OccupantEpoch{3}});
const ProjectileOwner actorB = ProjectileOwner::byActor(ActorId{2, OccupantEpoch{3}});

ProjectileEntity rocketAt(std::optional<uint8_t> slot) {
    ProjectileEntity p;
    p.owner = actorA;
    p.wireSlot = slot;
    p.expiresAtMs = 10;
    return p;
}
ExplosionEntity explosion(std::optional<uint8_t> slot, uint64_t startMs) {
    ExplosionEntity e;
    e.owner = actorA;
    e.wireSlot = slot;
    e.startMs = startMs;
    return e;
}
BeamEntity beam(std::optional<uint8_t> slot, uint64_t expiresAtMs) {
    BeamEntity b;
    b.owner = actorA;
    b.wireSlot = slot;
    b.expiresAtMs = expiresAtMs;
    return b;
}
SoundEntity sound(std::optional<uint8_t> slot, uint64_t startMs) {
    SoundEntity s;
    s.wireSlot = slot;
    s.startMs = startMs;
    return s;
}

// Sets the previous position too, so the body starts at rest at one point. No movement state is
// given; the test that needs one adds it.
AlivePlayer bodyAt(const Vec3F32& position) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    return body;
}

// Builds an NPC that passes wellFormed: the brain and the life have to be set because a default
// brain and an absent life are both refused.
NpcEntity npcNumbered(uint64_t index) {
    NpcEntity npc;
    npc.id = DynamicEntityId{index, 0};
    npc.brain = BotBrain{BotBrain::Dummy{}};
    npc.life = PlayerLife{bodyAt(vec(0x3F800000u, 0, 0))};
    return npc;
}

// The default member values let a test name only the arrays it fills and leave the others empty.
struct Arrays {
    std::vector<ProjectileEntity> projectiles = {};
    std::vector<ExplosionEntity> explosions = {};
    std::vector<BeamEntity> beams = {};
    std::vector<SoundEntity> sounds = {};
    std::vector<NpcEntity> npcs = {};
};

EntityTable tableWith(const Arrays& a) {
    // Begins with the empty table, so generations, cooldowns and flags keep their initial values.
    // Each array gets a holder of its own, and two tables built from the same Arrays are therefore
    // equal without sharing.
    EntityTable t = EntityTable::empty();
    t.projectiles = Shared<std::vector<ProjectileEntity>>(a.projectiles);
    t.explosions = Shared<std::vector<ExplosionEntity>>(a.explosions);
    t.beams = Shared<std::vector<BeamEntity>>(a.beams);
    t.sounds = Shared<std::vector<SoundEntity>>(a.sounds);
    t.npcs = Shared<std::vector<NpcEntity>>(a.npcs);
    return t;
}

TEST(EntityTableEmpty, HasItsInitialValues) {
    const EntityTable& t = EntityTable::empty();
    // One generation counter for each dynamic index, 0 to 119. This matches the NPC check below,
    // which refuses index 120.
    ASSERT_EQ(t.entityGenerations->size(), 120u);
    for (const CounterState& c : *t.entityGenerations) {
        EXPECT_EQ(c, CounterState::next(0));
    }
    EXPECT_EQ(t.projectileIds, CounterState::next(0));
    EXPECT_FALSE(t.ctf.has_value());
    EXPECT_TRUE(t.itemCooldowns->empty());
    EXPECT_TRUE(t.projectiles->empty() && t.explosions->empty() && t.beams->empty() &&
                t.sounds->empty() && t.npcs->empty());
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(t, 12), std::optional<uint8_t>(12));
}

struct AllocationCase {
    const char* name;
    Arrays arrays;
    uint64_t base;
    std::optional<uint8_t> expected;
};

TEST(EntityTableWireSlots, AllocatesTheLowestFreeNumberAtOrAboveBase) {
    // Holds all 28 numbers from 100 to 127, seven in each array, so an allocator that overlooked
    // one array would find a number that is in fact taken.
    Arrays everyNumberFrom100;
    for (unsigned n = 100; n < 128; ++n) {
        // Spread over all four arrays: each of them holds numbers.
        switch (n % 4) {
            case 0:
                everyNumberFrom100.projectiles.push_back(rocketAt(uint8_t(n)));
                break;
            case 1:
                everyNumberFrom100.explosions.push_back(explosion(uint8_t(n), 0));
                break;
            case 2:
                everyNumberFrom100.beams.push_back(beam(uint8_t(n), 1));
                break;
            default:
                everyNumberFrom100.sounds.push_back(sound(uint8_t(n), 0));
                break;
        }
    }
    // The last number is 127: a base of 127 can still succeed, while 128 and beyond give nothing.
    // Numbers below the base neither block nor help. With 12 and 14 held the answer is 13, since
    // gaps are filled before the end is extended, and an entity without a number blocks none.
    const std::vector<AllocationCase> cases = {
        {"empty, base 0", {}, 0, 0},
        {"base 127 free", {}, 127, 127},
        {"base 128", {}, 128, std::nullopt},
        {"base far beyond", {}, kMax, std::nullopt},
        {"base 127 held", {.sounds = {sound(127, 0)}}, 127, std::nullopt},
        {"held below base ignored", {.projectiles = {rocketAt(11)}}, 12, 12},
        {"skips held numbers in every array",
         {.projectiles = {rocketAt(12)},
          .explosions = {explosion(13, 0)},
          .beams = {beam(14, 1)},
          .sounds = {sound(15, 0)}},
         12,
         16},
        {"a gap is filled first", {.projectiles = {rocketAt(12), rocketAt(14)}}, 12, 13},
        {"entities without a slot hold nothing",
         {.projectiles = {rocketAt(std::nullopt)}, .sounds = {sound(std::nullopt, 0)}},
         12,
         12},
        {"full range", everyNumberFrom100, 100, std::nullopt},
        {"full range above, free below base", everyNumberFrom100, 99, 99},
    };
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(c.arrays), c.base), c.expected);
    }
}

// NPCs are drawn just below the base, which counts them, and flags among
// the objective numbers; their own index + 8 is no wire number, so it is
// not withheld from transient entities.
TEST(EntityTableWireSlots, NpcAndFlagNumbersAreNotConsulted) {
    // Index + 8 would make these 127 and 126, exactly the two numbers asked for next, so both must
    // still be handed out.
    const Arrays twoNpcs{.npcs = {npcNumbered(119), npcNumbered(118)}};
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(twoNpcs), 126),
              std::optional<uint8_t>(126));
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(twoNpcs), 127),
              std::optional<uint8_t>(127));

    // Once sounds hold 126 and 127 the range from 126 is full. Numbers held by transient entities
    // do count, unlike those of NPCs.
    Arrays crowded = twoNpcs;
    crowded.sounds.push_back(sound(126, 0));
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(crowded), 126),
              std::optional<uint8_t>(127));
    crowded.sounds.push_back(sound(127, 0));
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(crowded), 126), std::nullopt);

    // A sound appended with no free number exists but goes unrendered.
    const EntityTable t = EntityTable::withSound(tableWith(crowded), 126, SoundKind::death3,
                                                 std::nullopt, vec(0, 0, 0), vec(0, 0, 0), 7);
    // The two sounds that filled the range plus the new one, which was appended although it got no
    // number.
    ASSERT_EQ(t.sounds->size(), 3u);
    EXPECT_EQ(t.sounds->back().wireSlot, std::nullopt);

    // The same check at the low end: index 0 + 8 would be 8, and 8 is still given out.
    const Arrays lowNpc{.npcs = {npcNumbered(0)}};
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(tableWith(lowNpc), 8),
              std::optional<uint8_t>(8));

    // All 32 NPCs leave every number from the base up to 127 to transients.
    Arrays fullNpcs;
    for (uint64_t n = 0; n < maxNpcs; ++n) {
        fullNpcs.npcs.push_back(npcNumbered(119 - n));
    }
    EntityTable table = tableWith(fullNpcs);
    uint64_t handedOut = 0;
    // Appends one sound per number. The lowest free number is taken each time, so round n must
    // receive exactly n; from 40 to 127 that makes 88 rounds, all of which have to count.
    for (uint64_t n = 40; n < maxTransientWireSlot; ++n) {
        table = EntityTable::withSound(table, 40, SoundKind::death3, std::nullopt, vec(0, 0, 0),
                                       vec(0, 0, 0), 7);
        handedOut += table.sounds->back().wireSlot == std::optional<uint8_t>(n) ? 1 : 0;
    }
    EXPECT_EQ(handedOut, 88u);

    CtfObjectiveState flags;
    // Index + 8 would be 14 and 15 for the two flags, yet a base of 14 still yields 14.
    flags.first.id = DynamicEntityId{6, 0};
    flags.second.id = DynamicEntityId{7, 0};
    EntityTable withFlags = EntityTable::empty();
    withFlags.ctf = flags;
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(withFlags, 14), std::optional<uint8_t>(14));
}

struct PruneCase {
    const char* name;
    Arrays arrays;
    uint64_t nowMs;
    size_t explosionsLeft;
    size_t beamsLeft;
    size_t soundsLeft;
};

// An explosion lasts 500 ms and a sound 1000 ms from its start, while a beam carries its own
// expiry time. An entity goes as soon as the time reaches the limit, so an explosion started at
// 1000 is kept at 1499 and dropped at 1500.
TEST(EntityTablePrune, DropsEntitiesAtTheirLimitWithWrappingSums) {
    // The wrapped cases fix the result of a plain comparison with the wrapped limit. An explosion
    // started at 2^64 - 100 has the limit 400: at 399 it stays, and at kMax - 50, only 49 ms after
    // its start, it is dropped because that time is far above 400. A sound started at kMax has the
    // limit 999.
    const std::vector<PruneCase> cases = {
        {"explosion before its limit", {.explosions = {explosion(1, 1000)}}, 1499, 1, 0, 0},
        {"explosion at its limit", {.explosions = {explosion(1, 1000)}}, 1500, 0, 0, 0},
        {"sound before its limit", {.sounds = {sound(1, 1000)}}, 1999, 0, 0, 1},
        {"sound at its limit", {.sounds = {sound(1, 1000)}}, 2000, 0, 0, 0},
        {"beam before expiry", {.beams = {beam(1, 700)}}, 699, 0, 1, 0},
        {"beam at expiry", {.beams = {beam(1, 700)}}, 700, 0, 0, 0},
        // start + lifetime taken modulo 2^64: 2^64 - 100 + 500 is 400.
        {"wrapped explosion limit, early", {.explosions = {explosion(1, kMax - 99)}}, 399, 1, 0, 0},
        {"wrapped explosion limit reached",
         {.explosions = {explosion(1, kMax - 99)}},
         400,
         0,
         0,
         0},
        {"wrapped explosion, now near its start",
         {.explosions = {explosion(1, kMax - 99)}},
         kMax - 50,
         0,
         0,
         0},
        {"wrapped sound limit", {.sounds = {sound(1, kMax)}}, 998, 0, 0, 1},
        {"wrapped sound limit reached", {.sounds = {sound(1, kMax)}}, 999, 0, 0, 0},
    };
    for (const PruneCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EntityTable t = EntityTable::pruneExplosions(tableWith(c.arrays), c.nowMs);
        EXPECT_EQ(t.explosions->size(), c.explosionsLeft);
        EXPECT_EQ(t.beams->size(), c.beamsLeft);
        EXPECT_EQ(t.sounds->size(), c.soundsLeft);
    }
}

TEST(EntityTablePrune, KeepsOrderLeavesOtherFieldsAndFreesSlots) {
    Arrays a;
    a.projectiles = {rocketAt(20)};
    // At time 1000 the limits are 500, 1400, 600 and 1450, so the first and third go. The
    // survivors, numbers 13 and 15, must keep their order.
    a.explosions = {explosion(12, 0), explosion(13, 900), explosion(14, 100), explosion(15, 950)};
    a.sounds = {sound(16, 5000)};
    const EntityTable before = tableWith(a);
    const EntityTable after = EntityTable::pruneExplosions(before, 1000);

    ASSERT_EQ(after.explosions->size(), 2u);
    EXPECT_EQ((*after.explosions)[0].wireSlot, std::optional<uint8_t>(13));
    EXPECT_EQ((*after.explosions)[1].wireSlot, std::optional<uint8_t>(15));
    // Untouched arrays are shared, not copied.
    EXPECT_TRUE(after.projectiles.sharesWith(before.projectiles));
    // The sound was examined but not expired. An array from which nothing is removed must stay
    // shared, not be rebuilt with equal content.
    EXPECT_TRUE(after.sounds.sharesWith(before.sounds));
    EXPECT_TRUE(after.npcs.sharesWith(before.npcs));
    // The pruned explosion's number is free again; the old table still holds it.
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(after, 12), std::optional<uint8_t>(12));
    // In the old table the explosions hold 12 to 15 and the sound holds 16, so 17 is the first
    // free number there.
    EXPECT_EQ(EntityTable::allocateTransientWireSlot(before, 12), std::optional<uint8_t>(17));
    EXPECT_EQ(before.explosions->size(), 4u);
}

TEST(EntityTableSound, AppendsWithTheGivenFieldsAndSharesTheRest) {
    // The rocket holds 12, so the sound must receive 13. This shows that the allocation sees other
    // arrays than the one being extended.
    const EntityTable before = tableWith({.projectiles = {rocketAt(12)}});
    const std::optional<ProjectileOwner> source = actorB;
    const EntityTable after = EntityTable::withSound(before, 12, SoundKind::flagCaptured, source,
                                                     vec(1, 2, 3), vec(4, 5, 6), 777);
    ASSERT_EQ(after.sounds->size(), 1u);
    const SoundEntity& s = after.sounds->front();
    EXPECT_EQ(s.source, source);
    EXPECT_EQ(s.position, vec(1, 2, 3));
    EXPECT_EQ(s.velocity, vec(4, 5, 6));
    EXPECT_EQ(s.wireSlot, std::optional<uint8_t>(13));
    EXPECT_EQ(s.startMs, 777u);
    EXPECT_EQ(s.kind, SoundKind::flagCaptured);
    // The old table must not gain the sound, and the arrays the call had no reason to change
    // remain shared between both tables.
    EXPECT_TRUE(before.sounds->empty());
    EXPECT_TRUE(after.projectiles.sharesWith(before.projectiles));
    EXPECT_TRUE(after.itemCooldowns.sharesWith(before.itemCooldowns));
    EXPECT_TRUE(after.entityGenerations.sharesWith(before.entityGenerations));
}

// Derives every field from the tag, so that an expected value shows which pulse it came from. Tag
// 5 gives rangeBits 6, lengthBits 7, activationSequence 8 and, being odd, a strong beam; the
// expiry is 50 ms after the start.
EntityTable::BeamPulse pulse(bool shaft, const ProjectileOwner& owner, uint32_t tag,
                             uint64_t startMs) {
    EntityTable::BeamPulse p;
    p.shaft = shaft;
    p.owner = owner;
    p.origin = vec(tag, 0, 0);
    p.view = View{int64_t(tag), -int64_t(tag)};
    p.rangeBits = tag + 1;
    p.endpoint = vec(0, tag, 0);
    p.lengthBits = tag + 2;
    p.strong = tag % 2 == 1;
    p.activationSequence = int64_t(tag) + 3;
    p.startMs = startMs;
    p.expiresAtMs = startMs + 50;
    return p;
}

TEST(EntityTableBeams, RailPulseAppendsAFreshBeam) {
    const EntityTable t =
        EntityTable::withBeamPulse(EntityTable::empty(), 12, pulse(false, actorA, 5, 100));
    ASSERT_EQ(t.beams->size(), 1u);
    const BeamEntity& b = t.beams->front();
    EXPECT_EQ(b.owner, actorA);
    EXPECT_EQ(b.origin, vec(5, 0, 0));
    // A fresh beam has no earlier pulse, so its previous fields repeat the current ones and the
    // previous start is 0.
    EXPECT_EQ(b.previousOrigin, b.origin);
    EXPECT_EQ(b.previousView, b.view);
    EXPECT_EQ(b.previousEndpoint, b.endpoint);
    EXPECT_EQ(b.previousStartMs, 0u);
    EXPECT_EQ(b.rangeBits, 6u);
    EXPECT_EQ(b.lengthBits, 7u);
    EXPECT_EQ(b.activationSequence, 8);
    EXPECT_TRUE(b.strong);
    EXPECT_FALSE(b.shaft);
    EXPECT_EQ(b.startMs, 100u);
    EXPECT_EQ(b.expiresAtMs, 150u);
    EXPECT_EQ(b.wireSlot, std::optional<uint8_t>(12));

    // A second rail pulse of the same owner never renews.
    const EntityTable t2 = EntityTable::withBeamPulse(t, 12, pulse(false, actorA, 6, 110));
    ASSERT_EQ(t2.beams->size(), 2u);
    EXPECT_EQ((*t2.beams)[1].wireSlot, std::optional<uint8_t>(13));
}

// A shaft pulse looks for a beam that is a shaft and has the same owner. If there is one, its
// current origin, view, endpoint and start become the previous ones, and the pulse then fills in
// the current ones. The order matters: storing the new values first would make both sets equal.
TEST(EntityTableBeams, ShaftPulseRenewsItsOwnersShaftBeamInPlace) {
    EntityTable t = EntityTable::empty();
    t = EntityTable::withBeamPulse(t, 12, pulse(false, actorA, 1, 90));  // rail, slot 12
    t = EntityTable::withBeamPulse(t, 12, pulse(true, actorA, 2, 100));  // appended, slot 13
    t = EntityTable::withBeamPulse(t, 12, pulse(true, actorB, 3, 100));  // other owner, slot 14
    ASSERT_EQ(t.beams->size(), 3u);
    EXPECT_TRUE((*t.beams)[1].shaft);

    // Tag 4 replaces tag 2 in the middle beam, so the previous values below come from tag 2 and
    // the current ones from tag 4. The count stays at three, as renewal adds no entry.
    const EntityTable renewed = EntityTable::withBeamPulse(t, 12, pulse(true, actorA, 4, 120));
    ASSERT_EQ(renewed.beams->size(), 3u);
    EXPECT_EQ((*renewed.beams)[0], (*t.beams)[0]);  // the rail beam is never renewed
    EXPECT_EQ((*renewed.beams)[2], (*t.beams)[2]);  // nor another owner's shaft
    const BeamEntity& b = (*renewed.beams)[1];
    EXPECT_EQ(b.previousOrigin, vec(2, 0, 0));
    EXPECT_EQ(b.previousView, (View{2, -2}));
    EXPECT_EQ(b.previousEndpoint, vec(0, 2, 0));
    EXPECT_EQ(b.previousStartMs, 100u);
    EXPECT_EQ(b.origin, vec(4, 0, 0));
    EXPECT_EQ(b.view, (View{4, -4}));
    EXPECT_EQ(b.endpoint, vec(0, 4, 0));
    EXPECT_EQ(b.activationSequence, 7);
    EXPECT_EQ(b.rangeBits, 5u);
    EXPECT_EQ(b.lengthBits, 6u);
    EXPECT_FALSE(b.strong);
    EXPECT_EQ(b.startMs, 120u);
    EXPECT_EQ(b.expiresAtMs, 170u);
    EXPECT_EQ(b.owner, actorA);
    EXPECT_TRUE(b.shaft);
    EXPECT_EQ(b.wireSlot, std::optional<uint8_t>(13));  // kept; the new number is discarded
}

// The owner matches but the existing beam is a rail, so the pulse is appended instead. Its
// previous start of 0 confirms that it took nothing over from the rail beam.
TEST(EntityTableBeams, ShaftPulseDoesNotRenewARailBeamOfTheSameOwner) {
    const EntityTable rail =
        EntityTable::withBeamPulse(EntityTable::empty(), 12, pulse(false, actorA, 1, 90));
    const EntityTable t = EntityTable::withBeamPulse(rail, 12, pulse(true, actorA, 2, 100));
    ASSERT_EQ(t.beams->size(), 2u);
    EXPECT_EQ((*t.beams)[0], (*rail.beams)[0]);
    EXPECT_TRUE((*t.beams)[1].shaft);
    EXPECT_EQ((*t.beams)[1].previousStartMs, 0u);
}

// Installs a list directly, without going through tryWithItemCooldown, so tests can create lists
// that call would not build, such as one with a repeated key.
EntityTable withCooldowns(std::vector<ItemCooldown> cooldowns) {
    EntityTable t = EntityTable::empty();
    t.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(cooldowns));
    return t;
}

TEST(EntityTableCooldowns, SetsUpdatesAndRefusesAFullList) {
    // An item without an entry is available at time 0, that is, at once.
    EXPECT_EQ(EntityTable::itemAvailableAt(EntityTable::empty(), 4), 0u);

    const auto added = EntityTable::tryWithItemCooldown(EntityTable::empty(), 4, 900);
    ASSERT_TRUE(added.has_value());
    // In an entry the time comes first and the key second, so {900, 4} means that item 4 is
    // available at 900.
    EXPECT_EQ(*added->itemCooldowns, (std::vector<ItemCooldown>{{900, 4}}));
    EXPECT_EQ(EntityTable::itemAvailableAt(*added, 4), 900u);
    EXPECT_EQ(EntityTable::itemAvailableAt(*added, 5), 0u);

    // Every entry with the key is updated; the first one answers.
    const EntityTable dup = withCooldowns({{1, 7}, {2, 8}, {3, 7}});
    const auto updated = EntityTable::tryWithItemCooldown(dup, 7, 50);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(*updated->itemCooldowns, (std::vector<ItemCooldown>{{50, 7}, {2, 8}, {50, 7}}));
    EXPECT_EQ(EntityTable::itemAvailableAt(dup, 7), 1u);

    std::vector<ItemCooldown> full;
    // Fills the list to its limit of 16384 entries, each with its key as its time, so an untouched
    // entry can be recognised by its value.
    for (uint32_t k = 0; k < 16384; ++k) {
        full.push_back({k, uint16_t(k)});
    }
    const EntityTable fullTable = withCooldowns(full);
    // Key 20000 is not in the full list and would need a new entry, so the call gives no table at
    // all. Key 100 is present and only has its time replaced, which works at any size.
    EXPECT_FALSE(EntityTable::tryWithItemCooldown(fullTable, 20000, 1).has_value());
    const auto renewed = EntityTable::tryWithItemCooldown(fullTable, 100, 1);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(renewed->itemCooldowns->size(), 16384u);
    EXPECT_EQ(EntityTable::itemAvailableAt(*renewed, 100), 1u);
    // The refused and the successful call both leave the source as it was: key 100 still has its
    // original time.
    EXPECT_EQ(EntityTable::itemAvailableAt(fullTable, 100), 100u);
}

// Only the keys are set, as the check below compares cooldown keys with the keys of the installed
// items.
InstalledWorld worldWithKeys(std::vector<uint16_t> keys) {
    InstalledWorld w;
    for (uint16_t k : keys) {
        InstalledWorldItem item;
        item.key = k;
        w.items.items.push_back(item);
    }
    return w;
}

TEST(EntityTableCooldowns, WellFormedness) {
    const InstalledWorld world = worldWithKeys({3, 9, 65535});
    std::vector<ItemCooldown> tooMany;
    // Makes 16385 entries with distinct keys, one more than the list may hold.
    for (uint32_t k = 0; k < 16385; ++k) {
        tooMany.push_back({0, uint16_t(k % 65536)});
    }
    struct Case {
        const char* name;
        std::vector<ItemCooldown> cooldowns;
        // A null pointer means that no world is installed.
        const InstalledWorld* world;
        bool expected;
    };
    // An empty list is accepted with or without a world. Any entry needs a world that contains its
    // key, and a key may appear once only. The order of entries and their times play no part, as
    // the case with the keys 3, 65535 and 9 shows.
    const std::vector<Case> cases = {
        {"empty without world", {}, nullptr, true},
        {"empty with world", {}, &world, true},
        {"entry without world", {{1, 3}}, nullptr, false},
        {"catalog keys", {{1, 3}, {5, 65535}, {0, 9}}, &world, true},
        {"key not in catalog", {{1, 3}, {1, 4}}, &world, false},
        {"same key twice", {{1, 9}, {2, 9}}, &world, false},
        {"more than 16384", tooMany, &world, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EntityTable::itemCooldownsWellFormed(withCooldowns(c.cooldowns), c.world),
                  c.expected);
    }
}

TEST(EntityTableSoundKinds, PainAndItemKinds) {
    // Each band includes its upper limit: up to 25 gives 10, up to 50 gives 11, up to 75 gives 12
    // and anything higher 13. The extreme values show that neither end overflows into another
    // band.
    const std::vector<std::pair<int64_t, uint8_t>> pain = {
        {INT64_MIN, 10}, {-5, 10}, {25, 10}, {26, 11},  {50, 11},
        {51, 12},        {75, 12}, {76, 13}, {100, 13}, {INT64_MAX, 13}};
    for (const auto& [health, kind] : pain) {
        SCOPED_TRACE(health);
        EXPECT_EQ(soundKindByte(painSoundKind(health)), kind);
    }
    // Kind 0 gives 16, kind 1 gives 15, and all the other values tried give 14.
    const std::vector<std::pair<uint8_t, uint8_t>> items = {{0, 16}, {1, 15}, {2, 14},
                                                            {4, 14}, {5, 14}, {255, 14}};
    for (const auto& [itemKind, kind] : items) {
        SCOPED_TRACE(int(itemKind));
        EXPECT_EQ(soundKindByte(itemSoundKind(itemKind)), kind);
    }
}

TEST(EntityTableNpc, WellFormedness) {
    const NpcEntity good = npcNumbered(119);
    struct Case {
        const char* name;
        NpcEntity npc;
        bool expected;
    };
    // Each case starts from the valid NPC and changes one thing, so a refusal can be traced to
    // that change.
    std::vector<Case> cases;
    cases.push_back({"spawned NPC", good, true});
    {
        NpcEntity n = good;
        // A name may be 16 bytes long and hold any of these high byte values; the 17th byte makes
        // it too long.
        n.displayName.assign(16, 0xFF);
        cases.push_back({"16-byte name", n, true});
        n.displayName.push_back(0);
        cases.push_back({"17-byte name", n, false});
    }
    {
        NpcEntity n = good;
        // Indices end at 119, the last one with a generation counter in the table.
        n.id.index = 120;
        cases.push_back({"index 120", n, false});
    }
    {
        NpcEntity n = good;
        n.brain = BotBrain{};
        cases.push_back({"empty brain", n, false});
    }
    {
        NpcEntity n = good;
        n.life = PlayerLife{};
        cases.push_back({"absent life", n, false});
    }
    {
        NpcEntity n = good;
        // The body checks apply to dead NPCs as well: the smallest subnormal in one velocity
        // component is enough to refuse it. With the velocity back at zero the NPC passes even
        // though its previous position is not a number.
        AlivePlayer body = bodyAt(vec(0x3F800000u, 0, 0));
        body.velocity = vec(0, 0x00000001u, 0);  // subnormal
        n.life = PlayerLife{DeadPlayer{body, GameTime{5}}};
        cases.push_back({"dead body with a subnormal velocity", n, false});
        body.velocity = vec(0, 0, 0);
        body.previousPosition = vec(0x7FC00000u, 0, 0);  // not examined
        n.life = PlayerLife{DeadPlayer{body, GameTime{5}}};
        cases.push_back({"dead body, NaN previous position", n, true});
    }
    {
        NpcEntity n = good;
        AlivePlayer body = bodyAt(vec(0x3F800000u, 0, 0));
        // If a body carries a movement state, the two positions have to agree. The state made from
        // the body's own position passes; moving its x to 2.0 while the body stays at 1.0 makes
        // the NPC ill-formed.
        body.movement = canonicalMovementAt(body.position);
        n.life = PlayerLife{body};
        cases.push_back({"movement state projecting onto the body", n, true});
        body.movement->position.x = 2.0;
        n.life = PlayerLife{body};
        cases.push_back({"movement state elsewhere", n, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NpcEntity::wellFormed(c.npc), c.expected);
    }
}

TEST(EntityTableNpc, DeathCountAndActivation) {
    std::vector<NpcEntity> npcs = {npcNumbered(119), npcNumbered(118), npcNumbered(117)};
    // Two of the three are dead, the first and the last, so the count cannot come from stopping at
    // the first living one.
    npcs[0].life = PlayerLife{DeadPlayer{bodyAt(vec(0, 0, 0)), GameTime{1}}};
    npcs[2].life = PlayerLife{DeadPlayer{bodyAt(vec(0, 0, 0)), GameTime{1}}};
    EXPECT_EQ(npcDeathCount(npcs), 2u);
    EXPECT_EQ(npcDeathCount({}), 0u);

    NpcEntity n = npcNumbered(100);
    // With the threshold left at its default an NPC is active from the start. Otherwise the death
    // count has to reach the threshold: with 2, one death is too few, while two or more are
    // enough.
    EXPECT_TRUE(NpcEntity::activeAfter(n, 0));
    n.activationThreshold = 2;
    EXPECT_FALSE(NpcEntity::activeAfter(n, 1));
    EXPECT_TRUE(NpcEntity::activeAfter(n, 2));
    EXPECT_TRUE(NpcEntity::activeAfter(n, 3));
}

TEST(EntityTableEquality, ComparesContentNotHolders) {
    const EntityTable a = tableWith({.sounds = {sound(12, 1)}});
    const EntityTable b = tableWith({.sounds = {sound(12, 1)}});
    // Makes sure the two tables really have separate holders, so that the equality on the next
    // step must come from comparing content.
    EXPECT_FALSE(a.sounds.sharesWith(b.sounds));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, tableWith({.sounds = {sound(std::nullopt, 1)}}));
    // Both ids hold the numbers 1 and 2. The owners must still differ, because one is an actor and
    // the other an NPC.
    EXPECT_NE(ProjectileOwner::byActor(ActorId{1, OccupantEpoch{2}}),
              ProjectileOwner::byNpc(DynamicEntityId{1, 2}));
    // A default-constructed table has to be the same value as empty(), so code may start from
    // either.
    EXPECT_EQ(EntityTable{}, EntityTable::empty());
}

}  // namespace
}  // namespace EntityTableTest
}  // namespace QzGameMachine
