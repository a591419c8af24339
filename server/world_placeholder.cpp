// Stands in for the world changes and the match flow until they are built:
// each operation answers that it is not available and changes nothing.
#include <string_view>

#include "server/server.hpp"

namespace qz_server::server {

namespace {
ServerError world_change_unavailable(std::string_view what) {
    return server_error::GameMachineExecution{std::string(what) + " is not available yet"};
}
}  // namespace

std::expected<Packets, ServerError> Server::map_restart() {
    return std::unexpected(world_change_unavailable("map restart"));
}
Packets Server::apply_game_param(std::string_view, std::string_view) { return {}; }
std::expected<Packets, ServerError> Server::change_map_with_preset(
    std::string_view, std::optional<presets::PresetKind>) {
    return std::unexpected(world_change_unavailable("map change"));
}
std::expected<Packets, ServerError> Server::add_managed_bot_with_profile(
    qz_game_machine::wire_generated::BotProfile) {
    return std::unexpected(world_change_unavailable("bot addition"));
}
std::expected<Packets, ServerError> Server::set_game_mode(std::string_view) {
    return std::unexpected(world_change_unavailable("mode change"));
}
Packets Server::apply_preset_rules(presets::PresetKind, const presets::PresetRules&) { return {}; }
Packets Server::apply_rules(const presets::PresetRules&) { return {}; }
Packets Server::publish_mode_transition(game_mode::GameModeKind) { return {}; }
Packets Server::ready_all() { return {}; }

}  // namespace qz_server::server
