// The host's binary records are runs of little-endian 64-bit words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace QzGameMachine::Bridge::Native {

// The word of bytes[0..8), bytes[0] least significant.
uint64_t wordOfBytes(std::span<const uint8_t, 8> bytes);

// The words of a byte count that is a multiple of 8, word i made of bytes
// 8i to 8i + 7; none for any other count.
std::optional<std::vector<uint64_t>> tryWordsOfBytes(std::span<const uint8_t> bytes);

}  // namespace QzGameMachine::Bridge::Native
