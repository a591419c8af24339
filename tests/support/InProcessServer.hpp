// An in-process server on the bundled map with the real machine, assembled
// from its parts as start-up would, and the joins of humans and bots the way
// the handshake and the console make them. Header-only: it is used by the
// host's tests, which link the server library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "map/map.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/game/game_mode.hpp"
#include "server/server.hpp"
#include "tests/support/SourceTree.hpp"

namespace qz_test_support::in_process {

namespace qs = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
using qz_server::game_mode::GameModeKind;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

// The bundled map, loaded once per test process.
inline const qz_server::game_map::GameMap& bundled_map() {
    static const qz_server::game_map::GameMap map = [] {
        auto parsed = qz_map::Map::load(repository_file("maps/qzmap1.map").string());
        if (!parsed) throw std::runtime_error("bundled map: " + qz_map::display(parsed.error()));
        auto converted = qz_server::game_map::GameMap::from_map(std::move(*parsed));
        if (!converted) {
            throw std::runtime_error("bundled map: " +
                                     qz_server::game_map_error::display(converted.error()));
        }
        return std::move(*converted);
    }();
    return map;
}

// Every game parameter at its table default.
inline qz_server::server_parameters::ServerParameters default_parameters() {
    qz_server::server_parameters::ServerParameters parameters;
    for (const auto& row : qz_server::config::game_param_table()) {
        parameters.set_param(row.key, row.default_value);
    }
    return parameters;
}

// When a test's server starts, unless the test says otherwise.
inline constexpr Instant startedAt = Instant::from_nanos(1'000'000'000);

struct ServerOptions {
    GameModeKind mode = GameModeKind::Ffa;
    // Set over the table defaults, in order.
    std::vector<std::pair<std::string, std::string>> parameters;
    std::optional<qz_server::game_map::GameMap> map;  // the bundled map when absent
    Instant started = startedAt;
};

inline ServerOptions in_mode(GameModeKind mode) {
    ServerOptions options;
    options.mode = mode;
    return options;
}

inline Duration client_timeout(const qs::Server& server) {
    const auto ms = server.config.client_timeout.count();
    return Duration::from_millis(ms <= 1 ? 1u : static_cast<std::uint64_t>(ms));
}

// Throws with the failure's text when the live rules or the machine refuse.
inline qs::Server make_server(const ServerOptions& options = {}) {
    qz_server::config::ServerConfig config = qz_server::config::ServerConfig::default_();
    qz_server::server_parameters::ServerParameters parameters = default_parameters();
    for (const auto& [key, value] : options.parameters) parameters.set_param(key, value);
    qz_server::game_map::GameMap map = options.map ? *options.map : bundled_map();
    auto rules = qs::Server::build_live_rules(parameters, map, config.match_time_override,
                                              config.machine_seed);
    if (!rules) throw std::runtime_error("live rules: " + qz_server::display(rules.error()));
    const auto ms = config.client_timeout.count();
    auto driver = vgm::GameMachine::create(
        options.started, Duration::from_millis(ms <= 1 ? 1u : static_cast<std::uint64_t>(ms)),
        *rules, static_cast<vgm::GameMode>(qz_server::game_mode::number(options.mode)));
    if (!driver) throw std::runtime_error("driver: " + driver.error().reason);
    return qs::Server(std::move(*driver), std::move(config), std::move(map), std::move(parameters));
}

struct Joined {
    std::optional<std::uint8_t> slot;  // none when the machine did not reserve one
    qs::Packets packets;               // the machine's effects, then the init packet
};

// What is sent to a connected address is paid for by what it sends; a
// client joined without its packets is given credit for all a test sends it,
// as a client that plays earns it.
inline void pays_for_everything(qs::Server& server, std::uint8_t slot,
                                const SocketAddress& address) {
    server.session.address_budget(slot, address).earned.bytes = std::int64_t{1} << 48;
}

// Joins a human at the address as the handshake does: begin, place in the
// slot table, fresh slot records, commit, name, init packet; the client is
// given credit for what it is sent.
inline Joined connect_human_at(qs::Server& server, const SocketAddress& address, Instant now,
                               std::string_view name = {}) {
    Joined joined;
    auto begun = server.driver.decide_begin_init(address, now);
    std::optional<vgm::BeginDecision> decision;
    if (begun) decision = begun->decision;
    if (server.apply_committed(std::move(begun), qs::FillForm::ArenaEntry, joined.packets))
        return joined;
    const auto* prepared = std::get_if<vgm::BeginDecision::Prepared>(&decision->value);
    if (prepared == nullptr) return joined;
    const std::uint8_t slot = prepared->slot;
    if (!server.session.clients.connect_human_at(address, slot, now, client_timeout(server)))
        return joined;
    server.session.release_slot(
        slot, qz_server::server::client_session::input_floor_ms(server.driver.frame_ms_total()));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name.data()),
                                              name.size());
    if (server.apply_committed(server.driver.commit_init(address, slot, now, bytes),
                               qs::FillForm::None, joined.packets)) {
        return joined;
    }
    if (server.apply_committed(server.driver.set_display_name(address, bytes),
                               qs::FillForm::ArenaEntry, joined.packets)) {
        return joined;
    }
    server.session.slots[slot].map_generation = server.session.map_generation;
    joined.packets.push_back(server.init_packet(address, slot));
    joined.slot = slot;
    pays_for_everything(server, slot, address);
    return joined;
}

// Adds a bot with a brain, as the console's addbot does; its slot, or none.
inline std::optional<std::uint8_t> add_bot(qs::Server& server, std::uint64_t seed = 1,
                                           vgm::BotProfile profile = vgm::BotProfile::ModernV1) {
    qs::Packets ignored;
    auto added = server.driver.add_bot();
    if (!added || !added->bot) return std::nullopt;
    const std::uint8_t slot = added->bot->slot;
    if (server.apply_committed(std::move(added), qs::FillForm::ArenaEntry, ignored))
        return std::nullopt;
    if (server.apply_committed(server.driver.initialize_bot_brain(slot, profile, seed),
                               qs::FillForm::ArenaEntry, ignored)) {
        return std::nullopt;
    }
    return slot;
}

// A test address in the documentation range.
inline SocketAddress test_address(std::uint8_t host, std::uint16_t port = 27960) {
    return SocketAddress::v4(192, 0, 2, host, port);
}

}  // namespace qz_test_support::in_process
