/*
 * Turns the text that names a game mode into its GameModeKind and back, through one table of
 * names. The parsers scan the table and answer nothing for unknown text, while the name lookups
 * index it by the mode's number.
 */
#include "server/game/game_mode.hpp"

namespace qz_server::game_mode {

namespace {

struct ModeNames {
    GameModeKind mode;
    std::string_view display;
    std::string_view discovery;
    std::string_view alias1;
    std::string_view alias2;
};

// Rows stand in the numeric order of GameModeKind, since display_name and discovery_name use the
// mode as an index; a row out of place would name the wrong mode.
constexpr ModeNames modeNames[] = {
    {GameModeKind::Ffa, "free for all", "ffa", {}, {}},
    {GameModeKind::Duel, "tournament", "duel", "1v1", {}},
    {GameModeKind::Tdm, "team deathmatch", "tdm", {}, {}},
    {GameModeKind::Ctf, "capture the flag", "ctf", {}, {}},
    {GameModeKind::MidairRocket, "midair rocket", "midair", "midair-rocket", {}},
    {GameModeKind::ClanArena, "clan arena", "ca", "clan-arena", {}},
    {GameModeKind::Dmm4, "DMM4", "dmm4", {}, {}},
    {GameModeKind::Sacrifice, "sacrifice", "sacrifice", {}, {}},
};

}  // namespace

std::optional<GameModeKind> parse(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '7') {
        return static_cast<GameModeKind>(text[0] - '0');
    }
    // Unused aliases are empty strings, so empty text would otherwise match the ffa row.
    if (text.empty()) return std::nullopt;
    for (const ModeNames& names : modeNames) {
        if (text == names.discovery || text == names.alias1 || text == names.alias2) {
            return names.mode;
        }
    }
    return std::nullopt;
}

std::optional<GameModeKind> parse_discovery_name(std::string_view text) {
    for (const ModeNames& names : modeNames) {
        if (text == names.discovery) return names.mode;
    }
    return std::nullopt;
}

std::string_view display_name(GameModeKind mode) {
    return modeNames[static_cast<std::size_t>(mode)].display;
}

std::string_view discovery_name(GameModeKind mode) {
    return modeNames[static_cast<std::size_t>(mode)].discovery;
}

}  // namespace qz_server::game_mode
