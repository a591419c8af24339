// Stands in for the handlers of administration, chat, client parameters and
// the information query until they are built: they answer nothing, and every
// connectionless reply is allowed.
#include <cstdint>
#include <span>

#include "server/server.hpp"

namespace qz_server::server {

using qz_server_core::Instant;

Packets Server::handle_client_params(std::uint8_t, std::span<const std::uint8_t>) { return {}; }

Packets Server::handle_admin_request(std::uint8_t, std::span<const std::uint8_t>, Instant) {
    return {};
}

Packets Server::handle_chat(std::uint8_t, std::span<const std::uint8_t>, Instant) { return {}; }

Packets Server::handle_getinfo(std::span<const std::uint8_t>, const qz_server_core::SocketAddress&,
                               Instant) {
    return {};
}

bool Server::connectionless_reply_allowed(const OutboundPacket&, Instant) { return true; }

}  // namespace qz_server::server
