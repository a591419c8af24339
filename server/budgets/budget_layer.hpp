// The budgets of what the server sends: what strangers and clients that
// have not shown they receive may be sent, what each address has earned by
// what it sent, and how often a client may make everyone hear something.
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
#include <vector>

#include "server/base/sliding_window.hpp"
#include "server/state/state_layer.hpp"

namespace qz_server::server {

// The strangers whose joins were seen lately, so that one that asks again is
// answered before those that asked once: an address is forgotten once it
// has not asked for `join_asker_lifetime`. Room for all the joins the
// transport lets through over that time, and a good deal more.
inline constexpr qz_server_core::Duration join_asker_lifetime =
    qz_server_core::Duration::from_secs(3);
inline constexpr std::size_t max_join_askers = 2048;

class BudgetLayer : public StateLayer {
  public:
    using StateLayer::StateLayer;

    // Counts a join from a sender that holds no slot; how many joins the
    // address has sent lately, this one included, counted up to three.
    std::uint32_t note_join_ask(const qz_server_core::SocketAddress& address,
                                qz_server_core::Instant now);
    // The refusal of a join that was the address's `asks`-th lately: a join
    // sent once may not use the part of the reply budget kept for those
    // that ask again, nor one sent twice the part kept for those that keep
    // asking. A forged join is rarely sent more than once or twice, an
    // honest client resends until it is answered.
    void send_join_refusal(OutboundPacket packet, std::uint32_t asks, qz_server_core::Instant now,
                           Packets& out);

    // Counts the reply in the server-wide budget of what is sent to senders
    // that hold no slot and to unconfirmed clients (100 replies and 131,072
    // bytes of framed datagrams in any second, of which replies like this one
    // may use 84 and 114,688: the rest is kept for init packets and the
    // drops of unconfirmed clients); false, counting nothing, when it does
    // not fit; `kept` replies of those 84 are left for others.
    bool connectionless_reply_allowed(const OutboundPacket& packet, qz_server_core::Instant now,
                                      std::uint32_t kept = 0);
    // Whether the budget can still take a join's init packet and the drop
    // that may end it; a join it cannot take is not handled.
    bool connectionless_room_for_join(qz_server_core::Instant now);
    // A join the handshake admitted: its init packet is counted, and until
    // its first valid input the client is unconfirmed.
    void admit_unconfirmed(std::uint8_t slot, const OutboundPacket& init,
                           qz_server_core::Instant now);
    // Always for a confirmed client; an unconfirmed one gets its first state
    // packet at once and then at most one a second.
    bool state_packet_due(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                          qz_server_core::Instant now) const;
    // Counts what `out` sends to unconfirmed clients in the budget and takes
    // out what does not fit; their drops always go out, and are counted.
    void limit_unconfirmed(Packets& out, qz_server_core::Instant now);
    // Holds the messages in `out` that one packet of `packet_bytes` from the
    // slot's client made: together at most ten times the packet or 2 KiB,
    // whichever is more (the first `first_command_packets` of `out`, the
    // replies of its first command, always pass that bound), and within the
    // client's byte budget. Bytes are those of the encoded message; a
    // broadcast is counted once, as what each recipient gets. What does not
    // fit is dropped with all messages after it, and the client hears
    // "Output limited." at most once a second. Other packets pass. The
    // budget belongs to the address, so leaving and joining again does not
    // refill it.
    void limit_output(std::uint8_t slot, std::size_t packet_bytes,
                      std::size_t first_command_packets, Packets& out, qz_server_core::Instant now);
    // A packet of `packet_bytes` came from the slot's address: what may be
    // sent there grows by a multiple of its bytes on the wire, a larger one
    // for a `receipt` (an input that acknowledged an image sent there lately).
    void earn(std::uint8_t slot, const qz_server_core::SocketAddress& address,
              std::size_t packet_bytes, bool receipt);
    // Holds what `out` sends to connected clients to what their addresses
    // earned; `origin` is the slot whose packet made `out` (none for the
    // tick). Each address pays first for its map change and init (and, on a
    // packet of its own, for the map change it still owes), then the
    // messages held for it, then its state packet, then new messages. Half
    // of what it earns while messages wait is theirs, and its images leave
    // that; a message leaves the images' claim (the other half, up to twice
    // what its images cost, while images go out there) and otherwise waits
    // in order behind those held; a full queue loses the newest message of
    // the sender that holds most of it. A state packet that does not fit is
    // not sent (the next one is coded against what the client acknowledged,
    // so only its frequency drops); a drop always goes.
    void limit_to_earned(Packets& out, std::optional<std::uint8_t> origin = std::nullopt);
    // The map change the slot's client has not been sent since its map
    // changed, nor in the last second: it had nothing to pay with when
    // those went out.
    std::optional<OutboundPacket> map_change_owed(std::uint8_t slot);
    // Whether what goes out is held to what the addresses earned.
    enum class EarnedLimit : std::uint8_t { Applies, Exempt };
    // Where every path that sends packets to clients ends: `out` held to
    // what the addresses earned (unless `earned` exempts it), then to the
    // budget of unconfirmed clients, and counted as uploaded. Only the map
    // restart near the clock limit bypasses it. `origin` as for
    // `limit_to_earned`.
    void finish_output(Packets& out, qz_server_core::Instant now,
                       EarnedLimit earned = EarnedLimit::Applies,
                       std::optional<std::uint8_t> origin = std::nullopt);
    // Whether the slot's client may make everyone hear one more thing now:
    // nothing when it may, else the milliseconds until it may. `spend_broadcast`
    // counts one.
    std::optional<std::uint64_t> broadcast_wait(std::uint8_t slot, qz_server_core::Instant now);
    void spend_broadcast(std::uint8_t slot, qz_server_core::Instant now);

    // ---- state of the budgets ----
    // What was sent to senders that hold no slot and to unconfirmed clients
    // in the last second, so that no second of any alignment carries more
    // than the budget: each reply's time and framed size, oldest first in a
    // ring, and their totals.
    struct ConnectionlessTally {
        std::uint32_t replies = 0;
        std::uint64_t datagram_bytes = 0;

        std::uint32_t& counted() { return replies; }
        std::uint64_t& weighed() { return datagram_bytes; }
    };
    using ConnectionlessWindow = sliding_window::SlidingWindow<128, ConnectionlessTally>;
    ConnectionlessWindow connectionless_window;
    // Clients the handshake admitted that have sent no valid input yet. A
    // join from a forged address never will, so what they are sent counts
    // as traffic to strangers.
    struct UnconfirmedClient {
        qz_server_core::SocketAddress address;
        std::optional<qz_server_core::Instant> last_state_at;
    };
    std::array<std::optional<UnconfirmedClient>, qz_server_core::MAX_PLAYERS> unconfirmed{};
    // Senders that hold no slot and sent joins lately: their last join and
    // how many they sent, each within `join_asker_lifetime` of the one
    // before. At most `max_join_askers`; swept at most once a second.
    struct JoinAsker {
        qz_server_core::Instant last_asked;
        std::uint32_t asks = 0;
    };
    std::unordered_map<qz_server_core::SocketAddress, JoinAsker> join_askers;
    std::optional<qz_server_core::Instant> join_askers_swept_at;
};

}  // namespace qz_server::server
