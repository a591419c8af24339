/*
 * Checks the generated offsets and sizes of the game state image, both against fixed numbers and
 * against each other. Two helpers do the geometry on sorted copies of the field tables:
 * expect_tiles demands that fields fill a record without gaps, while expect_disjoint_within only
 * forbids overlap and overrun. The image's areas and the input, client info and constants records
 * must tile; entity records may leave gaps. The generated limits must also equal those in the
 * machine's schema, so a change on one side alone fails here.
 */
#include "protocol/legacy_game_state_layout_generated.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

// The machine's own limits of the image.
#include "machine/bridge/schema/Prediction.hpp"

namespace qz_protocol::legacy_game_state_layout_generated {
namespace layout_test {

// The span does not own the fields; it refers to the generated tables, and the name only labels a
// failure.
struct RecordTable {
    const char* name;
    std::span<const Field> fields;
};

// Sorting a copy frees the helpers from the order in which a table lists its fields and leaves the
// table untouched.
std::vector<Field> sorted_by_offset(std::span<const Field> fields) {
    std::vector<Field> sorted(fields.begin(), fields.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const Field& a, const Field& b) { return a.offset < b.offset; });
    return sorted;
}

// Every field inside the record and no two overlapping.
void expect_disjoint_within(std::span<const Field> fields, std::uint32_t record_size) {
    const auto sorted = sorted_by_offset(fields);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        SCOPED_TRACE(sorted[i].name);
        EXPECT_GT(sorted[i].size, 0u);
        EXPECT_LE(sorted[i].offset + sorted[i].size, record_size);
        if (i > 0) {
            // Comparing neighbours is enough: once sorted, fields that each start after the
            // previous one ends cannot overlap a later one either.
            EXPECT_GE(sorted[i].offset, sorted[i - 1].offset + sorted[i - 1].size);
        }
    }
}

// Fields back to back from 0 that fill the record exactly.
void expect_tiles(std::span<const Field> fields, std::uint32_t record_size) {
    std::uint32_t next = 0;
    for (const Field& field : sorted_by_offset(fields)) {
        SCOPED_TRACE(field.name);
        // A gap makes the offset larger than next and an overlap makes it smaller. Since next is
        // then taken from the field itself, one misplaced field is not reported again at each
        // later one.
        EXPECT_EQ(field.offset, next);
        next = field.offset + field.size;
    }
    // Without this, a record with unused bytes at its end would pass.
    EXPECT_EQ(next, record_size);
}

TEST(LegacyGameStateLayoutTest, TheImageAreasRunBackToBackOver16952Bytes) {
    EXPECT_EQ(image_size, 16952u);
    EXPECT_EQ(max_players, 8u);
    EXPECT_EQ(max_entities, 128u);
    EXPECT_EQ(sound_count, 27u);
    expect_tiles(image::areas, image_size);
    EXPECT_EQ(image::player_inputs.offset, 16u);
    EXPECT_EQ(image::entities.offset, 208u);
    EXPECT_EQ(image::client_infos.offset, 16592u);
    EXPECT_EQ(image::constants.offset, 16800u);
    EXPECT_EQ(image::time_beginning.offset, 16916u);
    EXPECT_EQ(image::tail_zero.offset, 16928u);

    // Index 7 is the last of eight players and 127 the last of 128 entities, so each array must
    // end exactly where the next area begins. For the entities, 208 + 128 × 128 = 16592.
    EXPECT_EQ(player_input_offset(7) + player_input_size, image::entities.offset);
    EXPECT_EQ(entity_offset(127) + entity_record_size, image::client_infos.offset);
    EXPECT_EQ(client_info_offset(7) + client_info_size, image::constants.offset);
}

TEST(LegacyGameStateLayoutTest, TheLimitsAreTheMachines) {
    namespace schema = QzGameMachine::Bridge::Schema;
    EXPECT_EQ(image_size, schema::legacyGameStateSize);
    EXPECT_EQ(max_players, schema::legacyMaxPlayers);
    EXPECT_EQ(max_entities, schema::legacyMaxEntities);
    EXPECT_EQ(sound_count, schema::legacySoundCount);
}

TEST(LegacyGameStateLayoutTest, EveryEntityRecordTypeKeepsItsFieldsApartInside128Bytes) {
    const RecordTable tables[] = {
        {"player", player::fields},
        {"item", item::fields},
        {"trigger", trigger::fields},
        {"rocket", rocket::fields},
        {"explosion", explosion::fields},
        {"rail", rail::fields},
        {"shaft", shaft::fields},
        {"sound", sound::fields},
        {"flag_base", flag_base::fields},
        {"flag", flag::fields},
        {"sacrifice_soul", sacrifice_soul::fields},
        {"sacrifice_obelisk", sacrifice_obelisk::fields},
        {"npc", npc::fields},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        expect_disjoint_within(table.fields, entity_record_size);
        // The type must come first in each table, with the same offset and size in all of them, so
        // that it can be read before the kind of record is known.
        EXPECT_EQ(table.fields.front().offset, entity::type.offset);
        EXPECT_EQ(table.fields.front().size, entity::type.size);
    }
}

TEST(LegacyGameStateLayoutTest, InputInfoAndConstantsRecordsAreFilledExactly) {
    expect_tiles(player_input::fields, player_input_size);
    expect_tiles(client_info::fields, client_info_size);
    expect_tiles(constants::fields, constants_block_size);

    // The fields the tick sets over the projection's block, in the image.
    const std::uint32_t base = image::constants.offset;
    // Constants offsets are relative to their block, so the base is added: 16800 + 78 = 16878 for
    // fps. In contrast, map_revision_offset already counts from the start of the image and is
    // compared without the base.
    EXPECT_EQ(base + constants::fps.offset, 16878u);
    EXPECT_EQ(base + constants::antilag_mask.offset, 16894u);
    EXPECT_EQ(base + constants::antilag_max_ms.offset, 16896u);
    EXPECT_EQ(base + constants::protocol_three.offset, 16898u);
    EXPECT_EQ(base + constants::capture_limit.offset, 16900u);
    EXPECT_EQ(map_revision_offset, 16904u);
    EXPECT_EQ(constants::map_revision.size, 8u);
    EXPECT_EQ(base + constants::armor_absorption.offset, 16820u);
    EXPECT_EQ(base + constants::time_limit_minutes.offset, 16876u);
}

}  // namespace layout_test
}  // namespace qz_protocol::legacy_game_state_layout_generated
