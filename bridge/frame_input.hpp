// The frame record: one server frame as seven little-endian 64-bit words,
// the magic and version first. The fields stand in the record's word order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qz_game_machine {

// "QZFR" as a big-endian 32-bit value in the high half, version 5 in the low.
inline constexpr uint64_t frame_record_word = 0x515A465200000005;

struct FrameInput {
    uint64_t epoch = 0;         // the machine epoch the frame is meant for
    uint64_t tick = 0;          // frames committed before this one
    uint64_t monotonic_ns = 0;  // host time since the driver was created
    uint64_t delta_ms = 0;
    uint32_t antilag_mask = 0;
    uint16_t antilag_max_ms = 0;

    static constexpr size_t record_bytes = 56;

    std::array<uint8_t, record_bytes> encoded() const;

    friend constexpr bool operator==(const FrameInput&, const FrameInput&) = default;
};

}  // namespace qz_game_machine
