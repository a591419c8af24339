// The host's frame record through the machine's frame decoder. The machine
// holds its fields in another order (the length before the time), so the
// comparison goes by name.
#include <gtest/gtest.h>

#include "bridge/frame_input.hpp"
#include "machine/bridge/FrameRecord.hpp"

namespace frame_decode_check_test {

using qz_game_machine::FrameInput;

// Compares field by field after a round trip through bytes, so two values swapped between the
// layouts show up. ASSERT_TRUE leaves only this helper when decoding fails, before decoded is
// dereferenced; the test itself goes on to its next frame.
void expectReadBack(const FrameInput& host) {
    const auto record = host.encoded();
    const auto decoded = QzGameMachine::Bridge::Native::tryFrameInputOfBytes(record);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->epoch.value, host.epoch);
    EXPECT_EQ(decoded->tick, host.tick);
    EXPECT_EQ(decoded->nowNs, host.monotonic_ns);
    EXPECT_EQ(decoded->deltaMs, host.delta_ms);
    EXPECT_EQ(decoded->antilagMask, host.antilag_mask);
    EXPECT_EQ(decoded->antilagMaxMs, host.antilag_max_ms);
}

TEST(FrameDecodeCheck, TheMachineReadsTheRecordBack) {
    expectReadBack({.epoch = 3,
                    .tick = 0,
                    .monotonic_ns = 5000000,
                    .delta_ms = 33,
                    .antilag_mask = 3,
                    .antilag_max_ms = 200});
    // Each field at the top of its range: a narrower type on either side would lose high bits
    // here.
    expectReadBack({.epoch = UINT64_MAX,
                    .tick = UINT64_MAX,
                    .monotonic_ns = UINT64_MAX,
                    .delta_ms = UINT64_MAX,
                    .antilag_mask = UINT32_MAX,
                    .antilag_max_ms = UINT16_MAX});
    // Six different values, so a field read from another field's word cannot match by chance.
    expectReadBack({.epoch = 1,
                    .tick = 7,
                    .monotonic_ns = 8,
                    .delta_ms = 9,
                    .antilag_mask = 10,
                    .antilag_max_ms = 11});
    // Host and machine each define the record's leading word, so the two constants must change
    // together.
    EXPECT_EQ(qz_game_machine::frame_record_word,
              QzGameMachine::Bridge::Native::frameInputCodecWord);
}

}  // namespace frame_decode_check_test
