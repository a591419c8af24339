// UTF-8 scanning shared by the host's text readers: validity, one character at
// a time, and the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz_map::text {

// One decoded character and the number of bytes it took. An invalid sequence
// yields the replacement character with the length of its maximal invalid
// prefix (at least 1), so a scan always advances.
struct Decoded {
    char32_t code;
    std::size_t length;
    bool valid;
};

Decoded decode_next(std::string_view bytes, std::size_t at);
bool is_valid_utf8(std::string_view bytes);
bool is_white_space(char32_t code);

// Leading and trailing White_Space removed.
std::string_view trim_white_space(std::string_view text);

// Each invalid sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qz_map::text
