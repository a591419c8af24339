// The entry of every client datagram: traffic statistics, the activity note
// and the table of packet kinds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/packet_kind.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

namespace {

using qz_server_core::Instant;

using qz_protocol::PacketKind;

// One traffic window: once its length passes a second, the rate is taken
// and a fresh window starts.
void advance_traffic_window(unsigned __int128& elapsed_us, unsigned __int128& bytes,
                            unsigned __int128& rate, unsigned __int128 gap_us) {
    elapsed_us += gap_us;
    if (elapsed_us > 999'999) {
        rate = bytes * 1'000'000 / elapsed_us;
        elapsed_us = 1;
        bytes = 0;
    }
}

Packets dispatch_connected(SessionLayer& server, PacketKind kind, std::uint8_t slot,
                           std::span<const std::uint8_t> payload, Instant now) {
    auto& fresh = server.session.slots[slot].fresh_admission;
    using enum PacketKind;
    switch (kind) {
        case Disconnect:
            return server.drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Quit,
                                                             true, std::nullopt);
        case ClientParams:
            return server.handle_client_params(slot, payload, now);
        case AdminLogin:
            fresh = false;
            return server.handle_admin_request(slot, payload, now);
        case AdminCommand:
            fresh = false;
            return server.handle_remote_command(slot, payload, true, now);
        case BecomeSpectator:
            return server.handle_state_request(slot, payload, true, now);
        case BecomePlayer:
            fresh = false;
            return server.handle_state_request(slot, payload, false, now);
        case Vote:
            fresh = false;
            return server.handle_vote(slot, payload, now);
        case Input:
            return server.handle_input(slot, payload);
        case Chat:
            fresh = false;
            return server.handle_chat(slot, payload, now);
        case ConsoleCommand:
            fresh = false;
            return server.handle_remote_command(slot, payload, false, now);
        default:
            return {};  // no action, a stranger's kind, or unknown
    }
}

constexpr qz_server_core::Duration flood_report_interval = qz_server_core::Duration::from_secs(10);

// Kinds a person sends by hand, each a request of its own that no later
// packet repeats.
bool is_command_kind(PacketKind kind) {
    using enum PacketKind;
    return kind == AdminLogin || kind == AdminCommand || kind == Vote || kind == Chat ||
           kind == ConsoleCommand;
}

// Whether the packet is one too many for its sender. Inputs are whole
// states, so one dropped loses nothing a later one does not carry; a
// disconnect always passes. The drops are logged as they come, at most one
// line every ten seconds; the first packet after that, dropped or not,
// writes the rest, and so does the client's departure.
bool beyond_packet_budget(SessionLayer& server, PacketKind kind, std::uint8_t slot,
                          const qz_server_core::SocketAddress& address, Instant now) {
    if (kind == PacketKind::Disconnect) return false;
    client_session::PacketBudget& budget = server.session.address_budget(slot, address);
    const bool passes =
        is_command_kind(kind)
            ? client_session::take_packet(budget.commands, client_session::client_command_rate, now)
            : client_session::take_packet(budget.packets, client_session::client_packet_rate, now);
    if (!passes) {
        ++budget.dropped;
        ++budget.unreported;
    }
    if ((!budget.last_line_at || now.since(*budget.last_line_at) >= flood_report_interval) &&
        client_session::report_dropped_packets(slot, budget, server.session.log_lines, now)) {
        budget.last_line_at = now;
    }
    return !passes;
}

Packets dispatch(SessionLayer& server, std::span<const std::uint8_t> bytes,
                 const qz_server_core::SocketAddress& address, Instant now) {
    if (bytes.empty()) return {};
    const PacketKind kind{bytes.front()};
    const auto payload = bytes.subspan(1);
    const std::optional<std::uint8_t> slot = server.session.clients.connected_slot(address);

    if (server.driver.failed()) {
        Packets out;
        if (slot) {
            out = server.drop_connected_with_packets_policy(
                *slot, qz_server_core::DropReason::Error, false, std::nullopt);
        } else if (kind == PacketKind::ConnectionRequest) {
            server.send_connectionless(server.drop_packet(address, 0), now, out);
        } else if (kind == PacketKind::InfoQuery) {
            out = server.handle_getinfo(payload, address, now);
        }
        return out;
    }

    if (!slot) {
        if (kind == PacketKind::ConnectionRequest) return server.handle_init(payload, address, now);
        if (kind == PacketKind::InfoQuery) return server.handle_getinfo(payload, address, now);
        return {};
    }

    if (beyond_packet_budget(server, kind, *slot, address, now)) return {};
    if (auto& entry = server.session.clients.entry(*slot)) {
        const auto configured = server.config.client_timeout.count();
        entry->refresh_timeout(now,
                               qz_server_core::Duration::from_millis(
                                   configured <= 1 ? 1 : static_cast<std::uint64_t>(configured)));
    }
    server.note_heard(*slot, now);
    Packets activity;
    if (server.apply_committed(server.driver.note_activity(address, now), FillForm::ArenaEntry,
                               activity)) {
        return activity;
    }
    return dispatch_connected(server, kind, *slot, payload, now);
}

}  // namespace

Packets SessionLayer::handle_packet(std::span<const std::uint8_t> bytes,
                                    const qz_server_core::SocketAddress& address, Instant now) {
    if (!bytes.empty()) session.download_bytes += bytes.size();
    if (session.last_receive_at) {
        const unsigned __int128 gap_us = now.since(*session.last_receive_at).ns / 1000;
        if (gap_us != 0) {
            advance_traffic_window(session.upload_elapsed_us, session.upload_bytes,
                                   session.upload_rate, gap_us);
            advance_traffic_window(session.download_elapsed_us, session.download_bytes,
                                   session.download_rate, gap_us);
        }
    }
    session.last_receive_at = now;
    session.log_lines.note_time(now);

    // An input that acknowledges an image it was sent lately, for the first
    // time, shortly after one that did the same, shows that the address
    // receives and plays.
    const std::optional<std::uint8_t> sender = session.clients.connected_slot(address);
    const std::uint32_t acked_before =
        sender ? session.input_sequences[*sender].acked_snapshot_sequence : 0;
    Packets out = dispatch(*this, bytes, address, now);
    // A join is paid for by its own request, once it holds a slot.
    if (const auto slot = session.clients.connected_slot(address); slot && !bytes.empty()) {
        const std::uint32_t acked = session.input_sequences[*slot].acked_snapshot_sequence;
        const std::uint32_t current = session.snapshot_sequence;
        const bool receipt =
            slot == sender && static_cast<std::int32_t>(acked - acked_before) > 0 &&
            current - acked_before <= client_session::receipt_ticks &&
            session.address_budget(*slot, address).earned.sent_lately(acked, current);
        earn(*slot, address, bytes.size(), receipt);
    }
    finish_output(out, now);
    return out;
}

void SessionLayer::send_connectionless(OutboundPacket packet, Instant now, Packets& out) {
    if (connectionless_reply_allowed(packet, now)) out.push_back(std::move(packet));
}

}  // namespace qz_server::server
