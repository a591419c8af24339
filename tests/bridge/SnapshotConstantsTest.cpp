// The legacy constants block built from the snapshot's rules: its bytes, the
// five conversions and which refusal wins when several entries fail.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/snapshot.hpp"
#include "tests/support/SnapshotText.hpp"

namespace snapshot_constants_test {

using namespace qz_game_machine;
namespace text = qz_test_support::snapshot_text;
using decoder::build_legacy_constants;

// Builds the block of legacy constants from a rules line and compares it with little-endian bytes:
// six 32-bit floats at offsets 0 to 20, then signed 16-bit values from 24 on. The fixture's rules
// are the common starting point. One test spells out the whole block, one edits a copy of the
// rules per table row and reads back a single slot or the refusal, and the last goes through the
// text parser to show that the block and its refusals reach the projection. The byte helpers write
// and read the same layout, so expected and actual values meet on equal terms.
constexpr uint32_t infinityBits = 0x7F800000;

// The parse is checked with EXPECT because gtest's ASSERT macros need a function that returns
// void. If the parse fails, default rules come back and the calling test goes on with them.
RulesLine ctfRules() {
    const auto parsed = decoder::parse_snapshot_projection(text::fixture("ctf.txt"));
    EXPECT_TRUE(parsed);
    return parsed ? parsed->rules : RulesLine{};
}

// Going through uint16_t keeps the right shift on plain bits: -32768 becomes 0x8000 and is stored
// as 0x00, 0x80.
void put16(LegacyConstants& block, size_t offset, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    block[offset] = static_cast<uint8_t>(bits);
    block[offset + 1] = static_cast<uint8_t>(bits >> 8);
}
void put32(LegacyConstants& block, size_t offset, uint32_t bits) {
    for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}
// The two bytes are joined as a non-negative int and then narrowed, so bit 15 turns into the sign:
// 0xFF, 0xFF reads as -1.
int16_t at16(const LegacyConstants& block, size_t offset) {
    return static_cast<int16_t>(block[offset] | (block[offset + 1] << 8));
}
// Each byte is widened before its shift; otherwise the shift by 24 would run in signed int and
// touch the sign bit.
uint32_t at32(const LegacyConstants& block, size_t offset) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(block[offset + i]) << (8 * i);
    return bits;
}

TEST(SnapshotConstants, CtfFixtureBlockByteForByte) {
    // Bytes that get no value below are expected to be zero, for example the slots from 78 to 84.
    LegacyConstants expected{};
    put32(expected, 0, std::bit_cast<uint32_t>(6.0f));
    put32(expected, 4, std::bit_cast<uint32_t>(10.0f));
    put32(expected, 8, std::bit_cast<uint32_t>(1.0f));
    put32(expected, 12, 1056964608);
    put32(expected, 16, 1056964608);
    put32(expected, 20, 1059648963);
    // Several values are converted from the fixture: the speed bits 1147207680 are 900.0f and land
    // at 38, and a time limit of 600000 ms becomes 10 minutes at 76.
    const std::vector<std::pair<size_t, int16_t>> shorts{
        {24, 270}, {26, 320}, {28, 800}, {30, 0},    {32, 20},   {34, 100}, {36, 1000}, {38, 900},
        {40, 120}, {42, 100}, {44, 100}, {46, 10},   {48, 10},   {50, 100}, {52, 0},    {54, 40},
        {56, 7},   {58, 50},  {60, 800}, {62, 1500}, {64, 1000}, {66, 768}, {68, 0},    {70, 0},
        {72, 3},   {74, 0},   {76, 10},  {86, 0},    {88, 0},    {90, 1},   {92, 1},    {100, 8},
    };
    for (const auto& [offset, value] : shorts) put16(expected, offset, value);

    const auto parsed = decoder::parse_snapshot_projection(text::fixture("ctf.txt"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->legacy_constants, expected);
}

// A row with a message expects a refusal, and its offset and value are then not looked at.
struct ConversionCase {
    const char* name;
    std::function<void(RulesLine&)> edit;
    size_t offset = 0;
    int64_t value = 0;              // the i16 written, or the f32 bits at 0..20
    const char* message = nullptr;  // refused instead
};

TEST(SnapshotConstants, Conversions) {
    const char* notFinite = "snapshot constant is not finite";
    const char* exceeds = "snapshot constant exceeds legacy i16";
    const auto f32 = [](float value) { return std::bit_cast<uint32_t>(value); };
    // Floats bound for a 16-bit slot are cut toward zero and clamped, so 32767.5 gives 32767 and
    // 1e9 does too, while integers outside the range are refused. Rail trail is the exception
    // among the integers here and is clamped. Masks keep their low 16 bits: 0x18000 leaves 0x8000,
    // read as -32768. Time limits are divided by 60000 first, so 1966079999 ms still fits as 32767
    // minutes and one millisecond more does not. 16777217 is 2^24 + 1, which a float cannot hold,
    // so it rounds to 16777216.
    const std::vector<ConversionCase> cases{
        {"friction to the nearest float", [](RulesLine& r) { r.friction = 16777217; }, 0,
         f32(16777216.0f)},
        {"negative ground acceleration", [](RulesLine& r) { r.ground_accel = -7; }, 4, f32(-7.0f)},
        {"air acceleration at the top of i64", [](RulesLine& r) { r.air_accel = INT64_MAX; }, 8,
         f32(9223372036854775808.0f)},
        {"negative zero weak factor kept", [](RulesLine& r) { r.weak_factor_bits = 0x80000000; },
         12, 0x80000000},
        {"subnormal armor absorption kept", [](RulesLine& r) { r.armor_absorb_bits = 1; }, 20, 1},
        {"infinite weak factor", [](RulesLine& r) { r.weak_factor_bits = infinityBits; }, 0, 0,
         notFinite},
        {"self factor not a number", [](RulesLine& r) { r.self_factor_bits = 0x7FC00000; }, 0, 0,
         notFinite},
        {"rocket speed of one billion", [&](RulesLine& r) { r.rocket_speed_bits = f32(1e9f); }, 38,
         32767},
        {"rocket speed -0.7", [&](RulesLine& r) { r.rocket_speed_bits = f32(-0.7f); }, 38, 0},
        {"rocket speed -1e9", [&](RulesLine& r) { r.rocket_speed_bits = f32(-1e9f); }, 38, -32768},
        {"rocket speed 32767.5", [&](RulesLine& r) { r.rocket_speed_bits = f32(32767.5f); }, 38,
         32767},
        {"rocket radius -32768.5", [&](RulesLine& r) { r.rocket_radius_bits = f32(-32768.5f); }, 40,
         -32768},
        {"shaft range -5.5 toward zero", [&](RulesLine& r) { r.shaft_range_bits = f32(-5.5f); }, 66,
         -5},
        {"rocket radius infinite", [](RulesLine& r) { r.rocket_radius_bits = infinityBits; }, 0, 0,
         notFinite},
        {"jump speed -32768", [](RulesLine& r) { r.jump_speed = -32768; }, 24, -32768},
        {"jump speed 32768", [](RulesLine& r) { r.jump_speed = 32768; }, 0, 0, exceeds},
        {"gravity -32769", [](RulesLine& r) { r.gravity = -32769; }, 0, 0, exceeds},
        {"rail damage 32767", [](RulesLine& r) { r.rail_damage = 32767; }, 34, 32767},
        {"rail damage 32768", [](RulesLine& r) { r.rail_damage = 32768; }, 0, 0, exceeds},
        {"capture limit 2^64-1", [](RulesLine& r) { r.capture_limit = UINT64_MAX; }, 0, 0, exceeds},
        {"time limit a millisecond short of 32768 minutes",
         [](RulesLine& r) { r.time_limit_ms = 32768ull * 60000 - 1; }, 76, 32767},
        {"time limit of 32768 minutes", [](RulesLine& r) { r.time_limit_ms = 32768ull * 60000; }, 0,
         0, exceeds},
        {"time limit under a minute", [](RulesLine& r) { r.time_limit_ms = 59999; }, 76, 0},
        {"rail trail of 100000 ms", [](RulesLine& r) { r.rail_trail_ms = 100000; }, 64, 32767},
        {"rail trail of 2^64-1 ms", [](RulesLine& r) { r.rail_trail_ms = UINT64_MAX; }, 64, 32767},
        {"noitem mask 65536", [](RulesLine& r) { r.noitem_mask = 65536; }, 86, 0},
        {"noitem mask bit 15", [](RulesLine& r) { r.noitem_mask = 0x18000; }, 86, -32768},
        {"noweapon mask 0xFFFF", [](RulesLine& r) { r.noweapon_mask = 0xFFFF; }, 88, -1},
        {"self damage off", [](RulesLine& r) { r.self_damage = false; }, 92, 0},
        {"powerups off", [](RulesLine& r) { r.powerups = false; }, 90, 0},
        // Where two entries fail, the one converted first names the refusal.
        {"weak factor before jump speed",
         [](RulesLine& r) {
             // Both values would be refused alone, so the message shows that the float slots at
             // the front are converted before the 16-bit ones.
             r.weak_factor_bits = infinityBits;
             r.jump_speed = 40000;
         },
         0, 0, notFinite},
        {"knockback before rocket speed",
         [](RulesLine& r) {
             // Knockback goes to 36 and rocket speed to 38, so the range refusal comes before the
             // one for infinity.
             r.knockback = 40000;
             r.rocket_speed_bits = infinityBits;
         },
         0, 0, exceeds},
        {"rocket speed before rocket damage",
         [](RulesLine& r) {
             r.rocket_speed_bits = infinityBits;
             r.rocket_damage = 40000;
         },
         0, 0, notFinite},
        {"shaft range before frag limit",
         [](RulesLine& r) {
             // The order of these assignments has no effect, since the builder sees the finished
             // line; the conversion order decides.
             r.frag_limit = 40000;
             r.shaft_range_bits = infinityBits;
         },
         0, 0, notFinite},
    };
    const RulesLine base = ctfRules();
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row keeps one row's edit from leaking into the next.
        RulesLine rules = base;
        c.edit(rules);
        const auto block = build_legacy_constants(rules);
        if (c.message) {
            ASSERT_FALSE(block);
            EXPECT_EQ(text::invalid_message(block.error()), c.message);
            continue;
        }
        ASSERT_TRUE(block) << text::invalid_message(block.error());
        // Offsets below 24 hold float bits and are compared as such, which tells negative zero
        // from zero.
        if (c.offset < 24) {
            EXPECT_EQ(at32(*block, c.offset), static_cast<uint32_t>(c.value));
        } else {
            EXPECT_EQ(at16(*block, c.offset), c.value);
        }
    }
}

TEST(SnapshotConstants, ThroughTheProjection) {
    const std::string ctf = text::fixture("ctf.txt");
    // Rules fields 1 powerups and 2 noitem mask, by position in the line.
    const auto parsed = decoder::parse_snapshot_projection(
        text::with_words(ctf, "rules ", {{2, "5"}, {3, "65536"}}));
    // Word 0 of the line is the keyword, so word 2 is powerups; its 5 reads as true and is stored
    // as 1.
    ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
    EXPECT_TRUE(parsed->powerups);
    EXPECT_EQ(at16(parsed->legacy_constants, 90), 1);
    EXPECT_EQ(parsed->noitem_mask, 65536u);
    // The full mask survives in the projection and in the rules, while the block's slot keeps the
    // low 16 bits, which are 0 for 65536.
    EXPECT_EQ(parsed->rules.noitem_mask, 65536u);
    EXPECT_EQ(at16(parsed->legacy_constants, 86), 0);

    // A failing entry refuses the whole projection.
    const auto refused =
        decoder::parse_snapshot_projection(text::with_words(ctf, "rules ", {{34, "1966080000"}}));
    // Word 34 is the time limit, and 1966080000 ms is exactly 32768 minutes, one more than the
    // slot can hold.
    ASSERT_FALSE(refused);
    EXPECT_EQ(text::invalid_message(refused.error()), "snapshot constant exceeds legacy i16");
}

}  // namespace snapshot_constants_test
