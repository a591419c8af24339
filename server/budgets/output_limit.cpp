// What the server sends to a connected client's address, bounded twice. A
// client's own packets may make it send messages (replies to its console
// text, its chat lines and its name changes), bounded per packet and per
// client in time. And everything sent to an address is paid for by what
// came from there. A connected client's address may be forged and a short
// packet can have a long answer: without these the server would reflect
// many times what it is sent to any address.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/packet_kind.hpp"
#include "protocol/parameters.hpp"
#include "server/budgets/budget_layer.hpp"

namespace qz_server::server {

namespace {

constexpr std::uint64_t repliesPerPacketByte = 10;
constexpr std::uint64_t leastRepliesPerPacket = 2048;
constexpr qz_server_core::Duration noticePeriod = qz_server_core::Duration::from_secs(1);
constexpr std::string_view limitedNotice = "Output limited.";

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

// A full store sends even a packet larger than itself, so that no image is
// ever too large to send; the debt is then paid first.
bool affordable(const client_session::EarnedOutput& earned, std::int64_t cost) {
    return cost <= earned.bytes || earned.bytes == client_session::most_earned;
}

// A message leaves what the next images need.
bool message_affordable(const client_session::EarnedOutput& earned, std::int64_t cost,
                        std::uint32_t current) {
    return cost + earned.image_reserve(current) <= earned.bytes ||
           earned.bytes == client_session::most_earned;
}

void hold(client_session::EarnedOutput& earned, std::vector<std::uint8_t> bytes) {
    if (earned.held.size() >= client_session::most_held_messages ||
        bytes.size() > client_session::most_held_bytes - earned.held_bytes) {
        return;  // the queue is full: the message is lost
    }
    earned.held_bytes += bytes.size();
    earned.held.push_back(std::move(bytes));
}

// The held messages the address can now pay for, oldest first.
void release_held(client_session::EarnedOutput& earned, const qz_server_core::SocketAddress& to,
                  std::uint32_t current, Packets& out) {
    while (!earned.held.empty()) {
        const std::int64_t cost =
            static_cast<std::int64_t>(client_session::wire_bytes(earned.held.front().size()));
        if (!message_affordable(earned, cost, current)) return;
        earned.bytes -= cost;
        earned.held_bytes -= earned.held.front().size();
        out.push_back({std::move(earned.held.front()), to});
        earned.held.pop_front();
    }
}

}  // namespace

void BudgetLayer::earn(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                       std::size_t packet_bytes, bool receipt) {
    client_session::EarnedOutput& earned = session.address_budget(slot, address).earned;
    if (earned.bytes >= client_session::most_earned) return;
    const std::uint64_t gained = client_session::wire_bytes(packet_bytes) *
                                 (receipt ? client_session::earned_per_receipt_byte
                                          : client_session::earned_per_received_byte);
    const auto room = static_cast<std::uint64_t>(client_session::most_earned - earned.bytes);
    earned.bytes = gained >= room ? client_session::most_earned
                                  : earned.bytes + static_cast<std::int64_t>(gained);
}

void BudgetLayer::limit_to_earned(Packets& out) {
    const std::uint32_t current = session.snapshot_sequence;
    // Per packet: sent or not; messages are decided after everything else.
    std::vector<std::uint8_t> keep(out.size(), 1);
    std::vector<std::optional<std::uint8_t>> slots(out.size());
    // Per slot: its map change was not sent, so neither is the state packet
    // after it.
    std::array<bool, qz_server_core::MAX_PLAYERS> skip_state{};
    bool messages = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const OutboundPacket& packet = out[i];
        const auto slot = packet.bytes.empty() || beyond_transport(packet)
                              ? std::nullopt
                              : session.clients.connected_slot(packet.destination);
        slots[i] = slot;
        if (!slot) continue;
        client_session::EarnedOutput& earned =
            session.address_budget(*slot, packet.destination).earned;
        const std::int64_t cost = cost_of(packet);
        bool sent = true;
        switch (rules_of(packet).budget) {
            case qz_protocol::PacketBudget::Image:
                sent = !skip_state[*slot] && affordable(earned, cost);
                skip_state[*slot] = false;
                if (sent) earned.note_image(current, cost);
                break;
            case qz_protocol::PacketBudget::MapChange:
                if (i + 1 < out.size() && out[i + 1].destination == packet.destination &&
                    !out[i + 1].bytes.empty() &&
                    rules_of(out[i + 1]).budget == qz_protocol::PacketBudget::Image) {
                    // The tick's reminder before its state packet: alone only
                    // when the client was not reminded in the last second,
                    // so that the new map is known before its images come.
                    constexpr std::uint32_t reminded_lately = 32;
                    sent = affordable(earned, cost + cost_of(out[i + 1])) ||
                           ((!earned.last_map_change ||
                             current - *earned.last_map_change > reminded_lately) &&
                            affordable(earned, cost));
                    skip_state[*slot] = !sent;
                } else {
                    sent = affordable(earned, cost);
                }
                if (sent) earned.last_map_change = current;
                break;
            case qz_protocol::PacketBudget::Message:
            case qz_protocol::PacketBudget::Drop:
                messages = true;
                continue;  // after the held messages
            case qz_protocol::PacketBudget::JoinAnswer:
                break;  // the join paid for it
            case qz_protocol::PacketBudget::Charged:
                break;
        }
        if (sent) {
            earned.bytes -= cost;
        } else {
            keep[i] = 0;
        }
    }

    // Held messages, with what the images left.
    Packets released;
    for (std::uint8_t slot = 0; slot < session.packet_budgets.size(); ++slot) {
        client_session::PacketBudget& budget = session.packet_budgets[slot];
        if (budget.earned.held.empty()) continue;
        const auto& entry = session.clients.entry(slot);
        if (entry && budget.address == entry->address) {
            release_held(budget.earned, entry->address, current, released);
        } else {
            budget.earned.held.clear();  // the client left
            budget.earned.held_bytes = 0;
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
                earned.held.clear();
                earned.held_bytes = 0;
                earned.bytes -= cost_of(packet);
                continue;
            }
            const std::int64_t cost = cost_of(packet);
            if (earned.held.empty() && message_affordable(earned, cost, current)) {
                earned.bytes -= cost;
            } else {
                keep[i] = 0;
                hold(earned, std::move(packet.bytes));
            }
        }
    }

    // Paid for already, and sent before anything new for the same address.
    const std::size_t paid = released.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) out[kept] = std::move(out[i]);
        ++kept;
    }
    out.resize(kept);
    if (paid != 0) {
        out.insert(out.begin(), std::make_move_iterator(released.begin()),
                   std::make_move_iterator(released.end()));
    }
}

void BudgetLayer::finish_output(Packets& out, qz_server_core::Instant now, EarnedLimit earned) {
    if (earned == EarnedLimit::Applies) limit_to_earned(out);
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
