// Running a built server until it stops or fails.
#pragma once

#include <expected>

#include "server-core/socket_address.hpp"
#include "server/base/server_error.hpp"
#include "server/server.hpp"

namespace qz_server::server {

// A UDP socket bound to the address, the address named in its error.
std::expected<int, ServerError> bind_udp_socket(const qz_server_core::SocketAddress& bind_address);
// Binds its own socket; true when the run ended failed, false when stopped.
std::expected<bool, ServerError> run(Server server,
                                     const qz_server_core::SocketAddress& bind_address);
// Runs on a socket handed over by the supervisor (taken, closed at the end).
std::expected<bool, ServerError> run_with_socket(Server server, int fd);

}  // namespace qz_server::server
