// The process entry.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "server/base/server_error.hpp"

namespace qz_server::cli {

// The whole start-up: answers the query forms, checks the floating-point
// environment, builds the configuration, takes or binds the socket, builds the
// server, writes the start-up line and runs the server. The exit status (0
// stopped, 42 stopped on a handed-over socket, 1 failed), or the error that
// ended start-up.
std::expected<int, ServerError> main(std::span<const std::string> arguments);

}  // namespace qz_server::cli
