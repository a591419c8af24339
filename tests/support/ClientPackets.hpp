// Client packets as a peer sends them, fed straight to a server's packet
// entry, and the readers of what it answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace qz_test_support::client_packets {

// The kind byte, then the block.
inline std::vector<std::uint8_t> kind_with_block(std::uint8_t kind,
                                                 const qz_protocol::Parameters& block) {
    std::vector<std::uint8_t> out{kind};
    block.encode_into(out);
    return out;
}

inline std::vector<std::uint8_t> connect_packet(const ConnectRequest& request = {}) {
    return kind_with_block(client_kind::connect, request.block());
}

// The "msg" of every packet to the address, in order: drops, messages and
// broadcasts alike.
inline std::vector<std::string> texts_to(const qz_server::server::Packets& packets,
                                         const qz_server_core::SocketAddress& address) {
    std::vector<std::string> out;
    for (const auto& packet : packets) {
        if (!(packet.destination == address)) continue;
        const ServerPacket read{packet.bytes, 0};
        if (auto text = read.text("msg")) out.push_back(*text);
    }
    return out;
}

inline std::optional<std::string> drop_text_to(const qz_server::server::Packets& packets,
                                               const qz_server_core::SocketAddress& address) {
    for (const auto& packet : packets) {
        const ServerPacket read{packet.bytes, 0};
        if (packet.destination == address && read.is(qz_protocol::S2CType::Drop))
            return read.text("msg");
    }
    return std::nullopt;
}

inline bool has_init_to(const qz_server::server::Packets& packets,
                        const qz_server_core::SocketAddress& address) {
    for (const auto& packet : packets) {
        const ServerPacket read{packet.bytes, 0};
        if (packet.destination == address && read.is(qz_protocol::S2CType::Init)) return true;
    }
    return false;
}

// Joins through the handshake; the slot the client holds afterwards.
inline std::optional<std::uint8_t> join(qz_server::server::Server& server,
                                        const qz_server_core::SocketAddress& address,
                                        qz_server_core::Instant now,
                                        const ConnectRequest& request = {}) {
    server.handle_packet(connect_packet(request), address, now);
    return server.session.clients.connected_slot(address);
}

// The first input of a client that plays (input sequence 1, no buttons):
// from it on the server sends the client its full flow of state packets.
inline std::vector<std::uint8_t> first_input_packet() {
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = 1;
    return input_packet(input);
}

// Joins through the handshake and sends the first input, as a client that
// plays does; the slot the client holds afterwards.
inline std::optional<std::uint8_t> join_and_play(qz_server::server::Server& server,
                                                 const qz_server_core::SocketAddress& address,
                                                 qz_server_core::Instant now,
                                                 const ConnectRequest& request = {}) {
    const auto slot = join(server, address, now, request);
    if (slot) server.handle_packet(first_input_packet(), address, now);
    return slot;
}

}  // namespace qz_test_support::client_packets
