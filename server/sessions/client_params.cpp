// Names and colours a client sends after it joined, and the part of them the
// handshake shares: colours at once, and the name when the machine already
// projects the slot (the handshake names the client itself after the commit).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/parameters.hpp"
#include "server/packets/wire.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

namespace {

namespace vgm = vorn_game_machine;

bool is_team_mode(std::uint8_t mode) {
    switch (static_cast<vgm::GameMode>(mode)) {
        case vgm::GameMode::Tdm:
        case vgm::GameMode::Ctf:
        case vgm::GameMode::ClanArena:
        case vgm::GameMode::Sacrifice:
            return true;
        default:
            return false;
    }
}

// False when the name did not commit; the machine has then failed closed
// and `out` holds the drops that tell every client.
bool apply_params_into(SessionLayer& server, std::uint8_t slot,
                       const qz_protocol::Parameters& params, std::optional<std::string_view> name,
                       Packets& out) {
    const auto colour = [&](std::string_view key) -> std::optional<std::uint32_t> {
        const auto found = params.entries.find(key);
        if (found == params.entries.end()) return std::nullopt;
        return wire::parse_color_rgb(found->second);
    };
    server.session.client_infos.set_appearance(slot, colour("cl_color_body"),
                                               colour("cl_color_eye"));
    if (!name) return true;
    const auto& projections = server.driver.projection();
    const auto projected = std::ranges::find_if(
        projections, [slot](const auto& projection) { return projection.actor.slot == slot; });
    if (projected == projections.end()) return true;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name->data()),
                                              name->size());
    return !server.apply_committed(server.driver.set_actor_display_name(projected->actor, bytes),
                                   FillForm::ArenaEntry, out);
}

}  // namespace

std::expected<Packets, ServerError> SessionLayer::apply_client_params(
    std::uint8_t slot, const qz_protocol::Parameters& params,
    std::optional<std::string_view> name) {
    Packets out;
    if (!apply_params_into(*this, slot, params, name, out)) {
        return std::unexpected(
            ServerError{server_error::GameMachineExecution{"display name did not commit"}});
    }
    return out;
}

Packets SessionLayer::handle_client_params(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                           qz_server_core::Instant now) {
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    const auto name = client_session::client_name_from_params(*params);
    std::optional<std::string> old_name;
    if (name) old_name = client_session::client_info_display_name(driver.projection(), slot);
    const bool team_mode = is_team_mode(driver.mode()) && !driver.failed();

    Packets out;
    if (!apply_params_into(*this, slot, *params,
                           name ? std::optional<std::string_view>(name->bytes) : std::nullopt,
                           out)) {
        // The drops of the failure are kept: without them no client would
        // hear why it was left.
        auto dropped = drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error,
                                                          true, std::nullopt);
        out.insert(out.end(), dropped.begin(), dropped.end());
        return out;
    }
    // What the sender's packet makes everyone hear is held to its output
    // budget; the machine's own packets are not.
    // Beyond the sender's count of broadcasts the name still changes, unannounced.
    Packets told;
    if (old_name && !broadcast_wait(slot, now)) {
        spend_broadcast(slot, now);
        told = broadcast_message("'" + *old_name + "' is now known as '" + name->text + "'");
    }
    if (team_mode && params->entries.contains(std::string_view("cl_color_body"))) {
        if (auto reply = private_message(slot, "Body color is controlled by your team.")) {
            told.push_back(std::move(*reply));
        }
    }
    limit_output(slot, payload.size() + 1, told.size(), told, now);
    out.insert(out.end(), std::make_move_iterator(told.begin()),
               std::make_move_iterator(told.end()));
    return out;
}

}  // namespace qz_server::server
