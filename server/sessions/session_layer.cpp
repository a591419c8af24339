// A client's packets: dispatch, the handshake, connections gone silent,
// input, parameters, chat and information queries.
#include "server/sessions/session_layer.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/legacy_wire.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/parameters.hpp"
#include "server/base/secrets.hpp"
#include "server/config/config.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

// ---- Dispatch ---------------------------------------------------------------
// The entry of every client datagram: traffic statistics, the activity note
// and the table of packet kinds.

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
    if (qz_protocol::rules_of(kind).acts) server.session.slots[slot].fresh_admission = false;
    using enum PacketKind;
    // Every kind is decided here: a new one does not build until it is.
    switch (kind) {
        case Disconnect:
            return server.drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Quit,
                                                             true, std::nullopt);
        case ClientParams:
            return server.handle_client_params(slot, payload, now);
        case AdminLogin:
            return server.handle_admin_request(slot, payload, now);
        case AdminCommand:
            return server.handle_remote_command(slot, payload, true, now);
        case BecomeSpectator:
            return server.handle_state_request(slot, payload, true, now);
        case BecomePlayer:
            return server.handle_state_request(slot, payload, false, now);
        case Vote:
            return server.handle_vote(slot, payload, now);
        case Input:
            return server.handle_input(slot, payload);
        case Chat:
            return server.handle_chat(slot, payload, now);
        case ConsoleCommand:
            return server.handle_remote_command(slot, payload, false, now);
        case NoAction:
        case ConnectionRequest:  // the handshake took it before
        case InfoQuery:          // likewise
        case Init:
        case Drop:
        case GameState:
        case Message:
        case MapChange:
        case Info:
        case Heartbeat:
            return {};
    }
    return {};  // a first byte no kind has
}

constexpr qz_server_core::Duration flood_report_interval = qz_server_core::Duration::from_secs(10);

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
        qz_protocol::rules_of(kind).command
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
        entry->refresh_timeout(now, config::client_timeout_of(server.config));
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
    // What the packet earned pays first for the map change its address
    // still owes, then for what was held for it.
    const auto origin = session.clients.connected_slot(address);
    finish_output(out, now, EarnedLimit::Applies, origin ? origin : sender);
    return out;
}

void SessionLayer::send_connectionless(OutboundPacket packet, Instant now, Packets& out) {
    if (connectionless_reply_allowed(packet, now)) out.push_back(std::move(packet));
}

// ---- The handshake ----------------------------------------------------------
// The connection handshake: compatibility, password and capabilities, then a
// slot reserved and committed in the machine in two steps. Every failure
// after the reservation gives the slot back, so that the machine never keeps
// a reservation the host gave up.

namespace {

namespace vgm = vorn_game_machine;
using qz_server_core::SocketAddress;

constexpr std::string_view passwordRefusal =
    "Server requires a password and yours was unset or invalid.\n"
    "See Menu.Multiplayer.EnterPassword or console variable 'password'.";

// The refusal text index of an old client.
constexpr std::uint8_t oldClientText = 4;

OutboundPacket drop_with_text(const SocketAddress& address, std::string_view text) {
    qz_protocol::Parameters parameters;
    parameters.insert("msg", text);
    return wire::tagged_packet(address, qz_protocol::PacketKind::Drop, parameters);
}

OutboundPacket refusal(const SessionLayer& server, const SocketAddress& address,
                       std::uint8_t text) {
    if (text == oldClientText) {
        return drop_with_text(address,
                              "Old client version, update at " + server.config.update_site + ".");
    }
    return server.drop_packet(address, text);
}

bool has_key(const qz_protocol::Parameters& params, std::string_view key) {
    return params.entries.find(key) != params.entries.end();
}

bool value_is(const qz_protocol::Parameters& params, std::string_view key,
              std::string_view expected) {
    const auto found = params.entries.find(key);
    return found != params.entries.end() && found->second == expected;
}

bool has_projected_bot(const vgm::GameMachine& driver) {
    return std::ranges::any_of(driver.projection(),
                               [](const auto& projection) { return projection.bot.has_value(); });
}

}  // namespace

bool SessionLayer::client_is_current(const qz_protocol::Parameters& params) {
    const auto version_value = params.entries.find(std::string_view("version"));
    return version_value != params.entries.end() &&
           config::parse_legacy_int_prefix_opt(version_value->second) == 2;
}

bool SessionLayer::may_play_at(const qz_protocol::Parameters& params, std::uint8_t slot) const {
    return client_is_current(params) || (slot <= 2 && !config.force_version);
}

std::uint8_t SessionLayer::first_free_slot_after(std::uint8_t leaving) const {
    std::array<bool, qz_server_core::MAX_PLAYERS> taken{};
    for (const auto& projection : driver.projection()) {
        const std::uint8_t slot = projection.actor.slot;
        if (slot < taken.size() && slot != leaving) taken[slot] = true;
    }
    const auto free = std::ranges::find(taken, false);
    return static_cast<std::uint8_t>(free - taken.begin());
}

std::optional<OutboundPacket> SessionLayer::join_refusal(const qz_protocol::Parameters& params,
                                                         const SocketAddress& address) const {
    if (!modern_client_is_compatible(params)) return refusal(*this, address, oldClientText);
    if (!config.password.empty()) {
        const auto given = params.entries.find(std::string_view("password"));
        if (given == params.entries.end() || !same_secret(given->second, config.password)) {
            return drop_with_text(address, passwordRefusal);
        }
    }
    const auto capabilities = client_session::ClientCapabilities::from_params(params);
    const auto mode = static_cast<vgm::GameMode>(driver.mode());
    if ((mode == vgm::GameMode::Ctf && !capabilities.ctf_v1) ||
        (mode == vgm::GameMode::Sacrifice && !capabilities.sacrifice_v1)) {
        return refusal(*this, address, oldClientText);
    }
    return std::nullopt;
}

bool SessionLayer::modern_client_is_compatible(const qz_protocol::Parameters& params) {
    if (!has_key(params, "discovery_schema") && !has_key(params, "game_protocol_epoch") &&
        !has_key(params, "required_features") && !has_key(params, "asset_cohort")) {
        return true;
    }
    const auto features = params.entries.find(std::string_view("required_features"));
    return value_is(params, "discovery_schema", "1") &&
           value_is(params, "game_protocol_epoch", "2") &&
           value_is(params, "asset_cohort", "core-v1") && features != params.entries.end() &&
           client_session::required_features_contain(features->second);
}

Packets SessionLayer::handle_init(std::span<const std::uint8_t> payload,
                                  const SocketAddress& address, Instant now) {
    Packets out;
    const std::uint32_t asks = note_join_ask(address, now);
    // A join the budget could not answer is not handled at all: the machine
    // is not asked and nothing is reserved.
    if (!connectionless_room_for_join(now)) return out;
    // Only a client never heard from can make room, and only on a server
    // that is just full.
    const std::size_t max_clients = std::min<std::uint32_t>(config.max_clients, 8);
    if (full_for_join(address) && !bot_yields_to_join() &&
        !(driver.projection().size() == max_clients && never_heard_client_connected())) {
        send_join_refusal(drop_packet(address, 3), asks, now, out);
        return out;
    }
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        send_join_refusal(drop_packet(address, 0), asks, now, out);
        return out;
    }
    if (auto refused = join_refusal(*params, address)) {
        send_join_refusal(std::move(*refused), asks, now, out);
        return out;
    }
    if (auto refused = make_room_for_join(*params, address, now, out)) {
        send_join_refusal(std::move(*refused), asks, now, out);
        return out;
    }
    const auto slot = begin_join(address, now, out);
    if (!slot) return out;
    if (const auto given_up = activate_join(*params, address, *slot, now, out)) {
        // The refusal itself counts against the connectionless budget; giving
        // the slot back happens either way.
        const std::uint8_t text =
            *given_up == vgm::RejectReason::Version ? oldClientText : std::uint8_t{0};
        Packets rejected = reject_reserved_init(*slot, address, text, *given_up);
        OutboundPacket last = std::move(rejected.back());
        rejected.pop_back();
        append(out, std::move(rejected));
        send_join_refusal(std::move(last), asks, now, out);
        return out;
    }
    announce_join(*params, address, *slot, now, out);
    return out;
}

bool SessionLayer::full_for_join(const SocketAddress& address) const {
    const std::size_t max_clients = std::min<std::uint32_t>(config.max_clients, 8);
    return !session.clients.connected_slot(address).has_value() &&
           driver.projection().size() >= max_clients;
}

bool SessionLayer::bot_yields_to_join() const {
    return config.bots_yield_to_humans && has_projected_bot(driver);
}

std::optional<OutboundPacket> SessionLayer::make_room_for_join(
    const qz_protocol::Parameters& params, const SocketAddress& address, Instant now,
    Packets& out) {
    if (full_for_join(address) && !bot_yields_to_join()) {
        // A client is given up only for a join that is then admitted, and
        // only for the one that has waited longest.
        const auto victim = silent_client_to_give_up(now);
        if (victim && !may_play_at(params, first_free_slot_after(*victim))) {
            leave_join_line(address);
            return refusal(*this, address, oldClientText);
        }
        if (!takes_turn_in_join_line(address, victim.has_value(), now)) {
            return drop_packet(address, 3);
        }
        append(out, give_up_silent_client(now));
        if (full_for_join(address)) return drop_packet(address, 3);
    }
    if (!full_for_join(address)) return std::nullopt;
    auto yielded = remove_managed_bot();
    if (!yielded) {
        write_peer_line(log_budget::LineKind::JoinError, address,
                        "qz-server could not yield a bot for " + qz_server_core::to_text(address) +
                            ": " + display(yielded.error().error),
                        now);
        // The drops of a machine that failed on the way still go out.
        out = std::move(yielded.error().packets);
        return drop_packet(address, 0);
    }
    append(out, std::move(*yielded));
    return std::nullopt;
}

std::optional<std::uint8_t> SessionLayer::begin_join(const SocketAddress& address, Instant now,
                                                     Packets& out) {
    const auto refuse = [&](OutboundPacket packet) {
        send_connectionless(std::move(packet), now, out);
        return std::nullopt;
    };
    // The machine reserves a slot, or already holds the address.
    auto begin = driver.decide_begin_init(address, now);
    if (!begin) {
        append(out, game_machine_failed(begin.error().reason));
        return refuse(drop_packet(address, 0));
    }
    auto begun = apply_effects(begin->actions, begin->match_ended, FillForm::ArenaEntry);
    if (!begun) {
        append(out, game_machine_failed(begun.error()));
        return refuse(drop_packet(address, 0));
    }
    append(out, std::move(*begun));

    const vgm::BeginDecision decision = begin->decision;
    if (std::holds_alternative<vgm::BeginDecision::Waiting>(decision.value)) {
        return refuse(drop_packet(address, 3));
    }
    if (const auto* active = std::get_if<vgm::BeginDecision::Active>(&decision.value)) {
        if (active->slot >= 8) {
            append(out, game_machine_failed(driver.fail("already-connected slot " +
                                                        std::to_string(active->slot) +
                                                        " is out of range")));
            return refuse(drop_packet(address, 0));
        }
        session.slots[active->slot].map_generation = session.map_generation;
        out.push_back(init_packet(address, active->slot));
        return std::nullopt;
    }
    const std::uint8_t slot = std::get<vgm::BeginDecision::Prepared>(decision.value).slot;
    if (slot >= 8 ||
        !session.clients.connect_human_at(address, slot, now, config::client_timeout_of(config))) {
        append(out, game_machine_failed(driver.fail("admitted slot " + std::to_string(slot) +
                                                    " for " + qz_server_core::to_text(address) +
                                                    " was not executable")));
        return refuse(drop_packet(address, 0));
    }
    return slot;
}

std::optional<vgm::RejectReason> SessionLayer::activate_join(const qz_protocol::Parameters& params,
                                                             const SocketAddress& address,
                                                             std::uint8_t slot, Instant now,
                                                             Packets& out) {
    const auto capabilities = client_session::ClientCapabilities::from_params(params);
    session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));
    session.slots[slot].fresh_admission = true;
    session.slots[slot].ctf_v1 = capabilities.ctf_v1;
    session.slots[slot].sacrifice_v1 = capabilities.sacrifice_v1;

    if (!may_play_at(params, slot)) return vgm::RejectReason::Version;
    if (driver.failed()) return vgm::RejectReason::GameError;

    const auto name = client_session::client_name_from_params(params, wall_ns());
    auto applied = apply_client_params(
        slot, params, name ? std::optional<std::string_view>(name->bytes) : std::nullopt);
    if (!applied) {
        out.clear();
        return vgm::RejectReason::GameError;
    }
    append(out, std::move(*applied));

    // The activation carries the name, so that every text of the join quotes
    // it; setting it once more afterwards changes nothing in the machine.
    const std::string name_bytes = name ? name->bytes : std::string();
    const std::span name_span(reinterpret_cast<const std::uint8_t*>(name_bytes.data()),
                              name_bytes.size());
    if (apply_committed(driver.commit_init(address, slot, now, name_span), FillForm::None, out)) {
        return vgm::RejectReason::GameError;
    }
    if (apply_committed(driver.set_display_name(address, name_span), FillForm::ArenaEntry, out)) {
        return vgm::RejectReason::GameError;
    }
    return std::nullopt;
}

void SessionLayer::announce_join(const qz_protocol::Parameters& params,
                                 const SocketAddress& address, std::uint8_t slot, Instant now,
                                 Packets& out) {
    session.slots[slot].map_generation = session.map_generation;
    out.push_back(init_packet(address, slot));
    admit_unconfirmed(slot, out.back(), now);
    if (const auto shown = client_session::client_info_display_name(driver.projection(), slot)) {
        append(out, broadcast_message("'" + *shown + "' connected."));
        if (!client_is_current(params)) {
            append(out, broadcast_message(
                            "'" + *shown +
                            "' is running an old version and should download an "
                            "update from " +
                            config.update_site +
                            ", but is currently permitted to play because he is one of the "
                            "first 3 players."));
        }
    }
    const auto name = client_session::client_name_from_params(params, wall_ns());
    const auto& entry = session.clients.entry(slot);
    write_peer_line(log_budget::LineKind::Connect, address,
                    client_session::client_connect_log_line(
                        slot, entry ? entry->address : address,
                        name ? std::optional<std::string_view>(name->text) : std::nullopt,
                        session.clients.human_count(), config.max_clients, config.map_name),
                    now);
}

Packets SessionLayer::reject_reserved_init(std::uint8_t slot, const SocketAddress& address,
                                           std::uint8_t text, vgm::RejectReason reason) {
    Packets out;
    if (slot < 8) {
        session.clients.drop_human(slot, qz_server_core::DropReason::Error);
        session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));
        // An abandoned driver holds no reservation to give back.
        if (!driver.failed())
            apply_committed(driver.abort_init(slot, reason), FillForm::ArenaEntry, out);
    }
    out.push_back(refusal(*this, address, text));
    return out;
}

// ---- Silent connections -----------------------------------------------------
// Connections that have gone quiet: a joined client that never sent anything
// gives its slot up to a newcomer on a full server, and a connection silent
// for half its timeout gives way to a join from its own address under a new
// sequence value (its client restarted). Neither needs any proof that the
// join came from where it says, so neither may cost a slot to a client that
// may still be using it.

using qz_server_core::Duration;

namespace {

// A client judged against the ordinary timeout has gone quiet for good once
// half of it has passed: a playing client sends many packets a second, a
// loading or paused one at least its keep-alives.
Duration replaceable_silence(const config::ServerConfig& config) {
    const std::uint64_t timeout_ms = config::client_timeout_of(config).ns / 1'000'000;
    return Duration::from_millis(timeout_ms <= 1 ? 1 : timeout_ms / 2);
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

// ---- Input ------------------------------------------------------------------
// Client inputs and the switches between playing and spectating. An input is
// stamped with the game time of the image it acknowledges, so that the
// machine can rewind hitscan shots to what the client saw.

namespace {

using qz_protocol::legacy_wire::ClientInput;
using qz_protocol::legacy_wire::WireGameStateView;

const qz_game_machine::SlotProjection* slot_projection(const vorn_game_machine::GameMachine& driver,
                                                       std::uint8_t slot) {
    for (const auto& projection : driver.projection()) {
        if (projection.actor.slot == slot) return &projection;
    }
    return nullptr;
}

std::uint32_t image_time(const state_history::HistoryEntry& entry) {
    const auto view = WireGameStateView::from_bytes(entry.image);
    return view ? view->time_current() : 0;
}

bool shows_spectator(const qz_game_machine::SlotProjection& projection) {
    return std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(
        projection.life.value);
}

}  // namespace

Packets SessionLayer::handle_input(std::uint8_t slot, std::span<const std::uint8_t> payload) {
    auto decoded = ClientInput::decode_payload(payload);
    if (!decoded) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    ClientInput input = *decoded;

    // Kill and the soul throw act on a press: a button the machine has
    // already latched repeats nothing.
    const auto* projection = slot_projection(driver, slot);
    const bool latched_kill = projection && projection->input && projection->input->kill;
    const bool latched_throw = projection && projection->input && projection->input->throw_soul;

    auto& sequences = session.input_sequences[slot];
    if (input.sequence <= sequences.last_input_sequence) return {};
    unconfirmed[slot].reset();  // the client shows it plays: the normal flow starts
    if (input.buttons() != 0) session.slots[slot].fresh_admission = false;

    const std::uint32_t acked = input.acked_snapshot_sequence;
    const auto acked_signed = static_cast<std::int32_t>(acked);
    const auto current_generation = static_cast<std::uint32_t>(session.map_generation);
    auto& timing = session.input_timing[slot];

    std::optional<std::int64_t> issued_at;
    const bool behind_timed =
        timing.newest_timed_sequence && acked_signed < *timing.newest_timed_sequence;
    if (!behind_timed) {
        const auto* stamped = session.history.find(acked);
        if (stamped != nullptr && stamped->map_generation == current_generation) {
            const std::int64_t time = image_time(*stamped);
            if (time > timing.floor_ms) issued_at = time;
        }
    }
    const bool hitscan =
        issued_at && input.client_time_ms > 0 && (input.fire1 || (input.fire3 && !input.fire2));

    std::optional<std::int64_t> latency;
    if (config.latency_report_interval.count() != 0) {
        const auto* acknowledged = session.history.find(acked);
        if (acknowledged && acknowledged->map_generation == current_generation) {
            latency = static_cast<std::int64_t>(image_time(*session.history.newest())) -
                      static_cast<std::int64_t>(input.client_time_ms);
        }
    }

    if (const auto forced = driver.forced_view_for_input(slot, acked_signed)) {
        input.yaw = forced->yaw;
        input.pitch = forced->pitch;
    }
    sequences.last_input_sequence = input.sequence;
    sequences.acked_snapshot_sequence = acked;

    Packets out;
    if (!driver.failed()) {
        if (const auto& entry = session.clients.entry(slot)) {
            if (apply_committed(driver.latch_player_input(entry->address, input, hitscan,
                                                          issued_at.value_or(0)),
                                FillForm::ArenaEntry, out)) {
                return out;
            }
        }
        if (input.kill && !latched_kill) {
            if (apply_committed(driver.kill_input(slot), FillForm::ArenaEntry, out)) return out;
        } else if (input.throw_soul && !latched_throw) {
            if (apply_committed(driver.throw_sacrifice_soul_input(slot, input.yaw, input.pitch),
                                FillForm::ArenaEntry, out)) {
                return out;
            }
        }
    }

    if (issued_at) {
        timing.newest_timed_sequence = timing.newest_timed_sequence
                                           ? std::max(*timing.newest_timed_sequence, acked_signed)
                                           : acked_signed;
    }
    if (latency) {
        auto& record = session.slots[slot];
        const double sample = static_cast<double>(*latency);
        if (record.latency_samples == 0) {
            record.latency_mean = sample;
            record.latency_deviation = 0.0;
        } else {
            const double d = sample - record.latency_mean;
            record.latency_mean += d * 0.125;
            record.latency_deviation += (std::abs(d) - record.latency_deviation) * 0.125;
        }
        ++record.latency_samples;
        if (record.latency_range_samples == 0) {
            record.latency_min = record.latency_max = *latency;
        } else {
            record.latency_min = std::min(record.latency_min, *latency);
            record.latency_max = std::max(record.latency_max, *latency);
        }
        ++record.latency_range_samples;
    }
    return out;
}

Packets SessionLayer::handle_state_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                           bool spectate, qz_server_core::Instant now) {
    const auto arg = client_session::request_arg(payload);
    if (!arg) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    if (!*arg) return {};

    // A client that joins as a player and asks to watch at once is let
    // through without starting the wait.
    bool skip_wait = false;
    auto& fresh = session.slots[slot].fresh_admission;
    const auto* projection = slot_projection(driver, slot);
    if (session.clients.entry(slot) && fresh && projection && !shows_spectator(*projection)) {
        skip_wait = spectate;
    }
    fresh = false;

    auto& entry = session.clients.entry(slot);
    if (!entry) return {};
    Packets out;
    if (!skip_wait) {
        const auto broadcast_left_ms = broadcast_wait(slot, now);
        if (now < entry->next_team_change_at || broadcast_left_ms) {
            const std::uint64_t left_ms = now < entry->next_team_change_at
                                              ? entry->next_team_change_at.since(now).ns / 1'000'000
                                              : *broadcast_left_ms;
            if (auto reply = private_message(
                    slot, "You must wait " + std::to_string(left_ms) + " msec to change teams.")) {
                out.push_back(std::move(*reply));
            }
            return out;
        }
        entry->record_team_change_at(now);
    }

    const qz_server_core::SocketAddress address = entry->address;
    auto requested = driver.request_client_state(address, spectate);
    const bool changed = requested && requested->committed;
    if (apply_committed(std::move(requested), FillForm::None, out)) return out;
    if (!changed) return out;
    const auto* after = slot_projection(driver, slot);
    if (after == nullptr) return out;
    const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                 .value_or("player " + std::to_string(slot));
    Packets told;
    if (!skip_wait) spend_broadcast(slot, now);
    if (shows_spectator(*after) && spectate) {
        told = broadcast_message("Player '" + name + "' has become a spectator.");
    } else if (!shows_spectator(*after) && !spectate) {
        told = broadcast_message("Spectator '" + name + "' has become a player.");
    }
    out.insert(out.end(), told.begin(), told.end());
    return out;
}

// ---- Client parameters ------------------------------------------------------
// Names and colours a client sends after it joined, and the part of them the
// handshake shares: colours at once, and the name when the machine already
// projects the slot (the handshake names the client itself after the commit).

namespace {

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
    const auto name = client_session::client_name_from_params(*params, wall_ns());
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

// ---- Chat -------------------------------------------------------------------
// Chat lines: one per client every 250 milliseconds, and no more than its
// count of broadcasts allows, shown under the name the machine projects,
// within the sender's output budget. The line goes out
// as it came, neither shortened nor filtered.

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

// ---- Information queries ----------------------------------------------------
// The connectionless information query. It never drops anyone: a malformed
// query is simply not answered, and every answer counts against the budget
// of replies to senders that hold no slot.

namespace {

constexpr std::size_t nonceLength = 32;

bool is_lower_hex_digit(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

Packets SessionLayer::handle_getinfo(std::span<const std::uint8_t> payload,
                                     const qz_server_core::SocketAddress& address,
                                     qz_server_core::Instant now) {
    Packets out;
    if (payload.empty()) {
        send_connectionless(info_packet(address, std::nullopt), now, out);
        return out;
    }
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) return out;
    const auto nonce = params->get_bytes("probe_nonce");
    if (nonce &&
        (nonce->size() != nonceLength || !std::ranges::all_of(*nonce, is_lower_hex_digit))) {
        return out;
    }
    std::optional<std::span<const std::uint8_t>> echoed;
    if (nonce) echoed = std::span<const std::uint8_t>(*nonce);
    send_connectionless(info_packet(address, echoed), now, out);
    return out;
}

}  // namespace qz_server::server
