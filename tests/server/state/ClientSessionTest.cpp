/*
 * Exercises the per-slot state a server session keeps and the small readers around it. Releasing a
 * slot resets its records across several parallel arrays while its neighbours stay untouched.
 * Setting an appearance merges new colours with the stored ones and then settles the eye against
 * the body, so the result depends on earlier calls. The remaining tests look up player names in
 * projections and read one text value out of an encoded parameter block.
 */
#include "server/state/client_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client_session_test {

namespace session = qz_server::server::client_session;
using qz_game_machine::SlotProjection;
using qz_protocol::Parameters;

// Red sits in the lowest byte, green in the next and blue in the third, so packed(1, 2, 3) is
// 0x030201. Each component must stay within 255 or it spills into its neighbour.
std::uint32_t packed(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | g << 8 | b << 16;
}

TEST(ClientSession, ReleaseSlotResetsOnlyThatSlot) {
    session::ServerSessionState state = session::ServerSessionState::default_();
    state.map_generation = 5;
    // Two slots get the same non-default values, so a reset that misses a field shows in slot 3
    // and one that reaches too far shows in slot 4.
    for (const std::size_t slot : {3u, 4u}) {
        state.input_sequences[slot] = {17, 40};
        state.client_infos.slots[slot] = {90, {1, 2, 3}, {200, 201, 202}, 1};
        auto& record = state.slots[slot];
        record.latency_samples = 9;
        record.latency_mean = 31.5;
        record.latency_deviation = 2.25;
        record.latency_range_samples = 4;
        record.latency_min = 20;
        record.latency_max = 44;
        record.map_generation = 2;
        record.ctf_v1 = true;
        record.sacrifice_v1 = true;
        record.fresh_admission = true;
        state.input_timing[slot] = {12, 600};
    }
    const session::ServerSessionState before = state;

    // The second argument comes back in the slot's new input timing, so timing restarts from the
    // release and not from zero.
    state.release_slot(3, 1234);
    EXPECT_EQ(state.input_sequences[3], session::InputSequence{});
    EXPECT_EQ(state.client_infos.slots[3], session::WireClientInfo{});
    const session::SlotSession& fresh = state.slots[3];
    EXPECT_EQ(fresh.latency_samples, 0u);
    EXPECT_EQ(fresh.latency_mean, 0.0);
    EXPECT_EQ(fresh.latency_deviation, 0.0);
    EXPECT_EQ(fresh.latency_range_samples, 0u);
    EXPECT_EQ(fresh.latency_min, 0);
    EXPECT_EQ(fresh.latency_max, 0);
    // The fresh record takes the session's current generation, 5, and neither the old record's 2
    // nor a plain zero.
    EXPECT_EQ(fresh.map_generation, 5);
    EXPECT_FALSE(fresh.ctf_v1);
    EXPECT_FALSE(fresh.sacrifice_v1);
    EXPECT_FALSE(fresh.fresh_admission);
    EXPECT_EQ(state.input_timing[3], (session::InputTiming{std::nullopt, 1234}));

    EXPECT_EQ(state.input_sequences[4], before.input_sequences[4]);
    EXPECT_EQ(state.client_infos.slots[4], before.client_infos.slots[4]);
    EXPECT_EQ(state.slots[4].latency_samples, 9u);
    EXPECT_TRUE(state.slots[4].fresh_admission);
    EXPECT_EQ(state.input_timing[4], before.input_timing[4]);
    EXPECT_EQ(state.map_generation, 5);

    EXPECT_EQ(session::input_floor_ms(0), 0);
    EXPECT_EQ(session::input_floor_ms(2147483647), 2147483647);
    // Values past the largest signed 32-bit number are held at that number. A narrowing cast of
    // 2^40 would give 0 instead.
    EXPECT_EQ(session::input_floor_ms(1ull << 40), 2147483647);
}

TEST(ClientSession, AppearanceKeepsTheEyeContrasting) {
    session::WireClientInfos infos;
    // Nothing given still settles the eye: black on black becomes white.
    infos.set_appearance(2, std::nullopt, std::nullopt);
    EXPECT_EQ(infos.slots[2].eye_rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));

    infos.set_appearance(2, packed(255, 0, 0), packed(0, 0, 255));
    EXPECT_EQ(infos.slots[2].body_rgb, (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(infos.slots[2].eye_rgb, (std::array<std::uint8_t, 3>{0, 0, 255}));

    // A new body close to the stored eye replaces the eye.
    infos.set_appearance(2, packed(10, 10, 250), std::nullopt);
    // The stored eye (0, 0, 255) differs from this body by only 10, 10 and 5, so it is replaced
    // although the call names no eye.
    EXPECT_EQ(infos.slots[2].body_rgb, (std::array<std::uint8_t, 3>{10, 10, 250}));
    EXPECT_EQ(infos.slots[2].eye_rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));

    // A new eye alone is checked against the stored body.
    const std::uint32_t cyan = packed(46, 212, 230);
    infos.set_appearance(2, cyan, std::nullopt);
    infos.set_appearance(2, std::nullopt, cyan);
    // The replacement depends on the body: this light cyan gets a black eye, while the dark blue
    // above got a white one.
    EXPECT_EQ(infos.slots[2].eye_rgb, (std::array<std::uint8_t, 3>{0, 0, 0}));
    infos.set_appearance(2, std::nullopt, packed(200, 0, 0));
    EXPECT_EQ(infos.slots[2].eye_rgb, (std::array<std::uint8_t, 3>{200, 0, 0}));

    // Bits above the 24 colour bits are ignored; other fields and slots stay.
    infos.slots[2].ping_ms = 33;
    infos.set_appearance(2, 0xAB000000u | packed(1, 2, 3), std::nullopt);
    EXPECT_EQ(infos.slots[2].body_rgb, (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(infos.slots[2].ping_ms, 33);
    EXPECT_EQ(infos.slots[1], session::WireClientInfo{});
}

SlotProjection named(std::uint8_t slot, std::vector<std::uint8_t> name) {
    SlotProjection out;
    out.actor = {slot, 1};
    out.name = std::move(name);
    return out;
}

TEST(ClientSession, ProjectedNames) {
    // Slot 2 appears twice to show that the first matching projection wins, so "later" is not
    // returned.
    const std::vector<SlotProjection> projections = {
        named(2, {'a', 'b', 'c', 0, 0}),
        named(3, {}),
        named(4, {0, 'x', 'y'}),
        named(5, {'a', 0xFF, 'b'}),
        named(2, {'l', 'a', 't', 'e', 'r'}),
    };
    struct Case {
        std::uint8_t slot;
        std::optional<std::string> narration;
        std::optional<std::string> display;
    };
    // Names end at their first zero byte, and an invalid byte becomes U+FFFD. Slot 3 has a
    // projection with no name bytes, which narration treats as no name but display shows as "".
    // Slot 4 starts with a zero, so both give "". Slot 6 has no projection, so both give nothing.
    const Case cases[] = {
        {2, "abc", "abc"},           {3, std::nullopt, ""},           {4, "", ""},
        {5, "a\uFFFDb", "a\uFFFDb"}, {6, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        EXPECT_EQ(session::narration_player_name(projections, c.slot), c.narration);
        EXPECT_EQ(session::client_info_display_name(projections, c.slot), c.display);
    }
}

TEST(ClientSession, RequestArgAndCommandText) {
    // The error carries the bytes needed and the bytes present: four against three.
    const std::vector<std::uint8_t> truncated = {1, 0, 0};
    EXPECT_EQ(session::request_arg(truncated).error(),
              qz_protocol::ParametersDecodeError::truncated(4, 3));
    EXPECT_EQ(session::command_text(truncated).error(),
              qz_protocol::ParametersDecodeError::truncated(4, 3));
    // Four zero bytes alone are a complete empty block, so the extra 9 is what makes this input
    // fail.
    const std::vector<std::uint8_t> trailing = {0, 0, 0, 0, 9};
    EXPECT_FALSE(session::request_arg(trailing).has_value());
    EXPECT_FALSE(session::command_text(trailing).has_value());

    Parameters empty;
    // A missing "arg" is reported as absent, while a missing "cmd" reads as empty text.
    EXPECT_EQ(session::request_arg(empty.encode()).value(), std::nullopt);
    EXPECT_EQ(session::command_text(empty.encode()).value(), "");

    Parameters both;
    both.insert("arg", "hunter2");
    both.insert("cmd", "status all");
    EXPECT_EQ(session::request_arg(both.encode()).value(), "hunter2");
    EXPECT_EQ(session::command_text(both.encode()).value(), "status all");

    Parameters blank;
    blank.insert("arg", "");
    // An "arg" that is present but blank stays distinct from the absent one above.
    EXPECT_EQ(session::request_arg(blank.encode()).value(), "");
}

}  // namespace client_session_test
