// Readings of plain text that the console, the configuration and the policy
// files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "map/text.hpp"
#include "server-core/client_slots.hpp"

namespace qz_server::plain_text {

// The line that begins at `start`, without its "\n" and a "\r" before that;
// `start` moves past it. The last line needs no "\n", and keeps a "\r" at its end.
inline std::string_view take_line(std::string_view text, std::size_t& start) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && line.ends_with('\r')) line.remove_suffix(1);
    start = next;
    return line;
}

// A slot number: trimmed, ASCII digits only, below the slot count.
inline std::optional<std::uint8_t> slot_number(std::string_view text) {
    const std::string_view digits = qz_map::text::trim_white_space(text);
    if (digits.empty()) return std::nullopt;
    unsigned slot = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        slot = slot * 10 + static_cast<unsigned>(c - '0');
        if (slot >= qz_server_core::MAX_PLAYERS) return std::nullopt;
    }
    return static_cast<std::uint8_t>(slot);
}

}  // namespace qz_server::plain_text
