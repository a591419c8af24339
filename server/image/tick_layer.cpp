// One simulation step of the server: the machine's frame, its results turned
// into messages and drops, one composed image for everyone, and each client's
// state packet against the image it last acknowledged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/wire/enums.hpp"
#include "protocol/legacy_game_state_layout_generated.hpp"
#include "protocol/state_packets.hpp"
#include "server-core/client_slots.hpp"
#include "server/base/debug_text.hpp"
#include "server/config/config.hpp"
#include "server/image/snapshot.hpp"
#include "server/image/tick_layer.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

namespace {

using qz_game_machine::ProjectionLife;
using qz_game_machine::SlotProjection;
using qz_game_machine::wire_generated::GameMode;
namespace layout = qz_protocol::legacy_game_state_layout_generated;

// Held as one byte to match the loop counters and slot fields below. It also sizes the per-client
// arrays, so a table with one entry per slot can't overflow.
constexpr auto slot_count = static_cast<std::uint8_t>(qz_server_core::MAX_PLAYERS);

// Matches on the actor's slot number, so the position in the vector carries no meaning here. Null
// means the slot has no projection, and callers skip such a slot. The pointer leads into the
// caller's vector and lives no longer than it does.
const SlotProjection* tick_projection_of(const std::vector<SlotProjection>& projections,
                                         std::uint8_t slot) {
    for (const auto& projection : projections)
        if (projection.actor.slot == slot) return &projection;
    return nullptr;
}

bool tick_is_alive(const SlotProjection& projection) {
    return std::holds_alternative<ProjectionLife::Alive>(projection.life.value);
}

bool tick_is_loopback(const qz_server_core::SocketAddress& address) {
    if (!address.is_v6()) return address.as_v4().ip[0] == 127;
    constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.as_v6().ip == loopback;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
std::int16_t tick_clamp_i16(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

// Stores the value low byte first, whatever the host's byte order. Going through the unsigned type
// keeps the bit pattern of negative values: -2 is 0xFFFE and is written as FE, FF.
void tick_put_i16(qz_game_machine::LegacyConstants& block, const layout::Field& field,
                  std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    block[field.offset] = static_cast<std::uint8_t>(bits);
    block[field.offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

std::string tick_flag(bool value) {
    return value ? "true" : "false";
}

// A value with no decimals, rounded as printf rounds.
std::string tick_whole(double value) {
    // The longest finite double prints 309 digits, so with a sign and the terminator the text
    // always fits and the returned length never exceeds the buffer.
    char text[400];
    const int length = std::snprintf(text, sizeof text, "%.0f", value);
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// A base image coded this tick, and the packet in the tick's output that
// carries its code; a null base stands for the full image.
struct CodedBase {
    // Unused entries of the table hold null too, so a search has to stop at the number of filled
    // entries or it would take an empty one for the full image.
    const state_history::HistoryEntry* base = nullptr;
    // An index and not a pointer, because the output vector may reallocate as packets are added.
    std::size_t packet = 0;
};

// Copied out of the session by value, so the list stays usable if a client is dropped before the
// packets are sent.
struct ClientTarget {
    qz_server_core::SocketAddress address;
    std::uint8_t slot = 0;
    std::uint32_t acked_sequence = 0;
};

// The server owns these values of the constants block, not the machine.
qz_game_machine::LegacyConstants owned_constants(
    qz_game_machine::LegacyConstants constants,
    const server_parameters::ServerParameters& parameters, const config::ServerConfig& config) {
    // Stays 0 when the parameter is missing or has no leading number. The block came in by value,
    // so these writes don't reach the machine's copy.
    std::int16_t fps = 0;
    if (const auto text = parameters.get("g_fps"))
        if (const auto value = config::parse_legacy_int_prefix_opt(*text))
            fps = tick_clamp_i16(*value);
    tick_put_i16(constants, layout::constants::fps, fps);
    // The mask is unsigned and is capped before the cast: 40000 is written as 32767, where the
    // cast alone would turn it negative.
    tick_put_i16(constants, layout::constants::antilag_mask,
                 static_cast<std::int16_t>(std::min<std::uint32_t>(config.antilag_mask, 32767)));
    tick_put_i16(constants, layout::constants::antilag_max_ms,
                 tick_clamp_i16(config.antilag_max_ms));
    tick_put_i16(constants, layout::constants::protocol_three,
                 layout::constants::protocol_three_value);
    return constants;
}

// The clients to send a state packet, taken before the frame's publication
// may drop any.
std::vector<ClientTarget> state_targets(const client_session::ServerSessionState& session) {
    std::vector<ClientTarget> targets;
    targets.reserve(slot_count);
    for (std::uint8_t slot = 0; slot < slot_count; ++slot)
        if (const auto& entry = session.clients.entry(slot))
            targets.push_back(
                {entry->address, slot, session.input_sequences[slot].acked_snapshot_sequence});
    return targets;
}

// One composed image for every client, over the previous one.
bool compose_image(TickLayer& server, const auto& world, std::uint32_t sequence,
                   qz_protocol::legacy_wire::WireImageWriter& image, Packets& out) {
    auto& session = server.session;
    const qz_game_machine::LegacyConstants constants =
        owned_constants(world.world.legacy_constants, server.parameters, server.config);
    // Null while the history is empty, as on the first composed tick; the composer then has no
    // earlier image to work over.
    const auto* previous = session.history.newest();
    auto composed = snapshot::SnapshotComposer::compose_over(
        snapshot::SnapshotComposeInput{
            .projection = world,
            .constants = constants,
            .input_sequences = session.input_sequences,
            .client_infos = session.client_infos,
            .previous = previous != nullptr ? &previous->image : nullptr,
            .sequence = sequence,
        },
        image);
    // A refused image is fatal to the machine, not just to this tick: the driver is put into its
    // failed state, and the packets that follow from that are all this tick still sends.
    if (!composed) {
        const std::string reason = server.driver.fail(display(composed.error()));
        append(out, server.game_machine_failed(reason));
        return false;
    }
    // Negative generations are raised to 0 first, since -1 cast to 64 unsigned bits would become a
    // huge revision. This has to happen before the image is coded, or clients would get bytes
    // without it.
    image.set_map_revision(
        static_cast<std::uint64_t>(std::max<std::int32_t>(session.map_generation, 0)));
    return true;
}

// Clients that acknowledged the same image get the same bytes: each base (or
// the full image) is coded once per tick, and the packet of the first client
// is copied for the others.
std::expected<void, ServerError> send_state_packets(TickLayer& server,
                                                    std::span<const ClientTarget> targets,
                                                    std::span<const std::uint8_t> bytes,
                                                    std::uint32_t sequence,
                                                    qz_server_core::Instant now, Packets& out) {
    auto& session = server.session;
    auto& encoder = session.history.encoder();
    // One entry per distinct base, and there are at most slot_count targets, so the table can't
    // run out. With clients at acknowledged images 40, 40 and one no longer in the history, it
    // ends with two entries: a delta from 40 and the full image.
    std::array<CodedBase, slot_count> coded{};
    std::size_t coded_count = 0;
    for (const auto& target : targets) {
        if (!server.state_packet_due(target.slot, target.address, now)) continue;
        // An address that has earned nothing is sent no image: none is coded.
        if (session.address_budget(target.slot, target.address).earned.bytes <= 0) continue;
        auto& slot_session = session.slots[target.slot];
        // Null when the acknowledged image is not in the history, which selects the full image
        // further down.
        const auto* base = session.history.find(target.acked_sequence);
        // Acknowledging an image shows that the client has reached that image's map generation.
        // The maximum keeps an older acknowledgement from moving the slot back.
        if (base != nullptr)
            slot_session.map_generation = std::max(slot_session.map_generation,
                                                   static_cast<std::int32_t>(base->map_generation));
        // Goes out ahead of the state packet. With the slot at 3, a base of generation 4 lifts it
        // to 4; if the session is at 5, the map change is sent, and again with later state packets
        // while the slot stays behind.
        if (slot_session.map_generation < session.map_generation)
            out.push_back(server.mapchange_packet(target.address));
        // Comparing pointers is enough, because equal acknowledged sequences find the same history
        // entry. This holds while nothing is pushed to the history during the loop.
        const auto same = std::find_if(coded.begin(), coded.begin() + coded_count,
                                       [base](const CodedBase& c) { return c.base == base; });
        if (same != coded.begin() + coded_count) {
            // The braces build a complete packet with its own copy of the bytes before push_back
            // may move the storage they are read from.
            out.push_back({out[same->packet].bytes, target.address});
            continue;
        }
        std::span<const std::uint8_t> packet;
        if (base == nullptr) {
            packet = encoder.full(sequence, bytes);
        } else {
            auto delta = encoder.delta(sequence, base->sequence, base->image, bytes);
            // A failed delta abandons the tick as an error: the packets gathered so far are not
            // returned, and the image is not pushed to the history.
            if (!delta)
                return std::unexpected(ServerError(server_error::StateDelta{
                    StateDeltaError{delta.error().previous, delta.error().current}}));
            packet = *delta;
        }
        // Taken before the push below, so the size is the index that packet will get. If a map
        // change for this client went in at index 0, the state packet is recorded as 1.
        coded[coded_count++] = CodedBase{base, out.size()};
        out.push_back({std::vector<std::uint8_t>(packet.begin(), packet.end()), target.address});
    }
    return {};
}

}  // namespace

std::expected<Packets, ServerError> TickLayer::tick(qz_server_core::Instant now) {
    report_admin_failures(now);
    report_held_lines(now);
    report_latency(now);

    Packets out;
    // Only a coding error leaves here. A machine failure comes back as success with the resulting
    // packets in the output, so they still pass through finish_output.
    if (auto ran = run_phases(now, out); !ran) return std::unexpected(std::move(ran.error()));
    finish_output(out, now);
    return out;
}

std::expected<void, ServerError> TickLayer::run_phases(qz_server_core::Instant now, Packets& out) {
    if (!run_frame(now, out)) return {};
    report_bot_decisions();

    // Advanced once the frame has run, and not taken back if a later phase ends the tick, so
    // sequence numbers can have gaps between stored images.
    const std::uint32_t sequence = ++session.snapshot_sequence;
    // Has to come before composing, which reads the pings written here from client_infos.
    measure_lag();
    const std::vector<ClientTarget> targets = state_targets(session);

    auto world = driver.snapshot_projection();
    if (!world) {
        append(out, game_machine_failed(world.error().reason));
        return {};
    }
    // Composed in the history's spare slot, which the push at the end stores.
    qz_protocol::legacy_wire::WireImageWriter image(session.history.spare());
    if (!compose_image(*this, *world, sequence, image, out)) return {};

    // Comes before sending, so a machine that fails during publication ends the tick with no state
    // packets coded.
    if (!publish_frame(sequence, out)) return {};

    if (auto sent = send_state_packets(*this, targets, image.bytes(), sequence, now, out); !sent)
        return std::unexpected(std::move(sent.error()));
    // Kept last because the bases used for the deltas are pointers into the history. An early exit
    // above skips it, and the next tick then composes over the same previous image as this one.
    session.history.push_spare(sequence, static_cast<std::uint32_t>(session.map_generation));
    return {};
}

void TickLayer::report_latency(qz_server_core::Instant now) {
    if (config.latency_report_interval.count() <= 0) return;
    const auto period = qz_server_core::Duration::from_secs(
        static_cast<std::uint64_t>(config.latency_report_interval.count()));
    // The first call only opens the window, so the first report comes a full period later.
    if (!last_latency_report_at) {
        last_latency_report_at = now;
        return;
    }
    if (now.since(*last_latency_report_at) < period) return;
    // Counts from the actual report time, not the planned one: with a 10 s period, a report made
    // at 10.02 s puts the next at 20.02 s or later.
    last_latency_report_at = now;
    for (std::uint8_t slot = 0; slot < slot_count; ++slot) {
        const auto& entry = session.clients.entry(slot);
        if (!entry) continue;
        auto& stats = session.slots[slot];
        if (stats.latency_range_samples == 0) continue;
        const std::uint64_t samples = stats.latency_range_samples;
        const std::int64_t low = stats.latency_min;
        const std::int64_t high = stats.latency_max;
        // Count, minimum and maximum start afresh for the next window, so they are copied out
        // first. Mean and deviation are left alone and carry on across windows.
        stats.latency_range_samples = 0;
        stats.latency_min = 0;
        stats.latency_max = 0;
        const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                     .value_or("player " + std::to_string(slot));
        world_rules::write_stderr_line(
            "qz-server latency: slot " + std::to_string(slot) + " " + debug_text::quoted(name) +
            " " + qz_server_core::to_text(entry->address) + " (" +
            (tick_is_loopback(entry->address) ? "gateway" : "native") + ") behind " +
            tick_whole(stats.latency_mean) + "ms jitter " + tick_whole(stats.latency_deviation) +
            "ms window min " + std::to_string(low) + "ms max " + std::to_string(high) +
            "ms samples " + std::to_string(samples));
    }
}

bool TickLayer::run_frame(qz_server_core::Instant now, Packets& out) {
    // The names the drops of timed-out clients carry: the frame may empty
    // their projections.
    std::array<std::optional<std::string>, slot_count> names_before;
    for (std::uint8_t slot = 0; slot < slot_count; ++slot)
        if (session.clients.entry(slot).has_value())
            names_before[slot] = client_session::narration_player_name(driver.projection(), slot);

    // A step of at least 1 ms, so a zero or negative setting can't stop the machine's time or wrap
    // in the unsigned cast.
    const auto frame_ms = std::max<std::int64_t>(config::step_msec(parameters).count(), 1);
    const vorn_game_machine::TickInput input{
        .now = now,
        .delta_ms = static_cast<std::uint64_t>(frame_ms),
        .antilag_mask = config.antilag_mask,
        .antilag_max_ms = static_cast<std::uint16_t>(
            std::clamp<std::int64_t>(config.antilag_max_ms, 0, UINT16_MAX)),
    };
    auto frame = driver.step_frame(input);
    if (!frame) {
        // Replaces the output, which is still empty here because this is the first phase to write
        // to it.
        out = game_machine_failed(frame.error().reason);
        return false;
    }
    {
        // Applied before the timed-out clients are dropped, so messages from the frame precede the
        // drop packets in the output.
        auto effects = apply_effects(frame->actions, frame->match_ended, FillForm::ArenaEntry);
        if (!effects) {
            out = game_machine_failed(effects.error());
            return false;
        }
        append(out, std::move(*effects));
    }

    // Clients the machine timed out.
    for (const auto& address : frame->released) {
        // Looked up again because the address may no longer hold a slot once the frame's effects
        // have been applied; such a client needs no second drop.
        const auto slot = session.clients.connected_slot(address);
        if (!slot) continue;
        const auto& name = names_before[*slot];
        append(out, drop_connected_with_packets_policy(
                        *slot, qz_server_core::DropReason::Timeout, false,
                        name ? std::optional<std::string_view>(*name) : std::nullopt));
    }
    // Seats are refilled after all drops, so every seat freed this frame is open at once. Skipped
    // if the drops left the machine failed.
    if (!frame->released.empty() && !driver.failed()) {
        if (vorn_game_machine::seats_duels(driver.mode()))
            apply_committed(driver.fill_duel_seats(true), FillForm::None, out);
    }
    return true;
}

void TickLayer::report_bot_decisions() const {
    // Looked up each tick; a missing key or a false value prints nothing. When on, each living bot
    // gets one line per tick.
    const auto found = config.extra_params.find("debugbot");
    if (found == config.extra_params.end() || !config::parse_legacy_bool(found->second)) return;
    for (const auto& projection : driver.projection()) {
        if (!projection.bot || !tick_is_alive(projection)) continue;
        const auto& bot = *projection.bot;
        world_rules::write_stderr_line(
            "qz-server debugbot slot=" + std::to_string(projection.actor.slot) +
            " decision yaw=" + std::to_string(bot.yaw) + " pitch=" + std::to_string(bot.pitch) +
            " move=" + tick_flag(bot.forward) + "/" + tick_flag(bot.back) + "/" +
            tick_flag(bot.left) + "/" + tick_flag(bot.right) + " jump=" + tick_flag(bot.jump) +
            " fire=" + tick_flag(bot.fire1) + "/" + tick_flag(bot.fire2) + "/" +
            tick_flag(bot.fire3) + " ready=" + tick_flag(bot.ready));
    }
}

void TickLayer::measure_lag() {
    const auto& projections = driver.projection();
    // Capped at the same 2^31 - 1 ms limit as the image clock. Without the cap, a long-running
    // server would show growing lag against image times that have stopped.
    const std::uint64_t total = std::min<std::uint64_t>(driver.frame_ms_total(), INT32_MAX);
    for (std::uint8_t slot = 0; slot < slot_count; ++slot) {
        const SlotProjection* projection = tick_projection_of(projections, slot);
        if (projection == nullptr) continue;
        // The fallback gives a lag of 0, which is what a slot with neither a client nor a living
        // bot ends up with.
        std::uint64_t base = total;
        if (session.clients.entry(slot).has_value()) {
            const auto* acked =
                session.history.find(session.input_sequences[slot].acked_snapshot_sequence);
            if (acked != nullptr) {
                base = qz_protocol::legacy_wire::WireGameStateView::from_bytes(acked->image)
                           ->time_current();
            } else {
                // With no acknowledged image to measure from, the time carried by the client's
                // last input stands in; without input it is 0, meaning unknown.
                base = projection->input ? projection->input->game_time_ms : 0;
            }
        } else if (projection->bot && tick_is_alive(*projection)) {
            base = projection->bot->game_time_ms;
        }
        // Signed, because the base may lie ahead of the total. A total of 50000 and an
        // acknowledged image at 49920 give a ping of 80.
        const std::int64_t lag = static_cast<std::int64_t>(total) - static_cast<std::int64_t>(base);
        // The zero check keeps an unknown base from showing as the maximum: 50000 minus 0 would
        // otherwise clamp to 32767.
        session.client_infos.slots[slot].ping_ms =
            base == 0 ? 0 : static_cast<std::uint16_t>(std::clamp<std::int64_t>(lag, 0, 32767));
    }
}

bool TickLayer::publish_frame(std::uint32_t sequence, Packets& out) {
    for (std::uint8_t slot = 0; slot < slot_count; ++slot) {
        if (!session.clients.entry(slot).has_value()) continue;
        const SlotProjection* projection = tick_projection_of(driver.projection(), slot);
        // Slots without a view lock have no forced view to publish and are passed over.
        if (projection == nullptr || !projection->view_lock) continue;
        (void)driver.publish_forced_view(slot, static_cast<std::int32_t>(sequence));
    }
    // Results of the calls above are discarded, so a failure in any of them is picked up here,
    // once, after the loop.
    if (driver.failed()) {
        const std::string reason = driver.fail("frame publication observed a failed game machine");
        append(out, game_machine_failed(reason));
        return false;
    }
    // A true result from apply_committed means the tick ends here, hence the negation: run_phases
    // then sends no state packets and doesn't store the image.
    return !apply_committed(driver.clear_frame_publication(), FillForm::ArenaEntry, out);
}

}  // namespace qz_server::server
