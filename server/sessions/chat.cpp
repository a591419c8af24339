// Chat lines: one per client every 250 milliseconds, and no more than its
// count of broadcasts allows, shown under the name the machine projects,
// within the sender's output budget. The line goes out
// as it came, neither shortened nor filtered.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/parameters.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

Packets SessionLayer::handle_chat(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                  qz_server_core::Instant now) {
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    const std::string line = params->get("msg").value_or(std::string());
    const auto name = client_session::narration_player_name(driver.projection(), slot);
    if (!name) return {};
    auto& entry = session.clients.entry(slot);
    if (!entry) return {};
    Packets out;
    const auto broadcast_left_ms =
        now >= entry->next_chat_at ? broadcast_wait(slot, now) : std::nullopt;
    if (now >= entry->next_chat_at && !broadcast_left_ms) {
        entry->record_chat_at(now);
        spend_broadcast(slot, now);
        static constexpr std::uint8_t chatInfo[] = {'c', 'h', 'a', 't'};
        out = broadcast_message(*name + ": " + line, chatInfo);
    } else {
        const std::uint64_t left_ms =
            broadcast_left_ms ? *broadcast_left_ms : entry->next_chat_at.since(now).ns / 1'000'000;
        if (auto reply = private_message(
                slot, "You must wait " + std::to_string(left_ms) + " msec to chat.")) {
            out.push_back(std::move(*reply));
        }
    }
    limit_output(slot, payload.size() + 1, out.size(), out, now);
    return out;
}

}  // namespace qz_server::server
