// A client's player name in the two forms the server uses: the bytes the
// machine shows (at most 16) and the text of messages. The default "Player"
// is replaced by a generated name so that new players can be told apart.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz_server::client_name {

inline constexpr std::size_t maxNameBytes = 16;

extern const std::array<std::string_view, 68> adjectives;
extern const std::array<std::string_view, 54> nouns;

struct NormalizedName {
    std::string text;
    std::string bytes;
    bool operator==(const NormalizedName&) const = default;
};

// Nanoseconds since 1970 as an unsigned 64-bit number, wrapping; 0 for an
// earlier time.
std::uint64_t wall_clock_nanoseconds(std::chrono::system_clock::time_point now);

// The generated name for wall-clock nanoseconds n: adjectives[n mod 68]
// followed by nouns[(n / 68) mod 54].
std::string generated_name(std::uint64_t wall_ns);

// "Player" becomes the name generated for `wall_ns`.
NormalizedName normalize_client_name(std::string_view bytes, std::uint64_t wall_ns);

}  // namespace qz_server::client_name
