/*
 * Lays one frame out as the fixed-size record that the `run_frame` export takes.
 */
#include "bridge/frame_input.hpp"

#include "bridge/little_endian.hpp"

namespace qz_game_machine {

std::array<uint8_t, FrameInput::record_bytes> FrameInput::encoded() const {
    // Seven words of 8 bytes fill `record_bytes` exactly; the narrower antilag fields are
    // zero-extended.
    const std::array<uint64_t, 7> words{
        frame_record_word, epoch, tick, monotonic_ns, delta_ms, antilag_mask, antilag_max_ms,
    };
    std::array<uint8_t, record_bytes> record{};
    for (size_t i = 0; i < words.size(); ++i) {
        put_word_le(record.data() + 8 * i, words[i]);
    }
    return record;
}

}  // namespace qz_game_machine
