/*
 * Reads the small key = value file beside a map into a policy, and turns the start-up decision for
 * that map into game parameters or a refusal. load_policy reads the file, decode_policy checks
 * size and encoding and splits the text into entries, and parse_policy checks those and builds the
 * policy. prepend_startup_defaults takes such a policy, joins it with the map's capabilities and
 * the configured mode into one request, and acts on the plan that comes back. No state is kept
 * between calls, and a failing step returns the first error it meets.
 */
#include "server/rules/map_policy.hpp"

#include "map/text.hpp"
#include "server/base/bounded_file.hpp"
#include "server/base/plain_text.hpp"
#include "server/network/posix_socket.hpp"

#include <cerrno>
#include <limits>

namespace qz_server::map_policy {

using game_mode::GameModeKind;

namespace {

std::string_view trim(std::string_view text) {
    return qz_map::text::trim_white_space(text);
}

// Changes only A to Z. Bytes of multi-byte UTF-8 characters lie outside that range, so they pass
// through whole and accented letters keep their case.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string quoted_name(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}

// A line's value, or the reason it cannot be read.
std::expected<Value, std::string> read_value(std::string_view text) {
    // The size test matters for a lone quote mark, which is both front and back: without it, size
    // - 2 would wrap round. Such a text falls through to the unreadable case instead.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        const std::string_view inner = text.substr(1, text.size() - 2);
        // Escapes are refused rather than decoded, so the text between the outer quotes is the
        // value byte for byte.
        if (inner.find_first_of("\"\\") != std::string_view::npos) {
            return std::unexpected(std::string("quoted values may not contain escapes"));
        }
        return Quoted{std::string(inner)};
    }
    // Only the bare words are booleans; "true" in quotes has already become a Quoted above, which
    // keeps the types apart for parse_policy.
    if (text == "true") return true;
    if (text == "false") return false;
    if (const auto integer = config::parse_strict_i64(text)) return *integer;
    return std::unexpected("unreadable value " + quoted_name(text));
}

// The entries of the file in order, or the first failing line's reason.
std::expected<PolicyEntries, std::string> read_entries(std::string_view text) {
    PolicyEntries entries;
    std::size_t lineNumber = 0;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line an editor shows, starting at 1.
        ++lineNumber;
        // The loop has no other step forward, so it relies on take_line moving lineStart past the
        // line it returns.
        std::string_view line = plain_text::take_line(text, lineStart);
        const auto failed = [&](std::string reason) {
            return std::unexpected("line " + std::to_string(lineNumber) + ": " + reason);
        };
        // Without a # find gives npos, and substr then keeps the whole line.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        // The first = splits the line, so any later one belongs to the value. An empty key is let
        // through here and refused by parse_policy as unknown.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return failed("expected 'key = value'");
        const std::string_view key = trim(line.substr(0, equals));
        auto value = read_value(trim(line.substr(equals + 1)));
        if (!value) return failed(std::move(value.error()));
        // Refusing repeats keeps keys unique, so find_entry's first match is also the only one.
        // The value is read before this check, so a repeated key with a bad value is reported for
        // the value.
        for (const auto& [earlier, unused] : entries) {
            if (earlier == key) return failed("duplicate key " + quoted_name(key));
        }
        entries.emplace_back(std::string(key), std::move(*value));
    }
    return entries;
}

// The result points into entries and holds only while that vector is alive and unchanged; null
// means the key is absent.
const Value* find_entry(const PolicyEntries& entries, std::string_view key) {
    for (const auto& [name, value] : entries) {
        if (name == key) return &value;
    }
    return nullptr;
}

// The quoted name of a required key, or the reason it is missing or not one.
std::expected<std::string_view, std::string> required_name(const PolicyEntries& entries,
                                                           std::string_view key) {
    const Value* value = find_entry(entries, key);
    if (value == nullptr) return std::unexpected("no " + std::string(key));
    const auto* quoted = std::get_if<Quoted>(value);
    if (quoted == nullptr) return std::unexpected(std::string(key) + " must be a quoted name");
    // A view into the entry's own text, not a copy, so entries must outlive it.
    return std::string_view(quoted->text);
}

}  // namespace

std::string sidecar_path(std::string_view map_path) {
    const std::size_t slash = map_path.find_last_of('/');
    // The dot must come after the first character of the file name. That ignores dots in
    // directories, as in "a.b/arena", and treats "maps/.map" as a name without an extension.
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = map_path.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > nameStart;
    // The match is exact and case-sensitive: "maps/arena.map" gives "maps/arena.qz.toml", while
    // "maps/arena.MAP" keeps its ending and gives "maps/arena.MAP.qz.toml".
    if (hasExtension && map_path.substr(dot + 1) == "map") {
        return std::string(map_path.substr(0, dot)) + ".qz.toml";
    }
    return std::string(map_path) + ".qz.toml";
}

ServerError invalid(std::string_view path, std::string reason) {
    return ServerError(server_error::InvalidMapSidecar{std::string(path), std::move(reason)});
}

PolicyAnswer load_policy(std::string_view map_path,
                         const presets::PresetRulesSource& preset_rules) {
    const std::string path = sidecar_path(map_path);
    auto contents = bounded_file::read_regular_file(path, maxSidecarBytes);
    if (!contents) {
        const bounded_file::ReadError& error = contents.error();
        if (error.kind == bounded_file::ReadError::Kind::NotRegular) {
            return std::unexpected(invalid(path, "not a regular file"));
        }
        // Only a file that does not exist counts as having no policy. Any other read error is
        // refused, so an unreadable policy is not mistaken for an absent one.
        if (error.error_number == ENOENT) return std::optional<AuthoredPolicy>{};
        return std::unexpected(invalid(path, posix_socket::os_error_text(error.error_number)));
    }
    if (contents->over_limit) {
        return std::unexpected(invalid(path, std::to_string(contents->size) + " bytes, above the " +
                                                 std::to_string(maxSidecarBytes) + "-byte limit"));
    }
    return decode_policy(path, contents->bytes, preset_rules);
}

PolicyAnswer decode_policy(std::string_view sidecar_path, std::string_view bytes,
                           const presets::PresetRulesSource& preset_rules) {
    // Repeats the limit of load_policy because this function can also be called directly with
    // bytes that did not come through the bounded read.
    if (bytes.size() > maxSidecarBytes) {
        return std::unexpected(
            invalid(sidecar_path, std::to_string(bytes.size()) + " bytes, above the " +
                                      std::to_string(maxSidecarBytes) + "-byte limit"));
    }
    if (!qz_map::text::is_valid_utf8(bytes)) {
        return std::unexpected(invalid(sidecar_path, "not valid UTF-8"));
    }
    auto entries = read_entries(bytes);
    if (!entries) return std::unexpected(invalid(sidecar_path, std::move(entries.error())));
    auto policy = parse_policy(*entries, sidecar_path, preset_rules);
    if (!policy) return std::unexpected(std::move(policy.error()));
    return std::optional<AuthoredPolicy>{*policy};
}

std::expected<AuthoredPolicy, ServerError> parse_policy(
    const PolicyEntries& entries, std::string_view sidecar_path,
    const presets::PresetRulesSource& preset_rules) {
    const auto refused = [&](std::string reason) {
        return std::unexpected(invalid(sidecar_path, std::move(reason)));
    };
    // The schema is checked before the other keys, so a file written for another schema is told
    // about its version and not about a key this one does not know.
    const Value* schema = find_entry(entries, "schema");
    if (schema == nullptr) return refused("no schema version");
    const auto* version = std::get_if<std::int64_t>(schema);
    if (version == nullptr) return refused("schema must be an integer");
    if (*version != sidecarSchema) {
        return refused("schema " + std::to_string(*version) +
                       " is not supported (this server reads " + std::to_string(sidecarSchema) +
                       ")");
    }
    // Unknown keys are errors because a misspelt optional key would otherwise go unnoticed: a
    // mistyped "specialized" would silently leave the flag false.
    for (const auto& [key, unused] : entries) {
        if (key != "schema" && key != "preferred_mode" && key != "preferred_preset" &&
            key != "specialized") {
            return refused("unknown key " + quoted_name(key));
        }
    }
    const auto modeName = required_name(entries, "preferred_mode");
    if (!modeName) return refused(modeName.error());
    const auto mode = game_mode::parse_discovery_name(*modeName);
    if (!mode) return refused("unknown mode " + quoted_name(*modeName));
    const auto presetName = required_name(entries, "preferred_preset");
    if (!presetName) return refused(presetName.error());
    const auto preset = presets::parse_discovery_name(*presetName);
    if (!preset) return refused("unknown preset " + quoted_name(*presetName));
    // The answer has two layers. An outer error means the preset call itself failed, which is
    // reported as a machine failure and not blamed on the file; an empty inner value means the
    // call worked but the preset does not apply to the mode.
    const auto rules = presets::try_rules_for(*mode, *preset, preset_rules);
    if (!rules) {
        return std::unexpected(ServerError(server_error::GameMachineExecution{
            "preset compatibility did not resolve: " + rules.error().display}));
    }
    if (!rules->has_value()) {
        return refused("the " + std::string(presets::canonical_name(*preset)) +
                       " preset does not apply to " +
                       std::string(game_mode::discovery_name(*mode)));
    }
    // The one optional key: absent means false, but a present value of another type, such as 1 or
    // a quoted "true", is refused.
    bool specialized = false;
    if (const Value* flag = find_entry(entries, "specialized")) {
        const auto* boolean = std::get_if<bool>(flag);
        if (boolean == nullptr) return refused("specialized must be true or false");
        specialized = *boolean;
    }
    // Positional initialisation, so the order must follow the members of AuthoredPolicy: flag,
    // preset, mode.
    return AuthoredPolicy{specialized, *preset, *mode};
}

// Reduces a map name or path to one spelling: "maps/Arena.MAP" and "arena" both give "arena". Both
// slash kinds separate directories, whatever the platform.
std::string policy_key(std::string_view map_name) {
    const std::size_t separator = map_name.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? map_name : map_name.substr(separator + 1);
    std::string key(trim(last));
    for (char& c : key) c = ascii_lower(c);
    // Must follow the lowering, so that ".MAP" is cut as well. A name that is nothing but ".map"
    // leaves an empty key.
    if (key.ends_with(".map")) key.resize(key.size() - 4);
    return key;
}

MapCapabilities capabilities_of(const game_map::GameMap& map) {
    MapCapabilities capabilities;
    // Stops at the largest 32-bit value instead of wrapping to 0, which would read as a map
    // without such spawns.
    const auto count = [](std::uint32_t& counter) {
        if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
    };
    for (const game_map::MapSpawn& spawn : map.spawns) {
        // Spawns of a team other than 0, 1 or 2 are left out of all three counts.
        if (spawn.team == 0) count(capabilities.neutral_spawns);
        if (spawn.team == 1) count(capabilities.cyan_spawns);
        if (spawn.team == 2) count(capabilities.gold_spawns);
    }
    // The flag bases are counted once, by the mode check; only its count
    // matters here, not the spawns it checks next.
    const auto ctf = game_map::validate_mode_world(GameModeKind::Ctf, map);
    // Ready unless the failure is InvalidCtfMap: any other failure of the check still counts as
    // ready, since the spawn counts travel separately in the capabilities.
    capabilities.ctf_ready =
        ctf.has_value() || !std::holds_alternative<server_error::InvalidCtfMap>(ctf.error().value);
    capabilities.sacrifice_ready =
        !map.soul_spawns.empty() && game_map::SacrificeLayout::try_from(map).has_value();
    return capabilities;
}

namespace {

// The last g_mode entry read as a mode: none without one, or the refusal of
// a value that names no mode.
std::expected<std::optional<GameModeKind>, ServerError> configured_mode(
    const config::StartupParams& params) {
    const std::string* value = nullptr;
    // There is no break, so a later g_mode replaces an earlier one. The pointer refers into
    // params, which stays unchanged here.
    for (const auto& [key, entry] : params) {
        if (key == "g_mode") value = &entry;
    }
    if (value == nullptr) return std::optional<GameModeKind>{};
    if (const auto mode = game_mode::parse(*value)) return std::optional<GameModeKind>{*mode};
    // Second chance for a value that is no mode name but starts with a number in the legacy
    // reading: it is normalised and parsed again. If that fails too, the error carries the value
    // as it was written.
    if (config::parse_legacy_int_prefix_opt(*value)) {
        if (const auto mode =
                game_mode::parse(config::normalize_game_param_value("g_mode", *value))) {
            return std::optional<GameModeKind>{*mode};
        }
    }
    return std::unexpected(ServerError(server_error::InvalidStartupMode{*value}));
}

std::string discovery(GameModeKind mode) {
    return std::string(game_mode::discovery_name(mode));
}

}  // namespace

std::expected<void, ServerError> prepend_startup_defaults(
    config::StartupParams& params, std::string_view map_name, const game_map::GameMap& map,
    const std::optional<AuthoredPolicy>& policy, const MapStartupSource& startup) {
    // Resolved first, so a bad g_mode is refused before the start-up call is made.
    const auto configured = configured_mode(params);
    if (!configured) return std::unexpected(configured.error());
    const MapStartupRequest request{capabilities_of(map), policy, *configured};
    const auto plan = startup(request);
    if (!plan) {
        return std::unexpected(ServerError(server_error::GameMachineExecution{
            "map startup policy did not resolve: " + plan.error().display}));
    }
    const std::string key = policy_key(map_name);
    if (const auto* seed = std::get_if<startup_plan::Seed>(&*plan)) {
        // Built aside and moved in only when complete. The seeds go in front, so a g_mode or
        // g_preset already in params comes later, and configured_mode, for one, lets the later
        // entry win.
        config::StartupParams seeded;
        seeded.reserve(params.size() + 2);
        seeded.emplace_back("g_mode", discovery(seed->mode));
        seeded.emplace_back("g_preset", std::string(presets::canonical_name(seed->preset)));
        seeded.insert(seeded.end(), params.begin(), params.end());
        params = std::move(seeded);
        return {};
    }
    if (const auto* unplayable = std::get_if<startup_plan::RefuseUnplayable>(&*plan)) {
        // Applies only when CTF was asked for explicitly. If the full check finds nothing wrong,
        // control falls through to the general refusal below.
        if (unplayable->mode == GameModeKind::Ctf && *configured == GameModeKind::Ctf) {
            // Name what the map lacks before the policy's own refusal.
            const auto world = game_map::validate_mode_world(GameModeKind::Ctf, map);
            if (!world) return std::unexpected(world.error());
        }
        return std::unexpected(
            ServerError(server_error::UnplayableMap{key, discovery(unplayable->mode)}));
    }
    if (const auto* conflict = std::get_if<startup_plan::RefuseSpecializedConflict>(&*plan)) {
        return std::unexpected(ServerError(server_error::SpecializedMapModeConflict{
            key, discovery(conflict->configured), discovery(conflict->required)}));
    }
    return {};  // Preserve
}

std::pair<std::string, std::optional<PresetKind>> split_map_and_preset(std::string_view text) {
    const std::string_view trimmed = trim(text);
    std::optional<std::size_t> lastSpace;
    std::size_t lastSpaceLength = 0;
    // Steps by whole characters, so white space of several bytes is found and its full length is
    // skipped. Progress needs a length of at least 1 from decode_next, for invalid bytes too.
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto next = qz_map::text::decode_next(trimmed, at);
        if (next.valid && qz_map::text::is_white_space(next.code)) {
            lastSpace = at;
            lastSpaceLength = next.length;
        }
        at += next.length;
    }
    if (!lastSpace) return {std::string(trimmed), std::nullopt};
    // Only the last word is tried as a preset. The text was trimmed, so that word is not empty.
    // For "big arena x" the space at index 9 splits off "x"; if that names no preset, the whole
    // text is the map name.
    const auto preset = presets::parse(trimmed.substr(*lastSpace + lastSpaceLength));
    if (!preset) return {std::string(trimmed), std::nullopt};
    // Trimmed again because several blanks may stand between map and preset, and only the last one
    // was cut.
    return {std::string(trim(trimmed.substr(0, *lastSpace))), preset};
}

// Adjustment 0 means nothing to tell, 1 means the map requires the mode, and every other value is
// worded as the map being unable to host the current one. The name is shown as its policy key in
// single quotes.
std::optional<std::string> adjustment_message(std::string_view map_name, std::uint8_t adjustment,
                                              std::optional<PresetKind> preset,
                                              std::string_view mode_display_name) {
    const std::string key = policy_key(map_name);
    const std::string mode(mode_display_name);
    if (adjustment == 0) return std::nullopt;
    if (adjustment == 1) {
        if (!preset) return quoted_name(key) + " requires " + mode + ".";
        return quoted_name(key) + " requires " + mode + "; applying " +
               std::string(presets::display_name(*preset)) + ".";
    }
    // Without a preset the suffix is empty. For key "arena", mode M and preset P the message ends
    // in "switching to M · P."; without P it ends in "switching to M."
    const std::string suffix =
        preset ? " \u00b7 " + std::string(presets::display_name(*preset)) : std::string();
    return quoted_name(key) + " cannot host the current mode; switching to " + mode + suffix + ".";
}

}  // namespace qz_server::map_policy
