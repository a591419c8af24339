// Reads a host record back as its little-endian 64-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qz_game_machine::test_support {

inline std::vector<uint64_t> words_of(std::span<const uint8_t> record) {
    std::vector<uint64_t> words(record.size() / 8);
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t byte = 0; byte < 8; ++byte) {
            words[i] |= uint64_t{record[8 * i + byte]} << (8 * byte);
        }
    }
    return words;
}

}  // namespace qz_game_machine::test_support
