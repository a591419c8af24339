// Stands in for the vote handler until it is built: answers nothing.
#include <cstdint>
#include <span>

#include "server/server.hpp"

namespace qz_server::server {

Packets Server::handle_vote(std::uint8_t, std::span<const std::uint8_t>, qz_server_core::Instant) {
    return {};
}

}  // namespace qz_server::server
