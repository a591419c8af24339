// The server's side of every machine answer: texts turned into packets, the
// duel seats turned after a match, the transport bound, and failing closed.
#include "server/state/state_layer.hpp"

#include <string>
#include <variant>

#include "protocol/packet_kind.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"
#include "server/vorn_game_machine/records.hpp"

namespace qz_server::server {

namespace {

namespace vgm = vorn_game_machine;
using vgm::ExternalAction;
using vgm::MessageAudience;

// A state packet: a 20-byte header and twice the 16952-byte image.
constexpr std::size_t maxStatePacketBytes = 33'924;
// Bounds every packet whose first byte is not the state packet type.
constexpr std::size_t maxOtherPacketBytes = 4'096;
constexpr std::uint8_t statePacketType = qz_protocol::byte_of(qz_protocol::PacketKind::GameState);

// The view borrows the bytes, so it must not outlive the action that holds them; its length is
// explicit, so zero bytes inside are kept.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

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

// Turns the machine's text effects into packets, in the order given, then acknowledges the forced
// views once for the whole batch, even an empty one. Each action must hold a SendText, as std::get
// throws otherwise. On an error the packets built so far are discarded.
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
        // The projection is searched by slot alone and the occupant's epoch is compared
        // afterwards: a text for epoch 7 in slot 3 is dropped when slot 3 now shows epoch 8.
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
        if (send.actor->slot >= qz_server_core::MAX_PLAYERS) {
            return std::unexpected(driver.fail("send-text named invalid actor slot"));
        }
        // A projected actor with no entry in the client table gets no packet.
        if (const auto& client = session.clients.entry(send.actor->slot)) {
            packets.push_back(wire::message_packet(client->address, text, send.info));
        }
    }
    auto acknowledged = driver.acknowledge_forced_views();
    if (!acknowledged) return std::unexpected(std::move(acknowledged.error().reason));
    // Actions returned here are not applied by this batch, so they count as a failure of the
    // machine.
    if (!acknowledged->actions.empty()) {
        return std::unexpected(
            driver.fail("forced-view acknowledgement produced unexpected effects: " +
                        vgm::debug_form(std::span<const ExternalAction>(acknowledged->actions))));
    }
    return packets;
}

// Runs up to three batches: the actions given, then after a duel match the seat rotation, and then
// the filling of seats if a form is asked for. Packets keep that order, and an error in any step
// is returned in place of all of them.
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
        if (fill_form != FillForm::None) {
            auto filled = driver.fill_duel_seats(fill_form == FillForm::ArenaEntry);
            if (!filled) return std::unexpected(std::move(filled.error().reason));
            auto seated = apply_effect_batch(filled->actions);
            if (!seated) return seated;
            append_packets(*packets, std::move(*seated));
        }
    }
    for (const OutboundPacket& packet : *packets) {
        // Skipped because the type is read from byte 0, which an empty packet lacks.
        if (packet.bytes.empty()) continue;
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

// Gives 2 when apply_committed returns true, else 1 for a committed result and 0 for anything
// else.
std::uint8_t StateLayer::apply_committed_value(
    std::expected<vgm::CommittedResult, vgm::MachineError> result, FillForm fill_form,
    Packets& out) {
    const bool committed = result && result->committed;
    if (apply_committed(std::move(result), fill_form, out)) return 2;
    return committed ? 1 : 0;
}

// Fails closed: marks the server failed, drops every connected human, frees the slots of the bots,
// and returns the packets of those drops to the caller.
Packets StateLayer::game_machine_failed(std::string_view reason) {
    std::vector<std::uint8_t> humans;
    // The slots are collected first, since each drop below changes the table.
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (session.clients.entry(slot)) humans.push_back(slot);
    }
    std::vector<std::uint8_t> bots = driver.retire_failed_bot_slots();
    std::erase_if(bots, [](std::uint8_t slot) { return slot >= qz_server_core::MAX_PLAYERS; });
    world::write_stderr_line("qz-server Vorn game machine failed closed (" + std::string(reason) +
                             "): disconnecting " + std::to_string(humans.size()) +
                             " client(s) and removing " + std::to_string(bots.size()) + " bot(s)");
    run_state = RunState::Failed;
    Packets drops;
    for (const std::uint8_t slot : humans) {
        // The false keeps the drop from going back to the machine that has just failed.
        append_packets(drops, drop_connected_with_packets_policy(
                                  slot, qz_server_core::DropReason::Error, false, std::nullopt));
    }
    const std::int32_t floor_ms = client_session::input_floor_ms(driver.frame_ms_total());
    for (const std::uint8_t slot : bots) session.release_slot(slot, floor_ms);
    return drops;
}

std::expected<WorldRestart, FailedClosed> StateLayer::restart_game_world_as(
    std::uint8_t mode, const vgm::LiveRules& live_rules) {
    const qz_server_core::Instant now = qz_server_core::monotonic_now();
    const auto configured_ms = config.client_timeout.count();
    // Zero and negative settings become 1 ms; casting a negative count to unsigned would make it a
    // huge timeout instead.
    const qz_server_core::Duration timeout = qz_server_core::Duration::from_millis(
        configured_ms <= 1 ? 1 : static_cast<std::uint64_t>(configured_ms));
    // Fails the server closed and puts the resulting drop packets in the error. The reason goes to
    // the standard-error line only; the error itself carries a fixed text.
    const auto failed = [this](std::string_view reason) {
        return std::unexpected(
            FailedClosed{ServerError{server_error::GameMachineExecution{
                             "Vorn game machine could not start a fresh map epoch"}},
                         game_machine_failed(reason)});
    };
    // Asked before the restart, with no source, so a held map change shows in the summary as a
    // count without an address. Tokens taken here stay spent even if the restart is then refused.
    driver.set_restart_lines(
        peer_line_allowed(log_budget::LineKind::MapChange, std::nullopt,
                          session.log_lines.now_or(qz_server_core::Instant{})));
    auto restarted =
        driver.restart_world(now, timeout, live_rules, static_cast<vgm::GameMode>(mode));
    if (!restarted) return failed(restarted.error().reason);
    // A refusal is not a failure: nobody is dropped, and the caller gets the reason without
    // packets.
    if (restarted->refusal) return WorldRestart{{}, std::move(restarted->refusal)};
    auto packets = apply_effects(restarted->actions, false, FillForm::ArenaEntry);
    if (!packets) return failed(packets.error());
    return WorldRestart{std::move(*packets), std::nullopt};
}

}  // namespace qz_server::server
