// The host's one quoted, escaped form of a text, used by debug forms, error
// texts and log lines: double quotes around it; backslash, double quote,
// \n, \r, \t and \0 escaped; every other control character, and the
// direction embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069), as \u{hex}; a byte that is not part of valid UTF-8 as
// \xhh.
#pragma once

#include <string>
#include <string_view>

namespace qz_server::debug_text {

std::string quoted(std::string_view text);

}  // namespace qz_server::debug_text
