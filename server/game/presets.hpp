// Rule presets: their names, the 13 values of one preset for one mode, and
// what applying them writes. The values come from the game machine's preset
// call; nothing here fixes them.
#pragma once

#include "server/base/server_error.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/server_parameters.hpp"
#include "server/vorn_game_machine/live_rules.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz_server::presets {

using game_mode::GameModeKind;

enum class PresetKind : std::uint8_t { Standard = 0, Heavyweight = 1, Dmm4 = 2 };

inline constexpr std::array<PresetKind, 3> allPresets = {PresetKind::Standard,
                                                         PresetKind::Heavyweight, PresetKind::Dmm4};

// Trimmed, ASCII letter case ignored.
std::optional<PresetKind> parse(std::string_view text);
// Exact and case-sensitive, for map-policy files.
std::optional<PresetKind> parse_discovery_name(std::string_view text);

std::string_view canonical_name(PresetKind preset);
std::string_view display_name(PresetKind preset);

struct PresetRules {
    std::int32_t start_health = 0;
    std::int32_t start_armor = 0;
    std::int32_t start_slugs = 0;
    std::int32_t start_rockets = 0;
    std::int32_t start_cells = 0;
    std::int32_t timelimit = 0;  // minutes
    std::int32_t fraglimit = 0;
    std::int32_t item_mask = 0;  // removed pickups
    std::uint32_t armor_absorb_bits = 0;
    std::int32_t capturelimit = 0;
    std::int32_t roundlimit = 0;
    std::int32_t roundtimelimit = 0;  // minutes
    bool powerups = false;

    bool operator==(const PresetRules&) const = default;

    // The 13 game parameters with their value texts, in the table's order.
    std::array<std::pair<std::string_view, std::string>, 13> params() const;
    void apply_to_parameters(server_parameters::ServerParameters& parameters) const;
    // A negative start value, time or frag limit, or item mask changes
    // nothing and returns its failure text.
    std::expected<void, std::string> apply_to_live_rules(vorn_game_machine::LiveRules& live) const;
    std::string describe() const;
};

// The preset call of the machine: the rules, none when the preset does not
// suit the mode, or the call's failure with its display text.
struct PolicyCallError {
    std::string display;
    bool operator==(const PolicyCallError&) const = default;
};
using PresetRulesAnswer = std::expected<std::optional<PresetRules>, PolicyCallError>;
using PresetRulesSource = std::function<PresetRulesAnswer(GameModeKind, PresetKind)>;

PresetRulesAnswer try_rules_for(GameModeKind mode, PresetKind preset,
                                const PresetRulesSource& source);
std::optional<PresetRules> rules_for(GameModeKind mode, PresetKind preset,
                                     const PresetRulesSource& source);
std::expected<std::pair<PresetKind, PresetRules>, ServerError> resolve(
    GameModeKind mode, std::string_view requested, const PresetRulesSource& source);
// The canonical name of the first preset whose values equal the live rules,
// or "custom".
std::string classify(GameModeKind mode, const vorn_game_machine::LiveRules& live,
                     const PresetRulesSource& source);

// The armour share as the shortest single-precision decimal, no exponent.
std::string float_text(std::uint32_t bits);

}  // namespace qz_server::presets
