// The records the host sends are sequences of 64-bit little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz_game_machine {

inline void put_word_le(uint8_t* at, uint64_t word) {
    for (size_t byte = 0; byte < 8; ++byte) {
        at[byte] = static_cast<uint8_t>(word >> (8 * byte));
    }
}

inline void append_word_le(std::vector<uint8_t>& record, uint64_t word) {
    const size_t at = record.size();
    record.resize(at + 8);
    put_word_le(record.data() + at, word);
}

}  // namespace qz_game_machine
