// A server behind the transport, as the main loop puts them together: each
// datagram takes the loop's own receive step through the transport and the
// server, and every answer is framed, so that the transport remembers, holds
// and forgets the peers' sequence values as it does in a run. No socket is involved, so any
// source address can be forged.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "server/loop/server_loop.hpp"
#include "server/network/transport.hpp"
#include "server/server.hpp"

namespace qz_test_support {

struct TransportedServer {
    qz_server::server::Server server;
    qz_server::transport::NetTransport transport;
    std::uint32_t next_group = 0;

    // The answers to one datagram; none when the transport keeps it back.
    qz_server::server::Packets receive(std::span<const std::uint8_t> datagram,
                                       const qz_server_core::SocketAddress& from,
                                       qz_server_core::Instant now) {
        qz_server::server::Packets out;
        (void)qz_server::server_loop::receive_datagram(
            transport, server, datagram, from, now,
            [&](const qz_server::server::Packets& packets)
                -> std::expected<void, qz_server::ServerError> {
                auto answers = framed(packets);
                out.insert(out.end(), answers.begin(), answers.end());
                return {};
            });
        return out;
    }

    // One packet framed as a client frames it (in fragments of a fresh group
    // above 1024 bytes), with this sequence value; all the answers.
    qz_server::server::Packets send(std::uint32_t sequence, std::span<const std::uint8_t> packet,
                                    const qz_server_core::SocketAddress& from,
                                    qz_server_core::Instant now) {
        qz_server::server::Packets out;
        for (const auto& datagram :
             qz_protocol::encode_net_datagrams(sequence, next_group++, packet)) {
            auto answers = receive(datagram, from, now);
            out.insert(out.end(), answers.begin(), answers.end());
        }
        return out;
    }

    // The tick's packets, framed; none when it failed.
    qz_server::server::Packets tick(qz_server_core::Instant now) {
        auto out = server.tick(now);
        if (!out) return {};
        return framed(std::move(*out));
    }

  private:
    qz_server::server::Packets framed(qz_server::server::Packets packets) {
        transport.frame_outgoing_packet_groups(packets);
        return packets;
    }
};

}  // namespace qz_test_support
