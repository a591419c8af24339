// An in-process server with two connected humans, the first of them an
// administrator, for the console's tests: run console text as either, and
// read what each of them was sent.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"

namespace qz_test_support::console_bench {

namespace qs = qz_server::server;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

inline const Instant benchStart = Instant::from_nanos(5'000'000'000);

struct ConsoleBench {
    qs::Server server;
    SocketAddress admin_address = in_process::test_address(1);
    SocketAddress player_address = in_process::test_address(2);
    std::uint8_t admin_slot = 0;
    std::uint8_t player_slot = 0;

    explicit ConsoleBench(const in_process::ServerOptions& options = {})
        : server(in_process::make_server(options)) {
        const auto admin = in_process::connect_human_at(server, admin_address, benchStart, "Ann");
        const auto player = in_process::connect_human_at(server, player_address, benchStart, "Bob");
        if (!admin.slot || !player.slot) throw std::runtime_error("console bench: join failed");
        admin_slot = *admin.slot;
        player_slot = *player.slot;
        server.session.clients.entry(admin_slot)->admin = true;
    }

    // Trusted console text from the administrator's slot, at depth 0.
    qs::Packets run(std::string_view text, Instant now = benchStart) {
        return server.execute_command_with_depth_and_down(admin_slot, text, 0, true, now);
    }
    // The texts the administrator was sent by that text.
    std::vector<std::string> replies(std::string_view text, Instant now = benchStart) {
        return client_packets::texts_to(run(text, now), admin_address);
    }
    std::string value(std::string_view name) const {
        return server.console_variable_value(name).value_or("<none>");
    }
};

// A remote-command payload: the block with "cmd".
inline std::vector<std::uint8_t> cmd_payload(std::string_view text) {
    qz_protocol::Parameters block;
    block.insert("cmd", text);
    std::vector<std::uint8_t> out;
    block.encode_into(out);
    return out;
}

}  // namespace qz_test_support::console_bench
