// A map's policy file (its sidecar): which mode and preset the map is made
// for and whether it plays nothing else; the map's capabilities; the
// machine's start-up decision turned into game parameters or a refusal; and
// the small helpers of a map change (the map's key, map and preset from one
// request, the wording of an adjustment).
#pragma once

#include "server/base/server_error.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/game/presets.hpp"
#include "server/rules/map_startup_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qz_server::map_policy {

inline constexpr std::size_t maxSidecarBytes = 4096;
inline constexpr std::int64_t sidecarSchema = 1;

struct Quoted {
    std::string text;
    bool operator==(const Quoted&) const = default;
};
using Value = std::variant<Quoted, std::int64_t, bool>;

using PolicyEntries = std::vector<std::pair<std::string, Value>>;
using PolicyAnswer = std::expected<std::optional<AuthoredPolicy>, ServerError>;

std::string sidecar_path(std::string_view map_path);

// No sidecar is no policy.
PolicyAnswer load_policy(std::string_view map_path, const presets::PresetRulesSource& preset_rules);
// The path serves only for messages; on success the policy is present.
PolicyAnswer decode_policy(std::string_view sidecar_path, std::string_view bytes,
                           const presets::PresetRulesSource& preset_rules);
std::expected<AuthoredPolicy, ServerError> parse_policy(
    const PolicyEntries& entries, std::string_view sidecar_path,
    const presets::PresetRulesSource& preset_rules);

ServerError invalid(std::string_view path, std::string reason);

std::string policy_key(std::string_view map_name);

MapCapabilities capabilities_of(const game_map::GameMap& map);

// Leaves params untouched when it fails.
std::expected<void, ServerError> prepend_startup_defaults(
    config::StartupParams& params, std::string_view map_name, const game_map::GameMap& map,
    const std::optional<AuthoredPolicy>& policy, const MapStartupSource& startup);

std::pair<std::string, std::optional<PresetKind>> split_map_and_preset(std::string_view text);

std::optional<std::string> adjustment_message(std::string_view map_name, std::uint8_t adjustment,
                                              std::optional<PresetKind> preset,
                                              std::string_view mode_display_name);

}  // namespace qz_server::map_policy
