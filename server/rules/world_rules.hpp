// Game parameters as the machine's rules: the rule key and raw value of one
// parameter change, the bot profile names operators type, and the start-up
// list of parameter settings applied before the first machine is built.
#pragma once

#include "bridge/wire/enums.hpp"
#include "server/base/server_error.hpp"
#include "server/base/stderr_line.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/presets.hpp"
#include "server/game/server_parameters.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_server::server::world_rules {

using qz_game_machine::wire_generated::BotProfile;
using qz_game_machine::wire_generated::RuleKey;

using config::invalidRuleValue;

struct RuleChange {
    std::uint64_t value = 0;
    RuleKey key = RuleKey::StartHealth;
    std::string text;
    bool operator==(const RuleChange&) const = default;
};

// Nothing when the name is not a rule parameter (or, for g_armorabsorb, the
// text is not a number).
std::optional<RuleChange> transactional_rule_change(std::string_view name, std::string_view text);

// Why the game state image every client receives cannot hold the change, or
// nothing when it can, as the rule's row says the image carries it: most of
// the rules travel there as signed 16 bits, narrower than some ranges the
// machine takes.
std::optional<std::string> image_refusal(const RuleChange& change);

// The starting health and armour a spawn may land on without the game
// refusing the telefrag: at least 1 health, and the two within their bound
// of the settings table once pickups have raised each to its cap.
inline constexpr std::uint64_t leastStartHealth = 1;

// The starting values the game cannot play all match long: the settings to
// name, in key order, and why. Nothing when it plays them, or when either is
// beyond the range the game takes at all, which is the game's to refuse.
struct UnplayableStart {
    std::vector<std::string_view> keys;
    std::string why;
};
std::optional<UnplayableStart> unplayable_start(std::uint64_t health, std::uint64_t armor);

std::optional<BotProfile> parse_bot_profile(std::string_view text);

// Receives one whole standard-error line, without its line end.
using LineSink = std::function<void(std::string_view line)>;
// The default sink, under the name the host's callers use.
using qz_server::write_stderr_line;

// Applies the settings in order; stops at the first error. Values that name
// no number (or no whole or finite one), and values out of their range (g_fps
// raised to its floor or lowered to its ceiling, a 16-bit one kept within 16
// bits), are reported to the sink. A value of a setting no rule key sets that
// the image clients receive cannot carry is an error once all are applied.
std::expected<void, ServerError> apply_initial_game_params(
    server_parameters::ServerParameters& parameters, game_mode::GameModeKind& mode,
    const game_map::GameMap& world, std::span<const std::pair<std::string, std::string>> settings,
    const presets::PresetRulesSource& preset_rules, const LineSink& log = write_stderr_line);

}  // namespace qz_server::server::world_rules
