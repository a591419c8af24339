/*
 * Checks the host's side of the configuration record on its own, without the machine's decoder.
 * One sample configuration is encoded to bytes, split back into 64-bit words and compared with the
 * list of words and with fixed numbers for position, width and byte order. Further tests cover the
 * narrow fields and the mode numbers, the names in the field table and the exact debug text. A
 * change to the field order or to a sample value therefore has to be followed in the fixed indexes
 * and texts below.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <string_view>

#include "bridge/wire/config.hpp"
#include "tests/support/RecordWords.hpp"

namespace config_record_test {

using qz_game_machine::test_support::words_of;
using qz_game_machine::wire_generated::Config;
using qz_game_machine::wire_generated::GameMode;

// Every field a different value, so a misplaced word shows.
Config distinctConfig() {
    Config c;
    c.epoch = 1;
    // Needs more than 32 bits, so a timeout cut down to 32 bits would not go unnoticed.
    c.timeout_ns = 10000000000;
    // All eight bytes differ, which lets the test below tell the byte order from the first and
    // last byte.
    c.seed = 0x0123456789ABCDEF;
    c.mode = GameMode::Ffa;
    c.player_radius = 32767;
    c.start_health = 100;
    c.start_armor = 5;
    c.start_slugs = 10;
    c.start_rockets = 11;
    c.start_cells = 12;
    c.rail_damage = 80;
    c.rail_reload_ms = 1500;
    c.frag_limit = 20;
    c.shaft_damage = 7;
    c.shaft_reload_ms = 50;
    c.rocket_reload_ms = 800;
    c.time_limit_ms = 600000;
    c.health_regen = 13;
    c.armor_regen = 14;
    c.capture_limit = 8;
    c.rocket_damage = 100;
    // The float is stored as its bit pattern and not converted to an integer: 200.0f becomes
    // 0x43480000, which the debug text prints as 1128792064.
    c.rocket_radius_bits = std::bit_cast<uint32_t>(200.0f);
    c.self_factor_bits = std::bit_cast<uint32_t>(0.5f);
    c.weak_factor_bits = std::bit_cast<uint32_t>(0.25f);
    c.self_damage = 1;
    c.movement_gravity = 800;
    c.movement_jump_speed = 270;
    c.movement_max_speed = 320;
    c.movement_ground_accel = 10;
    c.movement_air_accel = 2;
    c.movement_friction = 6;
    c.movement_physics_mode = 0;
    c.knockback = 1000;
    c.powerups = false;
    c.noitem_mask = 0x12;
    c.armor_absorb_bits = std::bit_cast<uint32_t>(0.66f);
    c.noweapon_mask = 0x4;
    c.rocket_speed_bits = std::bit_cast<uint32_t>(900.0f);
    c.shaft_range_bits = std::bit_cast<uint32_t>(768.0f);
    c.arena_round_limit = 3;
    c.arena_round_time_limit_ms = 120000;
    // This one is the pattern of a 64-bit double, unlike the 32-bit floats above, and fills a
    // whole word.
    c.bot_inaccuracy_bits = std::bit_cast<uint64_t>(1500.0);
    c.rail_trail_ms = 400;
    return c;
}

TEST(ConfigRecord, FortyThreeWordsInFieldOrder) {
    const Config config = distinctConfig();
    const auto record = config.encoded();
    // 43 words of 8 bytes make 344. Stopping here on a wrong size keeps the fixed indexes below
    // within bounds.
    ASSERT_EQ(record.size(), 344u);
    const auto words = words_of(record);
    ASSERT_EQ(words.size(), 43u);
    const auto expected = config.words();
    for (size_t i = 0; i < 43; ++i) {
        // The field's name in the message saves counting words by hand. Because both sides come
        // from the same Config, the literal values below are needed as an independent check.
        EXPECT_EQ(words[i], expected[i]) << Config::fields[i].name;
    }
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[2], 0x0123456789ABCDEFu);
    EXPECT_EQ(words[21], 0x43480000u);          // rocket radius 200.0
    EXPECT_EQ(words[41], 0x4097700000000000u);  // bot inaccuracy 1500.0
    EXPECT_EQ(words[33], 0u);                   // powerups false
    EXPECT_EQ(words[42], 400u);
    // The player radius is zero-extended: its other six bytes are 0.
    EXPECT_EQ(record[32], 0xFF);
    // The player radius is word 4 and so starts at byte 4 * 8 = 32. Its value 32767 is 0x7FFF,
    // which puts 0xFF in the first byte and 0x7F in the second.
    EXPECT_EQ(record[33], 0x7F);
    for (size_t byte = 34; byte < 40; ++byte) {
        EXPECT_EQ(record[byte], 0) << byte;
    }
    // Little-endian: the seed's lowest byte first.
    EXPECT_EQ(record[16], 0xEF);
    // The seed is word 2 and takes bytes 16 to 23, so its highest byte, 0x01, comes last.
    EXPECT_EQ(record[23], 0x01);
}

TEST(ConfigRecord, NarrowFieldsAndTheMode) {
    Config config = distinctConfig();
    config.mode = GameMode::Sacrifice;
    config.powerups = true;
    config.noitem_mask = 0xFFFFFFFF;
    // The encoder sets no limit of its own here: 0xFFFF is written as it is, although the machine
    // already refuses a radius of 32768.
    config.player_radius = 0xFFFF;
    const auto words = words_of(config.encoded());
    EXPECT_EQ(words[3], 7u);
    EXPECT_EQ(words[33], 1u);
    // The upper half of the word must be 0. A sign extension of the all-ones mask would fill it
    // with ones instead.
    EXPECT_EQ(words[34], 0xFFFFFFFFu);
    EXPECT_EQ(words[4], 0xFFFFu);
    // The mode's word must hold the plain number of the mode, which is what the machine's decoder
    // gets to read.
    for (uint8_t mode = 0; mode < 8; ++mode) {
        config.mode = static_cast<GameMode>(mode);
        EXPECT_EQ(words_of(config.encoded())[3], mode);
    }
}

TEST(ConfigRecord, FieldNamesAreDistinct) {
    // A set drops duplicates, so a name used twice in a table of 43 fields would leave fewer than
    // 43 entries.
    std::set<std::string_view> names;
    for (const auto& f : Config::fields) {
        names.insert(f.name);
    }
    EXPECT_EQ(names.size(), 43u);
}

TEST(ConfigRecord, DebugFormNamesEveryField) {
    // Pins the whole text, including the order of the fields. Numbers appear in decimal, so the
    // item mask 0x12 reads 18, and the floats appear as the integer value of their bits. The mode
    // and the powerups flag are written as words.
    EXPECT_EQ(debug_form(distinctConfig()),
              "Config { epoch: 1, timeout_ns: 10000000000, seed: 81985529216486895, mode: Ffa, "
              "player_radius: 32767, start_health: 100, start_armor: 5, start_slugs: 10, "
              "start_rockets: 11, start_cells: 12, rail_damage: 80, rail_reload_ms: 1500, "
              "frag_limit: 20, shaft_damage: 7, shaft_reload_ms: 50, rocket_reload_ms: 800, "
              "time_limit_ms: 600000, health_regen: 13, armor_regen: 14, capture_limit: 8, "
              "rocket_damage: 100, rocket_radius_bits: 1128792064, self_factor_bits: 1056964608, "
              "weak_factor_bits: 1048576000, self_damage: 1, movement_gravity: 800, "
              "movement_jump_speed: 270, movement_max_speed: 320, movement_ground_accel: 10, "
              "movement_air_accel: 2, movement_friction: 6, movement_physics_mode: 0, "
              "knockback: 1000, powerups: false, noitem_mask: 18, armor_absorb_bits: 1059648963, "
              "noweapon_mask: 4, rocket_speed_bits: 1147207680, shaft_range_bits: 1145044992, "
              "arena_round_limit: 3, arena_round_time_limit_ms: 120000, "
              "bot_inaccuracy_bits: 4654311885213007872, rail_trail_ms: 400 }");
    // Changes the two fields that print as words, to show that their text follows the value. The
    // search strings include the separators on both sides, so a longer word that merely contains
    // the expected one would not match.
    Config other = distinctConfig();
    other.mode = GameMode::MidairRocket;
    other.powerups = true;
    const std::string text = debug_form(other);
    EXPECT_NE(text.find(", mode: MidairRocket, "), std::string::npos);
    EXPECT_NE(text.find(", powerups: true, "), std::string::npos);
}

}  // namespace config_record_test
