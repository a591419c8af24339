// The per-server session state: everything the server knows about its clients
// that the game machine does not.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/report.hpp"
#include "protocol/parameters.hpp"
#include "server-core/client_slots.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/client_name.hpp"
#include "server/state_history.hpp"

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

// One slot's packets that reached the game machine in one tick (the tick
// that makes `snapshot_sequence` move on ends it), and those dropped beyond
// the budget.
struct PacketBudget {
    std::optional<SocketAddress> address;  // the occupant counted; another one starts afresh
    std::uint32_t tick = 0;                // the snapshot_sequence the count belongs to
    std::uint32_t used = 0;
    std::uint64_t dropped = 0;             // since the occupant arrived
    std::uint64_t unreported = 0;          // since the last log line
    std::optional<Instant> last_line_at;
};

// How long a joined client that has sent nothing keeps its slot against a
// newcomer on a full server: its first packet's round trip on a slow link.
inline constexpr qz_server_core::Duration silent_join_grace =
    qz_server_core::Duration::from_millis(250);
// How long a connection must have sent nothing before a join from its
// address under another sequence value replaces it. A playing client sends
// many packets a second, a loading one its keep-alives.
inline constexpr qz_server_core::Duration replaceable_silence =
    qz_server_core::Duration::from_secs(2);

// Packets a client may bring to the game machine per tick of step_msec:
// twice what a client sending inputs at 250 Hz needs, at least 2.
std::uint32_t client_packet_budget(std::chrono::milliseconds step_msec);

struct ServerSessionState {
    snapshot::StateHistory history;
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
    double admin_tokens = 40.0;
    std::optional<Instant> admin_tokens_at;
    std::uint32_t snapshot_sequence = 0;
    std::int32_t map_generation = 0;
    // Per slot: one client's flood cannot cost the machine more than its
    // budget in any tick.
    std::array<PacketBudget, 8> packet_budgets{};

    static ServerSessionState default_() { return ServerSessionState(); }

    // Fresh records for a slot whose client arrives or leaves; input times
    // of the new occupant start at floor_ms.
    void release_slot(std::uint8_t slot, std::int32_t floor_ms);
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

// The "name" parameter normalised, or nothing when the key is missing.
std::optional<client_name::NormalizedName> client_name_from_params(
    const qz_protocol::Parameters& params);

// Whether one comma-separated, blank-trimmed piece is exactly "ctf-v1".
bool required_features_contain(std::string_view text);

// "qz-server client event=connect index=… remote=… name=… humans=…/… map=…",
// the name quoted and escaped ("" without one).
std::string client_connect_log_line(std::uint8_t slot, const SocketAddress& address,
                                    std::optional<std::string_view> name, std::size_t humans,
                                    std::uint32_t max_clients, std::string_view map);

}  // namespace qz_server::server::client_session
