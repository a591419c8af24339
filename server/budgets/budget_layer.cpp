// The budgets of what the server sends: to peers that have not shown they
// receive, and to each connected client's address.
#include "server/budgets/budget_layer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "protocol/net_datagram.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/parameters.hpp"

namespace qz_server::server {

// ---- The connectionless budget ----------------------------------------------
// One budget for everything sent to peers that have not shown they receive:
// replies to senders that hold no slot, and what goes to clients that joined
// but have sent no valid input yet. A forged source address costs nothing
// and an answer is many times its request, so the answers themselves are
// bounded: what the server sends to such peers stays under about 1 Mbit/s
// however many addresses ask.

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

// ---- The output limit -------------------------------------------------------
// What the server sends to a connected client's address, bounded twice. A
// client's own packets may make it send messages (replies to its console
// text, its chat lines and its name changes), bounded per packet and per
// client in time. And everything sent to an address is paid for by what
// came from there. A connected client's address may be forged and a short
// packet can have a long answer: without these the server would reflect
// many times what it is sent to any address.

namespace {

constexpr std::uint64_t repliesPerPacketByte = 10;
constexpr std::uint64_t leastRepliesPerPacket = 2048;
constexpr qz_server_core::Duration noticePeriod = qz_server_core::Duration::from_secs(1);
constexpr std::string_view limitedNotice = "Output limited.";
// A map change goes alone, before an image it is not earned with, to a
// client not sent one in the last second, in ticks.
constexpr std::uint32_t remindedLately = 32;

const qz_protocol::PacketRules& rules_of(const OutboundPacket& packet) {
    return qz_protocol::rules_of(packet.bytes[0]);
}

bool is_message(const OutboundPacket& packet) {
    return !packet.bytes.empty() && rules_of(packet).budget == qz_protocol::PacketBudget::Message;
}

// The copies of a broadcast follow each other, alike but for their address.
bool copy_of(const OutboundPacket& packet, const OutboundPacket& previous) {
    return is_message(previous) && !(previous.destination == packet.destination) &&
           previous.bytes == packet.bytes;
}

// The transport refuses these whole, so they cost nothing.
bool beyond_transport(const OutboundPacket& packet) {
    return packet.bytes.size() > rules_of(packet).size_limit;
}

std::int64_t cost_of(const OutboundPacket& packet) {
    return static_cast<std::int64_t>(client_session::wire_bytes(packet.bytes.size()));
}

// Queued behind what is held already. A full queue loses the newest message
// of the sender that holds most of its bytes, that one included: a flood
// loses its own lines, a player who says a line now and then none.
void hold(client_session::EarnedOutput& earned, std::vector<std::uint8_t> bytes,
          std::uint8_t sender) {
    using client_session::most_held_bytes;
    using client_session::most_held_messages;
    if (bytes.size() > most_held_bytes) return;
    earned.held_bytes += bytes.size();
    earned.held.push_back({std::move(bytes), sender});
    while (earned.held.size() > most_held_messages || earned.held_bytes > most_held_bytes) {
        std::array<std::size_t, client_session::server_sender + 1> holds{};
        for (const auto& message : earned.held) holds[message.sender] += message.bytes.size();
        const auto most =
            static_cast<std::uint8_t>(std::ranges::max_element(holds) - holds.begin());
        const auto newest =
            std::ranges::find_if(earned.held.rbegin(), earned.held.rend(),
                                 [most](const auto& m) { return m.sender == most; });
        earned.held_bytes -= newest->bytes.size();
        earned.held.erase(std::next(newest).base());
    }
}

// The held messages the address can now pay for, oldest first.
void release_held(client_session::EarnedOutput& earned, const qz_server_core::SocketAddress& to,
                  std::uint32_t current, Packets& out) {
    while (!earned.held.empty()) {
        const std::int64_t cost =
            static_cast<std::int64_t>(client_session::wire_bytes(earned.held.front().bytes.size()));
        if (!earned.pays_message(cost, current)) return;
        earned.spend_on_message(cost);
        earned.held_bytes -= earned.held.front().bytes.size();
        out.push_back({std::move(earned.held.front().bytes), to});
        earned.held.pop_front();
    }
    earned.forget_held();  // nothing waits: the messages' claim goes back to the store
}

bool is_image(const OutboundPacket& packet) {
    return !packet.bytes.empty() && rules_of(packet).budget == qz_protocol::PacketBudget::Image;
}

}  // namespace

void BudgetLayer::earn(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                       std::size_t packet_bytes, bool receipt) {
    session.address_budget(slot, address)
        .earned.earn(client_session::wire_bytes(packet_bytes) *
                     (receipt ? client_session::earned_per_receipt_byte
                              : client_session::earned_per_received_byte));
}

std::optional<OutboundPacket> BudgetLayer::map_change_owed(std::uint8_t slot) {
    const auto& entry = session.clients.entry(slot);
    if (!entry || session.slots[slot].map_generation >= session.map_generation) return std::nullopt;
    const auto* base = session.history.find(session.input_sequences[slot].acked_snapshot_sequence);
    if (base != nullptr &&
        static_cast<std::int32_t>(base->map_generation) >= session.map_generation)
        return std::nullopt;
    const client_session::EarnedOutput& earned =
        session.address_budget(slot, entry->address).earned;
    if (earned.last_map_change &&
        session.snapshot_sequence - *earned.last_map_change <= remindedLately)
        return std::nullopt;
    return mapchange_packet(entry->address);
}

void BudgetLayer::limit_to_earned(Packets& out, std::optional<std::uint8_t> origin) {
    const std::uint32_t current = session.snapshot_sequence;
    const std::uint8_t sender = origin ? *origin : client_session::server_sender;
    // The map change the sender's address still owes, before all it is sent.
    std::optional<OutboundPacket> owed;
    if (origin && std::ranges::none_of(out, [&](const OutboundPacket& packet) {
            return !packet.bytes.empty() &&
                   rules_of(packet).budget == qz_protocol::PacketBudget::MapChange &&
                   session.clients.connected_slot(packet.destination) == origin;
        })) {
        const auto slot = *origin;
        owed = map_change_owed(slot);
        if (owed) {
            client_session::EarnedOutput& earned =
                session.address_budget(slot, owed->destination).earned;
            if (earned.pays(cost_of(*owed))) {
                earned.spend(cost_of(*owed));
                earned.last_map_change = current;
            } else {
                owed.reset();
            }
        }
    }

    // Per packet: sent or not; messages are decided after everything else.
    std::vector<std::uint8_t> keep(out.size(), 1);
    std::vector<std::optional<std::uint8_t>> slots(out.size());
    // Per slot: its map change was not sent, so neither is the state packet
    // after it.
    std::array<bool, qz_server_core::MAX_PLAYERS> skip_state{};
    bool messages = false, images = false;
    // Map changes and init packets first.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const OutboundPacket& packet = out[i];
        const auto slot = packet.bytes.empty() || beyond_transport(packet)
                              ? std::nullopt
                              : session.clients.connected_slot(packet.destination);
        slots[i] = slot;
        if (!slot) continue;
        const qz_protocol::PacketBudget kind = rules_of(packet).budget;
        if (kind == qz_protocol::PacketBudget::Image) {
            images = true;
            continue;  // after the held messages
        }
        if (kind == qz_protocol::PacketBudget::Message || kind == qz_protocol::PacketBudget::Drop) {
            messages = true;
            continue;  // after the images
        }
        client_session::EarnedOutput& earned =
            session.address_budget(*slot, packet.destination).earned;
        const std::int64_t cost = cost_of(packet);
        bool sent = true;
        switch (kind) {
            case qz_protocol::PacketBudget::Image:
            case qz_protocol::PacketBudget::Message:
            case qz_protocol::PacketBudget::Drop:
                continue;  // taken above
            case qz_protocol::PacketBudget::MapChange:
                if (i + 1 < out.size() && out[i + 1].destination == packet.destination &&
                    is_image(out[i + 1])) {
                    // The tick's reminder before its state packet: alone only
                    // when the client was not reminded in the last second,
                    // so that the new map is known before its images come.
                    sent = earned.pays(cost + cost_of(out[i + 1])) ||
                           ((!earned.last_map_change ||
                             current - *earned.last_map_change > remindedLately) &&
                            earned.pays(cost));
                    skip_state[*slot] = !sent;
                } else {
                    sent = earned.pays(cost);
                }
                if (sent) earned.last_map_change = current;
                break;
            case qz_protocol::PacketBudget::JoinAnswer:
                break;  // the join paid for it
            case qz_protocol::PacketBudget::Charged:
                break;
        }
        if (sent) {
            earned.spend(cost);
        } else {
            keep[i] = 0;
        }
    }

    // Held messages, with what the images leave.
    Packets released;
    for (std::uint8_t slot = 0; slot < session.packet_budgets.size(); ++slot) {
        client_session::PacketBudget& budget = session.packet_budgets[slot];
        if (budget.earned.held.empty()) continue;
        const auto& entry = session.clients.entry(slot);
        if (entry && budget.address == entry->address) {
            release_held(budget.earned, entry->address, current, released);
        } else {
            budget.earned.forget_held();  // the client left
        }
    }

    if (images) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!slots[i] || !is_image(out[i])) continue;
            const OutboundPacket& packet = out[i];
            client_session::EarnedOutput& earned =
                session.address_budget(*slots[i], packet.destination).earned;
            const std::int64_t cost = cost_of(packet);
            if (!skip_state[*slots[i]] && earned.pays_image(cost)) {
                earned.note_image(current, cost);
            } else {
                keep[i] = 0;
            }
            skip_state[*slots[i]] = false;
        }
    }

    if (messages) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!slots[i]) continue;
            OutboundPacket& packet = out[i];
            const qz_protocol::PacketRules& rules = rules_of(packet);
            if (rules.budget != qz_protocol::PacketBudget::Message && !rules.always_goes) continue;
            client_session::EarnedOutput& earned =
                session.address_budget(*slots[i], packet.destination).earned;
            if (rules.always_goes) {
                // Always sent: it ends the connection and frees its
                // sequence value. Nothing held is owed any more.
                earned.forget_held();
                earned.spend(cost_of(packet));
                continue;
            }
            const std::int64_t cost = cost_of(packet);
            if (earned.held.empty() && earned.pays_message(cost, current)) {
                earned.spend_on_message(cost);
            } else {
                keep[i] = 0;
                hold(earned, std::move(packet.bytes), sender);
            }
        }
    }

    // Paid for already, and sent before anything new for the same address.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) out[kept] = std::move(out[i]);
        ++kept;
    }
    out.resize(kept);
    if (owed) released.insert(released.begin(), std::move(*owed));
    if (!released.empty()) {
        out.insert(out.begin(), std::make_move_iterator(released.begin()),
                   std::make_move_iterator(released.end()));
    }
}

void BudgetLayer::finish_output(Packets& out, qz_server_core::Instant now, EarnedLimit earned,
                                std::optional<std::uint8_t> origin) {
    if (earned == EarnedLimit::Applies) limit_to_earned(out, origin);
    limit_unconfirmed(out, now);
    for (const auto& packet : out) session.upload_bytes += packet.bytes.size();
}

std::optional<std::uint64_t> BudgetLayer::broadcast_wait(std::uint8_t slot,
                                                         qz_server_core::Instant now) {
    const auto& entry = session.clients.entry(slot);
    if (!entry) return std::nullopt;
    const client_session::PacketRate rate = client_session::client_broadcast_rate;
    const std::uint64_t wait_ns =
        session.address_budget(slot, entry->address)
            .broadcasts.wait_ns(
                1, {rate.per_second, qz_server_core::Duration::from_secs(1), rate.burst}, now);
    if (wait_ns == 0) return std::nullopt;
    return (wait_ns + 999'999) / 1'000'000;
}

void BudgetLayer::spend_broadcast(std::uint8_t slot, qz_server_core::Instant now) {
    const auto& entry = session.clients.entry(slot);
    if (!entry) return;
    (void)client_session::take_packet(session.address_budget(slot, entry->address).broadcasts,
                                      client_session::client_broadcast_rate, now);
}

void BudgetLayer::limit_output(std::uint8_t slot, std::size_t packet_bytes,
                               std::size_t first_command_packets, Packets& out,
                               qz_server_core::Instant now) {
    const auto& entry = session.clients.entry(slot);
    if (!entry) return;  // the client left with this packet: nobody to hold
    const client_session::OutputRate& rate =
        entry->admin ? client_session::adminOutputRate : client_session::playerOutputRate;
    client_session::OutputBudget& budget = session.address_budget(slot, entry->address).output;
    const std::uint64_t allowance = std::max<std::uint64_t>(
        leastRepliesPerPacket, static_cast<std::uint64_t>(packet_bytes) * repliesPerPacketByte);

    std::uint64_t passed = 0;
    bool limited = false;
    bool previous_kept = true;
    // The packet before, wherever it now is: a copy of a broadcast follows
    // the decision on the first, so that it reaches all or none.
    const OutboundPacket* previous = nullptr;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        OutboundPacket& packet = out[i];
        bool keep = true;
        if (previous != nullptr && copy_of(packet, *previous)) {
            keep = previous_kept;
        } else if (is_message(packet) && !beyond_transport(packet)) {
            // A packet over the transport's limit is never sent, so it costs nothing.
            const std::uint64_t bytes = packet.bytes.size();
            keep = !limited && (i < first_command_packets || passed + bytes <= allowance) &&
                   budget.try_take(bytes, rate, now);
            if (keep) passed += bytes;
            limited = limited || !keep;
        }
        previous_kept = keep;
        if (keep) {
            if (kept != i) out[kept] = std::move(packet);
            previous = &out[kept++];
        } else {
            previous = &out[i];
        }
    }
    out.resize(kept);
    if (limited && (!budget.notice_at || now.since(*budget.notice_at) >= noticePeriod)) {
        budget.notice_at = now;
        if (auto notice = private_message(slot, limitedNotice)) out.push_back(std::move(*notice));
    }
}

}  // namespace qz_server::server
