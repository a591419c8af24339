// Stands in for the remote-command handler until it is built: answers nothing.
#include <cstdint>
#include <span>

#include "server/server.hpp"

namespace qz_server::server {

Packets Server::handle_remote_command(std::uint8_t, std::span<const std::uint8_t>, bool,
                                      qz_server_core::Instant) {
    return {};
}

}  // namespace qz_server::server
