// The first byte of every packet of the client protocol, both ways, and of
// the heartbeat to the master: each kind's number is written here only.
#pragma once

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

}  // namespace qz_protocol
