// The host's one quoted, escaped form of a text, used by debug forms, error
// texts and log lines: double quotes around it; backslash, double quote,
// \n, \r, \t and \0 escaped; every other control character, the
// direction marks (U+061C, U+200E, U+200F), embeddings, overrides and
// isolates (U+202A..U+202E, U+2066..U+2069) and the line and paragraph
// separators (U+2028, U+2029), as \u{hex}; a byte that is not part of
// valid UTF-8 as \xhh.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz_server::debug_text {

std::string quoted(std::string_view text);

inline constexpr std::size_t maxLogNameBytes = 64;

// A name that outside input chose, in a log line: as it is when it is plain
// printable ASCII without blanks, quotes or backslashes, else quoted; cut to
// its first max_bytes bytes (at a character boundary) and "..." when longer.
std::string log_name(std::string_view text, std::size_t max_bytes = maxLogNameBytes);

}  // namespace qz_server::debug_text
