// Client inputs and the switches between playing and spectating. An input is
// stamped with the game time of the image it acknowledges, so that the
// machine can rewind hitscan shots to what the client saw.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "protocol/legacy_wire.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

namespace {

using qz_protocol::legacy_wire::ClientInput;
using qz_protocol::legacy_wire::WireGameStateView;

// Matches on the actor's slot, not on the position in the list, and gives null when the machine
// projects nothing for the slot. The pointer refers into the machine's own projection, so
// handle_state_request looks the slot up again after its request instead of keeping the earlier
// result.
const qz_game_machine::SlotProjection* slot_projection(const vorn_game_machine::GameMachine& driver,
                                                       std::uint8_t slot) {
    for (const auto& projection : driver.projection()) {
        if (projection.actor.slot == slot) return &projection;
    }
    return nullptr;
}

// An image that does not parse counts as time 0, which handle_input then measures against the
// slot's floor like any other time.
std::uint32_t image_time(const snapshot::HistoryEntry& entry) {
    const auto view = WireGameStateView::from_bytes(entry.image);
    return view ? view->time_current() : 0;
}

bool shows_spectator(const qz_game_machine::SlotProjection& projection) {
    return std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(
        projection.life.value);
}

}  // namespace

// Works in a fixed order: refuse repeats, derive the shot time and latency from the image history,
// record the sequences, then latch the input and fire its presses in the machine. Timing and
// latency records are updated last, so they stay as they were when a machine step ends the call
// early.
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
    // Both flags are read before latch_player_input below, so they describe the previous input;
    // read afterwards, they could no longer tell a new press from a held button.
    const bool latched_kill = projection && projection->input && projection->input->kill;
    const bool latched_throw = projection && projection->input && projection->input->throw_soul;

    auto& sequences = session.input_sequences[slot];
    // Repeated or late inputs end here, before they can confirm the client or touch any record:
    // with 41 as the last sequence, 40 and 41 are ignored and 42 goes on.
    if (input.sequence <= sequences.last_input_sequence) return {};
    unconfirmed[slot].reset();  // the client shows it plays: the normal flow starts
    if (input.buttons() != 0) session.slots[slot].fresh_admission = false;

    const std::uint32_t acked = input.acked_snapshot_sequence;
    const auto acked_signed = static_cast<std::int32_t>(acked);
    const auto current_generation = static_cast<std::uint32_t>(session.map_generation);
    auto& timing = session.input_timing[slot];

    std::optional<std::int64_t> issued_at;
    // Acknowledgements used for timing may not run backwards: once 120 has given a time, 119 gives
    // none, while 120 may be used again.
    const bool behind_timed =
        timing.newest_timed_sequence && acked_signed < *timing.newest_timed_sequence;
    if (!behind_timed) {
        const auto* stamped = session.history.find(acked);
        if (stamped != nullptr && stamped->map_generation == current_generation) {
            const std::int64_t time = image_time(*stamped);
            // The image must be strictly later than the floor set when the slot was released: with
            // a floor of 5000, an image at 5000 gives no time and one at 5016 gives 5016.
            if (time > timing.floor_ms) issued_at = time;
        }
    }
    // With fire2 held, fire3 alone does not count as hitscan, but fire1 still does.
    const bool hitscan =
        issued_at && input.client_time_ms > 0 && (input.fire1 || (input.fire3 && !input.fire2));

    std::optional<std::int64_t> latency;
    if (config.latency_report_interval.count() != 0) {
        // Looked up apart from the shot time, so an acknowledgement too old to time a shot can
        // still give a latency sample.
        const auto* acknowledged = session.history.find(acked);
        if (acknowledged && acknowledged->map_generation == current_generation) {
            // Signed 64-bit arithmetic lets a client clock that runs ahead give a negative sample:
            // newest image 10050 and client time 10080 make -30.
            latency = static_cast<std::int64_t>(image_time(*session.history.newest())) -
                      static_cast<std::int64_t>(input.client_time_ms);
        }
    }

    // Replaces the angles before the latch and the soul throw, so that both use the forced view.
    if (const auto forced = driver.forced_view_for_input(slot, acked_signed)) {
        input.yaw = forced->yaw;
        input.pitch = forced->pitch;
    }
    // Stored before the machine is called, so an input that fails there is still used up.
    // handle_packet compares the acknowledged sequence before and after dispatch to credit the
    // sender.
    sequences.last_input_sequence = input.sequence;
    sequences.acked_snapshot_sequence = acked;

    Packets out;
    if (!driver.failed()) {
        if (const auto& entry = session.clients.entry(slot)) {
            // The fallback time 0 never accompanies a hitscan shot, because hitscan requires
            // issued_at.
            if (apply_committed(driver.latch_player_input(entry->address, input, hitscan,
                                                          issued_at.value_or(0)),
                                FillForm::ArenaEntry, out)) {
                return out;
            }
        }
        // A new kill press takes precedence over a new throw in the same input; a kill that is
        // merely held does not block the throw.
        if (input.kill && !latched_kill) {
            if (apply_committed(driver.kill_input(slot), FillForm::ArenaEntry, out)) return out;
        } else if (input.throw_soul && !latched_throw) {
            if (apply_committed(driver.throw_sacrifice_soul_input(slot, input.yaw, input.pitch),
                                FillForm::ArenaEntry, out)) {
                return out;
            }
        }
    }

    // Only an acknowledgement that gave a time moves the mark, so a number missing from the
    // history cannot shut out later ones.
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
            // Both averages move an eighth of the way, and the deviation uses the distance from
            // the old mean. Mean 40, deviation 4 and sample 56 give d = 16, mean 42 and deviation
            // 5.5.
            const double d = sample - record.latency_mean;
            record.latency_mean += d * 0.125;
            record.latency_deviation += (std::abs(d) - record.latency_deviation) * 0.125;
        }
        ++record.latency_samples;
        // The range has its own counter, so it can start afresh while the mean carries on.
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
    // A readable argument that is false asks for nothing: no drop, and the fresh admission is
    // kept.
    if (!*arg) return {};

    // A client that joins as a player and asks to watch at once is let
    // through without starting the wait.
    bool skip_wait = false;
    auto& fresh = session.slots[slot].fresh_admission;
    const auto* projection = slot_projection(driver, slot);
    if (session.clients.entry(slot) && fresh && projection && !shows_spectator(*projection)) {
        skip_wait = spectate;
    }
    // Cleared whatever the outcome, so the exemption serves one request at most.
    fresh = false;

    auto& entry = session.clients.entry(slot);
    if (!entry) return {};
    Packets out;
    if (!skip_wait) {
        const auto broadcast_left_ms = broadcast_wait(slot, now);
        if (now < entry->next_team_change_at || broadcast_left_ms) {
            // The team change wait is reported first when both apply. Division truncates, so less
            // than a millisecond left reads as 0.
            const std::uint64_t left_ms = now < entry->next_team_change_at
                                              ? entry->next_team_change_at.since(now).ns / 1'000'000
                                              : *broadcast_left_ms;
            if (auto reply = private_message(
                    slot, "You must wait " + std::to_string(left_ms) + " msec to change teams.")) {
                out.push_back(std::move(*reply));
            }
            return out;
        }
        // Starts the wait before the machine answers, so a request that changes nothing still
        // costs it; the broadcast is spent only after a committed change.
        entry->record_team_change_at(now);
    }

    const qz_server_core::SocketAddress address = entry->address;
    auto requested = driver.request_client_state(address, spectate);
    // Must be read before requested is moved into apply_committed.
    const bool changed = requested && requested->committed;
    if (apply_committed(std::move(requested), FillForm::None, out)) return out;
    if (!changed) return out;
    const auto* after = slot_projection(driver, slot);
    if (after == nullptr) return out;
    const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                 .value_or("player " + std::to_string(slot));
    Packets told;
    if (!skip_wait) spend_broadcast(slot, now);
    // Announces only what the machine now shows, and only when that agrees with the request.
    if (shows_spectator(*after) && spectate) {
        told = broadcast_message("Player '" + name + "' has become a spectator.");
    } else if (!shows_spectator(*after) && !spectate) {
        told = broadcast_message("Spectator '" + name + "' has become a player.");
    }
    out.insert(out.end(), told.begin(), told.end());
    return out;
}

}  // namespace qz_server::server
