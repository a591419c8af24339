// The server's state assembled from its parts, its packets (the builders of
// server/packets/wire.hpp over that state), and the lines its peers make it
// write, through the session table's log budget.
#include "server/state/state_layer.hpp"

#include <utility>

#include "bridge/error.hpp"
#include "bridge/policy.hpp"
#include "server/base/build_values.hpp"
#include "server/base/stderr_line.hpp"
#include "server/game/game_mode.hpp"
#include "server/packets/wire.hpp"

namespace qz_server::server {

StateLayer::StateLayer(vorn_game_machine::GameMachine driver_, config::ServerConfig config_,
                       game_map::GameMap map_, config::ServerParameters parameters_)
    : driver(std::move(driver_)),
      session(client_session::ServerSessionState::default_()),
      config(std::move(config_)),
      map(std::move(map_)),
      parameters(std::move(parameters_)) {}

presets::PresetRules preset_rules_from_machine(
    const qz_game_machine::policy::PresetRuleValues& values) {
    presets::PresetRules rules;
    rules.start_health = values.start_health;
    rules.start_armor = values.start_armor;
    rules.start_slugs = values.start_slugs;
    rules.start_rockets = values.start_rockets;
    rules.start_cells = values.start_cells;
    rules.timelimit = values.time_limit;
    rules.fraglimit = values.frag_limit;
    rules.item_mask = static_cast<std::int32_t>(values.noitem_mask);
    rules.armor_absorb_bits = values.armor_absorb;
    rules.capturelimit = values.capture_limit;
    rules.roundlimit = values.round_limit;
    rules.roundtimelimit = values.round_time_limit;
    rules.powerups = values.powerups;
    return rules;
}

presets::PresetRulesAnswer machine_preset_rules(game_mode::GameModeKind mode,
                                                presets::PresetKind preset) {
    namespace policy = qz_game_machine::policy;
    const auto answer = policy::preset_rules(
        policy::Preset{static_cast<policy::Preset::Kind>(static_cast<std::uint8_t>(preset))},
        static_cast<qz_game_machine::wire_generated::GameMode>(game_mode::number(mode)));
    if (!answer)
        return std::unexpected(presets::PolicyCallError{qz_game_machine::display(answer.error())});
    if (!*answer) return std::optional<presets::PresetRules>{};
    const policy::PresetRuleValues& values = **answer;
    return std::optional<presets::PresetRules>{preset_rules_from_machine(values)};
}

OutboundPacket StateLayer::drop_packet(const qz_server_core::SocketAddress& to,
                                       std::uint8_t reason) const {
    return wire::drop_packet(to, reason);
}

OutboundPacket StateLayer::init_packet(const qz_server_core::SocketAddress& to,
                                       std::uint8_t slot) const {
    return wire::init_packet(to, game_map::advertised_map_name(config.map_name),
                             session.map_generation, slot);
}

OutboundPacket StateLayer::mapchange_packet(const qz_server_core::SocketAddress& to) const {
    return wire::mapchange_packet(to, game_map::advertised_map_name(config.map_name),
                                  session.map_generation);
}

OutboundPacket StateLayer::info_packet(
    const qz_server_core::SocketAddress& to,
    std::optional<std::span<const std::uint8_t>> probe_nonce) const {
    static const presets::PresetRulesSource machine_presets = machine_preset_rules;
    const std::string advertised = game_map::advertised_map_name(config.map_name);
    const auto& heads = driver.snapshot_heads();
    const wire::InfoReplyInput input{
        .map_name = advertised,
        .counts = wire::info_counts(session.clients, driver.projection()),
        .config = config,
        .mode = static_cast<game_mode::GameModeKind>(driver.mode()),
        .vorn_epoch = driver.failed() ? std::nullopt : std::optional<std::uint64_t>(driver.epoch()),
        .rules = heads ? &heads->rules : nullptr,
        .preset_rules = machine_presets,
        .build_commit = build_values::commit,
        .build_time = build_values::built_at};
    return wire::info_packet(to, input, probe_nonce);
}

std::optional<OutboundPacket> StateLayer::private_message(
    std::uint8_t slot, std::string_view text, std::span<const std::uint8_t> info) const {
    return wire::private_message(session.clients, slot, text, info);
}

Packets StateLayer::broadcast_message(std::string_view text,
                                      std::span<const std::uint8_t> info) const {
    return wire::broadcast_message(session.clients, text, info);
}

std::expected<std::optional<OutboundPacket>, ServerError> StateLayer::heartbeat_packet() const {
    auto datagram = wire::heartbeat_packet(master_addr, config.public_port);
    if (!datagram) return std::optional<OutboundPacket>{};
    return std::optional<OutboundPacket>{
        OutboundPacket{std::move(datagram->bytes), datagram->address}};
}

bool StateLayer::apply_non_dns_master_addr(std::string_view text) {
    return wire::apply_non_dns_master_addr(master_addr, text);
}

void StateLayer::restart_latency_reports() {
    for (client_session::SlotSession& slot : session.slots) slot.forget_latency();
    last_latency_report_at.reset();
}

void StateLayer::write_peer_line(log_budget::LineKind kind,
                                 const qz_server_core::SocketAddress& source, std::string_view line,
                                 qz_server_core::Instant now, std::uint64_t weight) {
    if (peer_line_allowed(kind, source, now, weight)) write_stderr_line(line);
}

bool StateLayer::peer_line_allowed(log_budget::LineKind kind,
                                   const std::optional<qz_server_core::SocketAddress>& source,
                                   qz_server_core::Instant now, std::uint64_t weight) {
    report_held_lines(now);
    return log_budget::admit(session.log_lines, kind, source, now, weight);
}

void StateLayer::report_held_lines(qz_server_core::Instant now) {
    if (const auto summary = log_budget::take_summary(session.log_lines, now)) {
        write_stderr_line(*summary);
    }
}

}  // namespace qz_server::server
