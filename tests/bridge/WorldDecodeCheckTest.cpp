// The host's world record through the machine's world decoder.
#include <gtest/gtest.h>

#include <bit>
#include <variant>
#include <vector>

#include "bridge/world_input.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "machine/types/Objective.hpp"

namespace world_decode_check_test {

using namespace qz_game_machine;
namespace native = QzGameMachine::Bridge::Native;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

Vec3F32 bitsOf(float x, float y, float z) {
    return Vec3F32{F32Bits{std::bit_cast<uint32_t>(x)}, F32Bits{std::bit_cast<uint32_t>(y)},
                   F32Bits{std::bit_cast<uint32_t>(z)}};
}

// The normal is (0, 0, 1) whatever the vertices are, so callers pass polygons that lie in a plane
// of constant z.
WorldSurfaceInput polygon(std::vector<std::array<double, 3>> vertices, uint8_t flag) {
    return WorldSurfaceInput{
        .vertices = std::move(vertices), .normal = {0.0, 0.0, 1.0}, .flag = flag};
}

// Shared by two tests. The first repeats these values as literals in its expectations, and the
// spawn limit test counts on exactly two spawns here, so a change has to be carried over to both.
WorldInput smallWorld() {
    WorldInput world;
    world.item_radius = 512;
    // The second item has index 2 at position 1, so a decoder that numbered items by position
    // instead of reading the index word would fail.
    world.items = {
        {.amount = 25, .respawn_ms = 0, .x = 1.5f, .y = -2.0f, .z = 3.0f, .index = 0, .kind = 0},
        {.amount = 100,
         .respawn_ms = 30000,
         .x = 4.0f,
         .y = 5.0f,
         .z = 6.0f,
         .index = 2,
         .kind = 4}};
    world.spawns = {{.yaw = -16384, .x = 10.0f, .y = 20.0f, .z = 30.0f, .index = 0, .team = 1},
                    {.yaw = 32767, .x = -10.0f, .y = 0.0f, .z = 0.5f, .index = 1, .team = 2}};
    world.sacrifice = {{.x = 1.0f, .y = 2.0f, .z = 3.0f, .role = 0},
                       {.x = 4.0f, .y = 5.0f, .z = 6.0f, .role = 1},
                       {.x = 7.0f, .y = 8.0f, .z = 9.0f, .role = 2}};
    world.flag_bases = {
        {.x = 100.0f, .y = 0.0f, .z = 0.0f, .radius = 250.0f, .entity = 8, .team = 1},
        {.x = -100.0f, .y = 0.0f, .z = 0.0f, .radius = 250.0f, .entity = 10, .team = 2}};
    // Fields not named here keep their defaults. The second trigger is expected back with velocity
    // (0, 0, 800) and pitch 0, though only vz and yaw are set.
    world.runtime_triggers = {{.px = 1.0f,
                               .py = 2.0f,
                               .pz = 3.0f,
                               .yaw = -1,
                               .pitch = -16384,
                               .kind = 0,
                               .touching = {1}},
                              {.px = 4.0f, .vz = 800.0f, .yaw = 16384, .kind = 2, .touching = {}}};
    world.surfaces = {polygon({{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}}, 1)};
    // The record has no count word of its own for these surfaces; here there are two, as many as
    // the runtime triggers. A triangle comes before a square so that the vertex counts differ.
    world.trigger_surfaces = {polygon({{0, 0, 8}, {8, 0, 8}, {0, 8, 8}}, 0),
                              polygon({{0, 0, 16}, {8, 0, 16}, {8, 8, 16}, {0, 8, 16}}, 0)};
    return world;
}

TEST(WorldDecodeCheck, TheMachineReadsASmallWorldBack) {
    const WorldInput world = smallWorld();
    const auto decoded = native::tryWorldInputOfBytes(world.encoded());
    // Has to be an ASSERT, because everything below dereferences the result.
    ASSERT_TRUE(decoded);
    const auto& staged = decoded->staged;
    EXPECT_EQ(staged.itemRadius, std::optional<int64_t>(512));

    ASSERT_EQ(staged.items.size(), 2u);
    EXPECT_EQ(staged.items[0],
              (QzGameMachine::InstalledWorldItem{bitsOf(1.5f, -2.0f, 3.0f), 25, 0, 0, 0}));
    EXPECT_EQ(staged.items[1],
              (QzGameMachine::InstalledWorldItem{bitsOf(4.0f, 5.0f, 6.0f), 100, 30000, 2, 4}));

    ASSERT_EQ(staged.spawns.size(), 2u);
    // Team word 1 comes back as cyan and 2 as gold. The yaws, one negative and one the largest
    // signed 16-bit value, must survive with their sign.
    EXPECT_EQ(staged.spawns[0], (QzGameMachine::SpawnSiteF32{bitsOf(10.0f, 20.0f, 30.0f), -16384,
                                                             RespawnTeam::cyan}));
    EXPECT_EQ(staged.spawns[1],
              (QzGameMachine::SpawnSiteF32{bitsOf(-10.0f, 0.0f, 0.5f), 32767, RespawnTeam::gold}));

    ASSERT_EQ(staged.sacrificeMarkers.size(), 3u);
    // The role word selects the form: 0 gives the Soul marker, 1 the first obelisk and 2 the
    // second. Comparing whole variants checks the alternative and its payload together.
    EXPECT_TRUE(std::holds_alternative<QzGameMachine::SacrificeMarkerKind::Soul>(
        staged.sacrificeMarkers[0].kind.form));
    using Obelisk = QzGameMachine::SacrificeMarkerKind::Obelisk;
    EXPECT_EQ(staged.sacrificeMarkers[1].kind.form,
              (std::variant<QzGameMachine::SacrificeMarkerKind::Soul, Obelisk>(
                  Obelisk{QzGameMachine::SacrificeObelisk::first})));
    EXPECT_EQ(staged.sacrificeMarkers[2].kind.form,
              (std::variant<QzGameMachine::SacrificeMarkerKind::Soul, Obelisk>(
                  Obelisk{QzGameMachine::SacrificeObelisk::second})));
    EXPECT_EQ(staged.sacrificeMarkers[2].position, bitsOf(7.0f, 8.0f, 9.0f));

    ASSERT_EQ(staged.ctfBases.size(), 2u);
    const F32Bits radius{std::bit_cast<uint32_t>(250.0f)};
    EXPECT_EQ(staged.ctfBases[0],
              (QzGameMachine::InstalledCtfBase{bitsOf(100.0f, 0.0f, 0.0f), radius, 8,
                                               QzGameMachine::ObjectiveTeam::cyan}));
    EXPECT_EQ(staged.ctfBases[1],
              (QzGameMachine::InstalledCtfBase{bitsOf(-100.0f, 0.0f, 0.0f), radius, 10,
                                               QzGameMachine::ObjectiveTeam::gold}));

    ASSERT_EQ(staged.triggers.size(), 2u);
    EXPECT_EQ(staged.triggers[0].position, bitsOf(1.0f, 2.0f, 3.0f));
    // Yaw comes first, then pitch. Both are negative, so a decoder that dropped the sign extension
    // would show up here.
    EXPECT_EQ(staged.triggers[0].view, (QzGameMachine::View{-1, -16384}));
    EXPECT_EQ(staged.triggers[0].kind, QzGameMachine::RuntimeTriggerKind::teleport);
    EXPECT_EQ(staged.triggers[1].velocity, bitsOf(0.0f, 0.0f, 800.0f));
    EXPECT_EQ(staged.triggers[1].view, (QzGameMachine::View{16384, 0}));
    EXPECT_EQ(staged.triggers[1].kind, QzGameMachine::RuntimeTriggerKind::push);
    // The touching lists are flattened into pairs: trigger 0 lists entry 1, which gives {0, 1},
    // and trigger 1 has an empty list and adds nothing.
    EXPECT_EQ(staged.triggerLinks, (std::vector<QzGameMachine::StagedTriggerLink>{{0, 1}}));

    ASSERT_EQ(decoded->collisionSurfaces.size(), 1u);
    const auto& floor = decoded->collisionSurfaces[0];
    // A map surface with flag 1 is read back as solid.
    EXPECT_TRUE(floor.solid);
    ASSERT_EQ(floor.vertices.size(), 4u);
    EXPECT_EQ(floor.vertices[2].x, 64.0);
    EXPECT_EQ(floor.vertices[2].y, 64.0);
    EXPECT_EQ(floor.normal.z, 1.0);

    ASSERT_EQ(decoded->triggerSurfaces.size(), 2u);
    EXPECT_FALSE(decoded->triggerSurfaces[0].solid);
    EXPECT_EQ(decoded->triggerSurfaces[0].vertices.size(), 3u);
    EXPECT_EQ(decoded->triggerSurfaces[1].vertices.size(), 4u);
    // The last vertex of the second surface is right only if the reader stepped over exactly three
    // vertices of the first one.
    EXPECT_EQ(decoded->triggerSurfaces[1].vertices[3].z, 16.0);
}

TEST(WorldDecodeCheck, AWorldWithoutOptionalSectionsDecodes) {
    WorldInput world;
    // A negative radius is carried through as a value; it neither fails the decoding nor turns
    // into an empty optional.
    world.item_radius = -1;
    world.surfaces = {polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1)};
    const auto decoded = native::tryWorldInputOfBytes(world.encoded());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->staged.itemRadius, std::optional<int64_t>(-1));
    EXPECT_TRUE(decoded->staged.sacrificeMarkers.empty());
    EXPECT_TRUE(decoded->staged.triggers.empty());
    EXPECT_TRUE(decoded->triggerSurfaces.empty());
}

// The encoder applies no spawn limit and writes all 65; the decoder is the one that refuses.
// Cutting the same world to 64 makes it decode, which places the limit between the two.
TEST(WorldDecodeCheck, SixtyFiveSpawnsAreSentAndRefused) {
    WorldInput world = smallWorld();
    world.spawns.assign(
        65, WorldSpawnInput{.yaw = 0, .x = 1.0f, .y = 1.0f, .z = 1.0f, .index = 0, .team = 0});
    // Each spawn gets its own index, 0 to 64, so the refusal cannot come from a repeated index.
    for (size_t i = 0; i < world.spawns.size(); ++i) {
        world.spawns[i].index = static_cast<uint16_t>(i);
    }
    const auto record = world.encoded();
    // A spawn takes six words of eight bytes. Going from 2 to 65 spawns adds 63 * 48 = 3024 bytes
    // and leaves the other sections as they were.
    EXPECT_EQ(record.size(), smallWorld().encoded().size() + 8 * 6 * (65 - 2));
    EXPECT_FALSE(native::tryWorldInputOfBytes(record));
    world.spawns.resize(64);
    EXPECT_TRUE(native::tryWorldInputOfBytes(world.encoded()));
    // Host and machine each define this word, and the two must change together.
    EXPECT_EQ(world_record_word, native::worldInputCodecWord);
}

}  // namespace world_decode_check_test
