// Connections that have gone quiet: a joined client that never sent anything
// gives its slot up to a newcomer on a full server, and a connection silent
// for a while gives way to a join from its own address under a new sequence
// value (its client restarted).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/parameters.hpp"
#include "server/client_session.hpp"
#include "server/server.hpp"

namespace qz_server::server {

using qz_server_core::Instant;

void Server::note_heard(std::uint8_t slot, Instant now) {
    if (auto& entry = session.clients.entry(slot)) entry->record_heard_at(now);
}

std::optional<std::uint8_t> Server::silent_client_to_give_up(Instant now) const {
    std::optional<std::uint8_t> chosen;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        const auto& entry = session.clients.entry(slot);
        if (!entry || entry->heard_at ||
            now.since(entry->connected_at) < client_session::silent_join_grace) {
            continue;
        }
        if (!chosen || entry->connected_at < session.clients.entry(*chosen)->connected_at)
            chosen = slot;
    }
    return chosen;
}

Packets Server::give_up_silent_client(Instant now) {
    const auto slot = silent_client_to_give_up(now);
    if (!slot) return {};
    const qz_server_core::SocketAddress address = session.clients.entry(*slot)->address;
    // The machine is told, as its own timeout would have done, so that the
    // slot is free for the join that asked.
    Packets out = drop_connected_with_packets_policy(*slot, qz_server_core::DropReason::Timeout,
                                                     true, std::nullopt);
    // What the silent client is sent counts against the strangers' budget
    // now, while the slot is still its own: the newcomer takes the slot
    // before the join's answers are counted. Its drop always goes.
    const bool unconfirmed_victim = std::ranges::any_of(
        unconfirmed, [&](const auto& client) { return client && client->address == address; });
    if (!unconfirmed_victim) return out;
    const auto is_drop = [](const OutboundPacket& packet) {
        return !packet.bytes.empty() &&
               packet.bytes[0] == static_cast<std::uint8_t>(qz_protocol::S2CType::Drop);
    };
    Packets drop;
    std::erase_if(out, [&](const OutboundPacket& packet) {
        if (!(packet.destination == address)) return false;
        if (is_drop(packet)) {
            drop.push_back(packet);
            return false;
        }
        return !connectionless_reply_allowed(packet, now);
    });
    limit_unconfirmed(drop, now);
    return out;
}

std::optional<Packets> Server::replace_silent_connection(std::span<const std::uint8_t> packet,
                                                         const qz_server_core::SocketAddress& address,
                                                         Instant now) {
    if (driver.failed() || packet.empty() || packet[0] != 1) return std::nullopt;
    const auto slot = session.clients.connected_slot(address);
    if (!slot) return std::nullopt;
    const auto& entry = session.clients.entry(*slot);
    if (!entry || entry->silent_for(now) < client_session::replaceable_silence) return std::nullopt;
    if (!qz_protocol::Parameters::decode(packet.subspan(1))) return std::nullopt;
    Packets out = drop_connected_with_packets_policy(*slot, qz_server_core::DropReason::Quit, true,
                                                     std::nullopt);
    limit_unconfirmed(out, now);
    for (const auto& sent : out) session.upload_bytes += sent.bytes.size();
    return out;
}

}  // namespace qz_server::server
