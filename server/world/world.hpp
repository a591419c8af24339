// The small rules the world changes share: the colours and seed of a managed
// bot, the two extra settings they read, and whether a map a player named
// lies in the running map's directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qz_server::server::world {

using ExtraParams = std::map<std::string, std::string, std::less<>>;

// Packed red | green << 8 | blue << 16.
struct BotAppearance {
    std::uint32_t body = 0;
    std::uint32_t eye = 0;
};

constexpr std::uint32_t rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red | green << 8 | blue << 16;
}

// Indexed by the number of bots present before the addition, modulo 8.
inline constexpr std::array<BotAppearance, 8> bot_appearances = {{
    {rgb(255, 0, 0), rgb(255, 255, 0)},
    {rgb(255, 255, 0), rgb(255, 0, 0)},
    {rgb(0, 192, 255), rgb(255, 192, 0)},
    {rgb(192, 0, 255), rgb(0, 255, 192)},
    {rgb(64, 224, 64), rgb(255, 64, 64)},
    {rgb(255, 128, 0), rgb(64, 128, 255)},
    {rgb(128, 128, 128), rgb(255, 255, 255)},
    {rgb(240, 240, 160), rgb(64, 64, 255)},
}};

// One SplitMix64 output step on (h XOR x), in wrapping arithmetic.
constexpr std::uint64_t absorb(std::uint64_t h, std::uint64_t x) {
    std::uint64_t z = (h ^ x) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The map name's bytes, the slot, the occupant epoch, then the operator's
// seed, absorbed in that order.
std::uint64_t bot_seed(std::string_view map_name, std::uint8_t slot, std::uint64_t occupant_epoch,
                       std::uint64_t operator_seed);

// `g_bot_seed` trimmed, as an unsigned decimal with an optional "+"; 0 for
// an absent or unreadable text and for one beyond 64 bits.
std::uint64_t operator_bot_seed(const ExtraParams& extra);
// `debugmap` as a legacy boolean; absent is false.
bool debug_map(const ExtraParams& extra);

// Whether a map named by a player may be played: one path component naming
// a regular file (the name, or the name with ".map" when it has no extension
// and the first does not exist) of the running map's directory, or of the
// working directory when that path names none, whose canonical path stays
// inside that directory; and why not: a name that is no file of that
// directory, or a file there that is not a regular one (`file` is the name it
// was read as).
struct MapVoteCheck {
    enum class Kind : std::uint8_t { Playable, NotBeside, NotRegularFile };
    Kind kind = Kind::NotBeside;
    std::string file;
};
MapVoteCheck check_voted_map(std::string_view running_map_path, std::string_view name);

}  // namespace qz_server::server::world
