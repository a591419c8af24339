// The one path by which a connected human leaves.
#include "server/state/state_layer.hpp"

#include <string>

#include "server/base/debug_text.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

namespace {

using qz_server_core::DropReason;

std::string_view client_text(DropReason reason) {
    switch (reason) {
        case DropReason::Error:
            return "Error.";
        case DropReason::Quit:
            return "Good bye.";
        case DropReason::Timeout:
            return "Timed out.";
        case DropReason::Kick:
            return "You were kicked.";
    }
    return "Error.";
}

std::string broadcast_text(DropReason reason, std::string_view name) {
    // Appended piece by piece: g++ 12 misreads the concatenation of a
    // literal as an overlapping copy when this file is built alone.
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '\'';
    quoted += name;
    quoted += '\'';
    switch (reason) {
        case DropReason::Error:
            return quoted + " removed due to an error.";
        case DropReason::Quit:
            return quoted + " left the server.";
        case DropReason::Timeout:
            return quoted + " timed out.";
        case DropReason::Kick:
            return quoted + " was kicked.";
    }
    return quoted + " removed due to an error.";
}

bool seats_duels(std::uint8_t mode) {
    using vorn_game_machine::GameMode;
    return mode == static_cast<std::uint8_t>(GameMode::Duel) ||
           mode == static_cast<std::uint8_t>(GameMode::MidairRocket) ||
           mode == static_cast<std::uint8_t>(GameMode::Dmm4);
}

}  // namespace

Packets StateLayer::drop_connected_with_packets_policy(std::uint8_t slot, DropReason reason,
                                                       bool tell_machine,
                                                       std::optional<std::string_view> name) {
    if (slot >= qz_server_core::MAX_PLAYERS || !session.clients.entry(slot)) return {};
    const qz_server_core::SocketAddress address = session.clients.entry(slot)->address;
    // The log line names the player as the connect line did: a player
    // without a name is "" there, and only the announcement calls them by
    // their slot.
    std::string logged;
    std::string shown;
    if (name) {
        logged = std::string(*name);
        shown = logged;
    } else if (auto projected = client_session::narration_player_name(driver.projection(), slot)) {
        logged = std::move(*projected);
        shown = logged;
    } else {
        shown = "player " + std::to_string(slot);
    }

    Packets packets;
    qz_protocol::Parameters farewell;
    farewell.insert("msg", client_text(reason));
    packets.push_back(wire::tagged_packet(address, qz_protocol::PacketKind::Drop, farewell));
    // The departing client is still connected and hears it too.
    Packets told = wire::broadcast_message(session.clients, broadcast_text(reason, shown));
    packets.insert(packets.end(), told.begin(), told.end());

    // Out of the table before the machine hears of it: should the machine
    // fail on the note, failing closed drops only the others, and this drop
    // still completes with its own reason.
    session.clients.drop_human(slot, reason);
    // A failed machine hears nothing more; asking it would only fail again.
    if (tell_machine && !driver.failed()) {
        const bool failed = apply_committed(
            driver.note_drop(address, static_cast<vorn_game_machine::DropReason>(reason)),
            FillForm::DuelSeat, packets);
        if (!failed && !driver.failed() && seats_duels(driver.mode())) {
            apply_committed(driver.fill_duel_seats(false), FillForm::None, packets);
        }
    }
    session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));

    std::vector<vote::LiveVoter> live;
    for (const vorn_game_machine::SlotProjection& entry : driver.projection()) {
        if (entry.actor.slot < qz_server_core::MAX_PLAYERS &&
            session.clients.entry(entry.actor.slot)) {
            live.push_back(vote::LiveVoter{entry.actor.occupant_epoch, entry.actor.slot});
        }
    }
    votes.reconcile(live);

    // The drops the flood lines have not yet counted go out before it leaves.
    const auto now = session.log_lines.now_or(qz_server_core::Instant{});
    client_session::report_dropped_packets(slot, session.packet_budgets[slot], session.log_lines,
                                           now);
    write_peer_line(log_budget::LineKind::Drop, address,
                    "qz-server client event=drop index=" + std::to_string(slot) + " remote=" +
                        qz_server_core::to_text(address) + " name=" + debug_text::quoted(logged) +
                        " reason=" + qz_server_core::debug(reason) +
                        " humans=" + std::to_string(session.clients.human_count()) + "/" +
                        std::to_string(config.max_clients) + " map=" + config.map_name,
                    now);
    return packets;
}

}  // namespace qz_server::server
