// The signed counterpart of `unsigned_decimal`, for a whole word.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qz_game_machine::decoder {

// An optional "+" or "-", then ASCII digits only, within the i64 range
// (-9223372036854775808 included, "-0" read as 0).
std::optional<int64_t> signed_decimal(std::string_view text);

}  // namespace qz_game_machine::decoder
