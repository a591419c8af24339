/*
 * Turns setting names and text into rule changes, checks values against the game's and the client
 * image's limits, and applies the start-up settings. The start-up path works through the list in
 * order on one shared parameter set and mode, with presets laid over what is already there. Only
 * then does it check the resulting parameters as a whole. The other functions are lookups that
 * change nothing and return an empty result when they have no answer.
 */
#include "server/rules/world_rules.hpp"

#include <algorithm>

#include "server/base/debug_text.hpp"

namespace qz_server::server::world_rules {

namespace {

// Only A to Z change; other bytes pass through whatever the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<RuleChange> transactional_rule_change(std::string_view name, std::string_view text) {
    const config::SettingRow* row = config::find_setting(name);
    if (row == nullptr || !row->rule) return std::nullopt;
    const auto value = config::rule_value(*row, text);
    if (!value) return std::nullopt;
    return RuleChange{*value, *row->rule, std::string(text)};
}

std::optional<std::string> image_refusal(const RuleChange& change) {
    // A change holds only its rule key, so the table is searched for the row; rows without a rule
    // never match, and the first match decides.
    for (const config::SettingRow& row : config::setting_table()) {
        if (row.rule == change.key) return config::image_refusal(row, change.value);
    }
    return std::nullopt;
}

std::optional<UnplayableStart> unplayable_start(std::uint64_t health, std::uint64_t armor) {
    const auto bounds = config::sum_bounds();
    // The bound is found by its two keys in this order, health first, which is also the argument
    // order that breaks gets below.
    const auto found = std::ranges::find_if(bounds, [](const config::SumBound& bound) {
        return bound.keys[0] == "g_start_health" && bound.keys[1] == "g_start_armor";
    });
    if (found == bounds.end()) return std::nullopt;
    const config::SumBound& bound = *found;
    if (health > bound.most || armor > bound.most) return std::nullopt;
    // Checked before the sum, so a health of 0 is reported alone even if the armour would matter
    // too.
    if (health < leastStartHealth) {
        return UnplayableStart{{"g_start_health"},
                               "start health must be at least " + std::to_string(leastStartHealth)};
    }
    if (!config::breaks(bound, health, armor)) return std::nullopt;
    // Only a value above what pickups give can be lowered to play.
    UnplayableStart unplayable;
    // Armour comes first to keep key order. With counted_from at 100, for example, 150 armour and
    // 100 health name only g_start_armor.
    if (armor > bound.counted_from) unplayable.keys.push_back("g_start_armor");
    if (health > bound.counted_from) unplayable.keys.push_back("g_start_health");
    unplayable.why = std::string(bound.why);
    return unplayable;
}

std::optional<BotProfile> parse_bot_profile(std::string_view text) {
    // Several names share a profile. The whole lowered text must match, so "HARD" gives ExpertV1
    // while "hard " with a trailing space gives nothing.
    static constexpr std::pair<std::string_view, BotProfile> names[] = {
        {"legacy", BotProfile::LegacyV1}, {"dummy", BotProfile::DummyV1},
        {"modern", BotProfile::ModernV1}, {"rival", BotProfile::ModernV1},
        {"novice", BotProfile::NoviceV1}, {"easy", BotProfile::NoviceV1},
        {"expert", BotProfile::ExpertV1}, {"hard", BotProfile::ExpertV1},
        {"ace", BotProfile::ExpertV1}};
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    for (const auto& [name, profile] : names) {
        if (lowered == name) return profile;
    }
    return std::nullopt;
}

namespace {

std::expected<void, ServerError> apply_preset(server_parameters::ServerParameters& parameters,
                                              game_mode::GameModeKind mode, std::string_view name,
                                              const presets::PresetRulesSource& preset_rules) {
    const auto resolved = presets::resolve(mode, name, preset_rules);
    // Failing before anything is applied leaves the parameters as they were.
    if (!resolved) return std::unexpected(resolved.error());
    resolved->second.apply_to_parameters(parameters);
    return {};
}

// The value as the operator wrote it: the last setting of the key that
// normalises to it.
std::string written_value(std::span<const std::pair<std::string, std::string>> settings,
                          std::string_view key, std::string_view value) {
    // Stays the stored value when no given setting normalises to it, as with one that came from a
    // default or preset.
    std::string written(value);
    for (const auto& [name, given] : settings) {
        if (name == key && config::normalize_game_param_value(name, given) == value) {
            written = given;
        }
    }
    return debug_text::log_name(written);
}

// The values the live rules could not carry to the machine, refused as the
// machine refuses the rest: "machine init failed: the game refuses
// g_powerups 2".
std::expected<void, ServerError> refused_by_range(
    const server_parameters::ServerParameters& parameters,
    std::span<const std::pair<std::string, std::string>> settings) {
    // Offenders are gathered over the whole table, so one error names them all in table order.
    std::string named;
    for (const config::SettingRow& row : config::game_param_table()) {
        const auto value = parameters.get(row.key);
        if (!value || !config::outside_takes(row, *value)) continue;
        named += (named.empty() ? "" : ", ") + std::string(row.key) + " " +
                 written_value(settings, row.key, *value);
    }
    if (named.empty()) return {};
    return std::unexpected(ServerError{
        server_error::GameMachineExecution{"machine init failed: the game refuses " + named}});
}

// A setting no rule key sets is never checked by a rule change, so the
// image's limits are held here, as the rule changes' are before the first
// machine: "Couldn't set g_shaftrange to 40000: ...", the value as written.
std::expected<void, ServerError> uncarried_without_rule(
    const server_parameters::ServerParameters& parameters,
    std::span<const std::pair<std::string, std::string>> settings) {
    std::string named;
    std::string why;
    for (const config::SettingRow& row : config::game_param_table()) {
        if (row.rule || row.live == nullptr) continue;
        const auto beyond = config::image_refusal(row, config::live_value(row, parameters));
        if (!beyond) continue;
        // The dereference needs a stored value for the row's key; create_with_map fills in every
        // table default beforehand.
        named += (named.empty() ? "" : ", ") + std::string(row.key) + " to " +
                 written_value(settings, row.key, *parameters.get(row.key));
        // With several offenders every name is listed, but the reason is that of the last one.
        why = *beyond;
    }
    if (named.empty()) return {};
    return std::unexpected(
        ServerError{server_error::GameMachineExecution{"Couldn't set " + named + ": " + why}});
}

}  // namespace

std::expected<void, ServerError> apply_initial_game_params(
    server_parameters::ServerParameters& parameters, game_mode::GameModeKind& mode,
    const game_map::GameMap& world, std::span<const std::pair<std::string, std::string>> settings,
    const presets::PresetRulesSource& preset_rules, const LineSink& log) {
    // Order matters: a later entry replaces what an earlier one stored, and a g_mode or g_preset
    // entry can overwrite single settings placed before it. Names that match no branch are passed
    // over without a log line. On an error the parameters may already be partly changed, so the
    // caller must not go on with them.
    for (const auto& [name, value] : settings) {
        if (name == "g_mode") {
            const auto parsed = game_mode::parse(config::normalize_game_param_value(name, value));
            if (!parsed) continue;
            // Checked before mode is assigned, so a mode the map can't play leaves both mode and
            // parameters untouched by this entry.
            const auto playable = game_map::validate_mode_world(*parsed, world);
            if (!playable) return std::unexpected(playable.error());
            mode = *parsed;
            // Stored as a single digit, which holds only while mode numbers stay within 0 to 9.
            parameters.set_param("g_mode",
                                 std::string(1, static_cast<char>('0' + game_mode::number(mode))));
            // Changing the mode also lays down its base preset, so a g_preset meant to last must
            // come after g_mode.
            const std::string_view canonical =
                mode == game_mode::GameModeKind::Dmm4 ? "dmm4" : "standard";
            const auto applied = apply_preset(parameters, mode, canonical, preset_rules);
            if (!applied) return std::unexpected(applied.error());
        } else if (name == "g_preset") {
            // Resolved for the mode reached so far in the list, not for the final one.
            const auto applied = apply_preset(parameters, mode, value, preset_rules);
            if (!applied) return std::unexpected(applied.error());
        } else if (config::find_game_param(name) != nullptr) {
            if (const auto note = config::game_param_note(name, value)) {
                const std::string named = name + " " + debug_text::quoted(value);
                // A skipped value leaves the earlier one in place; any other note is only logged,
                // and the normalised value is still stored below.
                if (note->skipped) {
                    log("qz-server ignoring " + named + ": " + note->why);
                    continue;
                }
                log("qz-server " + named + " " + note->why);
            }
            parameters.set_param(name, config::normalize_game_param_value(name, value));
        }
    }
    // Both checks look at the finished parameters, so an out-of-range value that a later entry
    // replaced is not refused.
    if (auto refused = refused_by_range(parameters, settings); !refused)
        return std::unexpected(std::move(refused.error()));
    return uncarried_without_rule(parameters, settings);
}

}  // namespace qz_server::server::world_rules
