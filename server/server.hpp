// The server: the running world on the host side, the top of its layers
// (server/state/state_layer.hpp tells them), and how start-up builds it.
#pragma once

#include <expected>
#include <optional>

#include "server-core/monotonic.hpp"
#include "server/base/server_error.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/image/tick_layer.hpp"
#include "server/rules/map_policy.hpp"

namespace qz_server::server {

class Server : public TickLayer {
  public:
    using TickLayer::TickLayer;

    // Loads the configured map and its policy, then builds the server on them;
    // the machine's time starts at `now`.
    static std::expected<Server, ServerError> create(config::ServerConfig config,
                                                     qz_server_core::Instant now);
    static std::expected<Server, ServerError> create_with_map(
        config::ServerConfig config, game_map::GameMap map,
        const std::optional<map_policy::AuthoredPolicy>& policy, qz_server_core::Instant now);
};

}  // namespace qz_server::server
