// Texts the driver's two halves (calls and host actions) share.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz_server::vorn_game_machine::driver_internal {

inline constexpr std::string_view failed_closed = "Vorn game machine has failed closed";

inline std::string decimal(std::uint64_t value) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace qz_server::vorn_game_machine::driver_internal
