// The host's binary records written the other way round, from the records'
// own layouts rather than from the machine's decoders, so that a decoder and
// its writer check each other.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::TestRecords {

// Little-endian bytes of the words, word i at bytes 8i to 8i + 7.
std::vector<uint8_t> bytesOfWords(std::span<const uint64_t> words);

// ---- The configuration record ----

struct ConfigValues {
    uint64_t epoch = 0;
    uint64_t timeoutNs = 0;
    uint64_t seed = 0;
    Rules rules;
};

// One word of the record: its name and how it is written.
struct ConfigWordWriter {
    std::string_view name;
    uint64_t (*write)(const ConfigValues& values);
};

// The 43 words in record order.
std::span<const ConfigWordWriter> configWordWriters();
std::vector<uint64_t> configWordsOf(const ConfigValues& values);

// The host's default game parameters at epoch 1, typed from the host's
// defaults: free for all, a 20 s client timeout, seed 0.
ConfigValues hostDefaultConfig();

// ---- The frame record ----

std::vector<uint64_t> frameWordsOf(const FrameInput& input);

// ---- The world record ----

// Spawn site codes are written as 0, since the machine keeps none; normals
// as the surfaces hold them.
std::vector<uint64_t> worldWordsOf(const Bridge::Native::DecodedWorld& world);

}  // namespace QzGameMachine::TestRecords
