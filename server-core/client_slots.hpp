// The table of the eight human client slots: who is connected where, when
// each times out, and the per-client clocks that pace chat and team changes.
// The machine numbers its human actors by the same slots.
#pragma once

#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

namespace qz_server_core {

inline constexpr std::size_t MAX_PLAYERS = 8;

struct InvalidPlayerIndex {
    std::uint16_t value;
    bool operator==(const InvalidPlayerIndex&) const = default;
};

// "InvalidPlayerIndex(9)".
std::string debug(InvalidPlayerIndex error);

class PlayerIndex {
  public:
    static std::expected<PlayerIndex, InvalidPlayerIndex> from(std::uint16_t value);
    std::uint8_t value() const { return value_; }
    bool operator==(const PlayerIndex&) const = default;

  private:
    explicit PlayerIndex(std::uint8_t value) : value_(value) {}
    std::uint8_t value_;
};

// The numbers are those the machine's drop-human command carries.
enum class DropReason : std::uint8_t { Error = 0, Quit = 1, Timeout = 2, Kick = 3 };

// "Error", "Quit", "Timeout", "Kick".
const char* debug(DropReason reason);

inline constexpr Duration chatInterval = Duration::from_millis(250);
inline constexpr Duration teamChangeInterval = Duration::from_secs(1);

struct HumanClient {
    SocketAddress address;
    Instant timeout_at;
    Instant next_team_change_at;
    Instant next_chat_at;
    bool admin = false;
    Instant connected_at;
    // The newest packet the client sent after its join; none while it has
    // sent nothing, as a join forged from its address never does.
    std::optional<Instant> heard_at;
    // Set while the client has declared itself idle: it may then stay
    // silent for six timeouts, and its silence proves nothing.
    bool idle = false;

    void refresh_timeout(Instant now, Duration timeout) { timeout_at = now.plus(timeout); }
    void record_heard_at(Instant now) { heard_at = now; }
    // How long the client has sent nothing, counted from its join before
    // its first packet.
    Duration silent_for(Instant now) const { return now.since(heard_at.value_or(connected_at)); }
    void record_chat_at(Instant now) { next_chat_at = now.plus(chatInterval); }
    void record_team_change_at(Instant now) { next_team_change_at = now.plus(teamChangeInterval); }
};

struct DroppedHuman {
    HumanClient client;
    DropReason reason;
    std::uint8_t slot;
};

class ClientSlots {
  public:
    ClientSlots() = default;
    static ClientSlots new_() { return ClientSlots(); }

    std::optional<std::uint8_t> connected_slot(const SocketAddress& address) const;
    // False, changing nothing, when the address already holds a slot or the
    // slot is taken. Slots are 0..7.
    bool connect_human_at(const SocketAddress& address, std::uint8_t slot, Instant now,
                          Duration timeout);
    std::optional<DroppedHuman> drop_human(std::uint8_t slot, DropReason reason);
    std::size_t human_count() const;

    const std::optional<HumanClient>& entry(std::uint8_t slot) const;
    std::optional<HumanClient>& entry(std::uint8_t slot);

    const std::unordered_map<SocketAddress, std::uint8_t>& by_address() const {
        return by_address_;
    }

  private:
    std::array<std::optional<HumanClient>, MAX_PLAYERS> entries_{};
    std::unordered_map<SocketAddress, std::uint8_t> by_address_;
};

}  // namespace qz_server_core
