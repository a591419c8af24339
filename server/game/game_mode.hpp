// The eight game modes, numbered as the machine numbers them, and the names
// operators, clients, votes, the configuration and map-policy files use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qz_server::game_mode {

enum class GameModeKind : std::uint8_t {
    Ffa = 0,
    Duel = 1,
    Tdm = 2,
    Ctf = 3,
    MidairRocket = 4,
    ClanArena = 5,
    Dmm4 = 6,
    Sacrifice = 7
};

inline constexpr std::array<GameModeKind, 8> allModes = {
    GameModeKind::Ffa,  GameModeKind::Duel,         GameModeKind::Tdm,
    GameModeKind::Ctf,  GameModeKind::MidairRocket, GameModeKind::ClanArena,
    GameModeKind::Dmm4, GameModeKind::Sacrifice};

// Exact and case-sensitive: a digit "0" to "7" or one of the mode's names.
std::optional<GameModeKind> parse(std::string_view text);
// Only the short names of map-policy files ("ffa", "duel", … "sacrifice").
std::optional<GameModeKind> parse_discovery_name(std::string_view text);

std::string_view display_name(GameModeKind mode);
std::string_view discovery_name(GameModeKind mode);
inline std::uint8_t number(GameModeKind mode) {
    return static_cast<std::uint8_t>(mode);
}

}  // namespace qz_server::game_mode
