/*
 * Writes a configuration in two forms, a byte record and readable text, both driven by words(),
 * whose order the field table shares.
 */
#include "bridge/wire/config.hpp"

#include <charconv>

#include "bridge/little_endian.hpp"

namespace qz_game_machine::wire_generated {

// The field table and words(), from the machine's configuration schema.
#include "bridge/wire/config_tables.inc"

std::array<uint8_t, Config::record_bytes> Config::encoded() const {
    std::array<uint8_t, record_bytes> record{};
    const auto values = words();
    for (size_t word = 0; word < word_count; ++word) {
        // Word i fills bytes 8i to 8i + 7, the lowest byte first on any host.
        put_word_le(record.data() + 8 * word, values[word]);
    }
    return record;
}

std::string debug_form(const Config& config) {
    const auto values = config.words();
    std::string text = "Config { ";
    for (size_t i = 0; i < Config::word_count; ++i) {
        const WireField& f = Config::fields[i];
        if (i > 0) {
            text += ", ";
        }
        text += f.name;
        text += ": ";
        // Enum and bool fields print the members mode and powerups, not values[i]; another field
        // of either kind needs its own case.
        if (f.kind == WireKind::enum_) {
            text += debug_name(config.mode);
        } else if (f.kind == WireKind::bool_) {
            text += config.powerups ? "true" : "false";
        } else {
            // Twenty digits fit the largest unsigned 64-bit value.
            char digits[20];
            text.append(digits, std::to_chars(digits, digits + sizeof digits, values[i]).ptr);
        }
    }
    text += " }";
    return text;
}

}  // namespace qz_game_machine::wire_generated
