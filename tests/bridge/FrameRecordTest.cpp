/*
 * Fixes the byte layout of the host's frame record, independently of the machine's decoder. Frames
 * are encoded and regrouped into 64-bit words, so a test can list the expected record in order:
 * magic, epoch, tick, time, delta, mask, lag limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bridge/frame_input.hpp"
#include "tests/support/RecordWords.hpp"

namespace frame_record_test {

using qz_game_machine::FrameInput;
using qz_game_machine::test_support::words_of;

TEST(FrameRecord, SevenWordsMagicFirst) {
    const FrameInput frame{.epoch = 3,
                           .tick = 0,
                           .monotonic_ns = 5000000,
                           .delta_ms = 33,
                           .antilag_mask = 3,
                           .antilag_max_ms = 200};
    const auto record = frame.encoded();
    // Seven words of 8 bytes each; the narrower mask and lag limit also take a whole word.
    ASSERT_EQ(record.size(), 56u);
    EXPECT_EQ(words_of(record),
              (std::vector<uint64_t>{0x515A465200000005, 3, 0, 5000000, 33, 3, 200}));
    // The magic spells "QZFR" in the high half; little-endian puts it last.
    EXPECT_EQ(record[0], 0x05);
    EXPECT_EQ(record[4], 'R');
    EXPECT_EQ(record[7], 'Q');
}

TEST(FrameRecord, WidestValuesStayInTheirWords) {
    // The tick is one less than its neighbours so that an exchange with either would be seen.
    const FrameInput frame{.epoch = UINT64_MAX,
                           .tick = UINT64_MAX - 1,
                           .monotonic_ns = UINT64_MAX,
                           .delta_ms = 64,
                           .antilag_mask = UINT32_MAX,
                           .antilag_max_ms = UINT16_MAX};
    EXPECT_EQ(words_of(frame.encoded()),
              (std::vector<uint64_t>{0x515A465200000005, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, 64,
                                     0xFFFFFFFF, 0xFFFF}));
}

}  // namespace frame_record_test
