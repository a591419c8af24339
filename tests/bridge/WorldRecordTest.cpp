/*
 * Pins the word layout that the host writes for a world, without decoding it again. Most of the
 * checks encode a WorldInput, split the bytes into 64-bit words with words_of, and compare either
 * the full list or the total size and a few offsets. The record starts with eight header words, of
 * which words 2 to 7 are counts, and the sections follow in a fixed order with no padding. Trigger
 * surfaces come last and have no count word of their own.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "bridge/world_input.hpp"
#include "tests/support/RecordWords.hpp"

namespace world_record_test {

using namespace qz_game_machine;
using qz_game_machine::test_support::words_of;

uint64_t f32w(float v) {
    return std::bit_cast<uint32_t>(v);
}
uint64_t f64w(double v) {
    return std::bit_cast<uint64_t>(v);
}

// A flat 64 by 64 square at height z. Its last vertex is (0, 64, z), so z is also the last word
// written for it.
WorldSurfaceInput square(double z, uint8_t flag) {
    return WorldSurfaceInput{
        .vertices = {{0.0, 0.0, z}, {64.0, 0.0, z}, {64.0, 64.0, z}, {0.0, 64.0, z}},
        .normal = {0.0, 0.0, 1.0},
        .flag = flag};
}

TEST(WorldRecord, HeaderAndEverySectionInOrder) {
    WorldInput world;
    // Signed integers are sign-extended to the full word: -512 becomes 0xFFFFFFFFFFFFFE00.
    world.item_radius = -512;
    world.items = {
        {.amount = 25, .respawn_ms = 0, .x = 1.5f, .y = -2.0f, .z = 3.0f, .index = 4, .kind = 9}};
    // Index and yaw are widened differently. The unsigned index 65535 stays 65535, while yaw
    // -16384 becomes 0xFFFFFFFFFFFFC000.
    world.spawns = {{.yaw = -16384, .x = 10.0f, .y = 20.0f, .z = 30.0f, .index = 65535, .team = 2}};
    world.sacrifice = {{.x = 1.0f, .y = 2.0f, .z = 3.0f, .role = 0},
                       {.x = 4.0f, .y = 5.0f, .z = 6.0f, .role = 1},
                       {.x = 7.0f, .y = 8.0f, .z = 9.0f, .role = 2}};
    world.flag_bases = {
        {.x = -1.0f, .y = -2.0f, .z = -3.0f, .radius = 250.0f, .entity = 8, .team = 1}};
    // The negative zero in vy must keep its sign bit and appear as 0x80000000, where vx gives a
    // plain 0.
    world.runtime_triggers = {{.px = 1.0f,
                               .py = 2.0f,
                               .pz = 3.0f,
                               .vx = 0.0f,
                               .vy = -0.0f,
                               .vz = 800.0f,
                               .yaw = -1,
                               .pitch = -16384,
                               .kind = 3,
                               .touching = {0, 65535}}};
    world.surfaces = {square(0.0, 1)};
    world.trigger_surfaces = {
        WorldSurfaceInput{.vertices = {{0.0, 0.0, 8.0}, {8.0, 0.0, 8.0}, {0.0, 8.0, 8.0}},
                          .normal = {0.0, 0.0, -1.0}}};

    // Adds up to 81 words: 8 for the header, 7 for the item, 6 for the spawn, 12 for the markers,
    // 6 for the base, 12 for the trigger, 17 for the map surface and 13 for the trigger surface.
    const std::vector<uint64_t> expected{
        // header
        0x515A574C00000001,
        0xFFFFFFFFFFFFFE00,
        1,
        1,
        3,
        1,
        1,
        1,
        // items: index, kind, x, y, z, amount, respawn
        4,
        9,
        f32w(1.5f),
        f32w(-2.0f),
        f32w(3.0f),
        25,
        0,
        // spawns: index, x, y, z, yaw, team
        65535,
        f32w(10.0f),
        f32w(20.0f),
        f32w(30.0f),
        0xFFFFFFFFFFFFC000,
        2,
        // sacrifice: role, x, y, z
        0,
        f32w(1.0f),
        f32w(2.0f),
        f32w(3.0f),
        1,
        f32w(4.0f),
        f32w(5.0f),
        f32w(6.0f),
        2,
        f32w(7.0f),
        f32w(8.0f),
        f32w(9.0f),
        // flag bases: entity, team, x, y, z, radius
        8,
        1,
        f32w(-1.0f),
        f32w(-2.0f),
        f32w(-3.0f),
        0x437A0000,
        // runtime triggers: p, v, yaw, pitch, kind, n, indices
        f32w(1.0f),
        f32w(2.0f),
        f32w(3.0f),
        0,
        0x80000000,
        f32w(800.0f),
        0xFFFFFFFFFFFFFFFF,
        0xFFFFFFFFFFFFC000,
        3,
        2,
        0,
        65535,
        // map surfaces: flag, normal, v, vertices
        1,
        0,
        0,
        f64w(1.0),
        4,
        0,
        0,
        0,
        f64w(64.0),
        0,
        0,
        f64w(64.0),
        f64w(64.0),
        0,
        0,
        f64w(64.0),
        0,
        // trigger surfaces: normal, v, vertices
        0,
        0,
        f64w(-1.0),
        3,
        0,
        0,
        f64w(8.0),
        f64w(8.0),
        0,
        f64w(8.0),
        0,
        f64w(8.0),
        f64w(8.0),
    };
    const auto record = world.encoded();
    EXPECT_EQ(record.size(), 8 * expected.size());
    EXPECT_EQ(words_of(record), expected);
    // Single-precision values are zero-extended, never sign-extended.
    EXPECT_EQ(f32w(-2.0f), 0xC0000000u);
}

TEST(WorldRecord, EmptySectionsTakeNoWords) {
    WorldInput world;
    world.item_radius = 512;
    world.surfaces = {square(0.0, 1), square(128.0, 1)};
    const auto words = words_of(world.encoded());
    // No Sacrifice layout and no triggers: header word 4 and 6 are 0, and the
    // record ends right after the last map surface.
    ASSERT_EQ(words.size(), 8u + 2 * (5 + 12));
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(words[6], 0u);
    EXPECT_EQ(words[7], 2u);
    EXPECT_EQ(words[8], 1u);  // the first surface's flag follows the header
    // Coordinates are written x, y, z, so the record ends with the height of the second square's
    // last vertex.
    EXPECT_EQ(words.back(), f64w(128.0));
}

TEST(WorldRecord, TriggerSizes) {
    WorldInput world;
    // Both triggers start with default values and an empty touching list; only the second one is
    // given indices.
    world.runtime_triggers.resize(2);
    world.runtime_triggers[1].touching = {1, 2, 3};
    world.trigger_surfaces = {
        WorldSurfaceInput{.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, .normal = {0, 0, 1}},
        WorldSurfaceInput{.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                          .normal = {0, 0, 1}},
    };
    const auto words = words_of(world.encoded());
    // An empty touching list takes exactly 10 words, three indices 13; the
    // two trigger surfaces 4 + 9 and 4 + 12.
    ASSERT_EQ(words.size(), 8u + 10 + 13 + (4 + 9) + (4 + 12));
    // Nine words (position, velocity, yaw, pitch, kind) come before a trigger's index count, so
    // the first count is word 17. The second trigger starts at word 18 and has its count at word
    // 27.
    EXPECT_EQ(words[8 + 9], 0u);
    EXPECT_EQ(words[8 + 10 + 9], 3u);
    // The two triggers take 23 words, so the surfaces start at word 31. Three normal words precede
    // each vertex count, which puts the counts at words 34 and 47.
    EXPECT_EQ(words[8 + 23 + 3], 3u);
    EXPECT_EQ(words[8 + 23 + 13 + 3], 4u);
}

TEST(WorldRecord, ExtendSurfaceWritesNoFlag) {
    std::vector<uint8_t> record;
    // The square carries flag 1, yet the output starts directly with the normal. In a full record
    // the flag word of a map surface stands in front of this block.
    extend_surface(record, square(2.0, 1));
    const auto words = words_of(record);
    ASSERT_EQ(words.size(), 4u + 12);
    EXPECT_EQ(words[2], f64w(1.0));
    EXPECT_EQ(words[3], 4u);
    EXPECT_EQ(words[6], f64w(2.0));
}

TEST(WorldRecord, LimitsAreTheMachinesToJudge) {
    WorldInput world;
    world.spawns.resize(65);
    const auto words = words_of(world.encoded());
    // Word 3 is the spawn count. The other sections are empty, so the record is 8 + 390 = 398
    // words.
    EXPECT_EQ(words[3], 65u);
    EXPECT_EQ(words.size(), 8u + 65 * 6);
}

}  // namespace world_record_test
