/*
 * Builds words by shifting instead of copying memory, so the result does not depend on the byte
 * order or alignment of the machine it runs on.
 */
#include "machine/bridge/RecordWords.hpp"

namespace QzGameMachine::Bridge::Native {

uint64_t wordOfBytes(std::span<const uint8_t, 8> bytes) {
    uint64_t word = 0;
    // Widened before the shift, which reaches 56 bits: bytes 1, 2 and then zeros give 1 + 2 * 256
    // = 513.
    for (unsigned j = 0; j < 8; ++j) word |= static_cast<uint64_t>(bytes[j]) << (8 * j);
    return word;
}

std::optional<std::vector<uint64_t>> tryWordsOfBytes(std::span<const uint8_t> bytes) {
    // An empty span passes and gives an empty vector, not nullopt.
    if (bytes.size() % 8 != 0) return std::nullopt;
    std::vector<uint64_t> words;
    words.reserve(bytes.size() / 8);
    for (std::size_t at = 0; at < bytes.size(); at += 8)
        words.push_back(wordOfBytes(bytes.subspan(at).first<8>()));
    return words;
}

}  // namespace QzGameMachine::Bridge::Native
