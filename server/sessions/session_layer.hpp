// A client's packets: dispatch, the handshake, input, parameters, chat,
// information queries, and the connections that went silent.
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

#include "server/console/console_layer.hpp"

namespace qz_server::server {

// How long a joined client that has sent nothing since its init keeps its
// slot against a newcomer on a full server: a client loading the map on a
// slow machine sends its first packet well within it, and the forged join
// that never will holds the slot for half the default timeout.
inline constexpr qz_server_core::Duration silent_join_grace =
    qz_server_core::Duration::from_secs(10);
// At most one such client is given up in this long, so that the departures
// and joins of clients never heard from reach the players at most about once
// a second, however many joins a flood sends.
inline constexpr qz_server_core::Duration silent_give_up_interval =
    qz_server_core::Duration::from_secs(1);
// A join that finds every slot taken while a client never heard from holds
// one waits in line: an entry is forgotten once its client has not asked
// again for this long (clients resend about once a second), and at most
// this many wait.
inline constexpr qz_server_core::Duration waiting_join_lifetime =
    qz_server_core::Duration::from_secs(3);
inline constexpr std::size_t max_waiting_joins = 256;

class SessionLayer : public ConsoleLayer {
  public:
    using ConsoleLayer::ConsoleLayer;

    // ---- handshake, input and dispatch ----
    // One complete client datagram: traffic statistics, the activity note,
    // then the handler of its kind.
    Packets handle_packet(std::span<const std::uint8_t> bytes,
                          const qz_server_core::SocketAddress& address,
                          qz_server_core::Instant now);
    // A connection request from a sender that is not connected.
    Packets handle_init(std::span<const std::uint8_t> payload,
                        const qz_server_core::SocketAddress& address, qz_server_core::Instant now);

  private:
    // The handshake's phases, in order.
    // Whether every slot the server offers is taken, for a sender that holds none.
    bool full_for_join(const qz_server_core::SocketAddress& address) const;
    bool bot_yields_to_join() const;
    // Gives up a silent client or yields a bot when the server is full; the
    // refusal when no room was made.
    std::optional<OutboundPacket> make_room_for_join(const qz_protocol::Parameters& params,
                                                     const qz_server_core::SocketAddress& address,
                                                     qz_server_core::Instant now, Packets& out);
    // The slot the machine reserved and the host connected; none when `out`
    // already answers the join (a refusal, or the init of a client that
    // holds its slot).
    std::optional<std::uint8_t> begin_join(const qz_server_core::SocketAddress& address,
                                           qz_server_core::Instant now, Packets& out);
    // Commits the reserved slot; the reason to give it back when that fails.
    std::optional<vorn_game_machine::RejectReason> activate_join(
        const qz_protocol::Parameters& params, const qz_server_core::SocketAddress& address,
        std::uint8_t slot, qz_server_core::Instant now, Packets& out);
    void announce_join(const qz_protocol::Parameters& params,
                       const qz_server_core::SocketAddress& address, std::uint8_t slot,
                       qz_server_core::Instant now, Packets& out);

  public:
    // A current client sends all four discovery keys with the values the
    // server advertises; an older one sends none.
    static bool modern_client_is_compatible(const qz_protocol::Parameters& params);
    // Whether the request names the current protocol version.
    static bool client_is_current(const qz_protocol::Parameters& params);
    // An older client may play only in the first three slots, and only
    // while the server does not force the version.
    bool may_play_at(const qz_protocol::Parameters& params, std::uint8_t slot) const;
    // The slot the machine reserves for the next join once the occupant of
    // `leaving` is gone (the lowest free one); 8 when none is free.
    std::uint8_t first_free_slot_after(std::uint8_t leaving) const;
    // The refusal of a join that its parameters alone decide (compatibility,
    // password, the mode's capabilities), or nothing when they pass.
    std::optional<OutboundPacket> join_refusal(const qz_protocol::Parameters& params,
                                               const qz_server_core::SocketAddress& address) const;
    // Gives up the slot the machine reserved for this client; `text` indexes
    // the refusal texts (4 is the old-client text).
    Packets reject_reserved_init(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                                 std::uint8_t text, vorn_game_machine::RejectReason reason);
    // A join needs no proof that the joiner receives, so a forged one holds
    // a slot while it sends nothing. When every slot is taken, the client
    // that has been connected longest without sending anything since its
    // join, for at least `silent_join_grace`, gives its slot up to a
    // newcomer, dropped as a timeout; none while the last one given up went
    // less than `silent_give_up_interval` ago.
    std::optional<std::uint8_t> silent_client_to_give_up(qz_server_core::Instant now) const;
    Packets give_up_silent_client(qz_server_core::Instant now);
    // Whether a client that has sent nothing since its join holds a slot.
    bool never_heard_client_connected() const;
    // Notes a join to a full server in the line of waiting joins; true, and
    // the join leaves the line, when a slot is `slot_ready` to be given up
    // and this join is the one to take it: the first to ask of those that
    // asked again, or any join while none did. A forged join is sent once,
    // so a stream of them never takes a slot from a client that resends.
    bool takes_turn_in_join_line(const qz_server_core::SocketAddress& address, bool slot_ready,
                                 qz_server_core::Instant now);
    void leave_join_line(const qz_server_core::SocketAddress& address);
    // Marks a connected client's packet: it has been heard from.
    void note_heard(std::uint8_t slot, qz_server_core::Instant now);
    // A connection request (`packet`, kind byte first) from a connected
    // client's address under another sequence value: a client restarted on
    // the same port. When that connection is not idle and has sent nothing
    // for half the client timeout, and the request would be admitted once it
    // is gone, the connection is dropped as a quit and its packets are
    // answered; the request then joins as any other. Nothing otherwise: an
    // honest client is never that silent unless it declared itself idle, so
    // a forger cannot end it.
    std::optional<Packets> replace_silent_connection(std::span<const std::uint8_t> packet,
                                                     const qz_server_core::SocketAddress& address,
                                                     qz_server_core::Instant now);
    Packets handle_input(std::uint8_t slot, std::span<const std::uint8_t> payload);
    Packets handle_state_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 bool spectate, qz_server_core::Instant now);
    // The refusal a sender that holds no slot gets, unless the connectionless
    // reply budget is spent.
    void send_connectionless(OutboundPacket packet, qz_server_core::Instant now, Packets& out);

    // ---- client parameters, chat and information queries ----
    Packets handle_client_params(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 qz_server_core::Instant now);
    Packets handle_chat(std::uint8_t slot, std::span<const std::uint8_t> payload,
                        qz_server_core::Instant now);
    Packets handle_getinfo(std::span<const std::uint8_t> payload,
                           const qz_server_core::SocketAddress& address,
                           qz_server_core::Instant now);
    std::expected<Packets, ServerError> apply_client_params(std::uint8_t slot,
                                                            const qz_protocol::Parameters& params,
                                                            std::optional<std::string_view> name);

    // ---- state of the joins ----
    // Joins that found every slot taken while a client never heard from
    // held one, in the order they first asked; at most `max_waiting_joins`.
    struct WaitingJoin {
        qz_server_core::SocketAddress address;
        qz_server_core::Instant first_asked;
        qz_server_core::Instant last_asked;
        bool asked_again = false;
    };
    std::vector<WaitingJoin> waiting_joins;
    std::optional<qz_server_core::Instant> last_silent_give_up_at;
};

}  // namespace qz_server::server
