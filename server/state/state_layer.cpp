// The state every operation reads, assembled from its parts; the packets
// built from it and the lines its peers make it write; every machine answer
// turned into packets, and failing closed; and a connected human's departure.
#include "server/state/state_layer.hpp"

#include <string>
#include <utility>
#include <variant>

#include "bridge/error.hpp"
#include "bridge/policy.hpp"
#include "protocol/packet_kind.hpp"
#include "server/base/build_values.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/stderr_line.hpp"
#include "server/game/game_mode.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"
#include "server/vorn_game_machine/records.hpp"

namespace qz_server::server {

// The state assembled, its packets (the builders of server/packets/wire.hpp
// over it), and the lines peers make the server write, through the session
// table's log budget.

StateLayer::StateLayer(vorn_game_machine::GameMachine driver_, config::ServerConfig config_,
                       game_map::GameMap map_, server_parameters::ServerParameters parameters_)
    : driver(std::move(driver_)),
      session(client_session::ServerSessionState::default_()),
      config(std::move(config_)),
      map(std::move(map_)),
      parameters(std::move(parameters_)) {}

presets::PresetRules preset_rules_from_machine(
    const qz_game_machine::policy::PresetRuleValues& values) {
    presets::PresetRules rules;
    rules.start_health = values.start_health;
    rules.start_armor = values.start_armor;
    rules.start_slugs = values.start_slugs;
    rules.start_rockets = values.start_rockets;
    rules.start_cells = values.start_cells;
    rules.timelimit = values.time_limit;
    rules.fraglimit = values.frag_limit;
    // The conversion to a signed 32-bit number is modulo 2^32, so a mask with bit 31 set comes out
    // negative with the same low 32 bits.
    rules.item_mask = static_cast<std::int32_t>(values.noitem_mask);
    rules.armor_absorb_bits = values.armor_absorb;
    rules.capturelimit = values.capture_limit;
    rules.roundlimit = values.round_limit;
    rules.roundtimelimit = values.round_time_limit;
    rules.powerups = values.powerups;
    return rules;
}

// Asks the machine's policy for a preset's rules in a mode, with three outcomes: a PolicyCallError
// carrying the displayed error, an empty optional when the policy answers without rules, or the
// converted rules. info_packet hands this function on as its preset source.
presets::PresetRulesAnswer machine_preset_rules(game_mode::GameModeKind mode,
                                                presets::PresetKind preset) {
    namespace policy = qz_game_machine::policy;
    // The preset crosses by number, not by name, so PresetKind and the policy's Preset::Kind must
    // keep the same numbering.
    const auto answer = policy::preset_rules(
        policy::Preset{static_cast<policy::Preset::Kind>(static_cast<std::uint8_t>(preset))},
        static_cast<qz_game_machine::wire_generated::GameMode>(game_mode::number(mode)));
    if (!answer)
        return std::unexpected(presets::PolicyCallError{qz_game_machine::display(answer.error())});
    // The test above was for the call, this one is for the optional inside it; hence the double
    // dereference below.
    if (!*answer) return std::optional<presets::PresetRules>{};
    const policy::PresetRuleValues& values = **answer;
    return std::optional<presets::PresetRules>{preset_rules_from_machine(values)};
}

OutboundPacket StateLayer::drop_packet(const qz_server_core::SocketAddress& to,
                                       std::uint8_t reason) const {
    return wire::drop_packet(to, reason);
}

// Map name and generation are read at the call, so a packet built before a map change is recorded
// in config and session still describes the old map.
OutboundPacket StateLayer::init_packet(const qz_server_core::SocketAddress& to,
                                       std::uint8_t slot) const {
    return wire::init_packet(to, game_map::advertised_map_name(config.map_name),
                             session.map_generation, slot);
}

OutboundPacket StateLayer::mapchange_packet(const qz_server_core::SocketAddress& to) const {
    return wire::mapchange_packet(to, game_map::advertised_map_name(config.map_name),
                                  session.map_generation);
}

// Gathers what the info reply shows from the config, the client table, the build values and the
// machine. What the machine cannot supply is left empty in the input: a failed machine gives no
// epoch, and without snapshot heads the rules pointer is null.
OutboundPacket StateLayer::info_packet(
    const qz_server_core::SocketAddress& to,
    std::optional<std::span<const std::uint8_t>> probe_nonce) const {
    static const presets::PresetRulesSource machine_presets = machine_preset_rules;
    const std::string advertised = game_map::advertised_map_name(config.map_name);
    const auto& heads = driver.snapshot_heads();
    const wire::InfoReplyInput input{
        .map_name = advertised,
        .counts = wire::info_counts(session.clients, driver.projection()),
        .config = config,
        .mode = static_cast<game_mode::GameModeKind>(driver.mode()),
        .vorn_epoch = driver.failed() ? std::nullopt : std::optional<std::uint64_t>(driver.epoch()),
        .rules = heads ? &heads->rules : nullptr,
        .preset_rules = machine_presets,
        .build_commit = build_values::commit,
        .build_branch = build_values::branch,
        .build_time = build_values::built_at};
    return wire::info_packet(to, input, probe_nonce);
}

std::optional<OutboundPacket> StateLayer::private_message(
    std::uint8_t slot, std::string_view text, std::span<const std::uint8_t> info) const {
    return wire::private_message(session.clients, slot, text, info);
}

Packets StateLayer::broadcast_message(std::string_view text,
                                      std::span<const std::uint8_t> info) const {
    return wire::broadcast_message(session.clients, text, info);
}

// Having no datagram to send is an ordinary answer, passed on as an empty optional rather than as
// an error.
std::expected<std::optional<OutboundPacket>, ServerError> StateLayer::heartbeat_packet() const {
    auto datagram = wire::heartbeat_packet(master_addr, config.public_port);
    if (!datagram) return std::optional<OutboundPacket>{};
    return std::optional<OutboundPacket>{
        OutboundPacket{std::move(datagram->bytes), datagram->address}};
}

bool StateLayer::apply_non_dns_master_addr(std::string_view text) {
    return wire::apply_non_dns_master_addr(master_addr, text);
}

void StateLayer::restart_latency_reports() {
    for (client_session::SlotSession& slot : session.slots) slot.forget_latency();
    last_latency_report_at.reset();
}

void StateLayer::write_peer_line(log_budget::LineKind kind,
                                 const qz_server_core::SocketAddress& source, std::string_view line,
                                 qz_server_core::Instant now, std::uint64_t weight) {
    if (peer_line_allowed(kind, source, now, weight)) write_stderr_line(line);
}

// Takes the due summary before asking for admission. If lines were first held at 0 s and this one
// comes at 12 s, the summary says secs=12 and clears the counts, and this line, if refused, starts
// the next interval instead of slipping into the old one.
bool StateLayer::peer_line_allowed(log_budget::LineKind kind,
                                   const std::optional<qz_server_core::SocketAddress>& source,
                                   qz_server_core::Instant now, std::uint64_t weight) {
    report_held_lines(now);
    return log_budget::admit(session.log_lines, kind, source, now, weight);
}

// Held counts come out only when this runs, directly or through peer_line_allowed, so without
// calls they wait however long ago the interval ended.
void StateLayer::report_held_lines(qz_server_core::Instant now) {
    for (const std::string& line : log_budget::take_summary(session.log_lines, now)) {
        write_stderr_line(line);
    }
}

// ---- Machine answers --------------------------------------------------------
// The server's side of every machine answer: texts turned into packets, the
// duel seats turned after a match, the transport bound, and failing closed.

namespace {

namespace vgm = vorn_game_machine;
using vgm::ExternalAction;
using vgm::MessageAudience;

// A state packet: a 20-byte header and twice the 16952-byte image.
constexpr std::size_t maxStatePacketBytes = 33'924;
constexpr std::size_t maxOtherPacketBytes = 4'096;
constexpr std::uint8_t statePacketType = qz_protocol::byte_of(qz_protocol::PacketKind::GameState);

std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Lists the modes in which apply_effects rotates the seats after a match. The mode is a raw byte,
// so a value outside the enum simply gives false.
bool rotates_duel_seats(std::uint8_t mode) {
    using vgm::GameMode;
    return mode == static_cast<std::uint8_t>(GameMode::Duel) ||
           mode == static_cast<std::uint8_t>(GameMode::MidairRocket) ||
           mode == static_cast<std::uint8_t>(GameMode::Dmm4);
}

void append_packets(Packets& out, Packets&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

}  // namespace

// Delivers to an audience of All by walking the client table, so actors without a client entry are
// passed over, and delivers other texts to the one actor they name, provided that occupant still
// holds the slot. The machine's forced views are acknowledged last, and further actions in that
// answer are an error, as they are not applied here.
std::expected<Packets, std::string> StateLayer::apply_effect_batch(
    std::span<const ExternalAction> actions) {
    Packets packets;
    for (const ExternalAction& action : actions) {
        const auto& send = std::get<ExternalAction::SendText>(action.value);
        const std::string_view text = text_of(send.bytes);
        if (send.audience == MessageAudience::All) {
            for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
                if (const auto& client = session.clients.entry(slot)) {
                    packets.push_back(wire::message_packet(client->address, text, send.info));
                }
            }
            continue;
        }
        if (!send.actor) continue;
        const vgm::SlotProjection* projected = nullptr;
        for (const vgm::SlotProjection& entry : driver.projection()) {
            if (entry.actor.slot == send.actor->slot) {
                projected = &entry;
                break;
            }
        }
        if (projected == nullptr || projected->actor.occupant_epoch != send.actor->occupant_epoch) {
            continue;  // the actor has left, or a newer occupant holds the slot
        }
        // Reached only for a slot the projection shows: an out-of-range slot missing there was
        // skipped above. The check has to stand before the table lookup.
        if (send.actor->slot >= qz_server_core::MAX_PLAYERS) {
            return std::unexpected(driver.fail("send-text named invalid actor slot"));
        }
        if (const auto& client = session.clients.entry(send.actor->slot)) {
            packets.push_back(wire::message_packet(client->address, text, send.info));
        }
    }
    auto acknowledged = driver.acknowledge_forced_views();
    if (!acknowledged) return std::unexpected(std::move(acknowledged.error().reason));
    if (!acknowledged->actions.empty()) {
        return std::unexpected(
            driver.fail("forced-view acknowledgement produced unexpected effects: " +
                        vgm::debug_form(std::span<const ExternalAction>(acknowledged->actions))));
    }
    return packets;
}

// Turns the actions of one machine answer into packets and, when they ended a match in a rotating
// mode, has the machine turn the duel seats and fill them. Every packet is checked against its
// bound before any is returned, so an oversized one fails the whole answer.
std::expected<Packets, std::string> StateLayer::apply_effects(
    std::span<const ExternalAction> actions, bool match_ended, FillForm fill_form) {
    auto packets = apply_effect_batch(actions);
    if (!packets) return packets;
    if (match_ended && !driver.failed() && rotates_duel_seats(driver.mode())) {
        auto rotated = driver.rotate_duel(false);
        if (!rotated) return std::unexpected(std::move(rotated.error().reason));
        auto narrated = apply_effect_batch(rotated->actions);
        if (!narrated) return narrated;
        append_packets(*packets, std::move(*narrated));
        // Filling comes after the rotation has been narrated, so its texts follow those of the
        // rotation. ArenaEntry is passed on as true, other forms as false.
        if (fill_form != FillForm::None) {
            auto filled = driver.fill_duel_seats(fill_form == FillForm::ArenaEntry);
            if (!filled) return std::unexpected(std::move(filled.error().reason));
            auto seated = apply_effect_batch(filled->actions);
            if (!seated) return seated;
            append_packets(*packets, std::move(*seated));
        }
    }
    for (const OutboundPacket& packet : *packets) {
        if (packet.bytes.empty()) continue;
        // A packet of 4,096 bytes passes and one of 4,097 fails, unless its first byte marks a
        // state packet, which may have 33,924.
        const std::size_t bound =
            packet.bytes[0] == statePacketType ? maxStatePacketBytes : maxOtherPacketBytes;
        if (packet.bytes.size() > bound) {
            return std::unexpected(driver.fail("effect narration produced an outbound packet of " +
                                               std::to_string(packet.bytes.size()) +
                                               " bytes beyond the transport bound"));
        }
    }
    return packets;
}

std::uint8_t StateLayer::apply_committed_value(
    std::expected<vgm::CommittedResult, vgm::MachineError> result, FillForm fill_form,
    Packets& out) {
    // Worked out first, because the next line moves the result away.
    const bool committed = result && result->committed;
    if (apply_committed(std::move(result), fill_form, out)) return 2;
    return committed ? 1 : 0;
}

// Order matters: the human slots are listed before the drops empty them, and the run state is
// Failed before the first drop runs. Bot slots are only released, with no packets of their own.
// The returned packets hold the farewells and announcements of all the drops.
Packets StateLayer::game_machine_failed(std::string_view reason) {
    std::vector<std::uint8_t> humans;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (session.clients.entry(slot)) humans.push_back(slot);
    }
    std::vector<std::uint8_t> bots = driver.retire_failed_bot_slots();
    std::erase_if(bots, [](std::uint8_t slot) { return slot >= qz_server_core::MAX_PLAYERS; });
    world_rules::write_stderr_line("qz-server Vorn game machine failed closed (" +
                                   std::string(reason) + "): disconnecting " +
                                   std::to_string(humans.size()) + " client(s) and removing " +
                                   std::to_string(bots.size()) + " bot(s)");
    run_state = RunState::Failed;
    Packets drops;
    // Each drop also tells those still connected: with three humans the announcements go to three,
    // then two, then one, next to one farewell each, nine packets in all.
    for (const std::uint8_t slot : humans) {
        append_packets(drops, drop_connected_with_packets_policy(
                                  slot, qz_server_core::DropReason::Error, false, std::nullopt));
    }
    const std::int32_t floor_ms = client_session::input_floor_ms(driver.frame_ms_total());
    for (const std::uint8_t slot : bots) session.release_slot(slot, floor_ms);
    return drops;
}

// Starts a fresh world in the given mode and gives its opening packets. A refusal leaves everyone
// connected and returns with no packets; an error from the restart or from applying its effects
// fails the server closed, with the drop packets inside the returned error.
std::expected<WorldRestart, FailedClosed> StateLayer::restart_game_world_as(
    std::uint8_t mode, const vgm::LiveRules& live_rules, qz_server_core::Instant now) {
    const qz_server_core::Duration timeout = config::client_timeout_of(config);
    const auto failed = [this](std::string_view reason) {
        return std::unexpected(
            FailedClosed{ServerError{server_error::GameMachineExecution{
                             "Vorn game machine could not start a fresh map epoch"}},
                         game_machine_failed(reason)});
    };
    // One decision covers both map-change lines and costs two tokens if admitted. The time is the
    // latest one the log budget noted, not `now`, with a default Instant when none was.
    driver.set_restart_lines(
        peer_line_allowed(log_budget::LineKind::MapChange, std::nullopt,
                          session.log_lines.now_or(qz_server_core::Instant{})));
    auto restarted =
        driver.restart_world(now, timeout, live_rules, static_cast<vgm::GameMode>(mode));
    if (!restarted) return failed(restarted.error().reason);
    if (restarted->refusal) return WorldRestart{{}, std::move(restarted->refusal)};
    auto packets = apply_effects(restarted->actions, false, FillForm::ArenaEntry);
    if (!packets) return failed(packets.error());
    return WorldRestart{std::move(*packets), std::nullopt};
}

// ---- A connected human leaves -----------------------------------------------
// The one path by which a connected human leaves.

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
    // A value outside the enumerators reads like Error.
    return "Error.";
}

// Puts the name in single quotes before the reason, as in 'player 3' timed out. The reserve covers
// the name and its two quotes.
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

}  // namespace

// Takes a human out in a fixed order: farewell and announcement, client table, machine, slot,
// votes, then the log line. The packets are returned in the order they arose, so those from the
// machine's answer follow the farewell. game_machine_failed passes `tell_machine` as false, so
// that failing closed does not ask the machine again.
Packets StateLayer::drop_connected_with_packets_policy(std::uint8_t slot, DropReason reason,
                                                       bool tell_machine,
                                                       std::optional<std::string_view> name) {
    // A slot already emptied yields no packets, so dropping the same slot twice does its work
    // once.
    if (slot >= qz_server_core::MAX_PLAYERS || !session.clients.entry(slot)) return {};
    // A copy, because the entry is gone once drop_human has run and the address is still needed
    // for the machine and the log line.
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
        // The reason crosses by its number, so both DropReason enums must be numbered alike.
        const bool failed = apply_committed(
            driver.note_drop(address, static_cast<vorn_game_machine::DropReason>(reason)),
            FillForm::DuelSeat, packets);
        // The seat is refilled only if the machine took the departure and still runs. The result
        // is not looked at, as the rest of the departure goes on either way.
        if (!failed && !driver.failed() && vorn_game_machine::seats_duels(driver.mode())) {
            apply_committed(driver.fill_duel_seats(false), FillForm::None, packets);
        }
    }
    session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));

    std::vector<vote::LiveVoter> live;
    // The leaver is out of the client table by now, so it is missing here even if the projection
    // still shows it; the epoch tells the present occupant from an earlier one in that slot.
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
    // The humans= figure is counted after the removal: when one of three leaves, the line says 2.
    // The line has the leaver's address as its source, so a held one counts under that IP.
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
