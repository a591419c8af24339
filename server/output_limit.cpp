// What a client's own packets make the server send as messages: replies to
// its console text, its chat lines and its name changes. A connected
// client's address may be forged, and a short command can have a long
// answer, so the answers are bounded per packet and per client; otherwise
// the server would reflect many times what it is sent to any address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/parameters.hpp"
#include "server/server.hpp"

namespace qz_server::server {

namespace {

constexpr std::uint64_t repliesPerPacketByte = 10;
constexpr std::uint64_t leastRepliesPerPacket = 2048;
constexpr qz_server_core::Duration noticePeriod = qz_server_core::Duration::from_secs(1);
constexpr std::string_view limitedNotice = "Output limited.";

bool is_message(const OutboundPacket& packet) {
    return !packet.bytes.empty() &&
           packet.bytes[0] == static_cast<std::uint8_t>(qz_protocol::S2CType::Message);
}

// The copies of a broadcast follow each other, alike but for their address.
bool copy_of(const OutboundPacket& packet, const OutboundPacket& previous) {
    return is_message(previous) && !(previous.destination == packet.destination) &&
           previous.bytes == packet.bytes;
}

}  // namespace

void Server::limit_output(std::uint8_t slot, std::size_t packet_bytes,
                          std::size_t first_command_packets, Packets& out,
                          qz_server_core::Instant now) {
    const auto& entry = session.clients.entry(slot);
    if (!entry) return;  // the client left with this packet: nobody to hold
    const client_session::OutputRate& rate =
        entry->admin ? client_session::adminOutputRate : client_session::playerOutputRate;
    client_session::OutputBudget& budget = session.slots[slot].output;
    const std::uint64_t allowance = std::max<std::uint64_t>(
        leastRepliesPerPacket, static_cast<std::uint64_t>(packet_bytes) * repliesPerPacketByte);

    std::uint64_t passed = 0;
    bool limited = false;
    bool previous_kept = true;
    Packets kept;
    kept.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        OutboundPacket& packet = out[i];
        bool keep = true;
        if (i > 0 && copy_of(packet, out[i - 1])) {
            keep = previous_kept;
        } else if (is_message(packet) && packet.bytes.size() <= transport::max_other_packet_size) {
            // A packet over the transport's limit is never sent, so it costs nothing.
            const std::uint64_t bytes = packet.bytes.size();
            keep = !limited && (i < first_command_packets || passed + bytes <= allowance) &&
                   budget.try_take(bytes, rate, now);
            if (keep) passed += bytes;
            limited = limited || !keep;
        }
        previous_kept = keep;
        if (keep) kept.push_back(std::move(packet));
    }
    out = std::move(kept);
    if (limited && (!budget.notice_at || now.since(*budget.notice_at) >= noticePeriod)) {
        budget.notice_at = now;
        if (auto notice = private_message(slot, limitedNotice)) out.push_back(std::move(*notice));
    }
}

}  // namespace qz_server::server
