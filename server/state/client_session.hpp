// The per-server session state: everything the server knows about its clients
// that the game machine does not.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/report.hpp"
#include "protocol/parameters.hpp"
#include "server-core/client_slots.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/base/token_bucket.hpp"
#include "server/state/client_name.hpp"
#include "server/state/log_budget.hpp"
#include "server/state/state_history.hpp"

namespace qz_server::server::client_session {

using qz_server_core::Instant;
using qz_server_core::SocketAddress;

struct InputTiming {
    std::optional<std::int32_t> newest_timed_sequence;
    std::int32_t floor_ms = INT32_MIN;

    bool operator==(const InputTiming&) const = default;
};

struct InputSequence {
    std::int32_t last_input_sequence = 0;
    std::uint32_t acked_snapshot_sequence = 0;

    bool operator==(const InputSequence&) const = default;
};

// The bytes of messages a client's packets may make the server send, for one
// recipient: a steady rate and a burst. An administrator's is larger, not
// unbounded.
struct OutputRate {
    std::uint64_t bytes_per_second = 0;
    std::uint64_t burst_bytes = 0;
};
inline constexpr OutputRate playerOutputRate{8192, 16384};
inline constexpr OutputRate adminOutputRate{32768, 65536};

// A byte bucket, full when an address first takes a slot.
struct OutputBudget {
    token_bucket::TokenBucket bucket;
    std::optional<Instant> notice_at;  // when the client was last told its output was limited

    // Refills for the time since the last call, then takes the bytes when
    // they fit in the burst; nothing is taken when they do not.
    bool try_take(std::uint64_t bytes, const OutputRate& rate, Instant now);
};

struct SlotSession {
    std::uint64_t latency_samples = 0;
    double latency_mean = 0.0;
    double latency_deviation = 0.0;
    std::uint64_t latency_range_samples = 0;
    std::int64_t latency_min = 0;
    std::int64_t latency_max = 0;
    std::int32_t map_generation = 0;
    bool ctf_v1 = false;
    bool sacrifice_v1 = false;
    bool fresh_admission = false;

    // Nothing measured so far counts in the next latency report.
    void forget_latency() {
        latency_samples = 0;
        latency_mean = 0.0;
        latency_deviation = 0.0;
        latency_range_samples = 0;
        latency_min = 0;
        latency_max = 0;
    }
};

// One slot's appearance in the wire image.
struct WireClientInfo {
    std::uint16_t ping_ms = 0;
    std::array<std::uint8_t, 3> body_rgb{};
    std::array<std::uint8_t, 3> eye_rgb{};
    std::uint8_t admin = 0;  // 0 or 1

    bool operator==(const WireClientInfo&) const = default;
};

struct WireClientInfos {
    std::array<WireClientInfo, 8> slots{};

    // Colours packed red | green << 8 | blue << 16; a given one replaces the
    // stored one, and the stored eye is then made to contrast with the body.
    void set_appearance(std::uint8_t slot, std::optional<std::uint32_t> body,
                        std::optional<std::uint32_t> eye);
};

struct ClientCapabilities {
    bool ctf_v1 = false;
    bool sacrifice_v1 = false;

    // The tokens of "cl_extensions", split at ASCII white space.
    static ClientCapabilities from_params(const qz_protocol::Parameters& params);

    bool operator==(const ClientCapabilities&) const = default;
};

// The address without its port, except for loopback peers, which keep the
// port so that local clients are counted apart.
struct AdminAttemptKey {
    SocketAddress address;

    bool operator==(const AdminAttemptKey&) const = default;
};

struct AdminAttempt {
    std::optional<Instant> locked_until;
    std::optional<Instant> last_failure_at;
    std::uint8_t failures = 0;  // saturating at 255
};

struct AdminAttemptKeyHash {
    std::size_t operator()(const AdminAttemptKey& key) const noexcept {
        return std::hash<SocketAddress>{}(key.address);
    }
};

// The failed administrator logins of one address (its AdminAttemptKey) not
// yet written to the log, and who made the last of them.
struct AdminFailureReport {
    std::optional<AdminAttemptKey> key;  // none: a free entry
    std::string client;                  // " index=… remote=… name=…"
    std::uint64_t unreported = 0;
    std::optional<Instant> last_line_at;
};

// A packet bucket: `burst` packets at once, then `per_second`. It starts
// full.
struct PacketRate {
    std::uint64_t per_second = 0;
    std::uint64_t burst = 0;
};

using PacketBucket = token_bucket::TokenBucket;

// Inputs and everything else a client sends.
inline constexpr PacketRate client_packet_rate{500, 100};
// What a client may make everyone hear (chat lines, name changes, ballots,
// team changes), one count for all kinds: with seven others the same, a
// listener still hears every line a player says and gets every image.
inline constexpr PacketRate client_broadcast_rate{4, 8};
// What a person types or clicks (chat, console and admin commands, logins,
// votes): counted apart, so that no burst of inputs can take its place.
inline constexpr PacketRate client_command_rate{10, 20};

// Takes one packet's worth at `now`; false, and nothing taken, when the
// bucket holds less. Time that runs backwards adds nothing.
bool take_packet(PacketBucket& bucket, PacketRate rate, Instant now);

// What may be sent to one address, in bytes on the wire with the IP and
// UDP headers: each byte received from the address earns
// `earned_per_received_byte`, each byte sent spends one, and at most
// `most_earned` is kept. Nothing refills it with time, so a peer that stops
// sending soon stops receiving: a forged source address draws a bounded
// multiple of what the forger sends. An input that acknowledges an image
// sent there lately, for the first time, while the one it acknowledged
// before is recent too, earns `earned_per_receipt_byte`: a client that
// sends an input every other tick then gets every image, one that sends a
// third as many most of them.
inline constexpr std::uint64_t earned_per_received_byte = 10;
inline constexpr std::uint64_t earned_per_receipt_byte = 16;
// How recent both images must be for a receipt, in ticks.
inline constexpr std::uint32_t receipt_ticks = 16;
inline constexpr std::int64_t most_earned = 32768;
// Messages wait for the address to earn them, in order, up to these bounds;
// beyond them the sender that holds most of the queue loses its newest.
inline constexpr std::size_t most_held_messages = 128;
inline constexpr std::size_t most_held_bytes = 65536;
// Who made a held message: the slot whose packet made it, or the server.
inline constexpr auto server_sender = static_cast<std::uint8_t>(qz_server_core::MAX_PLAYERS);

struct HeldMessage {
    std::vector<std::uint8_t> bytes;
    std::uint8_t sender = server_sender;
};

struct EarnedOutput {
    // Below zero only after a state packet larger than the whole store,
    // which is sent from a full one so that no image is too large to send.
    std::int64_t bytes = 0;
    // What of `bytes` each kind may count on, from half of each earning:
    // the images up to twice `image_cost`, messages (leaving the images')
    // while some wait. Images leave the messages' claim, so that no image,
    // however often it goes, keeps a held message from going; messages
    // leave the images', so that no flood of them takes the images.
    std::int64_t image_claim = 0;
    std::int64_t message_claim = 0;
    std::deque<HeldMessage> held;
    std::size_t held_bytes = 0;
    // The images sent there: bit n for the image `newest_image - n`.
    std::uint64_t images_sent = 0;
    std::uint32_t newest_image = 0;
    // What an image there costs, the largest of the last ones.
    std::int64_t image_cost = 0;
    std::optional<std::uint32_t> last_map_change;  // the image sequence then

    // `gained` bytes more, within `most_earned`, shared between the claims.
    void earn(std::uint64_t gained);
    // Whether the store pays for a packet, an image or a message now. A full
    // store pays for anything, so that no image is ever too large to send.
    bool pays(std::int64_t cost) const;
    bool pays_image(std::int64_t cost) const;
    bool pays_message(std::int64_t cost, std::uint32_t current) const;
    // Takes `cost` from the store: an image or a message from its own claim
    // first, anything else from what is free first.
    void spend(std::int64_t cost);
    void spend_on_message(std::int64_t cost);
    // The image was sent: counted, and paid for.
    void note_image(std::uint32_t sequence, std::int64_t cost);
    // Whether the image was sent here and is at most `receipt_ticks` older
    // than the image `current`.
    bool sent_lately(std::uint32_t sequence, std::uint32_t current) const;
    // What messages must leave for the next images: the images' claim while
    // one went out in the last second or so, else nothing (a client sent no
    // images lately is sent its messages with all it earns).
    std::int64_t image_reserve(std::uint32_t current) const;
    // Nothing is held any more.
    void forget_held();

  private:
    void keep_claims_within_store();
};

// The bytes a packet of `length` takes on the wire: one datagram per
// started payload, each with its header and the IP and UDP headers.
std::uint64_t wire_bytes(std::size_t length);

// One slot's occupant's budgets, and the packets dropped beyond them. They
// belong to the address, not to the connection: leaving and joining again
// from the same address refills none of them.
struct PacketBudget {
    std::optional<SocketAddress> address;  // the occupant counted; another one starts afresh
    PacketBucket packets;
    PacketBucket commands;
    PacketBucket broadcasts;
    OutputBudget output;           // messages its packets make
    EarnedOutput earned;           // everything sent to it
    std::uint64_t dropped = 0;     // since the address took these budgets
    std::uint64_t unreported = 0;  // since the last log line
    std::optional<Instant> last_line_at;
};

// Writes the flood line of the slot's drops since its last one, within the
// log's bound (a line held back is counted there); false when there were none.
bool report_dropped_packets(std::uint8_t slot, PacketBudget& budget, log_budget::LogBudget& log,
                            Instant now);

struct ServerSessionState {
    state_history::StateHistory history;
    std::array<InputTiming, 8> input_timing{};
    std::optional<Instant> admin_prune_at;
    qz_server_core::ClientSlots clients = qz_server_core::ClientSlots::new_();
    unsigned __int128 upload_elapsed_us = 0;
    unsigned __int128 upload_bytes = 0;
    unsigned __int128 upload_rate = 0;
    unsigned __int128 download_elapsed_us = 0;
    unsigned __int128 download_bytes = 0;
    unsigned __int128 download_rate = 0;
    std::optional<Instant> last_receive_at;
    std::array<SlotSession, 8> slots{};
    std::unordered_map<AdminAttemptKey, AdminAttempt, AdminAttemptKeyHash> admin_attempts;
    std::array<InputSequence, 8> input_sequences{};
    WireClientInfos client_infos{};
    token_bucket::TokenBucket admin_failures;
    std::uint32_t snapshot_sequence = 0;
    std::int32_t map_generation = 0;
    // Per slot: one client's flood costs the machine no more than its
    // budget, and a burst of its inputs cannot cost it its chat.
    std::array<PacketBudget, 8> packet_budgets{};
    // At most one line of failed logins per address per second; twice the
    // slots, so every connected client keeps its own entry.
    std::array<AdminFailureReport, 16> admin_failure_reports{};
    // The bound on the lines remote peers make the server write.
    log_budget::LogBudget log_lines;

    static ServerSessionState default_() { return ServerSessionState(); }

    // Fresh records for a slot whose client arrives or leaves; input times
    // of the new occupant start at floor_ms.
    void release_slot(std::uint8_t slot, std::int32_t floor_ms);
    // The slot's budgets for the address: fresh ones when another address
    // held them (whose unreported drops are written first).
    PacketBudget& address_budget(std::uint8_t slot, const SocketAddress& address) {
        // Asked several times for every packet sent: the common case inline.
        if (slot < packet_budgets.size() && packet_budgets[slot].address == address)
            return packet_budgets[slot];
        return renew_address_budget(slot, address);
    }
    // The same when the slot has no budgets for the address yet.
    PacketBudget& renew_address_budget(std::uint8_t slot, const SocketAddress& address);
};

// The floor release_slot takes: game time in milliseconds, capped at 2^31 - 1.
std::int32_t input_floor_ms(std::uint64_t game_ms);

// The slot occupant's name as the machine last projected it, up to its first
// zero byte, invalid UTF-8 replaced. Nothing without a projection of the slot
// or, for narration, when the name bytes are empty.
std::optional<std::string> narration_player_name(
    std::span<const qz_game_machine::SlotProjection> projections, std::uint8_t slot);
std::optional<std::string> client_info_display_name(
    std::span<const qz_game_machine::SlotProjection> projections, std::uint8_t slot);

// The "arg" text of a payload (absent for a missing key), and the "cmd" text
// (empty for a missing key); a payload that is no parameter block is an error.
std::expected<std::optional<std::string>, qz_protocol::ParametersDecodeError> request_arg(
    std::span<const std::uint8_t> payload);
std::expected<std::string, qz_protocol::ParametersDecodeError> command_text(
    std::span<const std::uint8_t> payload);

// The "name" parameter normalised ("Player" generated from `wall_ns`), or
// nothing when the key is missing.
std::optional<client_name::NormalizedName> client_name_from_params(
    const qz_protocol::Parameters& params, std::uint64_t wall_ns);

// Whether one comma-separated, blank-trimmed piece is exactly "ctf-v1".
bool required_features_contain(std::string_view text);

// "qz-server client event=connect index=… remote=… name=… humans=…/… map=…",
// the name quoted and escaped ("" without one).
std::string client_connect_log_line(std::uint8_t slot, const SocketAddress& address,
                                    std::optional<std::string_view> name, std::size_t humans,
                                    std::uint32_t max_clients, std::string_view map);

}  // namespace qz_server::server::client_session
