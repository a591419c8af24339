/*
 * Tests the change of one rule, given as a key and an unsigned 64-bit value. Most checks are table
 * rows run through expectRows, which applies each row to the same unchanged state and compares the
 * outcome with Rules::trySet or with the expected refusal. The machines differ in mode and in
 * installed items, because acceptance depends on the key's range, on the rules taken together and
 * on how many items the new rules would keep.
 */
#include "machine/step/RuleChange.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/Machine.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace RuleChangeTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The rows below refuse 0 for playerRadius and rocketSpeed, so both are set here to values that
// pass.
Rules baseRules(RespawnMode mode) {
    Rules rules;
    rules.mode = mode;
    rules.playerRadius = 16;
    rules.armorAbsorb = F32Bits{0x3F000000u};  // 0.5
    rules.rocketSpeed = F32Bits{0x44610000u};  // 900.0
    return rules;
}

// No world is installed, so item counts play no part in tests that use this machine.
VersionedState machineIn(RespawnMode mode) {
    auto state = Machine::init(MachineEpoch{3}, baseRules(mode), MonotonicDurationNs{1000}, 7);
    EXPECT_TRUE(state.has_value());
    return *state;
}

// A world of `healthItems` health pickups (kind 0), one rocket pickup (kind 1)
// and one spawn site, installed directly.
VersionedState machineWithItems(uint64_t healthItems, uint32_t noItem) {
    Rules rules = baseRules(RespawnMode::ffa);
    rules.noItem = noItem;
    VersionedState state = *Machine::init(MachineEpoch{3}, rules, MonotonicDurationNs{1000}, 7);
    InstalledWorld world;
    world.mapId = MapId{MachineEpoch{3}, 0};
    world.spawns.sites = {SpawnSiteF32{Vec3F32{}, 0, RespawnTeam::unassigned}};
    // The running index gives each health pickup its own number; the rocket pickup after the loop
    // takes healthItems, the next free one.
    for (uint64_t i = 0; i < healthItems; ++i)
        world.items.items.push_back(
            InstalledWorldItem{Vec3F32{}, 25, 1000, static_cast<uint16_t>(i), 0});
    world.items.items.push_back(
        InstalledWorldItem{Vec3F32{}, 50, 1000, static_cast<uint16_t>(healthItems), 1});
    // The world put in by hand uses map number 0, so the counter has to be moved on to 1 by hand
    // as well.
    editCore(state, [&](Core& changed) { changed.mapRevisions = CounterState::next(1); });
    editCore(state, [&](Core& changed) {
        changed.installedWorld = Shared<InstalledWorld>(std::move(world));
    });
    return state;
}

struct Row {
    RuleKey key;
    uint64_t value;
    bool accepted;
};

// No result is carried over into state, so rows do not build on each other and their order does
// not matter. A refusal must hand back the key and the value as given.
void expectRows(const VersionedState& state, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(ruleKeyName(row.key)) + " " + std::to_string(row.value));
        const auto result = applyChangeRules(state, row.key, row.value);
        if (!row.accepted) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), (Error{Error::ruleChangeUnsupported{row.key, row.value}}));
            continue;
        }
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        EXPECT_EQ(result->state.revision.value, state.revision.value + 1);
        EXPECT_TRUE(result->effects.empty());
        // Exactly the key's field changed: setting it back gives the old rules.
        const auto expected = Rules::trySet(state.core.rules, row.key, row.value);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(result->state.core.rules, *expected);
        // With the old rules put back, the rest of the core must equal the input, so a stray write
        // outside the rules fails here.
        Core sameOtherwise = result->state.core;
        sameOtherwise.rules = state.core.rules;
        EXPECT_EQ(sameOtherwise, state.core);
    }
}

TEST(ChangeRules, RangesOfEveryKind) {
    constexpr uint64_t i32max = 2147483647;
    // Many rows sit on both sides of a limit, such as railDamage 30000 and 30001. Float rules take
    // raw bits: armorAbsorb accepts 0x3F800000, which is 1.0, and refuses the next pattern up,
    // negative zero, infinity and the denormal 1. selfFactor does accept negative zero.
    // botInaccuracy takes a 64-bit pattern, where 1 is accepted but infinity, 0x7FF0000000000000,
    // is not. 4294967296 is 2 to the 32nd and no longer fits a 32-bit pattern.
    const std::vector<Row> rows{
        {RuleKey::startHealth, 32767, true},
        {RuleKey::startHealth, 32768, false},
        {RuleKey::startArmor, 32767, true},
        {RuleKey::startArmor, 32768, false},
        {RuleKey::startSlugs, 0, true},
        {RuleKey::startRockets, 32768, false},
        {RuleKey::startCells, 32767, true},
        {RuleKey::fragLimit, 32768, false},
        {RuleKey::captureLimit, 32767, true},
        {RuleKey::knockback, 32768, false},
        {RuleKey::arenaRoundLimit, 32767, true},
        {RuleKey::railDamage, 30000, true},
        {RuleKey::railDamage, 30001, false},
        {RuleKey::armorRegen, 200, true},
        {RuleKey::armorRegen, 201, false},
        {RuleKey::healthRegen, 200, true},
        {RuleKey::healthRegen, 201, false},
        {RuleKey::timeLimit, i32max, true},
        {RuleKey::timeLimit, i32max + 1, false},
        {RuleKey::railReload, i32max, true},
        {RuleKey::railReload, i32max + 1, false},
        {RuleKey::physicsMode, 0, true},
        {RuleKey::physicsMode, 1, false},
        {RuleKey::playerRadius, 0, false},
        {RuleKey::playerRadius, 1, true},
        {RuleKey::playerRadius, 32767, true},
        {RuleKey::playerRadius, 32768, false},
        {RuleKey::itemRadius, 32767, true},
        {RuleKey::itemRadius, 65535, true},
        {RuleKey::itemRadius, 65536, false},
        {RuleKey::armorAbsorb, 0, true},
        {RuleKey::armorAbsorb, 0x3F800000u, true},
        {RuleKey::armorAbsorb, 0x3F800001u, false},
        {RuleKey::armorAbsorb, 0x80000000u, false},
        {RuleKey::armorAbsorb, 1, false},
        {RuleKey::armorAbsorb, 0x7F800000u, false},
        {RuleKey::armorAbsorb, 4294967296u, false},
        {RuleKey::rocketRadius, 0, false},
        {RuleKey::rocketRadius, 0x80000000u, true},
        {RuleKey::rocketRadius, 0xBF800000u, true},
        {RuleKey::rocketRadius, 0x7FC00000u, false},
        {RuleKey::rocketRadius, 4294967296u, false},
        {RuleKey::selfFactor, 0x80000000u, true},
        {RuleKey::weakFactor, 0x7FC00000u, false},
        {RuleKey::weakFactor, 1, false},
        {RuleKey::rocketSpeed, 0x44160000u, true},
        {RuleKey::rocketSpeed, 0, false},
        // A speed the range admits but the invariant does not.
        {RuleKey::rocketSpeed, 0x80000000u, false},
        {RuleKey::rocketSpeed, 0xBF800000u, false},
        {RuleKey::botInaccuracy, 0, true},
        {RuleKey::botInaccuracy, 1, true},
        {RuleKey::botInaccuracy, 0x7FF0000000000000u, false},
        {RuleKey::botInaccuracy, 0x8000000000000000u, false},
        {RuleKey::selfDamage, 0, true},
        {RuleKey::selfDamage, 1, true},
        {RuleKey::selfDamage, 2, false},
        {RuleKey::powerups, 1, true},
        {RuleKey::powerups, 2, false},
        {RuleKey::noItem, 65535, true},
        {RuleKey::noItem, 65536, false},
        {RuleKey::noWeapon, 65535, true},
        {RuleKey::noWeapon, 65536, false},
        {RuleKey::arenaRoundTimeLimit, i32max, true},
        {RuleKey::railTrail, i32max + 1, false},
        {RuleKey::airAccel, i32max, true},
        {RuleKey::gravity, i32max + 1, false},
    };
    // The mode must not be sacrifice, which refuses a time limit of 1 or more and would fail the
    // accepted i32max row.
    expectRows(machineIn(RespawnMode::tdm), rows);
}

TEST(ChangeRules, StoredForms) {
    const VersionedState state = machineIn(RespawnMode::ffa);
    const auto selfDamage = applyChangeRules(state, RuleKey::selfDamage, 1);
    ASSERT_TRUE(selfDamage.has_value());
    EXPECT_TRUE(selfDamage->state.core.rules.selfDamage);
    const auto radius = applyChangeRules(state, RuleKey::itemRadius, 65535);
    ASSERT_TRUE(radius.has_value());
    // The upper half of the 16-bit range is stored as negative: 65535 - 65536 = -1. The range
    // table accepts 65535 for this key, though playerRadius stops at 32767.
    EXPECT_EQ(radius->state.core.rules.itemRadius, -1);
    const auto health = applyChangeRules(state, RuleKey::startHealth, 250);
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->state.core.rules.start.health, 250);
    EXPECT_EQ(health->state.core.rules.start.armor, state.core.rules.start.armor);
}

TEST(ChangeRules, SacrificeAllowsOnlyNoTimeLimit) {
    // A sacrifice machine needs a layout once a world is installed; without one
    // the mode rule alone decides.
    const VersionedState tdm = machineIn(RespawnMode::tdm);
    VersionedState sacrifice = tdm;
    // The mode is the one difference between the two states, so the opposite results for a time
    // limit of 1 come from it.
    editCore(sacrifice, [&](Core& changed) { changed.rules.mode = RespawnMode::sacrifice; });
    expectRows(sacrifice, {{RuleKey::timeLimit, 0, true}, {RuleKey::timeLimit, 1, false}});
    expectRows(tdm, {{RuleKey::timeLimit, 1, true}});
}

TEST(ChangeRules, CurrentValueStillCommits) {
    const VersionedState state = machineIn(RespawnMode::ffa);
    // Writing the present value is not skipped: the revision rises by one although the core stays
    // equal.
    const auto result = applyChangeRules(state, RuleKey::fragLimit, state.core.rules.fragLimit);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->state.revision.value, state.revision.value + 1);
    EXPECT_EQ(result->state.core, state.core);
}

TEST(ChangeRules, ItemBudgetCountsKeptItems) {
    // Health pickups masked out (noItem 16) beside one rocket pickup fit;
    // unmasking 119 of them makes 120 items, still within the budget, and 120
    // of them do not fit.
    const VersionedState fits = machineWithItems(119, 16);
    expectRows(fits, {{RuleKey::noItem, 0, true}});
    // 120 unmasked health pickups and the rocket pickup make 121, one over the budget of 120. The
    // mask 16 | 2 is 18 and still contains 16, so the health pickups remain masked and that change
    // fits.
    const VersionedState over = machineWithItems(120, 16);
    expectRows(over, {{RuleKey::noItem, 0, false}, {RuleKey::noItem, 16 | 2, true}});
    // Every other key runs the same test but leaves the count as it was.
    expectRows(over, {{RuleKey::fragLimit, 9, true}});
}

}  // namespace
}  // namespace RuleChangeTest
}  // namespace QzGameMachine
