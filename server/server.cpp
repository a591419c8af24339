// Building the server from the finished configuration.
#include "server/server.hpp"

#include <algorithm>
#include <utility>

#include "bridge/error.hpp"
#include "bridge/policy.hpp"
#include "map/map.hpp"
#include "map/text.hpp"
#include "server-core/client_slots.hpp"
#include "server/base/debug_text.hpp"
#include "server/game/presets.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/map_policy.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

namespace {

namespace gm = qz_game_machine;
namespace mp = qz_server::map_policy;

gm::policy::MapCapabilities machine_capabilities(const mp::MapCapabilities& capabilities) {
    // The flags are passed by position, so their order here must follow the fields of the
    // machine's struct.
    return gm::policy::MapCapabilities{capabilities.neutral_spawns, capabilities.cyan_spawns,
                                       capabilities.gold_spawns, capabilities.ctf_ready,
                                       capabilities.sacrifice_ready};
}

gm::wire_generated::GameMode machine_mode(game_mode::GameModeKind mode) {
    // The cast carries the number over unchecked, so the server's and the machine's modes must
    // keep the same numbering. The two conversions below rely on matching numbers in the same way.
    return static_cast<gm::wire_generated::GameMode>(game_mode::number(mode));
}

game_mode::GameModeKind server_mode(gm::wire_generated::GameMode mode) {
    return static_cast<game_mode::GameModeKind>(static_cast<std::uint8_t>(mode));
}

presets::PresetKind server_preset(gm::policy::Preset preset) {
    return static_cast<presets::PresetKind>(static_cast<std::uint8_t>(preset.kind));
}

// The machine's start-up plan in the server's own terms.
mp::MapStartupAnswer machine_startup_plan(const mp::MapStartupRequest& request) {
    gm::policy::MapStartupRequest asked;
    asked.capabilities = machine_capabilities(request.capabilities);
    // Without an authored policy or a configured mode the optional fields stay empty, so the
    // machine sees that none was given rather than a default.
    if (request.authored) {
        asked.authored = gm::policy::AuthoredPolicy{
            request.authored->specialized,
            gm::policy::Preset{static_cast<gm::policy::Preset::Kind>(
                static_cast<std::uint8_t>(request.authored->preferred_preset))},
            machine_mode(request.authored->preferred_mode)};
    }
    if (request.configured_mode) asked.configured_mode = machine_mode(*request.configured_mode);
    auto plan = gm::policy::resolve_map_startup(asked);
    // The machine's error type stays behind here; callers get only its display text.
    if (!plan) return std::unexpected(presets::PolicyCallError{gm::display(plan.error())});
    using Plan = gm::policy::MapStartupPlan;
    if (std::holds_alternative<Plan::Preserve>(plan->value))
        return mp::MapStartupPlan{mp::startup_plan::Preserve{}};
    if (const auto* seed = std::get_if<Plan::Seed>(&plan->value)) {
        return mp::MapStartupPlan{
            mp::startup_plan::Seed{server_mode(seed->mode), server_preset(seed->preset)}};
    }
    // Whatever is neither Preserve nor Seed is taken as Refuse, and std::get throws on anything
    // else. A new kind of plan or of refusal reason needs its own branch here.
    const auto& refuse = std::get<Plan::Refuse>(plan->value);
    if (const auto* unplayable = std::get_if<Plan::Unplayable>(&refuse.reason))
        return mp::MapStartupPlan{
            mp::startup_plan::RefuseUnplayable{server_mode(unplayable->mode)}};
    const auto& conflict = std::get<Plan::SpecializedConflict>(refuse.reason);
    return mp::MapStartupPlan{mp::startup_plan::RefuseSpecializedConflict{
        server_mode(conflict.configured), server_mode(conflict.required)}};
}

constexpr std::uint64_t max_startup_bots = qz_server_core::MAX_PLAYERS;

// A start-up map error that names the file it came from; TooLarge has no text
// to carry the path.
game_map_error::GameMapError naming_map(game_map_error::GameMapError error, std::string_view path) {
    // The error is a copy, so the caller's stays unchanged. The path may also be the "(not shown)"
    // text, which then stands in the message in place of the real one.
    if (error.kind == game_map_error::GameMapError::Kind::Invalid) {
        error.message = std::string(path) + ": " + error.message;
    } else if (error.map.kind == qz_map::Error::Kind::Io) {
        error.map.message =
            "couldn't read the map file " + std::string(path) + ": " + error.map.message;
    } else if (error.map.kind == qz_map::Error::Kind::Invalid) {
        error.map.message = std::string(path) + ": " + error.map.message;
    }
    return error;
}

// A stored game parameter as the operator wrote it, or "(not shown)" for a
// value that came from a password.
std::string written_value_text(const config::StartupParams& settings, std::string_view key,
                               std::string_view value) {
    // Later entries win, as they do when the list is applied. A value that no entry normalises to,
    // such as one from a preset, is returned as stored.
    std::string written(value);
    for (const auto& [name, given] : settings) {
        if (name == key && config::normalize_game_param_value(name, given) == value) {
            written = given;
        }
    }
    return written;
}

std::string written_value(const config::ServerConfig& config, const config::StartupParams& settings,
                          std::string_view key, std::string_view value) {
    const std::string written = written_value_text(settings, key, value);
    const std::string shown = config.shown_value(written);
    // A difference means shown_value replaced the text, and the replacement is used as it is;
    // otherwise the operator's text goes through log_name before it reaches a message.
    return shown == written ? debug_text::log_name(written) : shown;
}

// The game parameters behind a configuration the machine refused: each whose
// value alone, over the defaults, is refused too, in key order. Searched only
// once start-up has failed, so the extra machines cost nothing that matters.
struct RefusedSettingSearch {
    // These references point at locals and parameters of create_with_map, so a search must not
    // outlive that call or be used after they are moved from.
    const server_parameters::ServerParameters& defaults;
    const server_parameters::ServerParameters& parameters;
    const config::StartupParams& settings;
    const game_map::GameMap& map;
    const config::ServerConfig& config;
    game_mode::GameModeKind mode;

    bool refused(const server_parameters::ServerParameters& candidate) const {
        // Rules that can't be built count as not refused, since the machine never got to judge
        // them.
        auto rules = Server::build_live_rules(candidate, map, config.match_time_override,
                                              config.machine_seed);
        return rules && vorn_game_machine::GameMachine::refuses_config(
                            config::client_timeout_of(config), *rules, machine_mode(mode));
    }

    // "the game refuses g_gravity -5", each value as it was written; nothing
    // when no value is refused alone.
    std::optional<std::string> find(const vorn_game_machine::LiveRules& rules) const {
        // Nothing can be blamed on a setting when the machine accepts the full rules, because the
        // failure then lies elsewhere. The same holds when it refuses the defaults themselves,
        // since single changes tried over them would say little about the setting.
        if (!vorn_game_machine::GameMachine::refuses_config(config::client_timeout_of(config),
                                                            rules, machine_mode(mode)) ||
            refused(defaults)) {
            return std::nullopt;
        }
        std::string named;
        for (const auto& [key, value] : parameters.values) {
            // Only values that differ from the defaults are tried, which spares a trial for each
            // unchanged parameter.
            if (defaults.get(key) == std::optional<std::string_view>(value)) continue;
            // Each trial starts from fresh defaults with one value changed. Two values refused
            // only in combination therefore name nothing, and start-up falls back to the machine's
            // own reason.
            server_parameters::ServerParameters alone = defaults;
            alone.set_param(key, value);
            if (!refused(alone)) continue;
            named += (named.empty() ? "" : ", ") + key + " " +
                     written_value(config, settings, key, value);
        }
        if (named.empty()) return std::nullopt;
        return "the game refuses " + named;
    }
};

// The game parameters the image clients receive could not carry, as a
// console refusal names them; nothing when every one fits.
std::optional<std::string> uncarried_settings(const config::ServerConfig& config,
                                              const server_parameters::ServerParameters& parameters,
                                              const config::StartupParams& settings) {
    std::string named;
    std::string why;
    for (const auto& [key, value] : parameters.values) {
        // Keys without a rule give no change and pass here; apply_initial_game_params has already
        // checked those that have a live value.
        const auto change = world_rules::transactional_rule_change(key, value);
        const auto beyond = change ? world_rules::image_refusal(*change) : std::nullopt;
        if (!beyond) continue;
        named += (named.empty() ? "" : ", ") + key + " to " +
                 written_value(config, settings, key, value);
        // All offenders are named, while the reason given is that of the last one.
        why = *beyond;
    }
    if (named.empty()) return std::nullopt;
    return "Couldn't set " + named + ": " + why;
}

// The starting health and armour the game could not play, as a console
// refusal names them; nothing when it plays them.
std::optional<std::string> unplayable_start_settings(
    const config::ServerConfig& config, const server_parameters::ServerParameters& parameters,
    const config::StartupParams& settings, const vorn_game_machine::LiveRules& rules) {
    // The decision uses the numbers in the built rules, but the message takes its text from the
    // parameters, so the operator sees the value as written.
    const auto unplayable = world_rules::unplayable_start(rules.start_health, rules.start_armor);
    if (!unplayable) return std::nullopt;
    std::string named;
    for (const std::string_view key : unplayable->keys) {
        const std::string value(parameters.get(key).value_or(""));
        named += (named.empty() ? "" : ", ") + std::string(key) + " to " +
                 written_value(config, settings, key, value);
    }
    return "Couldn't set " + named + ": " + unplayable->why;
}

// A map looked up by name that none of its paths holds: every path tried,
// in order, since the last alone reads as the only place looked in.
std::optional<game_map_error::GameMapError> map_not_found(
    const config::ServerConfig& config, const game_map_error::GameMapError& error) {
    // Only a read failure can mean that the map wasn't found; a file that was read but is
    // malformed keeps its own error.
    if (error.kind != game_map_error::GameMapError::Kind::Map ||
        error.map.kind != qz_map::Error::Kind::Io) {
        return std::nullopt;
    }
    // A path given as is (an empty lookup) is its own lookup's last path
    // only when it is the empty name's.
    const std::vector<std::string> tried = game_map::map_lookup_paths(config.map_lookup);
    // With fewer than two paths, the plain error already names the only place looked in. The last
    // path must also be the one that was loaded, or the list would not belong to this failure.
    if (tried.size() < 2 || tried.back() != config.map_path ||
        !game_map::map_lookup_found_nothing(config.map_lookup)) {
        return std::nullopt;
    }
    return game_map::naming_paths_tried(error, config.map_lookup, tried);
}

}  // namespace

// Loads and parses the map, reads its policy and hands all of it to create_with_map, which builds
// the server. Each step needs the one before, and the first failure ends start-up.
std::expected<Server, ServerError> Server::create(config::ServerConfig config,
                                                  qz_server_core::Instant now) {
    // A map named by a password is named by nothing, nor are the paths made
    // from it.
    const bool hidden = config.shown_value(config.map_lookup) != config.map_lookup;
    const std::string shown_path = hidden ? "(not shown)" : config.map_path;
    auto parsed = game_map::load_map_file(config.map_path);
    if (!parsed) {
        // This must come before map_not_found, whose message lists the paths tried and would give
        // the hidden name away.
        if (hidden && parsed.error().kind == game_map_error::GameMapError::Kind::Map &&
            parsed.error().map.kind == qz_map::Error::Kind::Io) {
            game_map_error::GameMapError unnamed = parsed.error();
            unnamed.map.message = "couldn't find the map (not shown): " + unnamed.map.message;
            return std::unexpected(server_error::GameMap{std::move(unnamed)});
        }
        // Tried before naming_map, which would name only the one path.
        if (auto missing = map_not_found(config, parsed.error())) {
            return std::unexpected(server_error::GameMap{std::move(*missing)});
        }
        return std::unexpected(server_error::GameMap{naming_map(parsed.error(), shown_path)});
    }
    auto map = game_map::GameMap::from_map(std::move(*parsed));
    if (!map) return std::unexpected(server_error::GameMap{naming_map(map.error(), shown_path)});
    static const presets::PresetRulesSource machine_presets = machine_preset_rules;
    // The policy is found through the map path, so it is read while config still holds that path,
    // before the move below.
    auto policy = mp::load_policy(config.map_path, machine_presets);
    if (!policy) return std::unexpected(policy.error());
    return create_with_map(std::move(config), std::move(*map), *policy, now);
}

std::expected<Server, ServerError> Server::create_with_map(
    config::ServerConfig config, game_map::GameMap map,
    const std::optional<mp::AuthoredPolicy>& policy, qz_server_core::Instant now) {
    static const presets::PresetRulesSource machine_presets = machine_preset_rules;
    static const mp::MapStartupSource machine_startup = machine_startup_plan;

    const auto timeout_ms = config.client_timeout.count();
    // A negative timeout is checked as 0, because a plain cast would turn -1 into
    // 18446744073709551615.
    const auto timeout_fits = config::check_client_timeout_ms(
        timeout_ms < 0 ? 0 : static_cast<std::uint64_t>(timeout_ms));
    if (!timeout_fits) return std::unexpected(timeout_fits.error());
    // Refused as the machine's install would refuse it, before any link.
    if (const auto refused = game_map::machine_world_refusal(map)) {
        return std::unexpected(server_error::GameMachineExecution{std::string(*refused)});
    }

    // Keeps the two lowest bits: 7 becomes 3, and 4 becomes 0.
    config.antilag_mask &= 3u;
    // Out-of-range values are pulled to the nearest end without an error: -20 becomes 0 and 1500
    // becomes 1000.
    if (config.antilag_max_ms < 0) config.antilag_max_ms = 0;
    if (config.antilag_max_ms > 1000) config.antilag_max_ms = 1000;

    // The defaults go in front because the list is applied in order, so the operator's own
    // settings come later and win. This has to happen before the list is taken out of config
    // below.
    auto prepended = mp::prepend_startup_defaults(config.startup_params, config.map_name, map,
                                                  policy, machine_startup);
    // The error can quote configured text, so it is cleared of secrets before it leaves.
    if (!prepended) return std::unexpected(config.without_secrets(prepended.error()));

    server_parameters::ServerParameters parameters;
    // Every table parameter gets a value before the preset and the settings are laid over it;
    // uncarried_without_rule later reads stored values without checking that they exist.
    for (const auto& row : config::game_param_table())
        parameters.set_param(row.key, row.default_value);
    auto standard = presets::resolve(game_mode::GameModeKind::Ffa, "standard", machine_presets);
    if (!standard) return std::unexpected(standard.error());
    standard->second.apply_to_parameters(parameters);

    // Takes the list out, so the config that moves into the server holds an empty one, while the
    // messages below can still look up what the operator wrote.
    const config::StartupParams settings = std::exchange(config.startup_params, {});
    // Copied before the operator's settings are applied, since RefusedSettingSearch needs a
    // starting point that none of them has touched.
    const server_parameters::ServerParameters defaults = parameters;
    game_mode::GameModeKind mode = game_mode::GameModeKind::Ffa;
    // Also updates mode when the list holds a playable g_mode, so the machine calls below must use
    // mode only after this.
    auto applied =
        world_rules::apply_initial_game_params(parameters, mode, map, settings, machine_presets);
    if (!applied) return std::unexpected(config.without_secrets(applied.error()));
    // Kept as written, but a negative count is no count to the game, which
    // then plays its own value, while the console refuses it.
    for (const auto& [key, value] : parameters.values) {
        // Only a warning: the stored value stays, and the number the game uses instead is printed
        // next to the operator's text. A text that shown_value replaced is printed without quotes.
        if (const auto used = live_rule_fallback(key, value)) {
            const std::string written = written_value_text(settings, key, value);
            const std::string shown = config.shown_value(written);
            world_rules::write_stderr_line(
                "qz-server " + key + " " +
                (shown == written ? debug_text::quoted(written) : shown) +
                " is below 0; the game uses " + std::to_string(*used));
        }
    }

    auto rules = build_live_rules(parameters, map, config.match_time_override, config.machine_seed);
    if (!rules) return std::unexpected(rules.error());
    // Refused before any machine holds it, unless the machine refuses the
    // rules itself and the search below names that.
    if (auto uncarried = uncarried_settings(config, parameters, settings)) {
        // When the machine refuses the rules too, this error is dropped and start-up goes on to
        // GameMachine::create, whose failure is explained by the search.
        if (!vorn_game_machine::GameMachine::refuses_config(config::client_timeout_of(config),
                                                            *rules, machine_mode(mode))) {
            return std::unexpected(server_error::GameMachineExecution{std::move(*uncarried)});
        }
    }

    // Comes after the image check, so a configuration that fails both is reported as one clients
    // can't receive. The machine's own refusal again takes precedence.
    if (auto unplayable = unplayable_start_settings(config, parameters, settings, *rules)) {
        if (!vorn_game_machine::GameMachine::refuses_config(client_timeout_of(config), *rules,
                                                            machine_mode(mode))) {
            return std::unexpected(server_error::GameMachineExecution{std::move(*unplayable)});
        }
    }

    auto driver = vorn_game_machine::GameMachine::create(
        now, config::client_timeout_of(config), *rules, machine_mode(mode),
        vorn_game_machine::default_client_bound, debug_text::log_name(config.map_name));
    if (!driver) {
        // The values are given in the order of the struct's fields. This has to run before config,
        // map and parameters are moved into the server below.
        const RefusedSettingSearch search{defaults, parameters, settings, map, config, mode};
        if (auto named = search.find(*rules)) {
            return std::unexpected(
                server_error::GameMachineExecution{"machine init failed: " + *named});
        }
        // Reached when no single value explains the failure, so the machine's reason is passed on
        // unchanged.
        return std::unexpected(server_error::GameMachineExecution{driver.error().reason});
    }

    // From here config, map and parameters are moved from, so later steps must read them through
    // server, as the bot count does.
    Server server(std::move(*driver), std::move(config), std::move(map), std::move(parameters));
    const wire::MasterAddrPlan plan = wire::master_addr_resolution_plan(server.config.master_addr);
    // Only a literal address is known at once; for any other kind of plan master_addr keeps its
    // initial value.
    if (plan.kind == wire::MasterAddrPlan::Kind::Literal) server.master_addr = plan.address;

    // Nobody is connected yet, so the additions' packets go nowhere.
    const std::uint64_t bots = std::min<std::uint64_t>(
        {server.config.startup_bots, server.config.max_clients, max_startup_bots});
    for (std::uint64_t added = 0; added < bots; ++added) {
        auto packets = server.add_managed_bot_with_profile(
            qz_game_machine::wire_generated::BotProfile::LegacyV1);
        // One bot that can't be added fails the whole start-up, and the server built so far is
        // discarded rather than returned with fewer bots.
        if (!packets) return std::unexpected(std::move(packets.error().error));
    }
    return server;
}

}  // namespace qz_server::server
