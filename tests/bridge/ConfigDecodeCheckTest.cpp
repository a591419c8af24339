// The host's configuration record through the machine's configuration
// decoder: a record of the default game parameters becomes rules equal to
// them field by field, and the machine can be created from it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "bridge/wire/config.hpp"
#include "machine/bridge/ConfigRecord.hpp"
#include "tests/support/BridgeFixtures.hpp"

namespace config_decode_check_test {

namespace native = QzGameMachine::Bridge::Native;
using qz_game_machine::wire_generated::Config;
using qz_game_machine::wire_generated::GameMode;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;

// The server's default game parameters, in the record's units.
Config defaultConfig() {
    // Returned by value, so a test can change its copy without touching what the others see.
    return qz_test_support::hostDefaultBridgeConfig();
}

// The same values as the machine's rules, written field by field.
QzGameMachine::Rules rulesOf(const Config& c) {
    // Starts from the default rules, so a field that is not set below keeps its default and still
    // takes part in the comparison of whole rules.
    QzGameMachine::Rules r;
    // The mode is carried over by number, so GameMode and RespawnMode have to number their modes
    // alike.
    r.mode = static_cast<RespawnMode>(c.mode);
    // Fits for radii up to 32767, the largest value these tests expect to be accepted.
    r.playerRadius = static_cast<int16_t>(c.player_radius);
    r.start = QzGameMachine::StartingResources{c.start_health, c.start_armor, c.start_slugs,
                                               c.start_rockets, c.start_cells};
    r.railDamage = c.rail_damage;
    r.railReload = c.rail_reload_ms;
    r.fragLimit = c.frag_limit;
    r.shaftDamage = c.shaft_damage;
    r.shaftReload = c.shaft_reload_ms;
    r.rocketReload = c.rocket_reload_ms;
    r.timeLimit = c.time_limit_ms;
    r.healthRegen = c.health_regen;
    r.armorRegen = c.armor_regen;
    r.captureLimit = c.capture_limit;
    r.rocketDamage = c.rocket_damage;
    // The record carries this factor as the bit pattern of a 32-bit float, and the cast keeps the
    // low 32 bits. Comparing bits makes the check exact, with no rounding involved.
    r.rocketRadius = F32Bits{static_cast<uint32_t>(c.rocket_radius_bits)};
    r.selfFactor = F32Bits{static_cast<uint32_t>(c.self_factor_bits)};
    r.weakFactor = F32Bits{static_cast<uint32_t>(c.weak_factor_bits)};
    // Just the value 1 counts as true. A value of 2 is expected to be refused, as the last test
    // shows.
    r.selfDamage = c.self_damage == 1;
    r.gravity = static_cast<int64_t>(c.movement_gravity);
    r.jumpSpeed = static_cast<int64_t>(c.movement_jump_speed);
    r.maxSpeed = static_cast<int64_t>(c.movement_max_speed);
    r.groundAccel = static_cast<int64_t>(c.movement_ground_accel);
    r.airAccel = static_cast<int64_t>(c.movement_air_accel);
    r.friction = static_cast<int64_t>(c.movement_friction);
    r.physicsMode = static_cast<int64_t>(c.movement_physics_mode);
    r.knockback = c.knockback;
    r.powerups = c.powerups;
    r.noItem = c.noitem_mask;
    r.armorAbsorb = F32Bits{static_cast<uint32_t>(c.armor_absorb_bits)};
    r.noWeapon = c.noweapon_mask;
    r.rocketSpeed = F32Bits{static_cast<uint32_t>(c.rocket_speed_bits)};
    r.shaftRange = F32Bits{static_cast<uint32_t>(c.shaft_range_bits)};
    r.arenaRoundLimit = c.arena_round_limit;
    r.arenaRoundTimeLimit = c.arena_round_time_limit_ms;
    r.botInaccuracy = c.bot_inaccuracy_bits;
    r.railTrail = c.rail_trail_ms;
    return r;  // the item radius, which the record does not carry, stays 512
}

// Decodes in two steps, from bytes to words and from words to rules, and returns nothing if either
// step refuses. The checks inside are EXPECTs because a gtest ASSERT can only be used in a
// function that returns void.
std::optional<QzGameMachine::Rules> decodedRules(const Config& config) {
    const auto record = config.encoded();
    EXPECT_EQ(record.size(), native::configRecordBytes());
    const auto words = native::tryDecodeConfigWords(record);
    if (!words) {
        return std::nullopt;
    }
    // Comparing the words first tells a fault in the byte encoding apart from one in the reading
    // of the rules.
    EXPECT_EQ(*words, config.words());
    // The first three words are the epoch, the timeout and the seed, which are not rules. The
    // rules start with the mode at word 3 and fill the other 40 of the 43 words.
    return native::tryRulesOfRaw(native::ConfigRuleWords(words->data() + 3, 40));
}

TEST(ConfigDecodeCheck, DefaultRulesDecodeFieldByField) {
    const Config config = defaultConfig();
    const auto rules = decodedRules(config);
    ASSERT_TRUE(rules);
    const QzGameMachine::Rules expected = rulesOf(config);
    // The single comparisons show which field is wrong. The comparison of the whole rules at the
    // end covers the fields not listed here.
    EXPECT_EQ(rules->mode, expected.mode);
    EXPECT_EQ(rules->playerRadius, expected.playerRadius);
    EXPECT_EQ(rules->start, expected.start);
    EXPECT_EQ(rules->rocketRadius, expected.rocketRadius);
    EXPECT_EQ(rules->armorAbsorb, expected.armorAbsorb);
    EXPECT_EQ(rules->shaftRange, expected.shaftRange);
    EXPECT_EQ(rules->botInaccuracy, expected.botInaccuracy);
    EXPECT_EQ(rules->railTrail, expected.railTrail);
    EXPECT_EQ(rules->itemRadius, 512);
    EXPECT_TRUE(*rules == expected);

    // Creates the machine straight from the encoded bytes, without the helper's separate steps.
    const auto machine = native::machineNewManaged(config.encoded());
    EXPECT_TRUE(machine);
}

TEST(ConfigDecodeCheck, EveryModeAndTheNarrowFields) {
    // Runs through mode numbers 0 to 7, with powerups off for even and on for odd numbers, so both
    // settings are seen. The other fields are set to 0xFFFF, 0x7 and 32767. For the item mask and
    // the radius, the next value up is among the refused ones in the test below.
    for (uint8_t mode = 0; mode < 8; ++mode) {
        Config config = defaultConfig();
        config.mode = static_cast<GameMode>(mode);
        config.powerups = mode % 2 == 1;
        config.noitem_mask = 0xFFFF;
        config.noweapon_mask = 0x7;
        config.player_radius = 32767;
        const auto rules = decodedRules(config);
        ASSERT_TRUE(rules) << int{mode};
        EXPECT_TRUE(*rules == rulesOf(config)) << int{mode};
    }
}

TEST(ConfigDecodeCheck, ValuesTheMachineRefuses) {
    // Applies one change to a fresh default configuration, so a refusal can be put down to that
    // single field. True means that no machine was created.
    const auto refused = [](auto change) {
        Config config = defaultConfig();
        change(config);
        return !native::machineNewManaged(config.encoded());
    };
    // Together with the next line this marks both ends of the radius: 0 is too small, and 32768 is
    // one more than an int16_t can hold.
    EXPECT_TRUE(refused([](Config& c) { c.player_radius = 0; }));
    EXPECT_TRUE(refused([](Config& c) { c.player_radius = 32768; }));
    // One past the highest mode number that the test above accepts.
    EXPECT_TRUE(refused([](Config& c) { c.mode = static_cast<GameMode>(8); }));
    EXPECT_TRUE(refused([](Config& c) { c.noitem_mask = 65536; }));
    EXPECT_TRUE(refused([](Config& c) { c.rocket_radius_bits = 0; }));
    EXPECT_TRUE(refused([](Config& c) { c.self_damage = 2; }));
    // The control case: with no change the machine must be created. Otherwise the refusals above
    // could come from the default configuration itself.
    EXPECT_FALSE(refused([](Config&) {}));
}

}  // namespace config_decode_check_test
