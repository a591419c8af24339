#include "bridge/signed_decimal.hpp"

#include <limits>

#include "bridge/lines.hpp"

namespace qz_game_machine::decoder {

std::optional<int64_t> signed_decimal(std::string_view text) {
    bool negative = false;
    if (text.starts_with('-') || text.starts_with('+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is no digit.
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    const auto magnitude = unsigned_decimal(text);
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    if (!magnitude || *magnitude > largest + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    // Negating in unsigned arithmetic wraps exactly onto the two's-complement
    // pattern, -2^63 included.
    return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

}  // namespace qz_game_machine::decoder
