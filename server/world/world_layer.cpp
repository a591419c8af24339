// The world the machine runs and its rules: world changes, the match's flow,
// managed bots, votes, and the live rules read from the game parameters.
#include "server/world/world_layer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/policy.hpp"
#include "map/map.hpp"
#include "map/text.hpp"
#include "protocol/parameters.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/plain_text.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/map_policy.hpp"
#include "server/rules/world_rules.hpp"
#include "server/world/world.hpp"

namespace qz_server::server {

// The steps the world changes share with the match flow, bots and votes.
namespace world_change {

// The world-change session reset: no delta bases, input floors at the
// machine's game time, latency measured afresh.
void reset_session(WorldLayer& server);

struct EndedMatch {
    Packets packets;      // the drops alone when it failed
    bool failed = false;  // the server failed closed
};
// Ends an active match (no seat filling after it); nothing otherwise.
EndedMatch end_running_match(WorldLayer& server);

// The restart's failure: the server fails closed unless it already has, and
// the drops travel with the error.
WorldLayer::ChangeFailure failed_closed(WorldLayer& server, std::string_view reason, Packets drops);

// The machine of the next epoch with the world installed, the roster not
// yet moved; a world it refuses is a map error and changes nothing. Its
// clients' time runs from `now`.
std::expected<vorn_game_machine::GameMachine, WorldLayer::ChangeFailure> prepare_world(
    WorldLayer& server, const vorn_game_machine::LiveRules& live_rules, std::uint8_t mode,
    std::string_view map_name, qz_server_core::Instant now);
// Moves the roster into the prepared machine; the migration's packets.
std::expected<Packets, std::string> finish_world(WorldLayer& server,
                                                 vorn_game_machine::GameMachine next);

}  // namespace world_change

// ---- World changes ----------------------------------------------------------
// Changing the running world between ticks: restarting the map, one game
// parameter as a rule transaction, and changing the map. A new world is
// built and installed in a machine of its own before anything of the running
// one changes, so that a world the machine refuses leaves everything as it
// was.

namespace {

namespace gm = qz_game_machine;
namespace policy = qz_game_machine::policy;
namespace vgm = vorn_game_machine;
using server_error::GameMachineExecution;

constexpr std::string_view newWorldRefused = "the game machine refused the new world: ";

ServerError map_error(game_map_error::GameMapError error) {
    return ServerError{server_error::GameMap{std::move(error)}};
}

policy::MapCapabilities machine_capabilities(const map_policy::MapCapabilities& capabilities) {
    return policy::MapCapabilities{capabilities.neutral_spawns, capabilities.cyan_spawns,
                                   capabilities.gold_spawns, capabilities.ctf_ready,
                                   capabilities.sacrifice_ready};
}

policy::Preset machine_preset(presets::PresetKind preset) {
    return policy::Preset{static_cast<policy::Preset::Kind>(static_cast<std::uint8_t>(preset))};
}

presets::PresetKind server_preset(policy::Preset preset) {
    return static_cast<presets::PresetKind>(preset.raw());
}

game_mode::GameModeKind server_mode(vgm::GameMode mode) {
    return static_cast<game_mode::GameModeKind>(static_cast<std::uint8_t>(mode));
}

// The counts of connected humans lacking capture-the-flag and Sacrifice
// support; bots are not clients.
std::pair<std::uint32_t, std::uint32_t> incapable_counts(const WorldLayer& server) {
    std::uint32_t ctf = 0;
    std::uint32_t sacrifice = 0;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (!server.session.clients.entry(slot)) continue;
        if (!server.session.slots[slot].ctf_v1) ++ctf;
        if (!server.session.slots[slot].sacrifice_v1) ++sacrifice;
    }
    return {ctf, sacrifice};
}

// A plan's refusal as the error the caller reports.
ServerError refusal_error(const policy::MapPolicyPlan::Refuse& refuse, std::string_view map) {
    using Plan = policy::MapPolicyPlan;
    if (const auto* unplayable = std::get_if<Plan::Unplayable>(&refuse.reason)) {
        return ServerError{server_error::UnplayableMap{
            map_policy::policy_key(map),
            std::string(game_mode::discovery_name(server_mode(unplayable->mode)))}};
    }
    if (const auto* preset = std::get_if<Plan::IncompatiblePreset>(&refuse.reason)) {
        return ServerError{server_error::IncompatiblePreset{
            std::string(presets::canonical_name(server_preset(preset->preset))),
            std::string(game_mode::discovery_name(server_mode(preset->mode)))}};
    }
    const auto& incapable = std::get<Plan::IncapableClients>(refuse.reason);
    if (incapable.mode == vgm::GameMode::Ctf) {
        return ServerError{server_error::IncapableClients{"ctf", "ctf-v1", incapable.count}};
    }
    if (incapable.mode == vgm::GameMode::Sacrifice) {
        return ServerError{
            server_error::IncapableClients{"sacrifice", "sacrifice-v1", incapable.count}};
    }
    // The machine names no other mode here; one it did would have no
    // capability to report.
    return ServerError{
        GameMachineExecution{"map policy did not resolve: incapable-clients refusal for " +
                             std::string(game_mode::discovery_name(server_mode(incapable.mode)))}};
}

// A map that was read, converted and planned, not yet installed.
struct PlannedMap {
    std::string path;
    game_map::GameMap map;
    policy::MapPolicyPlan::Commit commit;
};

std::expected<PlannedMap, ServerError> plan_map(WorldLayer& server, std::string_view name,
                                                std::optional<presets::PresetKind> preset) {
    static const presets::PresetRulesSource preset_source = machine_preset_rules;
    std::string path = game_map::map_path_for_change(server.config.map_path, name);
    auto loaded = game_map::load_map_file(path);
    if (!loaded) {
        game_map_error::GameMapError error = std::move(loaded.error());
        // A name found nowhere: every path tried, as start-up names them.
        const std::vector<std::string> tried =
            game_map::map_change_lookup_paths(server.config.map_path, name);
        const bool found_nowhere = std::ranges::none_of(tried, [](const std::string& candidate) {
            std::error_code ignored;
            return std::filesystem::exists(candidate, ignored);
        });
        if (error.map.kind == qz_map::Error::Kind::Io && tried.size() > 1 && found_nowhere) {
            error.map.message += "; tried ";
            for (std::size_t i = 0; i < tried.size(); ++i) {
                error.map.message += (i == 0 ? "" : ", ") + tried[i];
            }
        }
        return std::unexpected(map_error(std::move(error)));
    }
    auto converted = game_map::GameMap::from_map(std::move(*loaded));
    if (!converted) return std::unexpected(map_error(std::move(converted.error())));
    if (const auto refused = game_map::machine_world_refusal(*converted)) {
        return std::unexpected(map_error(game_map_error::GameMapError::invalid(
            std::string(newWorldRefused) + std::string(*refused))));
    }
    if (!converted->soul_spawns.empty()) {
        const auto layout = game_map::SacrificeLayout::try_from(*converted);
        if (!layout) {
            return std::unexpected(map_error(game_map_error::GameMapError::invalid(
                "invalid Sacrifice layout: " + game_map::display(layout.error()))));
        }
    }
    auto authored = map_policy::load_policy(path, preset_source);
    if (!authored) return std::unexpected(std::move(authored.error()));

    policy::MapPolicyRequest request;
    request.capabilities = machine_capabilities(map_policy::capabilities_of(*converted));
    if (*authored) {
        request.authored = policy::AuthoredPolicy{
            (*authored)->specialized, machine_preset((*authored)->preferred_preset),
            static_cast<vgm::GameMode>(game_mode::number((*authored)->preferred_mode))};
    }
    request.current_mode = static_cast<vgm::GameMode>(server.driver.mode());
    if (preset) request.requested_preset = machine_preset(*preset);
    std::tie(request.ctf_incapable_clients, request.sacrifice_incapable_clients) =
        incapable_counts(server);
    auto plan = policy::resolve_map_policy(request);
    if (!plan) {
        return std::unexpected(ServerError{
            GameMachineExecution{"map policy did not resolve: " + gm::display(plan.error())}});
    }
    if (const auto* refuse = std::get_if<policy::MapPolicyPlan::Refuse>(&plan->value)) {
        return std::unexpected(refusal_error(*refuse, name));
    }
    return PlannedMap{std::move(path), std::move(*converted),
                      std::get<policy::MapPolicyPlan::Commit>(plan->value)};
}

}  // namespace

namespace world_change {

void reset_session(WorldLayer& server) {
    auto& session = server.session;
    session.history.clear();
    const std::int32_t floor_ms = client_session::input_floor_ms(server.driver.frame_ms_total());
    for (auto& timing : session.input_timing) timing = {std::nullopt, floor_ms};
    server.restart_latency_reports();
}

EndedMatch end_running_match(WorldLayer& server) {
    EndedMatch ended;
    if (server.driver.match_phase() != 1) return ended;
    ended.failed = server.apply_committed(server.driver.publish_host_match_end(), FillForm::None,
                                          ended.packets);
    return ended;
}

WorldLayer::ChangeFailure failed_closed(WorldLayer& server, std::string_view reason,
                                        Packets drops) {
    // Once the server has failed closed its clients are gone; failing again
    // would only repeat the line.
    if (server.run_state != RunState::Failed) append(drops, server.game_machine_failed(reason));
    return {
        ServerError{GameMachineExecution{"Vorn game machine could not start a fresh map epoch"}},
        std::move(drops)};
}

// The map is named in the line that says its world was installed.
std::expected<vgm::GameMachine, WorldLayer::ChangeFailure> prepare_world(
    WorldLayer& server, const vgm::LiveRules& live_rules, std::uint8_t mode,
    std::string_view map_name, qz_server_core::Instant now) {
    const qz_server_core::Duration timeout = config::client_timeout_of(server.config);
    server.driver.set_restart_lines(
        server.peer_line_allowed(log_budget::LineKind::MapChange, std::nullopt,
                                 server.session.log_lines.now_or(qz_server_core::Instant{})));
    auto prepared = server.driver.prepare_restart(
        now, timeout, live_rules, static_cast<vgm::GameMode>(mode), debug_text::log_name(map_name));
    if (!prepared) return std::unexpected(failed_closed(server, prepared.error().reason, {}));
    if (!prepared->next) {
        return std::unexpected(WorldLayer::ChangeFailure{
            map_error(game_map_error::GameMapError::invalid(std::string(newWorldRefused) +
                                                            prepared->refusal.value_or(""))),
            {}});
    }
    return std::move(*prepared->next);
}

// `change` ("map restart", "map change") names the replaced machine's
// statistics line.
std::expected<Packets, std::string> finish_world(WorldLayer& server, vgm::GameMachine next,
                                                 std::string_view change) {
    auto actions = server.driver.finish_restart(std::move(next), change);
    if (!actions) return std::unexpected(std::move(actions.error().reason));
    return server.apply_effects(*actions, false, FillForm::ArenaEntry);
}

// Whether the machine itself would refuse the parameter at that text, asked
// of a machine of its own so that the running one never holds it.
bool machine_refuses(const WorldLayer& server, std::string_view key, const std::string& text) {
    server_parameters::ServerParameters candidate = server.parameters;
    candidate.set_param(key, text);
    const auto rules = WorldLayer::build_live_rules(
        candidate, server.map, server.config.match_time_override, server.config.machine_seed);
    const qz_server_core::Duration timeout = config::client_timeout_of(server.config);
    return rules && vgm::GameMachine::refuses_config(
                        timeout, *rules, static_cast<vgm::GameMode>(server.driver.mode()));
}

// Why the game could not play the starting health and armour that the
// parameter at that text makes, read as a new world reads them.
std::optional<std::string> unplayable_start(const WorldLayer& server, std::string_view key,
                                            const std::string& text) {
    if (key != "g_start_health" && key != "g_start_armor") return std::nullopt;
    server_parameters::ServerParameters candidate = server.parameters;
    candidate.set_param(key, text);
    const auto rules = WorldLayer::build_live_rules(
        candidate, server.map, server.config.match_time_override, server.config.machine_seed);
    if (!rules) return std::nullopt;
    auto unplayable = world_rules::unplayable_start(rules->start_health, rules->start_armor);
    if (!unplayable) return std::nullopt;
    return std::move(unplayable->why);
}

// Why a setting a new machine takes cannot be set to the normalised text:
// the image could not carry it, or the machine would refuse it (or the live
// rules would read no value in it).
std::optional<std::string> next_world_refusal(const WorldLayer& server,
                                              const config::SettingRow& row,
                                              const std::string& text) {
    const std::string refused = "the game refuses that value";
    const bool machine = config::live_fallback(row, text) || machine_refuses(server, row.key, text);
    server_parameters::ServerParameters alone;
    alone.set_param(row.key, text);
    if (const auto beyond = config::image_refusal(row, config::live_value(row, alone))) {
        return machine ? refused : *beyond;
    }
    if (machine) return refused;
    return std::nullopt;
}

// A refused value as the refusal names it.
std::string shown_param_value(const config::ServerConfig& config, std::string_view value) {
    const std::string shown = config.shown_value(value);
    return shown == value ? debug_text::log_name(value) : shown;
}

}  // namespace world_change

WorldLayer::ChangeResult WorldLayer::map_restart(qz_server_core::Instant now) {
    using namespace world_change;
    auto live_rules =
        build_live_rules(parameters, map, config.match_time_override, config.machine_seed);
    if (!live_rules) return std::unexpected(ChangeFailure{std::move(live_rules.error()), {}});
    auto next = prepare_world(*this, *live_rules, driver.mode(), config.map_name, now);
    if (!next) return std::unexpected(std::move(next.error()));

    EndedMatch ended = end_running_match(*this);
    auto restarted = finish_world(*this, std::move(*next), "map restart");
    if (!restarted) {
        return std::unexpected(failed_closed(*this, restarted.error(),
                                             ended.failed ? std::move(ended.packets) : Packets{}));
    }
    Packets out = std::move(ended.packets);
    append(out, std::move(*restarted));
    reset_session(*this);
    return out;
}

Packets WorldLayer::apply_game_param(std::string_view key, std::string_view value) {
    if (const auto note = config::game_param_note(key, value); note && note->skipped) {
        // A value that names no number may be any text: it is not repeated.
        if (note->why == "not a number") {
            return broadcast_message("Couldn't set " + std::string(key) + ": not a number");
        }
        return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                 world_change::shown_param_value(config, value) + ": " + note->why);
    }
    const std::string normalised = config::normalize_game_param_value(key, value);
    if (parameters.get(key) == std::optional<std::string_view>(normalised)) return {};
    const config::SettingRow* row = config::find_game_param(key);
    if (row != nullptr && config::outside_takes(*row, normalised)) {
        return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                 world_change::shown_param_value(config, value) +
                                 ": the game refuses that value");
    }
    if (row != nullptr && row->reaches == config::Reaches::NextTick) {
        // The tick reads it from the table.
        parameters.set_param(key, normalised);
        return {};
    }
    if (row != nullptr && row->reaches == config::Reaches::NextWorld) {
        // Only a new machine takes it, with the live rules read from the
        // table: it is held to what they and the image can carry now.
        if (const auto why = world_change::next_world_refusal(*this, *row, normalised)) {
            return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                     world_change::shown_param_value(config, value) + ": " + *why);
        }
        parameters.set_param(key, normalised);
        return {};
    }
    const auto change = world_rules::transactional_rule_change(key, normalised);
    if (!change) {
        return broadcast_message("Couldn't set " + std::string(key) +
                                 ": no canonical Vorn rule exists");
    }
    if (const auto beyond = world_rules::image_refusal(*change)) {
        // Never sent: the next image could not carry it, and the driver would
        // fail closed. A value the machine refuses as well is told as before.
        const std::string why = world_change::machine_refuses(*this, key, change->text)
                                    ? std::string("the game refuses that value")
                                    : *beyond;
        return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                 world_change::shown_param_value(config, value) + ": " + why);
    }
    if (const auto unplayable = world_change::unplayable_start(*this, key, change->text)) {
        // Taken, it would end the game at the first telefrag that meets it.
        return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                 world_change::shown_param_value(config, value) + ": " +
                                 *unplayable);
    }
    Packets out;
    const auto refusal = apply_machine_commit(driver.change_rules(change->key, change->value),
                                              &vgm::RefusalResult::refusal, out);
    if (!refusal) return out;
    if (*refusal) {
        // The machine refuses a rule change only for its value (the range of
        // the rule, or of the rule in this mode).
        append(out, broadcast_message("Couldn't set " + std::string(key) + " to " +
                                      world_change::shown_param_value(config, value) +
                                      ": the game refuses that value"));
        return out;
    }
    parameters.set_param(key, change->text);
    // Only for the snapshot heads it refreshes; a failure fails the driver
    // on its own.
    (void)driver.snapshot_projection();
    return out;
}

WorldLayer::ChangeResult WorldLayer::change_map_with_preset(
    std::string_view map_name, std::optional<presets::PresetKind> preset,
    qz_server_core::Instant now) {
    using namespace world_change;
    auto planned = plan_map(*this, map_name, preset);
    if (!planned) return std::unexpected(ChangeFailure{std::move(planned.error()), {}});
    const auto& commit = planned->commit;
    const auto* applied = std::get_if<policy::MapPolicyPlan::Apply>(&commit.rules);
    const std::optional<presets::PresetRules> preset_rules =
        applied ? std::optional(preset_rules_from_machine(applied->rules)) : std::nullopt;
    const std::uint8_t mode = static_cast<std::uint8_t>(commit.mode);
    const bool debug = world::debug_map(config.extra_params);

    // The new world in a machine of its own, before anything changes.
    std::optional<vgm::GameMachine> next;
    if (!debug) {
        auto live_rules = build_live_rules(parameters, planned->map, config.match_time_override,
                                           config.machine_seed);
        if (!live_rules) return std::unexpected(ChangeFailure{std::move(live_rules.error()), {}});
        if (preset_rules) {
            if (auto written = preset_rules->apply_to_live_rules(*live_rules); !written) {
                const std::string reason = driver.fail(written.error());
                return std::unexpected(ChangeFailure{ServerError{GameMachineExecution{reason}},
                                                     game_machine_failed(reason)});
            }
        }
        auto prepared =
            prepare_world(*this, *live_rules, mode, game_map::advertised_map_name(map_name), now);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        next.emplace(std::move(*prepared));
    }

    votes.clear();
    const std::uint8_t previous_mode = driver.mode();
    Packets out;
    if (!debug) {
        EndedMatch ended = end_running_match(*this);
        out = std::move(ended.packets);
    }
    map = std::move(planned->map);
    ++session.map_generation;
    config.map_name = game_map::advertised_map_name(map_name);
    config.map_path = std::move(planned->path);
    if (next) {
        auto restarted = finish_world(*this, std::move(*next), "map change");
        if (!restarted) {
            return std::unexpected(
                failed_closed(*this, restarted.error(),
                              run_state == RunState::Failed ? std::move(out) : Packets{}));
        }
        append(out, std::move(*restarted));
    }
    reset_session(*this);

    const auto new_mode = server_mode(commit.mode);
    if (mode != previous_mode) {
        if (debug) {
            auto changed = set_game_mode(game_mode::discovery_name(new_mode));
            if (!changed) {
                driver.fail("map change to '" + map_policy::policy_key(map_name) +
                            "' could not establish " +
                            std::string(game_mode::discovery_name(new_mode)) + ": " +
                            display(changed.error()));
                return std::unexpected(ChangeFailure{std::move(changed.error()), {}});
            }
            append(out, std::move(*changed));
        } else {
            parameters.set_param("g_mode", std::to_string(mode));
            append(out, publish_mode_transition(new_mode));
        }
    }
    if (applied) append(out, apply_preset_rules(server_preset(applied->preset), *preset_rules));
    if (const auto adjusted = map_policy::adjustment_message(
            map_name, commit.adjustment,
            applied ? std::optional(server_preset(applied->preset)) : std::nullopt,
            game_mode::display_name(new_mode))) {
        append(out, broadcast_message(*adjusted));
    }
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (const auto& client = session.clients.entry(slot)) {
            out.push_back(mapchange_packet(client->address));
        }
    }
    return out;
}

// ---- The match flow ---------------------------------------------------------
// How the match is played: the game mode, rule presets, and forcing every
// player ready.

namespace {

using game_mode::GameModeKind;

constexpr std::string_view readyAllText = "An admin has issued the 'readyall' command.";
constexpr std::string_view readyAllInfo = "forceready";

std::size_t lacking(const WorldLayer& server, bool client_session::SlotSession::* capability) {
    std::size_t count = 0;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (server.session.clients.entry(slot) && !(server.session.slots[slot].*capability))
            ++count;
    }
    return count;
}

}  // namespace

std::expected<Packets, ServerError> WorldLayer::set_game_mode(std::string_view value) {
    const std::string normalised = config::normalize_game_param_value("g_mode", value);
    const auto mode = game_mode::parse(normalised);
    if (!mode) {
        parameters.set_param("g_mode", normalised);
        return Packets{};
    }
    if (auto hosted = game_map::validate_mode_world(*mode, map); !hosted) {
        return std::unexpected(std::move(hosted.error()));
    }
    const auto refuse_incapable =
        [&](std::string mode_name, std::string feature,
            bool client_session::SlotSession::* capability) -> std::optional<ServerError> {
        const std::size_t count = lacking(*this, capability);
        if (count == 0) return std::nullopt;
        return ServerError{
            server_error::IncapableClients{std::move(mode_name), std::move(feature), count}};
    };
    std::optional<ServerError> incapable;
    if (*mode == GameModeKind::Ctf) {
        incapable = refuse_incapable("ctf", "ctf-v1", &client_session::SlotSession::ctf_v1);
    } else if (*mode == GameModeKind::Sacrifice) {
        incapable = refuse_incapable("sacrifice", "sacrifice-v1",
                                     &client_session::SlotSession::sacrifice_v1);
    }
    if (incapable) return std::unexpected(std::move(*incapable));

    const bool changes = game_mode::number(*mode) != driver.mode();
    Packets out;
    if (changes) out = world_change::end_running_match(*this).packets;
    const auto refusal = apply_machine_commit(
        driver.change_mode(static_cast<vgm::GameMode>(game_mode::number(*mode))),
        &vgm::RefusalResult::refusal, out);
    if (!refusal) return out;
    if (*refusal) {
        return std::unexpected(ServerError{server_error::GameMachineExecution{**refusal}});
    }
    parameters.set_param("g_mode", std::to_string(game_mode::number(*mode)));
    if (changes) append(out, publish_mode_transition(*mode));
    return out;
}

Packets WorldLayer::publish_mode_transition(GameModeKind mode) {
    static const presets::PresetRulesSource preset_source = machine_preset_rules;
    Packets out = broadcast_message("Game mode changed to '" +
                                    std::string(game_mode::display_name(mode)) + "'.");
    const presets::PresetKind canonical =
        mode == GameModeKind::Dmm4 ? presets::PresetKind::Dmm4 : presets::PresetKind::Standard;
    const auto rules = presets::try_rules_for(mode, canonical, preset_source);
    if (!rules || !*rules) {
        // A machine without a mode's own preset is broken; it does not play on.
        const std::string reason = driver.fail("every mode has a canonical default preset");
        append(out, game_machine_failed(reason));
        return out;
    }
    append(out, apply_rules(**rules));
    return out;
}

Packets WorldLayer::apply_rules(const presets::PresetRules& rules) {
    Packets out;
    auto params = rules.params();
    // Armour first: a preset's is never above what pickups give, so taking
    // it keeps any playable pair playable, while its health beside an armour
    // it is about to replace might not be.
    std::ranges::stable_partition(params,
                                  [](const auto& param) { return param.first == "g_start_armor"; });
    for (const auto& [key, value] : params) {
        // A failed machine takes no further rule.
        if (run_state == RunState::Failed) break;
        append(out, apply_game_param(key, value));
    }
    return out;
}

Packets WorldLayer::apply_preset_rules(presets::PresetKind preset,
                                       const presets::PresetRules& rules) {
    Packets out = apply_rules(rules);
    append(out,
           broadcast_message("Preset changed to '" + std::string(presets::display_name(preset)) +
                             "' (" + rules.describe() + ")."));
    return out;
}

Packets WorldLayer::ready_all() {
    Packets out;
    for (const auto& projection : driver.projection()) {
        const std::uint8_t slot = projection.actor.slot;
        if (slot >= qz_server_core::MAX_PLAYERS || projection.ready ||
            std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(
                projection.life.value)) {
            continue;
        }
        const std::span<const std::uint8_t> info(
            reinterpret_cast<const std::uint8_t*>(readyAllInfo.data()), readyAllInfo.size());
        if (auto told = private_message(slot, readyAllText, info)) out.push_back(std::move(*told));
    }
    apply_committed(driver.force_ready_all(), FillForm::ArenaEntry, out);
    return out;
}

// ---- Managed bots -----------------------------------------------------------
// Managed bots: one added with its brain, colours and seed, or the last one
// removed, with the seats refilled in the seated modes.

namespace {

WorldLayer::ChangeFailure execution_failure(std::string text, Packets packets = {}) {
    return {ServerError{GameMachineExecution{std::move(text)}}, std::move(packets)};
}

void reset_bot_slot(WorldLayer& server, std::uint8_t slot) {
    server.session.release_slot(slot,
                                client_session::input_floor_ms(server.driver.frame_ms_total()));
}

}  // namespace

WorldLayer::ChangeResult WorldLayer::add_managed_bot_with_profile(vgm::BotProfile profile) {
    const auto& projections = driver.projection();
    if (projections.size() >= config.max_clients) return Packets{};
    const auto bots_present = std::ranges::count_if(
        projections, [](const auto& projection) { return projection.bot.has_value(); });
    const world::BotAppearance appearance =
        world::bot_appearances[static_cast<std::size_t>(bots_present) %
                               world::bot_appearances.size()];

    auto added = driver.add_bot();
    if (!added) return game_machine_failed(added.error().reason);
    if (!added->bot) {
        Packets out;
        apply_committed(std::move(added), FillForm::ArenaEntry, out);
        return out;
    }
    const vgm::ActorId bot = *added->bot;
    if (bot.slot >= qz_server_core::MAX_PLAYERS) {
        const std::string reason =
            driver.fail("machine admitted a bot at impossible slot " + std::to_string(bot.slot));
        return game_machine_failed(reason);
    }
    if (session.clients.entry(bot.slot)) {
        const std::string reason = driver.fail("machine admitted a bot into human transport slot " +
                                               std::to_string(bot.slot));
        return std::unexpected(execution_failure(reason));
    }
    reset_bot_slot(*this, bot.slot);

    const std::uint64_t seed = world::bot_seed(config.map_name, bot.slot, bot.occupant_epoch,
                                               world::operator_bot_seed(config.extra_params));
    std::optional<ServerError> failure;
    Packets drops;
    auto brain = driver.initialize_bot_brain(bot.slot, profile, seed);
    if (!brain) {
        failure = ServerError{GameMachineExecution{"bot brain initialization failed closed"}};
    } else {
        session.client_infos.set_appearance(bot.slot, appearance.body, appearance.eye);
        vgm::ActionResult admitted{std::move(added->actions), added->match_ended};
        admitted.actions.insert(admitted.actions.end(),
                                std::make_move_iterator(brain->actions.begin()),
                                std::make_move_iterator(brain->actions.end()));
        Packets out;
        if (!apply_committed(
                std::expected<vgm::ActionResult, vgm::MachineError>(std::move(admitted)),
                FillForm::ArenaEntry, out)) {
            return out;
        }
        // Only the drops are left in `out` when the machine failed.
        drops = std::move(out);
        failure = ServerError{GameMachineExecution{"bot-admission effects failed closed"}};
    }
    if (!driver.failed()) {
        driver.fail("machine-admitted bot construction failed in slot " + std::to_string(bot.slot) +
                    ": " + display(*failure));
    }
    reset_bot_slot(*this, bot.slot);
    return std::unexpected(ChangeFailure{std::move(*failure), std::move(drops)});
}

WorldLayer::ChangeResult WorldLayer::remove_managed_bot() {
    const auto& projections = driver.projection();
    const auto last_bot = std::ranges::find_if(projections.rbegin(), projections.rend(),
                                               [](const auto& p) { return p.bot.has_value(); });
    if (last_bot == projections.rend()) return Packets{};
    const std::uint8_t slot = last_bot->actor.slot;
    const std::string named = std::to_string(slot);
    // A failed machine's drops go out with the error.
    const auto dropped = [this](Packets& out) {
        return run_state == RunState::Failed ? std::move(out) : Packets{};
    };
    Packets out;
    const std::uint8_t removed =
        apply_committed_value(driver.remove_bot(slot), FillForm::ArenaEntry, out);
    if (removed == 0) {
        return std::unexpected(
            execution_failure("Vorn game machine rejected removal of managed bot " + named));
    }
    if (removed == 2) {
        return std::unexpected(
            execution_failure("managed bot " + named + " removal failed closed", dropped(out)));
    }
    if (slot < qz_server_core::MAX_PLAYERS) reset_bot_slot(*this, slot);
    std::uint8_t followup = 0;
    Packets seated;
    if (!driver.failed() && vorn_game_machine::seats_duels(driver.mode())) {
        followup = apply_committed_value(driver.fill_duel_seats(true), FillForm::None, seated);
    }
    if (driver.failed() || followup == 2) {
        return std::unexpected(execution_failure(
            "managed bot " + named + " duel-seat followup did not reach the kernel",
            dropped(seated)));
    }
    append(out, std::move(seated));
    return out;
}

// ---- Votes ------------------------------------------------------------------
// A vote packet from a connected human: the ballot checked, cast, announced,
// and a passed vote carried out. A value the server could not carry out is
// refused when it is cast, so that nothing passes that would do nothing or
// something else than asked.

namespace {

constexpr std::string_view noDisplayIdentity =
    "vote input names an occupied session slot without a Vorn display identity";

std::optional<game_mode::GameModeKind> voted_mode(std::string_view value) {
    if (config::parse_strict_i64(value)) return std::nullopt;
    return game_mode::parse(value);
}

// What a map vote for any other map answers: players cannot see the
// server's folders, so it says where a vote's maps come from.
constexpr std::string_view notBesideRunningMap =
    "Couldn't change map: a vote can only choose a map file in the folder of the running map";

// Why a vote cannot change to that map, or nothing when it may.
std::optional<std::string> voted_map_problem(const WorldLayer& server, std::string_view value) {
    const world::MapVoteCheck checked = world::check_voted_map(server.config.map_path, value);
    switch (checked.kind) {
        case world::MapVoteCheck::Kind::Playable:
            return std::nullopt;
        case world::MapVoteCheck::Kind::NotRegularFile:
            return "Couldn't change map: " + debug_text::log_name(checked.file) +
                   " in the folder of the running map is not a regular file";
        case world::MapVoteCheck::Kind::NotBeside:
            break;
    }
    return std::string(notBesideRunningMap);
}

// Why the ballot cannot be cast, or nothing when it can.
std::optional<std::string> refusal_of(const WorldLayer& server, std::string_view key,
                                      std::string_view value) {
    if (key == "map") return voted_map_problem(server, value);
    if (key == "kick") {
        const auto slot = plain_text::slot_number(value);
        if (!slot || !server.session.clients.entry(*slot)) {
            return "Vote 'kick' needs the slot number of a connected player.";
        }
    } else if (key == "mode") {
        if (!voted_mode(value)) return "Vote 'mode' needs a game mode name.";
    } else if (auto refused = vote::voted_number_refusal(key, value)) {
        return refused;
    }
    return std::nullopt;
}

// "mode, map, ... start_cells": what a vote's key may be.
std::string subject_list() {
    std::string subjects;
    for (const std::string_view subject : vote::vote_subjects) {
        if (!subjects.empty()) subjects += ", ";
        subjects += subject;
    }
    return subjects;
}

std::size_t bot_count(const WorldLayer& server) {
    return static_cast<std::size_t>(
        std::ranges::count_if(server.driver.projection(),
                              [](const auto& projection) { return projection.bot.has_value(); }));
}

}  // namespace

Packets WorldLayer::handle_vote(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                qz_server_core::Instant now) {
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    const std::string key = params->get("key").value_or("");
    const std::string value = params->get("value").value_or("");
    const auto reply = [&](std::string_view text) {
        Packets out;
        if (auto told = private_message(slot, text)) out.push_back(std::move(*told));
        return out;
    };

    std::string voter;
    if (vote::is_vote_subject(key)) {
        auto shown = client_session::client_info_display_name(driver.projection(), slot);
        if (!shown) return game_machine_failed(driver.fail(std::string(noDisplayIdentity)));
        voter = std::move(*shown);
        if (!wire::vote_messages_fit(voter, key, value)) {
            return reply("Vote value is too long to deliver.");
        }
        if (const auto refused = refusal_of(*this, key, value)) return reply(*refused);
    }

    std::vector<vote::LiveVoter> live;
    for (const auto& projection : driver.projection()) {
        const std::uint8_t held = projection.actor.slot;
        if (held < qz_server_core::MAX_PLAYERS && session.clients.entry(held)) {
            live.push_back({projection.actor.occupant_epoch, held});
        }
    }
    votes.reconcile(live);
    const auto sender =
        std::ranges::find_if(live, [slot](const auto& l) { return l.slot == slot; });
    if (sender == live.end()) return {};
    if (const auto left_ms = vote::is_vote_subject(key) ? broadcast_wait(slot, now) : std::nullopt)
        return reply("You must wait " + std::to_string(*left_ms) + " msec to vote.");
    // A pass clears every ballot; who held the passing one is read before.
    const std::vector<vote::Voter> before = votes.voters;
    const vote::VoteOutcome outcome = votes.cast(sender->identity, slot, key, value, now);
    if (outcome.kind == vote::VoteOutcome::Kind::Recorded ||
        outcome.kind == vote::VoteOutcome::Kind::Passed)
        spend_broadcast(slot, now);

    switch (outcome.kind) {
        case vote::VoteOutcome::Kind::TooSoon:
            return reply("You must wait " + std::to_string(outcome.time_left.ns / 1'000'000) +
                         " msec to vote.");
        case vote::VoteOutcome::Kind::Invalid:
            // Only a subject the server does not know gets here; its wait
            // has started all the same.
            return reply("Unknown vote '" + debug_text::log_name(key) + "'; the subjects are " +
                         subject_list() + ".");
        case vote::VoteOutcome::Kind::Recorded:
            return broadcast_message("'" + voter + "' voted '" + key + " " + value + "'.");
        case vote::VoteOutcome::Kind::Passed:
            break;
    }
    Packets out = broadcast_message("'" + voter + "' voted '" + key + " " + value + "'.");
    append(out, broadcast_message("Vote '" + outcome.key + " " + outcome.value + "' passed."));
    // A vote can pass as often as its sender votes: its line is bounded as
    // the map change it may bring.
    const auto& sent_by = session.clients.entry(slot);
    if (peer_line_allowed(log_budget::LineKind::Vote,
                          sent_by ? std::optional(sent_by->address) : std::nullopt, now)) {
        log_passed_vote(slot, voter, vote::Ballot{key, value}, outcome, before);
    }
    append(out, carry_out_vote(outcome.key, outcome.value, now));
    return out;
}

void WorldLayer::log_passed_vote(std::uint8_t sender, std::string_view sender_name,
                                 const vote::Ballot& cast, const vote::VoteOutcome& passed,
                                 std::span<const vote::Voter> before) const {
    const vote::Ballot ballot{passed.key, passed.value};
    std::vector<std::uint8_t> holders;
    // The caller: the holder who cast the ballot first. A sender who held it
    // already keeps the time of that ballot; a new one is the latest.
    std::uint8_t slot = sender;
    std::uint64_t called_at = std::numeric_limits<std::uint64_t>::max();
    for (const vote::Voter& held : before) {
        const auto own = std::ranges::find(held.ballots, ballot);
        // The sender's new ballot replaced any of the same subject.
        const bool holds = held.slot == sender && cast.key == ballot.key
                               ? cast == ballot
                               : own != held.ballots.end();
        if (!holds) continue;
        holders.push_back(held.slot);
        const std::uint64_t at =
            own != held.ballots.end() ? own->cast_order : std::numeric_limits<std::uint64_t>::max();
        if (at < called_at) {
            called_at = at;
            slot = held.slot;
        }
    }
    std::ranges::sort(holders);
    const std::string voter =
        slot == sender ? std::string(sender_name)
                       : client_session::client_info_display_name(driver.projection(), slot)
                             .value_or(std::string());
    std::string by;
    for (const std::uint8_t held : holders) {
        if (!by.empty()) by.push_back(',');
        by += std::to_string(held);
    }
    const auto& entry = session.clients.entry(slot);
    world_rules::write_stderr_line(
        "qz-server vote event=passed index=" + std::to_string(slot) +
        " remote=" + (entry ? qz_server_core::to_text(entry->address) : std::string("none")) +
        " name=" + debug_text::quoted(voter) +
        " vote=" + debug_text::quoted(passed.key + " " + passed.value) + " votes=" +
        std::to_string(holders.size()) + "/" + std::to_string(votes.voters.size()) + " by=" + by);
}

Packets WorldLayer::carry_out_vote(std::string_view key, std::string_view value,
                                   qz_server_core::Instant now) {
    Packets out;
    const auto report = [&](std::string_view prefix, ChangeFailure failure) {
        append(out, std::move(failure.packets));
        append(out, broadcast_message(std::string(prefix) + display(failure.error)));
    };
    if (key == "map") {
        // A player may name only a map beside the running one; the folder
        // may have changed since the vote was called.
        if (const auto problem = voted_map_problem(*this, value)) {
            append(out, broadcast_message(*problem));
            return out;
        }
        auto changed = change_map_with_preset(value, std::nullopt, now);
        if (changed) return std::move(*changed);
        report("Couldn't change map: ", std::move(changed.error()));
    } else if (key == "mode") {
        const auto mode = voted_mode(value);
        if (!mode) return out;
        auto changed = set_game_mode(std::to_string(game_mode::number(*mode)));
        if (changed) return std::move(*changed);
        append(out, broadcast_message("Couldn't set g_mode: " + display(changed.error())));
    } else if (key == "kick") {
        const auto slot = plain_text::slot_number(value);
        if (slot) {
            return drop_connected_with_packets_policy(*slot, qz_server_core::DropReason::Kick, true,
                                                      std::nullopt);
        }
    } else if (key == "rembot" || key == "addbot") {
        const bool adding = key == "addbot";
        const std::size_t before = bot_count(*this);
        auto changed = adding
                           ? add_managed_bot_with_profile(vorn_game_machine::BotProfile::LegacyV1)
                           : remove_managed_bot();
        if (!changed) {
            report(adding ? "Couldn't add bot: " : "Couldn't remove bot: ",
                   std::move(changed.error()));
            return out;
        }
        out = std::move(*changed);
        const std::size_t after = bot_count(*this);
        if (adding) {
            append(out,
                   broadcast_message(after > before ? "Added one bot."
                                                    : "No player slots are available for a bot."));
        } else {
            append(out, broadcast_message(after < before ? "Removed one bot."
                                                         : "No managed bots are active."));
        }
    } else if (const auto voted = vote::voted_setting(key, value)) {
        return apply_game_param(voted->key, voted->value);
    }
    return out;
}

// ---- The live rules ---------------------------------------------------------
// The live rules: the game parameters read into the machine's rule values,
// and the server's map turned into the world lists a new machine installs.

namespace {

using server_parameters::ServerParameters;

float to_single(double value) {
    return static_cast<float>(value);
}

std::uint16_t saturated_u16(std::size_t value) {
    return value < 65'535u ? static_cast<std::uint16_t>(value) : std::uint16_t{65'535};
}

std::expected<void, ServerError> build_world(const game_map::GameMap& map, double radius,
                                             vgm::LiveRules& rules) {
    if (!map.soul_spawns.empty()) {
        const auto layout = game_map::SacrificeLayout::try_from(map);
        if (!layout) {
            return std::unexpected(
                ServerError{server_error::GameMap{game_map_error::GameMapError::invalid(
                    "invalid Sacrifice layout: " + game_map::display(layout.error()))}});
        }
        const game_map::Vec3* points[3] = {&layout->soul, &layout->cyan_obelisk,
                                           &layout->gold_obelisk};
        std::array<gm::WorldSacrificePointInput, 3> sacrifice{};
        for (std::uint8_t role = 0; role < 3; ++role) {
            const game_map::Vec3& p = *points[role];
            sacrifice[role] = {to_single(p[0]), to_single(p[1]), to_single(p[2]), role};
        }
        rules.sacrifice = sacrifice;
    }
    rules.spawns.reserve(map.spawns.size());
    for (std::size_t i = 0; i < map.spawns.size(); ++i) {
        const game_map::MapSpawn& spawn = map.spawns[i];
        rules.spawns.push_back({spawn.yaw, to_single(spawn.position[0]),
                                to_single(spawn.position[1]), to_single(spawn.position[2]),
                                saturated_u16(i), static_cast<std::uint8_t>(spawn.team)});
    }
    rules.surfaces.reserve(map.surfaces.size());
    for (const game_map::MapSurface& surface : map.surfaces) {
        rules.surfaces.push_back({surface.points, surface.normal, 1});
    }
    // Linking costs a test per pair of teleports; a world with more triggers
    // than any machine holds is refused by the machine unlinked.
    const bool links = !game_map::machine_world_refusal(map);
    rules.triggers.reserve(map.triggers.size());
    for (std::size_t i = 0; i < map.triggers.size(); ++i) {
        const game_map::MapTrigger& trigger = map.triggers[i];
        vgm::LiveTrigger live;
        live.trigger = {
            to_single(trigger.push[0]),
            to_single(trigger.push[1]),
            to_single(trigger.push[2]),
            to_single(trigger.velocity[0]),
            to_single(trigger.velocity[1]),
            to_single(trigger.velocity[2]),
            trigger.yaw,
            trigger.pitch,
            trigger.kind,
            links ? game_map::touching(map.triggers, i, radius) : std::vector<std::uint16_t>{}};
        live.polygon = {trigger.polygon, trigger.normal, 0};
        rules.triggers.push_back(std::move(live));
    }
    rules.flag_bases.reserve(map.flag_bases.size());
    for (std::size_t i = 0; i < map.flag_bases.size(); ++i) {
        const game_map::MapFlagBase& base = map.flag_bases[i];
        rules.flag_bases.push_back({to_single(base.position[0]), to_single(base.position[1]),
                                    to_single(base.position[2]), 250.0f, saturated_u16(8 + 2 * i),
                                    static_cast<std::uint8_t>(base.team)});
    }
    // Items left out still count in the indices of those after them.
    for (std::size_t i = 0; i < map.items.size() && i <= 65'535u; ++i) {
        const game_map::MapItem& item = map.items[i];
        if (!item.kind) continue;
        rules.items.push_back({item.val, item.rt < 0 ? 0u : static_cast<std::uint64_t>(item.rt),
                               to_single(item.position[0]), to_single(item.position[1]),
                               to_single(item.position[2]), static_cast<std::uint16_t>(i),
                               static_cast<std::uint8_t>(*item.kind)});
    }
    return {};
}

std::uint64_t override_ms(std::chrono::milliseconds override_time) {
    const auto count = override_time.count();
    return count < 0 ? 0u : static_cast<std::uint64_t>(count);
}

}  // namespace

std::optional<std::uint64_t> WorldLayer::live_rule_fallback(std::string_view key,
                                                            std::string_view text) {
    const config::SettingRow* row = config::find_setting(key);
    return row != nullptr ? config::live_fallback(*row, text) : std::nullopt;
}

std::expected<vgm::LiveRules, ServerError> WorldLayer::build_live_rules(
    const ServerParameters& parameters, const game_map::GameMap& map,
    std::optional<std::chrono::milliseconds> match_time_override, std::uint64_t machine_seed) {
    vgm::LiveRules rules;
    rules.seed = machine_seed;
    for (const config::SettingRow& row : config::setting_table()) {
        if (row.live != nullptr) row.live(rules, config::live_value(row, parameters));
    }
    if (match_time_override) rules.time_limit_ms = override_ms(*match_time_override);
    if (auto world = build_world(map, static_cast<double>(rules.player_radius), rules); !world) {
        return std::unexpected(std::move(world.error()));
    }
    return rules;
}

}  // namespace qz_server::server
