// Connections that have gone quiet: a joined client that never sent anything
// gives its slot up to a newcomer on a full server, and a connection silent
// for half its timeout gives way to a join from its own address under a new
// sequence value (its client restarted). Neither needs any proof that the
// join came from where it says, so neither may cost a slot to a client that
// may still be using it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/parameters.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

namespace {

// A client judged against the ordinary timeout has gone quiet for good once
// half of it has passed: a playing client sends many packets a second, a
// loading or paused one at least its keep-alives.
Duration replaceable_silence(const config::ServerConfig& config) {
    const auto configured = config.client_timeout.count();
    return Duration::from_millis(configured <= 1 ? 1 : static_cast<std::uint64_t>(configured) / 2);
}

}  // namespace

void SessionLayer::note_heard(std::uint8_t slot, Instant now) {
    if (auto& entry = session.clients.entry(slot)) entry->record_heard_at(now);
}

bool SessionLayer::never_heard_client_connected() const {
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        const auto& entry = session.clients.entry(slot);
        if (entry && !entry->heard_at) return true;
    }
    return false;
}

std::optional<std::uint8_t> SessionLayer::silent_client_to_give_up(Instant now) const {
    if (last_silent_give_up_at && now.since(*last_silent_give_up_at) < silent_give_up_interval) {
        return std::nullopt;
    }
    std::optional<std::uint8_t> chosen;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        const auto& entry = session.clients.entry(slot);
        if (!entry || entry->heard_at || now.since(entry->connected_at) < silent_join_grace) {
            continue;
        }
        if (!chosen || entry->connected_at < session.clients.entry(*chosen)->connected_at)
            chosen = slot;
    }
    return chosen;
}

// The line is short and seen only by joins to a full server; a scan is
// cheaper than the decoding every such join has already paid for.
bool SessionLayer::takes_turn_in_join_line(const SocketAddress& address, bool slot_ready,
                                           Instant now) {
    std::erase_if(waiting_joins, [now](const WaitingJoin& waiting) {
        return now.since(waiting.last_asked) >= waiting_join_lifetime;
    });
    auto own = std::ranges::find(waiting_joins, address, &WaitingJoin::address);
    if (own != waiting_joins.end()) {
        own->last_asked = now;
        own->asked_again = true;
    } else {
        if (waiting_joins.size() >= max_waiting_joins) {
            // A flood of joins that never come back gives up its oldest;
            // those that asked again keep their place.
            const auto once = [](const WaitingJoin& waiting) { return !waiting.asked_again; };
            auto oldest = std::ranges::find_if(waiting_joins, once);
            if (oldest == waiting_joins.end()) return false;
            for (auto it = oldest; it != waiting_joins.end(); ++it) {
                if (once(*it) && it->last_asked < oldest->last_asked) oldest = it;
            }
            waiting_joins.erase(oldest);
        }
        waiting_joins.push_back(WaitingJoin{address, now, now, false});
        own = waiting_joins.end() - 1;
    }
    if (!slot_ready) return false;
    // The first to ask among those that asked again; with none, whoever asks.
    auto first = waiting_joins.end();
    for (auto it = waiting_joins.begin(); it != waiting_joins.end(); ++it) {
        if (it->asked_again &&
            (first == waiting_joins.end() || it->first_asked < first->first_asked))
            first = it;
    }
    if (first != waiting_joins.end() && first != own) return false;
    waiting_joins.erase(own);
    return true;
}

void SessionLayer::leave_join_line(const SocketAddress& address) {
    std::erase_if(waiting_joins,
                  [&](const WaitingJoin& waiting) { return waiting.address == address; });
}

Packets SessionLayer::give_up_silent_client(Instant now) {
    const auto slot = silent_client_to_give_up(now);
    if (!slot) return {};
    const qz_server_core::SocketAddress address = session.clients.entry(*slot)->address;
    last_silent_give_up_at = now;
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
        return !packet.bytes.empty() && qz_protocol::rules_of(packet.bytes[0]).always_goes;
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

std::optional<Packets> SessionLayer::replace_silent_connection(std::span<const std::uint8_t> packet,
                                                               const SocketAddress& address,
                                                               Instant now) {
    if (driver.failed() || packet.empty() || packet[0] != 1) return std::nullopt;
    const auto slot = session.clients.connected_slot(address);
    if (!slot) return std::nullopt;
    const auto& entry = session.clients.entry(*slot);
    // An idle client may be silent for six timeouts; a request proves
    // nothing, so it never ends one.
    if (!entry || entry->idle || entry->silent_for(now) < replaceable_silence(config)) {
        return std::nullopt;
    }
    // Only what the handshake would admit once the connection is gone: the
    // parameters are read only now, for a request the windows have counted.
    if (!connectionless_room_for_join(now)) return std::nullopt;
    const auto params = qz_protocol::Parameters::decode(packet.subspan(1));
    if (!params || join_refusal(*params, address) ||
        !may_play_at(*params, first_free_slot_after(*slot))) {
        return std::nullopt;
    }
    const std::size_t max_clients = std::min<std::uint32_t>(config.max_clients, 8);
    const auto others = std::ranges::count_if(driver.projection(), [&](const auto& projection) {
        return projection.actor.slot != *slot;
    });
    if (static_cast<std::size_t>(others) >= max_clients) return std::nullopt;
    Packets out = drop_connected_with_packets_policy(*slot, qz_server_core::DropReason::Quit, true,
                                                     std::nullopt);
    // The server, not the addresses' own traffic, ends this connection: what
    // it sends is not held to what they earned.
    finish_output(out, now, EarnedLimit::Exempt);
    return out;
}

}  // namespace qz_server::server
