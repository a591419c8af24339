// The configuration record a new machine is created from: 43 words of 8
// bytes, word i holding field i, each little-endian, with no header and no
// padding. Narrower fields are zero-extended; the `_bits` fields carry IEEE
// 754 patterns (single precision in the low half, the bot inaccuracy a
// double).
// The members, field table and words are generated from the machine's
// configuration schema (tools/wire_tables.cpp); tests/bridge/SchemaCheckTest.cpp
// holds them against that schema, ConfigDecodeCheckTest.cpp the record against
// the machine's decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/wire/enums.hpp"
#include "bridge/wire/fields.hpp"

namespace qz_game_machine::wire_generated {

struct Config {
    // One member per word, in word order, and word_count: written by the
    // build from the machine's configuration schema.
#include "bridge/wire/config_members.inc"
    static constexpr size_t record_bytes = 8 * word_count;

    // The field descriptions, in word order.
    static const std::array<WireField, word_count> fields;

    // The words in field order.
    std::array<uint64_t, word_count> words() const;
    // The 344-byte record.
    std::array<uint8_t, record_bytes> encoded() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// "Config { epoch: 1, timeout_ns: …, mode: Ffa, …, powerups: false, … }": every
// field by name in word order, the mode by its debug name, bit patterns as
// the decimal value of their word.
std::string debug_form(const Config& config);

}  // namespace qz_game_machine::wire_generated
