// The UDP socket a process supervisor may hand over at start-up, checked
// strictly: one descriptor named "qz-game", meant for this process, bound to
// the configured address. Anything else refuses start-up.
#pragma once

#include "server/base/server_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qz_server::socket_activation {

namespace read_activation_environment {

// Absent when unset; a value that is not UTF-8 is an error naming the variable.
std::expected<std::optional<std::string>, ServerError> read(std::string_view name);

}  // namespace read_activation_environment

// The handed-over descriptor, owned by the caller from then on, or absent when
// the process must bind its own socket. The environment is left as it is.
std::expected<std::optional<int>, ServerError> take_udp_socket(
    const qz_server_core::SocketAddress& expected);

}  // namespace qz_server::socket_activation
