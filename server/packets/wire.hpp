// The server's packets other than the state packets, the master heartbeat and
// the planning of the master address, and the small rules they share. The
// builders only build: they read what they are given and change nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/report.hpp"
#include "bridge/snapshot_head.hpp"
#include "protocol/parameters.hpp"
#include "server-core/client_slots.hpp"
#include "server-core/socket_address.hpp"
#include "server/base/server_error.hpp"
#include "server/config/config.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/presets.hpp"
#include "server/network/transport.hpp"

namespace qz_server::server::wire {

using qz_server_core::SocketAddress;
using transport::OutboundPacket;

// Colours are packed red | green << 8 | blue << 16. An eye too close to its
// body is replaced by black or white, whichever stands further from the body.
constexpr std::uint32_t contrasting_eye_rgb8(std::uint32_t body, std::uint32_t eye) noexcept {
    auto component = [](std::uint32_t colour, int shift) {
        return static_cast<std::int32_t>((colour >> shift) & 0xFFu);
    };
    std::int32_t distance = 0;
    std::int32_t to_black = 0;
    std::int32_t to_white = 0;
    for (const int shift : {16, 8, 0}) {
        const std::int32_t b = component(body, shift);
        const std::int32_t e = component(eye, shift);
        distance += (b - e) * (b - e);
        to_black += b * b;
        to_white += (255 - b) * (255 - b);
    }
    if (distance > 9215) return eye;
    return to_black < to_white ? 0xFFFFFFu : 0u;
}

// The first three blank-separated numbers as red, green and blue, each
// floor(v * 255) limited to 0..255; 0 for a missing or unreadable first
// number, and the rest 0 from the first later one that does not read.
std::uint32_t parse_color_rgb(std::string_view text);

inline constexpr std::uint16_t default_master_port = 15049;

// The drop texts by reason index.
inline constexpr std::array<std::string_view, 4> drop_texts = {"Error.", "Good bye.", "Timed out.",
                                                               "Server is full."};

OutboundPacket tagged_packet(const SocketAddress& address, qz_protocol::PacketKind type,
                             const qz_protocol::Parameters& parameters);
// Type 15 with "msg" and "info".
OutboundPacket message_packet(const SocketAddress& address, std::string_view text,
                              std::span<const std::uint8_t> info = {});

// A reason above 3 is a caller's bug and ends the process.
OutboundPacket drop_packet(const SocketAddress& address, std::uint8_t reason);
OutboundPacket init_packet(const SocketAddress& address, std::string_view map_name,
                           std::int32_t map_generation, std::uint8_t slot);
OutboundPacket mapchange_packet(const SocketAddress& address, std::string_view map_name,
                                std::int32_t map_generation);

// Nothing when the slot holds no client; a slot above 7 ends the process.
std::optional<OutboundPacket> private_message(const qz_server_core::ClientSlots& clients,
                                              std::uint8_t slot, std::string_view text,
                                              std::span<const std::uint8_t> info = {});

struct BroadcastRecipient {
    std::uint8_t slot = 0;
    SocketAddress address;
};

// The connected humans in slot order.
std::vector<BroadcastRecipient> broadcast_recipients(const qz_server_core::ClientSlots& clients);
// One packet per recipient, in the given order, except that a recipient at
// the same address as the one just before it gets none.
std::vector<OutboundPacket> broadcast_message(std::span<const BroadcastRecipient> recipients,
                                              std::string_view text,
                                              std::span<const std::uint8_t> info = {});
std::vector<OutboundPacket> broadcast_message(const qz_server_core::ClientSlots& clients,
                                              std::string_view text,
                                              std::span<const std::uint8_t> info = {});

// Whether both announcements of a ballot fit in a message packet.
bool vote_messages_fit(std::string_view voter, std::string_view key, std::string_view value);

// The player counts of the information reply, taken at the moment of the call.
struct InfoCounts {
    std::size_t players = 0;
    std::size_t human_spectators = 0;
    std::size_t bots = 0;

    bool operator==(const InfoCounts&) const = default;
};

// Spectators: for each connected human, the first projection of its slot.
InfoCounts info_counts(const qz_server_core::ClientSlots& clients,
                       std::span<const qz_game_machine::SlotProjection> projections);

// The thirteen values a preset is compared on, from a projected rules line;
// the rest stay zero.
vorn_game_machine::LiveRules live_rules_of(const qz_game_machine::RulesLine& rules);

struct InfoReplyInput {
    std::string_view map_name;  // as advertised
    InfoCounts counts;
    const config::ServerConfig& config;
    game_mode::GameModeKind mode = game_mode::GameModeKind::Ffa;
    // Absent once the driver has failed closed.
    std::optional<std::uint64_t> vorn_epoch;
    // The rules of the latest snapshot projection; none before the first.
    const qz_game_machine::RulesLine* rules = nullptr;
    // The machine's preset call, for "preset".
    const presets::PresetRulesSource& preset_rules;
    std::string_view build_commit;  // 40 hexadecimal digits
    std::string_view build_branch;  // as the version line names it
    std::string_view build_time;    // yyyymmddThhmmssZ
};

OutboundPacket info_packet(const SocketAddress& address, const InfoReplyInput& input,
                           std::optional<std::span<const std::uint8_t>> probe_nonce);

// The longest server name the information reply carries beside a server id
// of this many bytes (none: no id), with every other value at its longest: a
// reply above the transport's packet limit is never sent.
std::size_t max_info_name_bytes(std::optional<std::size_t> server_id_bytes);
// The longest server id beside an empty name.
std::size_t max_info_server_id_bytes();
// The text cut to at most that many bytes, at a character boundary.
std::string cut_to_bytes(std::string_view text, std::size_t max_bytes);
// The name and server id as the reply carries them: a server id cut to what
// leaves room for the name (an id cut to nothing is left out), then the name
// cut to what fits beside it.
struct InfoTexts {
    std::string name;
    std::optional<std::string> server_id;
};
InfoTexts info_texts(std::string_view name, const std::optional<std::string>& server_id);

// The projected rules read as preset rules: counts saturated at 2^31 - 1,
// times in whole minutes, as presets are compared.
presets::PresetRules preset_rules_of(const qz_game_machine::RulesLine& rules);

struct HeartbeatDatagram {
    std::vector<std::uint8_t> bytes;
    SocketAddress address;
};

// The framed heartbeat for the master; nothing without a master address.
std::optional<HeartbeatDatagram> heartbeat_packet(const std::optional<SocketAddress>& master,
                                                  std::uint16_t public_port);

struct MasterAddrPlan {
    enum class Kind : std::uint8_t { None, Literal, Resolve };
    Kind kind = Kind::None;
    SocketAddress address;  // Literal only

    static MasterAddrPlan none() { return {}; }
    static MasterAddrPlan literal(const SocketAddress& address) { return {Kind::Literal, address}; }
    static MasterAddrPlan resolve() { return {Kind::Resolve, {}}; }
    bool operator==(const MasterAddrPlan&) const = default;
};

// An IPv4 address and port, or a bracketed IPv6 address (with an optional
// numeric scope) and port; nothing else, no blanks, no leading zeros.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

MasterAddrPlan master_addr_resolution_plan(std::string_view text);

// Why a master address that is not empty can never be used (no heartbeats
// are then sent): "the port 0 is not from 1 to 65535"; nothing for an empty
// one and for one that is used or looked up.
std::optional<std::string> master_addr_problem(std::string_view text);

// Runs a name lookup for a host name, so it belongs on the resolver thread.
std::expected<std::optional<SocketAddress>, ServerError> heartbeat_master_addr(
    std::string_view text);

// None clears the master and a literal sets it (both true); a host name
// changes nothing and answers false.
bool apply_non_dns_master_addr(std::optional<SocketAddress>& master, std::string_view text);

}  // namespace qz_server::server::wire
