/*
 * Pins the byte layout of a 16952-byte game state image, along with the checks made when that
 * image or a 24-byte client input is read back. In the per-type layout tests, dirty_writer fills a
 * record with junk and claims it again for a new type, the typed setters write it, and record_of
 * copies out its 128 bytes for comparison with a GoldenRecord whose offsets are spelled out by
 * hand. Other tests compare the image with literal bytes, or check which error a bad index,
 * length, kind or button mask yields.
 */
#include "protocol/legacy_wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace qz_protocol::legacy_wire {
namespace legacy_wire_test {

using Bytes = std::vector<std::uint8_t>;
using Record = std::array<std::uint8_t, 128>;

// A record built from the image's tables, offsets typed from them: the writers
// are checked against these bytes, not against their own layout.
struct GoldenRecord {
    // Starts as 128 zeros, so an offset that a test does not name is still compared and must be
    // zero in the written record. Padding is checked this way too, such as bytes 34 and 35 between
    // a rocket's u16 at 32 and its u32 at 36.
    Record bytes{};

    // Returns the record itself so that calls chain. The offset is not range-checked and must stay
    // below 128; the wider setters end up here, so their last byte must stay below 128 as well.
    GoldenRecord& u8(std::size_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return *this;
    }
    // Low byte first: 0x0102 at offset 4 puts 0x02 in byte 4 and 0x01 in byte 5. The shifts keep
    // the expected bytes independent of the host's byte order. Callers cast negative fields to
    // unsigned, so -103 goes in as 0xFF99.
    GoldenRecord& u16(std::size_t offset, std::uint16_t value) {
        return u8(offset, static_cast<std::uint8_t>(value))
            .u8(offset + 1, static_cast<std::uint8_t>(value >> 8));
    }
    GoldenRecord& u32(std::size_t offset, std::uint32_t value) {
        for (unsigned i = 0; i < 4; ++i)
            u8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Low byte first again: 0x3132333435363738 at offset 52 puts 0x38 in byte 52 and 0x31 in byte
    // 59. The offset need not be a multiple of eight, as 52 shows.
    GoldenRecord& u64(std::size_t offset, std::uint64_t value) {
        for (unsigned i = 0; i < 8; ++i)
            u8(offset + i, static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Stores the float's bit pattern instead of converting its value: 1.5f goes in as 0x3FC00000,
    // where a plain cast would give 1.
    GoldenRecord& f32(std::size_t offset, float value) {
        return u32(offset, std::bit_cast<std::uint32_t>(value));
    }
    // Takes twelve bytes, so vectors in a row sit at 4, 16 and 28.
    GoldenRecord& vec3(std::size_t offset, const WireVec3& value) {
        return f32(offset, value.x).f32(offset + 4, value.y).f32(offset + 8, value.z);
    }
};

// The type code fills bytes 0 and 1. Bytes 2 and 3 stay zero, and the fields in these tests begin
// at byte 4 or later.
GoldenRecord golden_of_type(std::uint16_t type) {
    GoldenRecord golden;
    golden.u16(0, type);
    return golden;
}

// Records start at 208, after 16 header bytes and eight player inputs of 24 bytes each, so record
// 5 begins at 208 + 640 = 848. An index above 127 would read bytes that belong to no record. The
// result is a copy, so one taken before a write can still be compared after it.
Record record_of(const WireSnapshot& snapshot, std::size_t index) {
    Record record{};
    const auto bytes = snapshot.bytes().subspan(208 + 128 * index, 128);
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

// A writer for a record that first held a player and an NPC's colours and a
// shaft's tail, so that a byte the new record's writers do not own shows up
// against the golden record unless entity_writer cleared it.
WireEntityWriter dirty_writer(WireSnapshot& snapshot, std::size_t index, WireEntityType type) {
    const WireVec3 dirt{-1.0f, -1.0f, -1.0f};
    // The player setters alone would not do: bytes 92 to 95 are reached by a shaft setter and
    // bytes 116 to 123 by set_npc, and no player field covers either range.
    snapshot.entity_writer(index, WireEntityType::Player)
        .value()
        .set_player_pose(dirt, dirt, dirt)
        .set_player_life(-1, -1, -1, -1, -1, -1, true, ~0u, ~0u, ~0u)
        .set_player_non_life(-1, -1, true, true, 0xFFFF, ~0u, ~0u)
        .set_player_damage_feedback(-1)
        .set_player_snapshot_identity(~0ull, ~0ull)
        .set_shaft_previous(dirt, dirt, ~0u)
        .set_shaft_activation_input_sequence_number(~0u)
        .set_npc(dirt, dirt, dirt, -1, -1, true, true, ~0u, ~0ull, ~0u, ~0u);
    // This second claim has to follow the junk, because it is the step that clears the record and
    // stores the type under test. The test goes on with the writer returned here.
    return snapshot.entity_writer(index, type).value();
}

// The fifteen components of these vectors all differ, so a swapped vector or axis changes the
// expected bytes. Each is exact in binary, so no rounding enters the comparison.
constexpr WireVec3 vec_a{1.5f, -2.25f, 3.0f};
constexpr WireVec3 vec_b{-4.5f, 5.75f, 0.125f};
constexpr WireVec3 vec_c{7.0f, -8.5f, 9.25f};
constexpr WireVec3 vec_d{10.5f, 11.0f, -12.75f};
constexpr WireVec3 vec_e{13.0f, 14.5f, 15.25f};

TEST(LegacyWireTest, AFreshImageIsZeroAndEveryRecordReadsNull) {
    WireSnapshot snapshot;
    const auto bytes = snapshot.bytes();
    // The parts add up as 208 bytes before the records, 128 * 128 for the records (to 16592), 8 *
    // 26 for client infos (to 16800), 116 for constants (to 16916) and a tail of 36.
    EXPECT_EQ(bytes.size(), 16952u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
    const auto view = WireGameStateView::from_bytes(bytes).value();
    for (std::size_t i = 0; i < 128; ++i) EXPECT_EQ(view.entity_type(i), WireEntityType::Null);
}

TEST(LegacyWireTest, PlayerRecordHoldsEveryFieldAtItsOffset) {
    WireSnapshot snapshot;
    // Argument order is not byte order. The last three arguments of set_player_life land at 40, 48
    // and 112, the last two of set_player_non_life at 60 and 44, and the second identity value at
    // 52, ahead of the first at 104.
    dirty_writer(snapshot, 5, WireEntityType::Player)
        .set_player_pose(vec_a, vec_b, vec_c)
        .set_player_life(101, 102, -103, 104, 105, 106, true, 0x01020304, 0x05060708, 0x090A0B0C)
        .set_player_non_life(-16384, 8192, true, true, 2, 0x11121314, 0x15161718)
        .set_player_damage_feedback(77)
        .set_player_snapshot_identity(0x2122232425262728u, 0x3132333435363738u);
    // The gaps count too: bytes 85 to 99, 102 and 103, and 116 onwards must be zero, although
    // dirty_writer put junk in some of them.
    const auto golden = golden_of_type(1)
                            .vec3(4, vec_a)
                            .vec3(16, vec_b)
                            .vec3(28, vec_c)
                            .u32(40, 0x01020304)
                            .u32(44, 0x15161718)
                            .u32(48, 0x05060708)
                            .u64(52, 0x3132333435363738u)
                            .u32(60, 0x11121314)
                            .u16(64, static_cast<std::uint16_t>(-16384))
                            .u16(66, 8192)
                            .u16(68, 101)
                            .u16(70, 102)
                            .u16(72, static_cast<std::uint16_t>(-103))
                            .u16(74, 104)
                            .u16(76, 105)
                            .u16(78, 106)
                            .u16(80, 77)
                            .u8(82, 1)
                            .u8(83, 1)
                            .u8(84, 1)
                            .u16(100, 2)
                            .u64(104, 0x2122232425262728u)
                            .u32(112, 0x090A0B0C);
    EXPECT_EQ(record_of(snapshot, 5), golden.bytes);
}

TEST(LegacyWireTest, ItemTriggerRocketExplosionAndSoundRecords) {
    WireSnapshot snapshot;
    // An item has nothing in bytes 16 to 27, and they must read zero although the junk pose
    // covered that range.
    dirty_writer(snapshot, 10, WireEntityType::Item).set_position(vec_a).set_item(4, true);
    EXPECT_EQ(record_of(snapshot, 10), golden_of_type(7).vec3(4, vec_a).u16(28, 4).u8(30, 1).bytes);

    // A trigger has no position, so its own fields start at byte 4, where the other types tested
    // here keep a vector.
    dirty_writer(snapshot, 11, WireEntityType::Trigger).set_trigger(0x0102, 0x0304, 0x05060708);
    EXPECT_EQ(record_of(snapshot, 11),
              golden_of_type(8).u16(4, 0x0102).u16(6, 0x0304).u32(8, 0x05060708).bytes);

    dirty_writer(snapshot, 12, WireEntityType::Rocket)
        .set_position(vec_a)
        .set_velocity(vec_b)
        .set_rocket(0x01020304, 0x0506, 0x0708090A, true);
    EXPECT_EQ(record_of(snapshot, 12), golden_of_type(5)
                                           .vec3(4, vec_a)
                                           .vec3(16, vec_b)
                                           .u32(28, 0x01020304)
                                           .u16(32, 0x0506)
                                           .u32(36, 0x0708090A)
                                           .u8(40, 1)
                                           .bytes);

    // Without a velocity, the explosion's own fields move up to byte 16; the rocket above, which
    // has one, starts them at 28. The same kinds of value therefore sit twelve bytes apart in the
    // two records.
    dirty_writer(snapshot, 13, WireEntityType::Explosion)
        .set_position(vec_c)
        .set_explosion(0x11121314, 0x1516, 0x1718191A, true);
    EXPECT_EQ(record_of(snapshot, 13), golden_of_type(6)
                                           .vec3(4, vec_c)
                                           .u32(16, 0x11121314)
                                           .u16(20, 0x1516)
                                           .u32(24, 0x1718191A)
                                           .u8(28, 1)
                                           .bytes);

    dirty_writer(snapshot, 14, WireEntityType::Sound)
        .set_position(vec_a)
        .set_velocity(vec_b)
        .set_sound(0x21222324, 0x25262728, 0x292A, 0x2B2C2D2E);
    EXPECT_EQ(record_of(snapshot, 14), golden_of_type(2)
                                           .vec3(4, vec_a)
                                           .vec3(16, vec_b)
                                           .u32(28, 0x21222324)
                                           .u32(32, 0x25262728)
                                           .u16(36, 0x292A)
                                           .u32(40, 0x2B2C2D2E)
                                           .bytes);
}

TEST(LegacyWireTest, RailAndShaftRecords) {
    WireSnapshot snapshot;
    dirty_writer(snapshot, 20, WireEntityType::Rail)
        .set_position(vec_a)
        .set_velocity(vec_b)
        .set_endpoint(vec_c)
        .set_beam_times(0x01020304, 0x05060708)
        .set_weapon_owner(0x090A)
        .set_beam_strong(true)
        .set_beam_length(812.5f)
        .set_rail_input_sequence_number(0x0B0C0D0E);
    // Rail and shaft agree up to byte 59 and part at 60, where a rail holds one u32 and a shaft
    // begins two vectors. The shared part is stated once here, and the caller adds the tail for
    // its type.
    const auto beam = [](std::uint16_t type) {
        return golden_of_type(type)
            .vec3(4, vec_a)
            .vec3(16, vec_b)
            .vec3(28, vec_c)
            .u32(40, 0x01020304)
            .u16(44, 0x090A)
            .u32(48, 0x05060708)
            .u8(52, 1)
            .f32(56, 812.5f);
    };
    EXPECT_EQ(record_of(snapshot, 20), beam(3).u32(60, 0x0B0C0D0E).bytes);

    // The shaft's tail puts vectors at 60 and 72, a u32 at 84 and another at 92. Bytes 88 to 91
    // between the last two belong to no field and must be zero.
    dirty_writer(snapshot, 21, WireEntityType::Shaft)
        .set_position(vec_a)
        .set_velocity(vec_b)
        .set_endpoint(vec_c)
        .set_beam_times(0x01020304, 0x05060708)
        .set_weapon_owner(0x090A)
        .set_beam_strong(true)
        .set_beam_length(812.5f)
        .set_shaft_previous(vec_d, vec_e, 0x31323334)
        .set_shaft_activation_input_sequence_number(0x35363738);
    EXPECT_EQ(
        record_of(snapshot, 21),
        beam(4).vec3(60, vec_d).vec3(72, vec_e).u32(84, 0x31323334).u32(92, 0x35363738).bytes);
}

TEST(LegacyWireTest, FlagBaseFlagObeliskAndNpcRecords) {
    WireSnapshot snapshot;
    dirty_writer(snapshot, 30, WireEntityType::FlagBase).set_flag_base(vec_a, 2, 250.0f);
    EXPECT_EQ(record_of(snapshot, 30),
              golden_of_type(11).vec3(4, vec_a).u16(16, 2).f32(20, 250.0f).bytes);

    // Four u16 fields fill bytes 40 to 47 and a single byte follows at 48. Bytes 49 to 51 are
    // padding that keeps the next u32 at 52, a multiple of four.
    dirty_writer(snapshot, 31, WireEntityType::Flag)
        .set_flag(vec_a, vec_b, vec_c, 1, 2, 0x0304, 30, 1, 0x05060708, 200.0f);
    EXPECT_EQ(record_of(snapshot, 31), golden_of_type(12)
                                           .vec3(4, vec_a)
                                           .vec3(16, vec_b)
                                           .vec3(28, vec_c)
                                           .u16(40, 1)
                                           .u16(42, 2)
                                           .u16(44, 0x0304)
                                           .u16(46, 30)
                                           .u8(48, 1)
                                           .u32(52, 0x05060708)
                                           .f32(56, 200.0f)
                                           .bytes);

    dirty_writer(snapshot, 32, WireEntityType::SacrificeObelisk)
        .set_sacrifice_obelisk(vec_d, 1, 2, 0x0304, true, 96.5f);
    EXPECT_EQ(record_of(snapshot, 32), golden_of_type(14)
                                           .vec3(4, vec_d)
                                           .u16(16, 1)
                                           .u16(18, 2)
                                           .u16(20, 0x0304)
                                           .u8(22, 1)
                                           .f32(24, 96.5f)
                                           .bytes);

    // The NPC record shares offsets with the player record, such as 48, 64, 66, 82, 83 and 104,
    // and adds two u32 values at 116 and 120. Player fields it does not use, for example those at
    // 40, 44 and 60, must be zero after the junk.
    dirty_writer(snapshot, 33, WireEntityType::Npc)
        .set_npc(vec_a, vec_b, vec_c, -12345, 2345, true, true, 0x01020304, 0x1112131415161718u,
                 0x00AABBCC, 0x00DDEEFF);
    EXPECT_EQ(record_of(snapshot, 33), golden_of_type(15)
                                           .vec3(4, vec_a)
                                           .vec3(16, vec_b)
                                           .vec3(28, vec_c)
                                           .u32(48, 0x01020304)
                                           .u16(64, static_cast<std::uint16_t>(-12345))
                                           .u16(66, 2345)
                                           .u8(82, 1)
                                           .u8(83, 1)
                                           .u64(104, 0x1112131415161718u)
                                           .u32(116, 0x00AABBCC)
                                           .u32(120, 0x00DDEEFF)
                                           .bytes);
}

// The state is what the writer is given; the numbers after it are what the record must hold at
// bytes 40, 42, 44, 48 and 52. A state without a player expects 0xFFFF, since 0 is a usable slot,
// while the other absent values are plain zeros.
struct SoulCase {
    const char* name;
    WireSoulState state;
    std::uint16_t code;
    std::uint16_t player;
    std::uint32_t state_time;
    std::uint32_t progress;
    std::uint32_t remainder;
};

TEST(LegacyWireTest, SoulRecordWritesEachStateWithItsValuesAndZeroElsewhere) {
    // The codes run from 0 to 6 in this order. Waiting and dropped share the time at byte 44,
    // carried and extracting share the slot at 42, and secured and extracting share the remainder
    // at 52. Extracting alone fills byte 48.
    const std::vector<SoulCase> cases = {
        {"no round", WireSoulState::no_round(), 0, 0xFFFF, 0, 0, 0},
        {"waiting", WireSoulState::waiting(0x01020304), 1, 0xFFFF, 0x01020304, 0, 0},
        {"available", WireSoulState::available(), 2, 0xFFFF, 0, 0, 0},
        {"carried", WireSoulState::carried(7), 3, 7, 0, 0, 0},
        {"dropped", WireSoulState::dropped(0x05060708), 4, 0xFFFF, 0x05060708, 0, 0},
        {"secured", WireSoulState::secured(0x090A0B0C), 5, 0xFFFF, 0, 0, 0x090A0B0C},
        {"extracting", WireSoulState::extracting(2, 0x11121314, 0x15161718), 6, 2, 0, 0x11121314,
         0x15161718},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stray values the state does not carry must not reach the record.
        WireSoulState state = c.state;
        if (state.kind != WireSoulState::Kind::Carried &&
            state.kind != WireSoulState::Kind::Extracting) {
            // A slot of 99 would be refused for a carried soul. The write below must still
            // succeed, which shows that the range check applies just to the two states that carry
            // a slot.
            state.slot = 99;
        }
        if (state.kind != WireSoulState::Kind::Waiting &&
            state.kind != WireSoulState::Kind::Dropped) {
            state.time = 0xDEAD;
        }
        if (state.kind != WireSoulState::Kind::Extracting) state.extraction_progress_ms = 0xBEEF;
        if (state.kind != WireSoulState::Kind::Secured &&
            state.kind != WireSoulState::Kind::Extracting) {
            state.scoring_remainder_ms = 0xF00D;
        }
        // A new image and a dirtied record for each case, so a value left by the previous state
        // cannot stand in for a field this one failed to write.
        WireSnapshot snapshot;
        auto writer = dirty_writer(snapshot, 40, WireEntityType::SacrificeSoul);
        // Unlike the chained setters, this one reports a result, because the slot inside the state
        // can be out of range.
        ASSERT_TRUE(writer.set_sacrifice_soul(vec_a, vec_b, vec_c, state, 48.0f).has_value());
        EXPECT_EQ(record_of(snapshot, 40), golden_of_type(13)
                                               .vec3(4, vec_a)
                                               .vec3(16, vec_b)
                                               .vec3(28, vec_c)
                                               .u16(40, c.code)
                                               .u16(42, c.player)
                                               .u32(44, c.state_time)
                                               .u32(48, c.progress)
                                               .u32(52, c.remainder)
                                               .f32(56, 48.0f)
                                               .bytes);
    }
}

TEST(LegacyWireTest, SoulWithASlotAboveSevenFailsAndWritesNothing) {
    // Both states that carry a slot are tried with 8, the first value past the eight players.
    for (const auto& state : {WireSoulState::carried(8), WireSoulState::extracting(8, 1, 2)}) {
        WireSnapshot snapshot;
        auto writer = snapshot.entity_writer(40, WireEntityType::SacrificeSoul).value();
        // Taken after entity_writer, so the record already holds type 13 and is not blank. The
        // slot has to be checked before the first byte is stored, or the three vectors would be
        // left behind by a failed call.
        const auto before = record_of(snapshot, 40);
        const auto written = writer.set_sacrifice_soul(vec_a, vec_b, vec_c, state, 48.0f);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), WireSnapshotWriteError::player_index_out_of_range(8));
        EXPECT_EQ(record_of(snapshot, 40), before);
        EXPECT_EQ(before, golden_of_type(13).bytes);
    }
}

TEST(LegacyWireTest, EntityWriterClearsTheWholeRecordAndKeepsOtherTypesRaw) {
    WireSnapshot snapshot;
    snapshot.entity_writer(9, WireEntityType::Flag)
        .value()
        .set_flag(vec_a, vec_b, vec_c, 1, 1, 3, 30, 1, 0, 200.0f);
    // The returned writer is dropped at once. Claiming the record is enough by itself to zero the
    // flag's fields and store type 5.
    snapshot.entity_writer(9, WireEntityType::Rocket).value();
    EXPECT_EQ(record_of(snapshot, 9), golden_of_type(5).bytes);

    // The code 300 is 0x012C and needs both type bytes, while 16 is one above the Npc code 15.
    // Neither has a name, so the number itself must survive the round trip and appear in the debug
    // text.
    snapshot.entity_writer(127, other_entity_type(300)).value();
    snapshot.entity_writer(126, WireEntityType::Npc).value();
    snapshot.entity_writer(125, other_entity_type(16)).value();
    const auto view = WireGameStateView::from_bytes(snapshot.bytes()).value();
    EXPECT_EQ(record_of(snapshot, 127), golden_of_type(300).bytes);
    EXPECT_EQ(view.entity_type(127), other_entity_type(300));
    EXPECT_TRUE(is_other(view.entity_type(127).value()));
    EXPECT_EQ(view.entity_type(126), WireEntityType::Npc);
    EXPECT_FALSE(is_other(WireEntityType::Npc));
    EXPECT_EQ(debug_form(view.entity_type(127).value()), "Other(300)");
    EXPECT_EQ(debug_form(view.entity_type(125).value()), "Other(16)");
    EXPECT_EQ(debug_form(WireEntityType::SacrificeObelisk), "SacrificeObelisk");
}

TEST(LegacyWireTest, ImageFieldsAndTheMapRevisionOverTheConstantsBlock) {
    WireSnapshot snapshot;
    snapshot.set_time_current(0x01020304);
    snapshot.set_sequence_number(0x05060708);
    snapshot.set_match_active(true);
    snapshot.set_time_beginning(0x090A0B0C);
    snapshot.set_team_scores(-2, 0x7FFFFFFF);
    // The bytes run from 0x80 at index 0 to 0xF3 at index 115. None repeats or is zero, so a
    // shifted or partly copied block is visible.
    std::array<std::uint8_t, 116> constants{};
    for (std::size_t i = 0; i < constants.size(); ++i)
        constants[i] = static_cast<std::uint8_t>(0x80 + i);
    snapshot.set_constants_bytes(constants);
    snapshot.set_map_revision(5);

    // The whole image is compared, so bytes that no setter here owns, such as 9 to 15 and 16928
    // onwards, must still be zero.
    Bytes expected(16952, 0);
    const auto put32 = [&](std::size_t offset, std::uint32_t value) {
        for (unsigned i = 0; i < 4; ++i)
            expected[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put32(0, 0x01020304);
    put32(4, 0x05060708);
    expected[8] = 1;
    put32(16916, 0x090A0B0C);
    // The score -2 is stored in two's complement, which gives 0xFFFFFFFE.
    put32(16920, 0xFFFFFFFE);
    put32(16924, 0x7FFFFFFF);
    std::copy(constants.begin(), constants.end(), expected.begin() + 16800);
    // The revision is eight bytes wide and sits inside the constants block, so it replaces
    // constants 104 to 111 and leaves 112 to 115 as they were.
    const std::uint8_t revision[8] = {5, 0, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(revision), std::end(revision), expected.begin() + 16800 + 104);
    const auto bytes = snapshot.bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(WireGameStateView::from_bytes(bytes).value().time_current(), 0x01020304u);

    // Constants written after the revision replace it: the tick's order matters.
    snapshot.set_constants_bytes(constants);
    // Offset 16904 is 16800 + 104, where the revision's 5 stood until now; the constant there is
    // 0x80 + 104 = 0xE8.
    EXPECT_EQ(snapshot.bytes()[16904], constants[104]);
}

TEST(LegacyWireTest, PlayerInputAndClientInfoRecords) {
    WireSnapshot snapshot;
    ClientInput input;
    input.pitch = -300;
    input.yaw = 12000;
    input.client_time_ms = -5;
    input.sequence = 0x01020304;
    input.acked_snapshot_sequence = 0x05060708;
    input.forward = true;
    input.fire1 = true;
    input.throw_soul = true;
    ASSERT_TRUE(snapshot.set_player_input(7, input).has_value());
    // Kind 12 comes first, then -300 as D4 FE, 12000 as E0 2E, two zero bytes and -5 as FB FF FF
    // FF. The buttons are 1 + 32 + 1024 = 0x0421, with forward on bit 0, fire1 on bit 5 and
    // throw_soul on bit 10.
    const Bytes expected_input = {12,   0,    0xD4, 0xFE, 0xE0, 0x2E, 0,    0,
                                  0xFB, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                  0x08, 0x07, 0x06, 0x05, 0x21, 0x04, 0,    0};
    const auto bytes = snapshot.bytes();
    // Slot 7 is the last input and covers bytes 184 to 207, right up to the first entity record at
    // 208.
    EXPECT_EQ(Bytes(bytes.begin() + 16 + 7 * 24, bytes.begin() + 16 + 8 * 24), expected_input);
    // An input slot in the image has the same form as the payload a client sends, so the same
    // decoder must give back the input that was stored.
    EXPECT_EQ(ClientInput::decode_payload(expected_input), input);

    WireClientInfo info;
    info.ping_ms = 0x0102;
    info.name = {'A', 'b', 'c'};
    info.body_rgb = {0x11, 0x22, 0x33};
    info.eye_rgb = {0x44, 0x55, 0x66};
    info.admin = true;
    ASSERT_TRUE(snapshot.set_client_info(7, info).has_value());
    // The name starts at byte 2 and the body colour at 19, so a three-letter name leaves bytes 5
    // to 18 zero.
    Bytes expected_info(26, 0);
    expected_info[0] = 0x02;
    expected_info[1] = 0x01;
    expected_info[2] = 'A';
    expected_info[3] = 'b';
    expected_info[4] = 'c';
    expected_info[19] = 0x11;
    expected_info[20] = 0x22;
    expected_info[21] = 0x33;
    expected_info[22] = 0x44;
    expected_info[23] = 0x55;
    expected_info[24] = 0x66;
    expected_info[25] = 1;
    const auto after = snapshot.bytes();
    EXPECT_EQ(Bytes(after.begin() + 16592 + 7 * 26, after.begin() + 16592 + 8 * 26), expected_info);
}

TEST(LegacyWireTest, IndexRefusalsLeaveTheImageUnchanged) {
    WireSnapshot snapshot;
    snapshot.entity_writer(127, WireEntityType::Player)
        .value()
        .set_player_life(1, 2, 3, 4, 5, 6, false, 7, 8, 9);
    snapshot.set_time_current(42);
    // The bytes come back as a span, so they are copied into a vector before the refused calls.
    // The lambda then sets the current image against that copy.
    const auto before_bytes = snapshot.bytes();
    const Bytes before(before_bytes.begin(), before_bytes.end());
    const auto unchanged = [&] {
        const auto now = snapshot.bytes();
        return Bytes(now.begin(), now.end()) == before;
    };

    // One past the last record. Without the check, this claim would land at 208 + 128 * 128 =
    // 16592, on the first client info.
    const auto entity = snapshot.entity_writer(128, WireEntityType::Player);
    ASSERT_FALSE(entity.has_value());
    EXPECT_EQ(entity.error(), WireSnapshotWriteError::entity_index_out_of_range(128));
    EXPECT_EQ(debug_form(entity.error()), "EntityIndexOutOfRange { index: 128 }");
    EXPECT_TRUE(unchanged());

    WireClientInfo info;
    info.ping_ms = 9;
    // Client info 8 would start at 16592 + 8 * 26 = 16800, inside the constants block.
    EXPECT_EQ(snapshot.set_client_info(8, info).error(),
              WireSnapshotWriteError::player_index_out_of_range(8));
    EXPECT_TRUE(unchanged());
    ClientInput input;
    input.jump = true;
    // Input 8 would start at 16 + 8 * 24 = 208 and overwrite entity record 0.
    const auto refused_input = snapshot.set_player_input(8, input);
    EXPECT_EQ(refused_input.error(), WireSnapshotWriteError::player_index_out_of_range(8));
    EXPECT_EQ(debug_form(refused_input.error()), "PlayerIndexOutOfRange { index: 8 }");
    EXPECT_TRUE(unchanged());
}

TEST(LegacyWireTest, ViewReadsPlayerIdentitiesAndRefusesWithTheExactErrors) {
    WireSnapshot snapshot;
    snapshot.entity_writer(0, WireEntityType::Player)
        .value()
        .set_player_snapshot_identity(0x1111111122222222u, 0x3333333344444444u);
    snapshot.entity_writer(3, WireEntityType::Spectator).value();
    const auto view = WireGameStateView::from_bytes(snapshot.bytes()).value();

    // Ties the reader to the writer's argument order: epoch first, pose revision second. The upper
    // and lower halves of each value differ, so swapped halves would show as well.
    EXPECT_EQ(view.player_occupant_epoch(0), 0x1111111122222222u);
    EXPECT_EQ(view.player_pose_revision(0), 0x3333333344444444u);

    // Record 3 lies within the player slots but holds another type, so the error reports both the
    // index and the type found. Record 1 was not written and is reported as Null.
    const auto spectator = view.player_pose_revision(3);
    ASSERT_FALSE(spectator.has_value());
    EXPECT_EQ(spectator.error(), DecodeGameStateError::not_a_player(3, WireEntityType::Spectator));
    EXPECT_EQ(display(spectator.error()), "entity 3 is not a player: Spectator");
    EXPECT_EQ(debug_form(spectator.error()), "NotAPlayer { index: 3, entity_type: Spectator }");
    EXPECT_EQ(view.player_occupant_epoch(1).error(),
              DecodeGameStateError::not_a_player(1, WireEntityType::Null));

    // Index 8 is a valid entity index and its record is Null here. The error expected is about the
    // index, so the player range has to be checked before the record's type.
    const auto slot8 = view.player_pose_revision(8);
    EXPECT_EQ(slot8.error(), DecodeGameStateError::invalid_player_index(8));
    EXPECT_EQ(display(slot8.error()), "invalid player index 8");
    EXPECT_EQ(view.player_occupant_epoch(8).error(), DecodeGameStateError::invalid_player_index(8));
    const auto entity200 = view.entity_type(200);
    EXPECT_EQ(entity200.error(), DecodeGameStateError::invalid_entity_index(200));
    EXPECT_EQ(display(entity200.error()), "invalid entity index 200");
    EXPECT_EQ(debug_form(entity200.error()), "InvalidEntityIndex { index: 200 }");

    const Bytes short_image(16951, 0);
    const auto bad = WireGameStateView::from_bytes(short_image);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), DecodeGameStateError::bad_length(16952, 16951));
    EXPECT_EQ(display(bad.error()),
              "legacy game state length mismatch: expected 16952 bytes, got 16951");
    EXPECT_EQ(debug_form(bad.error()), "BadLength { expected: 16952, actual: 16951 }");
}

// Builds a 24-byte input whose fields between kind and buttons have a different value in each
// byte, some with the top bit set, to expose a wrong byte order or sign. Kind and buttons are
// stored unchecked, so a caller can also make an input that must be refused.
Bytes input_payload(std::uint16_t kind, std::uint32_t buttons) {
    Bytes payload = {0,    0,    0x10, 0x80, 0xF0, 0x7F, 0xEE, 0xDD, 0x01, 0x02, 0x03, 0x84,
                     0x05, 0x06, 0x07, 0x88, 0x09, 0x0A, 0x0B, 0xFC, 0,    0,    0,    0};
    payload[0] = static_cast<std::uint8_t>(kind);
    payload[1] = static_cast<std::uint8_t>(kind >> 8);
    for (unsigned i = 0; i < 4; ++i)
        payload[20 + i] = static_cast<std::uint8_t>(buttons >> (8 * i));
    return payload;
}

TEST(LegacyWireTest, ClientInputRefusesInTheRecordsOrder) {
    struct RefusalCase {
        const char* name;
        Bytes payload;
        ClientInputError expected;
    };
    Bytes short_payload = input_payload(12, 0);
    short_payload.pop_back();
    Bytes long_payload = input_payload(12, 0);
    long_payload.push_back(0);
    // Length is checked first, since an empty payload has no kind to read. Kind 13 with buttons
    // 2048 breaks two rules and must report the kind, which fixes the order of the other two
    // checks. The kind 0x0C00 is 12 with its bytes swapped, and 2048 is bit 11, the first past the
    // eleven flags.
    const std::vector<RefusalCase> cases = {
        {"empty", {}, ClientInputError::wrong_length(0)},
        {"23 bytes", short_payload, ClientInputError::wrong_length(23)},
        {"25 bytes", long_payload, ClientInputError::wrong_length(25)},
        {"kind 13", input_payload(13, 0), ClientInputError::unexpected_kind(13, 12)},
        {"kind 13 with buttons 2048", input_payload(13, 2048),
         ClientInputError::unexpected_kind(13, 12)},
        {"kind 0x0C00", input_payload(0x0C00, 0), ClientInputError::unexpected_kind(0x0C00, 12)},
        {"buttons 2048", input_payload(12, 2048), ClientInputError::invalid_buttons(2048)},
        {"buttons all ones", input_payload(12, 0xFFFFFFFFu),
         ClientInputError::invalid_buttons(0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = ClientInput::decode_payload(c.payload);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.expected) << debug_form(decoded.error());
    }
    EXPECT_EQ(debug_form(ClientInputError::unexpected_kind(13, 12)),
              "UnexpectedKind { actual: 13, expected: 12 }");
}

TEST(LegacyWireTest, ClientInputReadsTheFieldsAndTheElevenFlags) {
    const auto all = ClientInput::decode_payload(input_payload(12, 2047)).value();
    // Bytes 10 80 read as 0x8010, which is -32752 in sixteen signed bits, while the yaw 0x7FF0
    // stays positive at 32752.
    EXPECT_EQ(all.pitch, static_cast<std::int16_t>(0x8010));
    EXPECT_EQ(all.yaw, 0x7FF0);
    EXPECT_EQ(all.client_time_ms, static_cast<std::int32_t>(0x84030201u));
    EXPECT_EQ(all.sequence, static_cast<std::int32_t>(0x88070605u));
    EXPECT_EQ(all.acked_snapshot_sequence, 0xFC0B0A09u);
    EXPECT_TRUE(all.forward && all.back && all.left && all.right && all.jump && all.fire1 &&
                all.fire2 && all.fire3 && all.kill && all.ready && all.throw_soul);
    EXPECT_EQ(all.buttons(), 2047u);

    const auto two = ClientInput::decode_payload(input_payload(12, 0x21)).value();
    // Clearing the two named flags in a copy must bring the mask to 0, which shows that 0x21, bits
    // 0 and 5, set no other flag.
    ClientInput expected = two;
    expected.forward = false;
    expected.fire1 = false;
    EXPECT_TRUE(two.forward);
    EXPECT_TRUE(two.fire1);
    EXPECT_EQ(expected.buttons(), 0u);

    // Each bit is its own flag, in the table's order.
    for (unsigned bit = 0; bit < 11; ++bit) {
        SCOPED_TRACE(bit);
        const auto one = ClientInput::decode_payload(input_payload(12, 1u << bit)).value();
        EXPECT_EQ(one.buttons(), 1u << bit);
    }
    const ClientInput only_throw = ClientInput::decode_payload(input_payload(12, 1u << 10)).value();
    EXPECT_TRUE(only_throw.throw_soul);
    EXPECT_FALSE(only_throw.ready);

    // Bytes 6 and 7 are not examined.
    Bytes zeroed = input_payload(12, 5);
    // The payload held EE and DD here. Equality after zeroing them also means that the decoded
    // input keeps no trace of these bytes.
    zeroed[6] = 0;
    zeroed[7] = 0;
    EXPECT_EQ(ClientInput::decode_payload(zeroed),
              ClientInput::decode_payload(input_payload(12, 5)));
}

}  // namespace legacy_wire_test
}  // namespace qz_protocol::legacy_wire
