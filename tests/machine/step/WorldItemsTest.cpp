/*
 * Checks how players who touch world items receive them: the contact pass over a whole core, and
 * the grant of one item to one actor. A plain model of the pass rebuilds the item projection for
 * every item and slot, and the real pass must produce an equal core. Other tests place bodies by
 * hand and look at resources, cooldowns and sounds in the core that comes back. The grant tests
 * call the grant directly, so what they see comes from kind, caps, cooldowns and the clock, not
 * from distance.
 */
#include "machine/step/WorldItems.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/types/Projection.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace WorldItemsTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;
using Step::Internal::grantWorldItem;
using Step::Internal::resolveWorldItemContacts;

constexpr uint64_t kNow = 5000;

// Legacy kinds of the catalog.
constexpr uint8_t kHealth = 0;
constexpr uint8_t kRockets = 1;
constexpr uint8_t kSlugs = 2;
constexpr uint8_t kCells = 3;
constexpr uint8_t kArmor = 4;
constexpr uint8_t kPowerup = 5;

// Key and kind come first here but last in InstalledWorldItem. The defaults feed the expected
// values: 25 turns 100 health into 125, and 1000 ms puts the next availability at kNow + 1000.
InstalledWorldItem item(uint16_t key, uint8_t kind, const Vec3F32& position, uint64_t amount = 25,
                        uint64_t respawnMs = 1000) {
    return InstalledWorldItem{position, amount, respawnMs, key, kind};
}

// Humans in slots 0..3, all at (1000, 1000, 0) with 100 health, away from
// every item; the catalog replaced by items.
Core itemCore(std::vector<InstalledWorldItem> items, RespawnMode mode = RespawnMode::ffa) {
    Core core = StateBuilder(mode)
                    .phase(MatchPhase::active)
                    .gameTime(kNow)
                    .human(0)
                    .human(1)
                    .human(2)
                    .human(3)
                    .core();
    editWorld(core, [&](InstalledWorld& w) { w.items.items = std::move(items); });
    for (uint64_t slot = 0; slot < 4; ++slot) {
        AlivePlayer body = bodyAt(at(1000, 1000, 0));
        body.resources.health = 100;
        activeAt(core, slot).actor.life = PlayerLife{body};
    }
    return core;
}

AlivePlayer& bodyRef(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
const AlivePlayer& bodyIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(SlotPhase::activeOf(core.slots[slot].phase)->actor.life.value);
}
// Sets the present and previous position and the movement state together, so the body looks at
// rest at the new place and not in transit from (1000, 1000, 0).
void place(Core& core, uint64_t slot, const Vec3F32& position) {
    AlivePlayer& body = bodyRef(core, slot);
    body.position = position;
    body.previousPosition = position;
    body.movement = canonicalMovementAt(position);
}

// The pass as written: for every catalog item and every slot the projection
// is made again from the current core, and the grant is the public one.
Core referencePass(Core core) {
    const InstalledWorld* world = Core::worldOf(core);
    if (!QzGamelogicModel::policy(core.rules.mode).worldItems || world == nullptr) {
        return core;
    }
    const double r = static_cast<double>(core.rules.itemRadius);
    // Copied because core is replaced on a grant inside the loop, and world points at data reached
    // through the old core.
    const std::vector<InstalledWorldItem> catalog = world->items.items;
    for (const InstalledWorldItem& entry : catalog) {
        for (const SlotIndex slot : slotIndices) {
            std::optional<WorldItemProjection> projected;
            // Made again for the next slot so that a cooldown begun by a lower slot counts at
            // once: with respawn 1000 the item is then not due, with respawn 0 it still is.
            for (const WorldItemProjection& p : worldItemProjection(core)) {
                if (p.key == entry.key) {
                    projected = p;
                    break;
                }
            }
            if (!projected) {
                continue;
            }
            const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
            if (active == nullptr) {
                continue;
            }
            const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
            if (body == nullptr) {
                continue;
            }
            const auto i = float64OfVec3F32(projected->position);
            const auto b = float64OfVec3F32(body->position);
            const double dx = i.x - b.x;
            const double dy = i.y - b.y;
            const double dz = i.z - b.z;
            // The edge counts as a touch. Written as a negated <=, the test also skips a NaN
            // distance, which a plain > would let through. The bracketing fixes the order of the
            // additions, which can matter for the last bit of a double.
            if (!((dx * dx + dy * dy) + dz * dz <= r * r)) {
                continue;
            }
            // A refused grant returns nothing and leaves core as it was, so the next slot still
            // has its chance at the item.
            if (std::optional<Core> granted = grantWorldItem(
                    core, ActiveSlot::actorId(slot, *active), *projected, entry.position)) {
                core = std::move(*granted);
            }
        }
    }
    return core;
}

TEST(WorldItemContacts, SinglePassMatchesThePassAsWritten) {
    const Vec3F32 spot = at(64, 64, 0);
    struct Case {
        const char* name;
        std::function<Core()> build;
    };
    const Case cases[] = {
        {"two touchers, the lower slot wins",
         [&] {
             // Slot 2 stands on the item and slot 1 six units away, yet slot 1 takes it: slot
             // order decides, not distance or the order of placing.
             Core c = itemCore({item(3, kHealth, spot)});
             place(c, 2, spot);
             place(c, 1, at(70, 64, 0));
             return c;
         }},
        {"respawn 0 feeds every toucher",
         [&] {
             // The cooldown ends at the moment it begins, so slot 3 finds the item due again after
             // slot 0.
             Core c = itemCore({item(3, kSlugs, spot, 10, 0)});
             place(c, 0, spot);
             place(c, 3, spot);
             return c;
         }},
        {"hidden kinds, a powerup and several items for one player",
         [&] {
             // Health is masked out and the powerup is never taken, which leaves armour, rockets
             // and cells. The cells at x = 90 are 10 from slot 2 and 26 from slot 1, and their
             // respawn 0 means one pickup does not shut out another.
             Core c =
                 itemCore({item(1, kHealth, spot), item(2, kArmor, spot), item(4, kPowerup, spot),
                           item(6, kRockets, spot), item(9, kCells, at(90, 64, 0), 30, 0)});
             c.rules.noItem = 16;  // health hidden
             c.rules.powerups = true;
             place(c, 1, spot);
             place(c, 2, at(80, 64, 0));
             bodyRef(c, 2).resources.armor = 201;
             return c;
         }},
        {"cooldowns already running",
         [&] {
             Core c = itemCore({item(1, kArmor, spot), item(2, kCells, spot, 5, 300)});
             // Armour, key 1, is due at 5001 and stays; cells, key 2, are due at exactly 5000 and
             // can be taken.
             c.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(
                 {ItemCooldown{kNow + 1, 1}, ItemCooldown{kNow, 2}});
             place(c, 0, spot);
             place(c, 1, spot);
             return c;
         }},
        {"midair rocket, dead and absent bodies on the item",
         [&] {
             Core c = itemCore({item(1, kRockets, spot, 5, 0)}, RespawnMode::midairRocket);
             place(c, 0, spot);
             place(c, 3, spot);
             // Slot 1 is dead and slot 2 has no body, so only slots 0 and 3 can take the rockets,
             // and respawn 0 lets both do so.
             activeAt(c, 1).actor.life = PlayerLife{DeadPlayer{bodyAt(spot), GameTime{9000}}};
             activeAt(c, 2).actor.life = PlayerLife{};
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core start = c.build();
        const Core expected = referencePass(start);
        EXPECT_EQ(resolveWorldItemContacts(start), expected);
        EXPECT_NE(expected, start);  // each case takes something
    }
}

// Slot 3 is placed first, but slot 1 wins, since the lower slot has its turn first. With respawn
// 1000 only slot 1 goes from 100 to 125; with respawn 0 both do.
TEST(WorldItemContacts, LowestSlotTakesTheItemUnlessItRespawnsAtOnce) {
    const Vec3F32 spot = at(64, 64, 0);
    for (const uint64_t respawnMs : {uint64_t{1000}, uint64_t{0}}) {
        SCOPED_TRACE(respawnMs);
        Core start = itemCore({item(7, kHealth, spot, 25, respawnMs)});
        place(start, 3, spot);
        place(start, 1, spot);
        const Core core = resolveWorldItemContacts(start);
        EXPECT_EQ(bodyIn(core, 1).resources.health, 125);
        EXPECT_EQ(bodyIn(core, 3).resources.health, respawnMs == 0 ? 125 : 100);
        // One entry even after two grants: the second takes the place of the first under key 7.
        EXPECT_EQ(*core.entities.itemCooldowns,
                  (std::vector<ItemCooldown>{ItemCooldown{kNow + respawnMs, 7}}));
        const std::vector<SoundEntity>& sounds = *core.entities.sounds;
        ASSERT_EQ(sounds.size(), respawnMs == 0 ? 2u : 1u);
        EXPECT_EQ(sounds[0].kind, SoundKind::itemHealth);
        EXPECT_EQ(sounds[0].source, ProjectileOwner::byActor(seatId(1)));
        EXPECT_EQ(sounds[0].position, spot);
        EXPECT_EQ(sounds[0].velocity, zeroVec3F32);
        EXPECT_EQ(sounds[0].startMs, kNow);
        EXPECT_EQ(sounds[0].wireSlot, std::optional<uint8_t>{transientSlotBase(start)});
    }
}

TEST(WorldItemContacts, TouchIsInclusiveWithTheRadiusReadAsSigned) {
    const Vec3F32 spot = at(64, 64, 0);
    struct Case {
        const char* name;
        int16_t radius;  // the rule's storage form
        Vec3F32 body;
        bool takes;
    };
    // The comparison is on squares: 3, 4 and 5 give 9 + 16 = 25, which is a touch. A stored -1
    // squares to 1, so a body at distance 1 takes the item and one at distance 2, with 4, does
    // not. Radius 0 asks for the very same point.
    const Case cases[] = {
        {"exactly at the radius", 30, at(64, 94, 0), true},
        {"just beyond it", 30, at(64, 94.0001f, 0), false},
        {"3-4-5 at the radius", 5, at(67, 68, 0), true},
        {"65535 reads as 1: at 1", -1, at(64, 64, 1), true},
        {"65535 reads as 1: at 2", -1, at(64, 66, 0), false},
        {"0 touches at the item", 0, spot, true},
        {"0 and a hair off", 0, at(64, 64, 0.001f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core start = itemCore({item(0, kSlugs, spot, 10)});
        start.rules.itemRadius = c.radius;
        place(start, 0, c.body);
        const Core core = resolveWorldItemContacts(start);
        EXPECT_EQ(bodyIn(core, 0).resources.slugs, c.takes ? 10 : 0);
    }
}

TEST(WorldItemContacts, ModesAndMasksDecideWhatCanBeTaken) {
    const Vec3F32 spot = at(64, 64, 0);
    struct Case {
        const char* name;
        RespawnMode mode;
        uint32_t noItem;
        bool powerups;
        uint8_t kind;
        bool takes;
    };
    // noItem is a bit mask. Bit 4, value 16, hides health, while 15 sets bits 0 to 3 and leaves
    // it; bit 0 hides slugs. The powerup is shown by its flag but stays where it is.
    const Case cases[] = {
        {"clan arena takes nothing", RespawnMode::clanArena, 0, false, kHealth, false},
        {"health hidden by bit 4", RespawnMode::ffa, 16, false, kHealth, false},
        {"another bit leaves health", RespawnMode::ffa, 15, false, kHealth, true},
        {"slugs hidden by bit 0", RespawnMode::ffa, 1, false, kSlugs, false},
        {"a shown powerup is never taken", RespawnMode::ffa, 0, true, kPowerup, false},
        {"sacrifice has items", RespawnMode::sacrifice, 0, false, kArmor, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core start = itemCore({item(0, c.kind, spot, 25, 1000)});
        start.rules.mode = c.mode;
        start.rules.noItem = c.noItem;
        start.rules.powerups = c.powerups;
        place(start, 0, spot);
        const Core core = resolveWorldItemContacts(start);
        EXPECT_EQ(core != start, c.takes);
    }
}

TEST(WorldItemGrant, ResourcesByKind) {
    struct Case {
        const char* name;
        RespawnMode mode;
        uint8_t kind;
        Resources before;
        std::optional<Resources> after;  // none: not taken
    };
    // The order is health, armour, slugs, rockets, cells, as the cases below show.
    const Resources base{100, 0, 0, 0, 0};
    // The amount is 25 throughout. Health 190 would reach 215 and is cut to 200. At exactly 200
    // nothing is gained, yet the item is used up; at 201 it is left, so a value above the cap is
    // not pulled down. Midair rocket mode sets the count instead of adding, so 1500 falls to 999.
    const Case cases[] = {
        {"health adds", RespawnMode::ffa, kHealth, base, Resources{125, 0, 0, 0, 0}},
        {"health capped at 200",
         RespawnMode::ffa,
         kHealth,
         {190, 0, 0, 0, 0},
         Resources{200, 0, 0, 0, 0}},
        {"health at 200 taken, stays",
         RespawnMode::ffa,
         kHealth,
         {200, 0, 0, 0, 0},
         Resources{200, 0, 0, 0, 0}},
        {"health at 201 left", RespawnMode::ffa, kHealth, {201, 0, 0, 0, 0}, std::nullopt},
        {"armour capped at 200",
         RespawnMode::ffa,
         kArmor,
         {100, 180, 0, 0, 0},
         Resources{100, 200, 0, 0, 0}},
        {"armour at 201 left", RespawnMode::ffa, kArmor, {100, 201, 0, 0, 0}, std::nullopt},
        {"slugs without a cap",
         RespawnMode::ffa,
         kSlugs,
         {100, 0, 5000, 0, 0},
         Resources{100, 0, 5025, 0, 0}},
        {"cells without a cap",
         RespawnMode::ffa,
         kCells,
         {100, 0, 0, 0, 900},
         Resources{100, 0, 0, 0, 925}},
        {"rockets add", RespawnMode::ffa, kRockets, {100, 0, 0, 7, 0}, Resources{100, 0, 0, 32, 0}},
        {"midair rocket sets 999, also from above",
         RespawnMode::midairRocket,
         kRockets,
         {100, 0, 0, 1500, 0},
         Resources{100, 0, 0, 999, 0}},
        {"a powerup gives nothing", RespawnMode::ffa, kPowerup, base, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = itemCore({item(4, c.kind, at(64, 64, 0), 25, 1000)}, c.mode);
        // Lets the powerup into the projection, so that its case reaches the grant and is refused
        // there.
        core.rules.powerups = true;
        bodyRef(core, 2).resources = c.before;
        const std::vector<WorldItemProjection> projected = worldItemProjection(core);
        ASSERT_EQ(projected.size(), 1u);
        // Slot 2 still stands at (1000, 1000, 0), far from the item, so the grant itself does not
        // test distance.
        const std::optional<Core> granted =
            grantWorldItem(core, seatId(2), projected[0], at(64, 64, 0));
        ASSERT_EQ(granted.has_value(), c.after.has_value());
        if (!granted) {
            continue;
        }
        EXPECT_EQ(bodyIn(*granted, 2).resources, *c.after);
        EXPECT_EQ(EntityTable::itemAvailableAt(granted->entities, 4), kNow + 1000);
        ASSERT_EQ(granted->entities.sounds->size(), 1u);
        const SoundKind sound = c.kind == kHealth  ? SoundKind::itemHealth
                                : c.kind == kArmor ? SoundKind::itemArmor
                                                   : SoundKind::itemAmmo;
        EXPECT_EQ(granted->entities.sounds->front().kind, sound);
    }
}

TEST(WorldItemGrant, NothingHappensWhenTheItemCannotBeGiven) {
    const Vec3F32 spot = at(64, 64, 0);
    // Fills the list to maxWorldItems. Keys start at 0 with the item's key, or at 1 without it, so
    // the tested item 0 is the one missing. In a full list an existing entry can still be updated,
    // but a new one cannot be added, and the grant is refused whole.
    const auto fullList = [](bool withKey) {
        std::vector<ItemCooldown> list;
        for (uint16_t key = 0; list.size() < maxWorldItems; ++key) {
            list.push_back(ItemCooldown{0, static_cast<uint16_t>(withKey ? key : key + 1)});
        }
        return Shared<std::vector<ItemCooldown>>(std::move(list));
    };
    struct Case {
        const char* name;
        std::function<void(Core&, WorldItemProjection&)> edit;
        bool grants;
    };
    const Case cases[] = {
        {"due now", [](Core&, WorldItemProjection& p) { p.nextAvailableAt = kNow; }, true},
        {"due later", [](Core&, WorldItemProjection& p) { p.nextAvailableAt = kNow + 1; }, false},
        {"actor dead",
         [&](Core& c, WorldItemProjection&) {
             activeAt(c, 0).actor.life = PlayerLife{DeadPlayer{bodyAt(spot), GameTime{1}}};
         },
         false},
        {"cooldown end past the clock",
         [](Core& c, WorldItemProjection&) {
             // Respawn adds 1000, and max - 999 + 1000 goes one past the 64-bit range, so the
             // grant is refused; the next case, from max - 1000, lands exactly on the last value
             // and fits.
             c.gameNow = GameTime{std::numeric_limits<uint64_t>::max() - 999};
         },
         false},
        {"cooldown end at the clock's last value",
         [](Core& c, WorldItemProjection&) {
             c.gameNow = GameTime{std::numeric_limits<uint64_t>::max() - 1000};
         },
         true},
        {"cooldown list full without the item",
         [&](Core& c, WorldItemProjection&) { c.entities.itemCooldowns = fullList(false); }, false},
        {"cooldown list full with the item",
         [&](Core& c, WorldItemProjection&) { c.entities.itemCooldowns = fullList(true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = itemCore({item(0, kHealth, spot, 25, 1000)});
        place(core, 0, spot);
        WorldItemProjection projected = worldItemProjection(core).front();
        c.edit(core, projected);
        const std::optional<Core> granted = grantWorldItem(core, seatId(0), projected, spot);
        EXPECT_EQ(granted.has_value(), c.grants);
        // The pass never refuses either: it leaves the item where it is.
        if (projected.nextAvailableAt == 0) {
            // Run only when the edit left the projection alone: the pass is given just the core,
            // so it could not see a changed nextAvailableAt.
            const Core passed = resolveWorldItemContacts(core);
            EXPECT_EQ(passed != core, c.grants);
        }
    }
}

}  // namespace
}  // namespace WorldItemsTest
}  // namespace QzGameMachine
