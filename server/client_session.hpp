// The per-server session state: everything the server knows about its clients
// that the game machine does not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "server-core/client_slots.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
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
};

struct ClientCapabilities {
    bool ctf_v1 = false;
    bool sacrifice_v1 = false;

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

    static ServerSessionState default_() { return ServerSessionState(); }
};

}  // namespace qz_server::server::client_session
