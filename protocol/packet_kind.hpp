// The first byte of every packet of the client protocol, both ways, and of
// the heartbeat to the master: each kind's number is written here only, and
// beside it what the server lets each kind do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qz_protocol {

enum class PacketKind : std::uint8_t {
    // From a client.
    NoAction = 0,
    ConnectionRequest = 1,
    Disconnect = 3,
    ClientParams = 5,
    AdminLogin = 7,
    AdminCommand = 8,
    BecomeSpectator = 9,
    BecomePlayer = 10,
    Vote = 11,
    Input = 12,
    Chat = 14,
    InfoQuery = 19,
    ConsoleCommand = 21,
    // From the server.
    Init = 2,
    Drop = 4,
    GameState = 13,
    Message = 15,
    MapChange = 16,
    Info = 20,
    // To the master; never sent to clients.
    Heartbeat = 17,
};

constexpr std::uint8_t byte_of(PacketKind kind) {
    return static_cast<std::uint8_t>(kind);
}

enum class PacketDirection : std::uint8_t {
    FromClient,
    FromServer,
    ToMaster,
    // A first byte no kind has.
    None,
};

// How what goes to a connected client's address is paid for, and whether
// the budget of peers that have not shown they receive may refuse it.
enum class PacketBudget : std::uint8_t {
    // Paid from what the address earned when it can pay; otherwise that
    // tick's image is skipped. Refusable while unconfirmed.
    Image,
    // Paid when earned, alone at most once a second before an image it is
    // not earned with. Refusable while unconfirmed.
    MapChange,
    // Paid after everything else, leaving room for the next images;
    // otherwise held in order. Refusable while unconfirmed.
    Message,
    // Paid by the join that asked for it: charged, never refused.
    JoinAnswer,
    // Charged and never refused by the earned budget; refusable while
    // unconfirmed. Also what the server never sends to a client.
    Charged,
    // Ends the connection: always goes, whatever either budget holds.
    Drop,
};

struct PacketRules {
    PacketDirection direction;
    // The largest packet of the kind the transport sends; a larger one is
    // dropped whole.
    std::size_t size_limit;
    PacketBudget budget;
    // Holds the address's sequence value for the connection it opens.
    bool opens_connection;
    // The last packet to the address: the transport then forgets its
    // sequence value.
    bool ends_connection;
    // Sent whatever the budgets hold, and what was held for the address
    // is owed no more.
    bool always_goes;
    // From a client: a request a person makes by hand, each one of its own
    // that no later packet repeats, counted in the command budget rather
    // than with the inputs.
    bool command = false;
    // From a client: shows a person at the controls, so a client that has
    // just joined is no longer taken as fresh.
    bool acts = false;
};

inline constexpr std::size_t max_state_packet_size = 33924;
inline constexpr std::size_t max_other_packet_size = 4096;

namespace packet_rules_detail {

constexpr PacketRules from_client(bool command, bool acts) {
    return {PacketDirection::FromClient,
            max_other_packet_size,
            PacketBudget::Charged,
            false,
            false,
            false,
            command,
            acts};
}

// Every kind has its row: the switch has no default, so a new kind does not
// build until it is decided here.
constexpr PacketRules rules_of_byte(std::uint8_t type) {
    using enum PacketDirection;
    using enum PacketBudget;
    switch (static_cast<PacketKind>(type)) {
        case PacketKind::NoAction:
        case PacketKind::ConnectionRequest:
        case PacketKind::Disconnect:
        case PacketKind::ClientParams:
        case PacketKind::BecomeSpectator:
        case PacketKind::Input:
        case PacketKind::InfoQuery:
            return from_client(false, false);
        case PacketKind::BecomePlayer:
            return from_client(false, true);
        case PacketKind::AdminLogin:
        case PacketKind::AdminCommand:
        case PacketKind::Vote:
        case PacketKind::Chat:
        case PacketKind::ConsoleCommand:
            return from_client(true, true);
        case PacketKind::Init:
            return {FromServer, max_other_packet_size, JoinAnswer, true, false, false};
        case PacketKind::Drop:
            return {FromServer, max_other_packet_size, Drop, false, true, true};
        case PacketKind::GameState:
            return {FromServer, max_state_packet_size, Image, false, false, false};
        case PacketKind::Message:
            return {FromServer, max_other_packet_size, Message, false, false, false};
        case PacketKind::MapChange:
            return {FromServer, max_other_packet_size, MapChange, false, false, false};
        case PacketKind::Info:
            // The reply to a query ends the exchange with that peer.
            return {FromServer, max_other_packet_size, Charged, false, true, false};
        case PacketKind::Heartbeat:
            return {ToMaster, max_other_packet_size, Charged, false, false, false};
    }
    return {None, max_other_packet_size, Charged, false, false, false};
}

constexpr std::array<PacketRules, 256> table = [] {
    std::array<PacketRules, 256> rows{};
    for (std::size_t type = 0; type < rows.size(); ++type) {
        rows[type] = rules_of_byte(static_cast<std::uint8_t>(type));
    }
    return rows;
}();

}  // namespace packet_rules_detail

// What a packet whose first byte is `type` may do.
constexpr const PacketRules& rules_of(std::uint8_t type) {
    return packet_rules_detail::table[type];
}

constexpr const PacketRules& rules_of(PacketKind kind) {
    return rules_of(byte_of(kind));
}

}  // namespace qz_protocol
