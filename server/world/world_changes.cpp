// Changing the running world between ticks: restarting the map, one game
// parameter as a rule transaction, and changing the map. A new world is
// built and installed in a machine of its own before anything of the running
// one changes, so that a world the machine refuses leaves everything as it
// was.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "bridge/error.hpp"
#include "bridge/policy.hpp"
#include "map/map.hpp"
#include "server/base/debug_text.hpp"
#include "server/rules/map_policy.hpp"
#include "server/rules/world_rules.hpp"
#include "server/world/world.hpp"
#include "server/world/world_changes.hpp"
#include "server/world/world_layer.hpp"

namespace qz_server::server {

namespace {

namespace gm = qz_game_machine;
namespace policy = qz_game_machine::policy;
namespace vgm = vorn_game_machine;
using server_error::GameMachineExecution;

// Shared by plan_map and prepare_world, so that a world refused by the early check and one refused
// by the machine are reported alike.
constexpr std::string_view newWorldRefused = "the game machine refused the new world: ";

ServerError map_error(game_map::GameMapError error) {
    return ServerError{server_error::GameMap{std::move(error)}};
}

policy::MapCapabilities machine_capabilities(const map_policy::MapCapabilities& capabilities) {
    // The members are given by position, so this order has to follow the machine's struct.
    return policy::MapCapabilities{capabilities.neutral_spawns, capabilities.cyan_spawns,
                                   capabilities.gold_spawns, capabilities.ctf_ready,
                                   capabilities.sacrifice_ready};
}

// The cast goes by number: both enums have to give a preset the same value, and server_preset
// relies on the same agreement on the way back.
policy::Preset machine_preset(presets::PresetKind preset) {
    return policy::Preset{static_cast<policy::Preset::Kind>(static_cast<std::uint8_t>(preset))};
}

presets::PresetKind server_preset(policy::Preset preset) {
    return static_cast<presets::PresetKind>(preset.raw());
}

// Another cast by number, so the two mode enums have to agree. plan_map goes the opposite way
// through game_mode::number.
game_mode::GameModeKind server_mode(vgm::GameMode mode) {
    return static_cast<game_mode::GameModeKind>(static_cast<std::uint8_t>(mode));
}

// The counts of connected humans lacking capture-the-flag and Sacrifice
// support; bots are not clients.
std::pair<std::uint32_t, std::uint32_t> incapable_counts(const WorldLayer& server) {
    // A client lacking both is counted in both: of three clients, one without either and one
    // without Sacrifice alone give {1, 2}.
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
    // With the two reasons above ruled out, this relies on the third; std::get would throw on any
    // other alternative.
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

// Does the reading, checking and policy work of a map change without writing to the server, so an
// early return leaves the running world in place. The steps build on each other: the file is
// loaded, converted, held against the machine's limits and the Sacrifice layout, and then its
// capabilities and authored policy go into the request that is resolved.
std::expected<PlannedMap, ServerError> plan_map(WorldLayer& server, std::string_view name,
                                                std::optional<presets::PresetKind> preset) {
    static const presets::PresetRulesSource preset_source = machine_preset_rules;
    std::string path = game_map::map_path_for_change(server.config.map_path, name);
    auto loaded = game_map::load_map_file(path);
    if (!loaded) {
        game_map::GameMapError error = std::move(loaded.error());
        // A name found nowhere: every path tried, as start-up names them.
        const std::vector<std::string> tried =
            game_map::map_change_lookup_paths(server.config.map_path, name);
        const bool found_nowhere = std::ranges::none_of(tried, [](const std::string& candidate) {
            // The overload with an error code returns false on an error instead of throwing, so a
            // candidate that cannot be examined counts as absent.
            std::error_code ignored;
            return std::filesystem::exists(candidate, ignored);
        });
        // The list is added only when reading failed, more than one path was tried and none of
        // them exists. If one does exist, the original message already concerns a real file. For
        // candidates a and b the message ends in "; tried a, b".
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
    // The value is the reason for a refusal, so an empty one lets the map pass. Asking here spares
    // building a machine for a world that cannot be installed.
    if (const auto refused = game_map::machine_world_refusal(*converted)) {
        return std::unexpected(map_error(
            game_map::GameMapError::invalid(std::string(newWorldRefused) + std::string(*refused))));
    }
    // A map without soul spawns is not held to a Sacrifice layout. The layout built here is
    // discarded; what counts is whether it could be built.
    if (!converted->soul_spawns.empty()) {
        const auto layout = game_map::SacrificeLayout::try_from(*converted);
        if (!layout) {
            return std::unexpected(map_error(game_map::GameMapError::invalid(
                "invalid Sacrifice layout: " + game_map::display(layout.error()))));
        }
    }
    auto authored = map_policy::load_policy(path, preset_source);
    // There are two layers: an error ends the change, while a successful but empty value means the
    // map has no authored policy and leaves request.authored unset.
    if (!authored) return std::unexpected(std::move(authored.error()));

    policy::MapPolicyRequest request;
    request.capabilities = machine_capabilities(map_policy::capabilities_of(*converted));
    if (*authored) {
        request.authored = policy::AuthoredPolicy{
            (*authored)->specialized, machine_preset((*authored)->preferred_preset),
            static_cast<vgm::GameMode>(game_mode::number((*authored)->preferred_mode))};
    }
    // The running mode and the clients now connected are part of the request, so the same map can
    // be accepted at one time and refused at another.
    request.current_mode = static_cast<vgm::GameMode>(server.driver.mode());
    if (preset) request.requested_preset = machine_preset(*preset);
    // The order has to match the pair from incapable_counts, capture the flag first. Both counts
    // have the same type, so a swap would still compile.
    std::tie(request.ctf_incapable_clients, request.sacrifice_incapable_clients) =
        incapable_counts(server);
    auto plan = policy::resolve_map_policy(request);
    // No plan at all is reported as a machine error. A Refuse is a proper answer and gets its own
    // error from refusal_error. What is left after both has to be a Commit, or the std::get below
    // would throw.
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

// The packets of `more` are moved from, so callers must not read them afterwards.
void append(Packets& out, Packets&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

// Callers run this once the new world is in place, because the input floor is read from the driver
// at that moment. History is emptied, and the timing of all slots starts again from that floor.
void reset_session(WorldLayer& server) {
    auto& session = server.session;
    session.history.clear();
    const std::int32_t floor_ms = client_session::input_floor_ms(server.driver.frame_ms_total());
    for (auto& timing : session.input_timing) timing = {std::nullopt, floor_ms};
    server.restart_latency_reports();
}

// Publishes the end of a match in phase 1. In any other phase the result comes back as constructed
// and nothing is published. The caller reads `failed` to tell drops from ordinary packets.
EndedMatch end_running_match(WorldLayer& server) {
    EndedMatch ended;
    if (server.driver.match_phase() != 1) return ended;
    ended.failed = server.apply_committed(server.driver.publish_host_match_end(), FillForm::None,
                                          ended.packets);
    return ended;
}

// Builds the error for a world that could not be swapped in. `reason` goes to game_machine_failed,
// while the returned error has a fixed text. Drops handed in by the caller stay ahead of those
// made here.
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
    std::string_view map_name) {
    // A timeout of zero or less becomes 1 ms, which also keeps a negative count from turning into
    // a huge unsigned one: -5 gives 1, and 3000 stays 3000.
    const auto configured_ms = server.config.client_timeout.count();
    const qz_server_core::Duration timeout = qz_server_core::Duration::from_millis(
        configured_ms <= 1 ? 1 : static_cast<std::uint64_t>(configured_ms));
    // Whether the log budget allows the restart lines has to be settled before prepare_restart,
    // since the driver is told beforehand.
    server.driver.set_restart_lines(
        server.peer_line_allowed(log_budget::LineKind::MapChange, std::nullopt,
                                 server.session.log_lines.now_or(qz_server_core::Instant{})));
    auto prepared = server.driver.prepare_restart(qz_server_core::monotonic_now(), timeout,
                                                  live_rules, static_cast<vgm::GameMode>(mode),
                                                  debug_text::log_name(map_name));
    // An error here fails the server closed. An answer without a next machine is merely a refusal:
    // the running world goes on and the failure carries no packets.
    if (!prepared) return std::unexpected(failed_closed(server, prepared.error().reason, {}));
    if (!prepared->next) {
        return std::unexpected(WorldLayer::ChangeFailure{
            map_error(game_map::GameMapError::invalid(std::string(newWorldRefused) +
                                                      prepared->refusal.value_or(""))),
            {}});
    }
    return std::move(*prepared->next);
}

// `change` ("map restart", "map change") names the replaced machine's
// statistics line.
std::expected<Packets, std::string> finish_world(WorldLayer& server, vgm::GameMachine next,
                                                 std::string_view change) {
    // Takes over the prepared machine and turns its first actions into packets. An error comes
    // back as bare text, which both callers pass to failed_closed.
    auto actions = server.driver.finish_restart(std::move(next), change);
    if (!actions) return std::unexpected(std::move(actions.error().reason));
    return server.apply_effects(*actions, false, FillForm::ArenaEntry);
}

// Whether the machine itself would refuse the parameter at that text, asked
// of a machine of its own so that the running one never holds it.
bool machine_refuses(const WorldLayer& server, std::string_view key, const std::string& text) {
    // The text is tried in a copy, so the live parameter table stays as it is.
    config::ServerParameters candidate = server.parameters;
    candidate.set_param(key, text);
    const auto rules = WorldLayer::build_live_rules(
        candidate, server.map, server.config.match_time_override, server.config.machine_seed);
    const auto configured_ms = server.config.client_timeout.count();
    const qz_server_core::Duration timeout = qz_server_core::Duration::from_millis(
        configured_ms <= 1 ? 1 : static_cast<std::uint64_t>(configured_ms));
    // If no rules can be built from the candidate, the answer is false, and the caller then
    // reports its own reason.
    return rules && vgm::GameMachine::refuses_config(
                        timeout, *rules, static_cast<vgm::GameMode>(server.driver.mode()));
}

// A refused value as the refusal names it.
std::string shown_param_value(const config::ServerConfig& config, std::string_view value) {
    // A text that shown_value returns unchanged still passes through log_name; a substitute from
    // shown_value is used as it stands.
    const std::string shown = config.shown_value(value);
    return shown == value ? debug_text::log_name(value) : shown;
}

}  // namespace world_change

// Builds a fresh world for the current map from the present parameters. Whatever can be refused
// comes first. Once the running match has been ended, the swap either succeeds or fails the server
// closed.
WorldLayer::ChangeResult WorldLayer::map_restart() {
    using namespace world_change;
    auto live_rules =
        build_live_rules(parameters, map, config.match_time_override, config.machine_seed);
    if (!live_rules) return std::unexpected(ChangeFailure{std::move(live_rules.error()), {}});
    auto next = prepare_world(*this, *live_rules, driver.mode(), config.map_name);
    if (!next) return std::unexpected(std::move(next.error()));

    // Ended only when the next world is ready, so that a refused restart does not cost the players
    // their match, and before finish_world replaces the machine holding it.
    EndedMatch ended = end_running_match(*this);
    auto restarted = finish_world(*this, std::move(*next), "map restart");
    if (!restarted) {
        // The match-end packets accompany the error only if publishing that end failed, as they
        // are then the drops.
        return std::unexpected(failed_closed(*this, restarted.error(),
                                             ended.failed ? std::move(ended.packets) : Packets{}));
    }
    // Clients are told of the old match's end before they get the packets of the new world.
    Packets out = std::move(ended.packets);
    append(out, std::move(*restarted));
    reset_session(*this);
    return out;
}

// Passes one parameter through a row of gates, from number text to the machine's own verdict. Most
// refusals become a broadcast message and not an error, so the caller just sends whatever packets
// it gets.
Packets WorldLayer::apply_game_param(std::string_view key, std::string_view value) {
    if (!config::game_param_value_holds_number(key, value)) {
        return broadcast_message("Couldn't set " + std::string(key) + ": not a number");
    }
    const std::string normalised = config::normalize_game_param_value(key, value);
    // Compared after normalising, so another spelling of the present value changes nothing and
    // sends no message.
    if (parameters.get(key) == std::optional<std::string_view>(normalised)) return {};
    if (key == "g_fps" || key == "g_shaftrange") {
        // The tick period and the next world's rules read them from the table.
        parameters.set_param(key, normalised);
        return {};
    }
    const auto change = world::transactional_rule_change(key, normalised);
    if (!change) {
        return broadcast_message("Couldn't set " + std::string(key) +
                                 ": no canonical Vorn rule exists");
    }
    if (const auto beyond = world::image_refusal(*change)) {
        // Never sent: the next image could not carry it, and the driver would
        // fail closed. A value the machine refuses as well is told as before.
        const std::string why = world_change::machine_refuses(*this, key, change->text)
                                    ? std::string("the game refuses that value")
                                    : *beyond;
        return broadcast_message("Couldn't set " + std::string(key) + " to " +
                                 world_change::shown_param_value(config, value) + ": " + why);
    }
    Packets out;
    const auto refusal = apply_machine_commit(driver.change_rules(change->key, change->value),
                                              &vgm::RefusalResult::refusal, out);
    // There are two layers: an empty outer value means the commit gave no answer, and `out` holds
    // whatever came of it. A filled inner one is the machine's refusal. Only an answer without a
    // refusal goes on to the parameter table.
    if (!refusal) return out;
    if (*refusal) {
        // The machine refuses a rule change only for its value (the range of
        // the rule, or of the rule in this mode).
        world_change::append(out, broadcast_message("Couldn't set " + std::string(key) + " to " +
                                                    world_change::shown_param_value(config, value) +
                                                    ": the game refuses that value"));
        return out;
    }
    // Written after the commit because build_live_rules reads this table for the next world. A
    // refused value stored here would come back at the next restart.
    parameters.set_param(key, change->text);
    // Only for the snapshot heads it refreshes; a failure fails the driver
    // on its own.
    (void)driver.snapshot_projection();
    return out;
}

// Plans the map and prepares its world first, then ends the match, replaces map and configuration,
// installs the machine, and settles mode, preset and messages. Up to the clearing of the votes a
// refused map leaves the running world alone. After that point an error means the server or its
// driver has failed.
WorldLayer::ChangeResult WorldLayer::change_map_with_preset(
    std::string_view map_name, std::optional<presets::PresetKind> preset) {
    using namespace world_change;
    auto planned = plan_map(*this, map_name, preset);
    if (!planned) return std::unexpected(ChangeFailure{std::move(planned.error()), {}});
    // `commit` and `applied` point into `planned`, so it has to live until their last use near the
    // end. Only its map and path are moved out on the way.
    const auto& commit = planned->commit;
    const auto* applied = std::get_if<policy::MapPolicyPlan::Apply>(&commit.rules);
    const std::optional<presets::PresetRules> preset_rules =
        applied ? std::optional(preset_rules_from_machine(applied->rules)) : std::nullopt;
    const std::uint8_t mode = static_cast<std::uint8_t>(commit.mode);
    const bool debug = world::debug_map(config.extra_params);

    // The new world in a machine of its own, before anything changes.
    std::optional<vgm::GameMachine> next;
    // With debugmap set no machine is built and `next` stays empty: map, configuration and session
    // change around the machine that is already running.
    if (!debug) {
        auto live_rules = build_live_rules(parameters, planned->map, config.match_time_override,
                                           config.machine_seed);
        if (!live_rules) return std::unexpected(ChangeFailure{std::move(live_rules.error()), {}});
        // Written over the live rules before the machine is built, so that the new world starts
        // under the preset.
        if (preset_rules) {
            if (auto written = preset_rules->apply_to_live_rules(*live_rules); !written) {
                // Preset rules that cannot be written are treated as a machine fault, not as a
                // refused map, so the driver is failed and the resulting packets go out with the
                // error.
                const std::string reason = driver.fail(written.error());
                return std::unexpected(ChangeFailure{ServerError{GameMachineExecution{reason}},
                                                     game_machine_failed(reason)});
            }
        }
        auto prepared =
            prepare_world(*this, *live_rules, mode, game_map::advertised_map_name(map_name));
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        next.emplace(std::move(*prepared));
    }

    // The first change to the running state. A map refused above leaves the open votes as they
    // were.
    votes.clear();
    // Read before finish_world hands the driver a machine prepared in the new mode; afterwards the
    // comparison below could not see the change.
    const std::uint8_t previous_mode = driver.mode();
    Packets out;
    if (!debug) {
        EndedMatch ended = end_running_match(*this);
        out = std::move(ended.packets);
    }
    // Map, generation, name and path are replaced before finish_world, so that its effects are
    // applied with the new map already in place.
    map = std::move(planned->map);
    ++session.map_generation;
    config.map_name = game_map::advertised_map_name(map_name);
    config.map_path = std::move(planned->path);
    if (next) {
        auto restarted = finish_world(*this, std::move(*next), "map change");
        if (!restarted) {
            // What has been gathered so far goes with the error only if the server has already
            // failed; otherwise those packets are discarded.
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
            // The running machine was kept, so it has to be switched to the new mode itself.
            auto changed = set_game_mode(game_mode::discovery_name(new_mode));
            if (!changed) {
                // The map has already been replaced and there is no way back, so a mode that
                // cannot be set fails the driver. The error is displayed here before it is moved
                // into the result.
                driver.fail("map change to '" + map_policy::policy_key(map_name) +
                            "' could not establish " +
                            std::string(game_mode::discovery_name(new_mode)) + ": " +
                            display(changed.error()));
                return std::unexpected(ChangeFailure{std::move(changed.error()), {}});
            }
            append(out, std::move(*changed));
        } else {
            // The new machine was prepared in this mode, which leaves the parameter table and the
            // announcement to catch up.
            parameters.set_param("g_mode", std::to_string(mode));
            append(out, publish_mode_transition(new_mode));
        }
    }
    // Comes after the mode change and runs with or without debugmap. `preset_rules` is filled
    // exactly when `applied` is set, so the dereference holds.
    if (applied) append(out, apply_preset_rules(server_preset(applied->preset), *preset_rules));
    if (const auto adjusted = map_policy::adjustment_message(
            map_name, commit.adjustment,
            applied ? std::optional(server_preset(applied->preset)) : std::nullopt,
            game_mode::display_name(new_mode))) {
        append(out, broadcast_message(*adjusted));
    }
    // Added last, behind the new world's packets and the messages, with one packet for each
    // connected client. Slots without a client entry are passed over.
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (const auto& client = session.clients.entry(slot)) {
            out.push_back(mapchange_packet(client->address));
        }
    }
    return out;
}

}  // namespace qz_server::server
