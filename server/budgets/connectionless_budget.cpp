// One budget for everything sent to peers that have not shown they receive:
// replies to senders that hold no slot, and what goes to clients that joined
// but have sent no valid input yet. A forged source address costs nothing
// and an answer is many times its request, so the answers themselves are
// bounded: what the server sends to such peers stays under about 1 Mbit/s
// however many addresses ask.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "protocol/net_datagram.hpp"
#include "protocol/packet_kind.hpp"
#include "server/budgets/budget_layer.hpp"

namespace qz_server::server {

namespace {

constexpr std::uint32_t repliesPerWindow = 100;
constexpr std::uint64_t datagramBytesPerWindow = 131'072;
// What may be refused (information replies, refusals, an unconfirmed
// client's state packets and messages) leaves the rest of any second to the
// init packets of joins and the drops that end unconfirmed connections: no
// flood of queries or refusals keeps a join from being answered.
constexpr std::uint32_t refusableReplies = 84;
constexpr std::uint64_t refusableBytes = 114'688;
// Of those, what a join sent once leaves to joins sent again, and what a
// join sent twice leaves to those sent three times or more: a flood of
// forged joins, each sent once or twice, never spends what answers a
// client that keeps resending.
constexpr std::uint32_t keptFromFirstAsks = 24;
constexpr std::uint32_t keptFromSecondAsks = 8;
constexpr qz_server_core::Duration unconfirmedStatePeriod = qz_server_core::Duration::from_secs(1);
constexpr qz_server_core::Duration sweepInterval = qz_server_core::Duration::from_secs(1);
// The room kept for one packet that must go out: a whole datagram.
constexpr std::uint64_t wholeDatagramBytes =
    qz_protocol::net_datagram_header_size + qz_protocol::net_datagram_payload_size;

// The bytes the packet takes on the wire: a header per datagram, and one
// datagram per started fragment above the payload size.
std::uint64_t framed_size(const OutboundPacket& packet) {
    const std::size_t length = packet.bytes.size();
    const std::size_t piece = qz_protocol::net_datagram_payload_size;
    const std::size_t datagrams = length <= piece ? 1 : (length + piece - 1) / piece;
    return static_cast<std::uint64_t>(length) +
           static_cast<std::uint64_t>(datagrams) * qz_protocol::net_datagram_header_size;
}

// Counted whether or not it fits: the caller has kept room for it. The
// ring has room for more than the budget lets in; should it ever fill, the
// oldest entry goes first.
void charge(BudgetLayer::ConnectionlessWindow& window, const OutboundPacket& packet,
            qz_server_core::Instant now) {
    window.forget_old(now);
    window.add(now, framed_size(packet));
}

std::uint32_t unconfirmed_count(const BudgetLayer& server) {
    return static_cast<std::uint32_t>(std::ranges::count_if(
        server.unconfirmed, [](const auto& client) { return client.has_value(); }));
}

}  // namespace

bool BudgetLayer::connectionless_reply_allowed(const OutboundPacket& packet,
                                               qz_server_core::Instant now, std::uint32_t kept) {
    auto& window = connectionless_window;
    window.forget_old(now);
    const std::uint64_t size = framed_size(packet);
    if (window.replies + kept >= refusableReplies || window.datagram_bytes > refusableBytes ||
        size > refusableBytes - window.datagram_bytes) {
        return false;
    }
    charge(window, packet, now);
    return true;
}

std::uint32_t BudgetLayer::note_join_ask(const qz_server_core::SocketAddress& address,
                                         qz_server_core::Instant now) {
    const auto stale = [now](const auto& entry) {
        return now.since(entry.second.last_asked) >= join_asker_lifetime;
    };
    auto found = join_askers.find(address);
    if (found == join_askers.end()) {
        if (join_askers.size() >= max_join_askers &&
            (!join_askers_swept_at || now.since(*join_askers_swept_at) >= sweepInterval)) {
            std::erase_if(join_askers, stale);
            join_askers_swept_at = now;
        }
        // A table still full counts the newcomer as asking once.
        if (join_askers.size() >= max_join_askers) return 1;
        found = join_askers.emplace(address, JoinAsker{now, 0}).first;
    } else if (stale(*found)) {
        found->second.asks = 0;
    }
    found->second.last_asked = now;
    if (found->second.asks < 3) ++found->second.asks;
    return found->second.asks;
}

void BudgetLayer::send_join_refusal(OutboundPacket packet, std::uint32_t asks,
                                    qz_server_core::Instant now, Packets& out) {
    const std::uint32_t kept = asks <= 1 ? keptFromFirstAsks : asks == 2 ? keptFromSecondAsks : 0;
    if (connectionless_reply_allowed(packet, now, kept)) out.push_back(std::move(packet));
}

// Room for the init packet and the drop of this join beside the drops still
// owed to the unconfirmed clients, each a datagram at most: the drops then
// always fit, and no second passes the limits.
bool BudgetLayer::connectionless_room_for_join(qz_server_core::Instant now) {
    auto& window = connectionless_window;
    window.forget_old(now);
    const std::uint32_t owed = unconfirmed_count(*this) + 2;
    return window.replies + owed <= repliesPerWindow &&
           window.datagram_bytes + owed * wholeDatagramBytes <= datagramBytesPerWindow;
}

void BudgetLayer::admit_unconfirmed(std::uint8_t slot, const OutboundPacket& init,
                                    qz_server_core::Instant now) {
    if (slot >= unconfirmed.size()) return;
    charge(connectionless_window, init, now);
    unconfirmed[slot] = UnconfirmedClient{init.destination, std::nullopt};
}

bool BudgetLayer::state_packet_due(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                                   qz_server_core::Instant now) const {
    if (slot >= unconfirmed.size()) return true;
    const auto& client = unconfirmed[slot];
    if (!client || !(client->address == address)) return true;
    return !client->last_state_at || now.since(*client->last_state_at) >= unconfirmedStatePeriod;
}

void BudgetLayer::limit_unconfirmed(Packets& out, qz_server_core::Instant now) {
    if (unconfirmed_count(*this) == 0) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        OutboundPacket& packet = out[i];
        const auto client = std::ranges::find_if(unconfirmed, [&](const auto& entry) {
            return entry && entry->address == packet.destination;
        });
        bool keep = true;
        if (client != unconfirmed.end()) {
            // An empty packet is of no kind the server sends: refusable.
            const qz_protocol::PacketBudget budget =
                qz_protocol::rules_of(packet.bytes.empty() ? std::uint8_t{0} : packet.bytes[0])
                    .budget;
            switch (budget) {
                case qz_protocol::PacketBudget::Drop:
                    // The drop frees the connection's sequence value: it always goes.
                    charge(connectionless_window, packet, now);
                    client->reset();
                    break;
                case qz_protocol::PacketBudget::JoinAnswer:  // the handshake counted it
                    break;
                case qz_protocol::PacketBudget::Image:
                    keep = connectionless_reply_allowed(packet, now);
                    if (keep) (*client)->last_state_at = now;
                    break;
                case qz_protocol::PacketBudget::MapChange:
                case qz_protocol::PacketBudget::Message:
                case qz_protocol::PacketBudget::Charged:
                    keep = connectionless_reply_allowed(packet, now);
                    break;
            }
        }
        if (keep) {
            if (kept != i) out[kept] = std::move(packet);
            ++kept;
        }
    }
    out.resize(kept);
    // A client that left without its drop passing here keeps no room.
    for (std::uint8_t slot = 0; slot < unconfirmed.size(); ++slot) {
        auto& client = unconfirmed[slot];
        const auto& entry = session.clients.entry(slot);
        if (client && !(entry && entry->address == client->address)) client.reset();
    }
}

}  // namespace qz_server::server
