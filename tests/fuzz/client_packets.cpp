// Fuzz target client_packets: a sequence of client packets of every kind
// from three connected clients and two strangers, fed to the packet entry of
// an in-process server (the real machine on the bundled map) that starts
// every input in the same state. Above all console text as a client that is
// not an administrator sends it.
//
// Each record of the input: a sender byte (the sender, and the clock's step
// in its upper bits), a kind byte (an index into the kinds below, and a flag
// that wraps the payload in the parameter block its kind reads), a 16-bit
// little-endian length and the payload.
//
// After every packet: the driver has not failed closed and the server still
// runs; no client other than the sender was dropped with "Error."; nobody
// became an administrator and no server setting changed; and, until a vote
// was cast, nobody was kicked and no bot joined.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/ServerCopy.hpp"

namespace {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr std::array<std::uint8_t, 16> fuzzKinds = {0,  1,  3,  5,  7,  8,  9,  10,
                                                    11, 12, 14, 19, 21, 21, 21, 200};
constexpr std::string_view fuzzAdminPassword = "fuzz-admin-4f0c9e1d7b2a";

const std::array<SocketAddress, 5> fuzzSenders = {
    ip::test_address(1), ip::test_address(2), ip::test_address(3, 40000),
    SocketAddress::v4(198, 51, 100, 7, 27960), SocketAddress::v4(127, 0, 0, 1, 5000)};

qz_protocol::Parameters connect_block(std::string_view name) {
    qz_protocol::Parameters block;
    block.insert("name", name);
    block.insert("cl_color_body", "1 0 0");
    block.insert("cl_color_eye", "0 0 1");
    block.insert("cl_extensions", "ctf-v1 sacrifice-v1");
    block.insert("version", "2");
    block.insert("discovery_schema", "1");
    block.insert("game_protocol_epoch", "2");
    block.insert("required_features", "ctf-v1");
    block.insert("asset_cohort", "core-v1");
    return block;
}

// The block the kind reads, around the fuzzed text.
qz_protocol::Parameters wrapped(std::uint8_t kind, std::string_view text) {
    qz_protocol::Parameters block;
    switch (kind) {
        case 1:
            return connect_block(text);
        case 5:
            block.insert("name", text);
            block.insert("cl_color_body", "0.5 0.5 0.5");
            break;
        case 7:
        case 9:
        case 10:
            block.insert("arg", text);
            break;
        case 8:
        case 21:
            block.insert("cmd", text);
            break;
        case 11: {
            const std::size_t blank = text.find(' ');
            block.insert("key", text.substr(0, blank));
            if (blank != std::string_view::npos) block.insert("value", text.substr(blank + 1));
            break;
        }
        case 14:
            block.insert("msg", text);
            break;
        case 19:
            block.insert("probe_nonce", text);
            break;
        default:
            block.insert("arg", text);
            break;
    }
    return block;
}

std::optional<std::string> drop_text(const qz_server::transport::OutboundPacket& packet) {
    if (packet.bytes.empty() ||
        packet.bytes[0] != static_cast<std::uint8_t>(qz_protocol::S2CType::Drop))
        return std::nullopt;
    const auto block = qz_protocol::Parameters::decode(std::span(packet.bytes).subspan(1));
    if (!block) return std::nullopt;
    return block->get("msg");
}

struct Settings {
    std::string name, password, admin_password;
    std::uint32_t max_clients = 0;
    bool force_version = false;
    bool bots_yield = false;

    static Settings of(const qs::Server& server) {
        const auto& c = server.config;
        return {c.server_name, c.password,      c.admin_password,
                c.max_clients, c.force_version, c.bots_yield_to_humans};
    }
    bool operator==(const Settings&) const = default;
};

// The start of every input: three clients joined through the handshake,
// built once and copied, so that a finding reproduces from its input alone.
qs::Server fresh_server(Instant now) {
    static const qs::Server start = [now] {
        qs::Server server = ip::make_server();
        server.config.admin_password = std::string(fuzzAdminPassword);
        for (std::size_t n = 0; n < 3; ++n) {
            std::vector<std::uint8_t> packet{1};
            connect_block("fuzzer").encode_into(packet);
            server.handle_packet(packet, fuzzSenders[n], now);
            require(server.session.clients.connected_slot(fuzzSenders[n]).has_value());
        }
        return server;
    }();
    return qz_test_support::copy_server(start);
}

void check_after(const qs::Server& server, const qs::Packets& packets, const SocketAddress& sender,
                 const Settings& settings, bool voted) {
    require(!server.driver.failed());
    require(server.running());
    require(Settings::of(server) == settings);
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        const auto& entry = server.session.clients.entry(slot);
        require(!entry || !entry->admin);
        require(server.session.client_infos.slots[slot].admin == 0);
    }
    for (const auto& packet : packets) {
        const auto text = drop_text(packet);
        if (!text) continue;
        if (*text == "Error.") require(packet.destination == sender);
        if (!voted) require(*text != "You were kicked.");
    }
    if (!voted) {
        require(std::ranges::none_of(server.driver.projection(),
                                     [](const auto& p) { return p.bot.has_value(); }));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Instant now = Instant::from_nanos(2'000'000'000);
    qs::Server server = fresh_server(now);
    const Settings settings = Settings::of(server);
    bool voted = false;
    std::span<const std::uint8_t> rest(data, size);
    while (rest.size() >= 4) {
        const std::uint8_t sender_byte = rest[0];
        const std::uint8_t kind_byte = rest[1];
        const std::size_t length = std::min<std::size_t>(
            std::size_t{rest[2]} | std::size_t{rest[3]} << 8, rest.size() - 4);
        const auto payload = rest.subspan(4, length);
        rest = rest.subspan(4 + length);

        const SocketAddress& sender = fuzzSenders[(sender_byte & 7u) % fuzzSenders.size()];
        now = now.plus(Duration::from_millis(static_cast<std::uint64_t>(sender_byte >> 3) * 20));
        const std::uint8_t kind = fuzzKinds[kind_byte & 15u];
        std::vector<std::uint8_t> packet;
        if (kind_byte & 0x80u) {
            packet.push_back(kind);
            wrapped(kind,
                    std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))
                .encode_into(packet);
        } else if (kind_byte & 0x40u) {
            packet.assign(payload.begin(), payload.end());  // the kind byte is fuzzed too
        } else {
            packet.push_back(kind);
            packet.insert(packet.end(), payload.begin(), payload.end());
        }
        if (!packet.empty() && packet[0] == 11) voted = true;
        const qs::Packets out = server.handle_packet(packet, sender, now);
        check_after(server, out, sender, settings, voted);
    }
    return 0;
}
