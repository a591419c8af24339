// The host's one error type. Every failure that ends start-up or the run
// travels upward as a ServerError; its display text is the operator's message
// and its debug form what the process prints when it exits on an error.
#pragma once

#include "server-core/socket_address.hpp"
#include "server/base/game_map_error.hpp"
#include "server/base/nested_errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace qz_server {

namespace server_error {

using qz_server_core::SocketAddress;

struct Io {
    std::string message;
};
struct InvalidOutboundDatagram {};
struct OutboundQueueSizeOverflow {};
struct OutboundQueueFull {};
struct ShortDatagramSend {
    std::size_t expected;
    std::size_t actual;
};
struct FloatingPointEnvironment {
    FloatingPointEnvironmentError error;
};
struct GameMap {
    game_map_error::GameMapError error;
};
struct InvalidTrainingScenario {
    std::string text;
};
struct StateDelta {
    StateDeltaError error;
};
struct WireSnapshot {
    DecodeGameStateError error;
};
struct InvalidBindAddr {};
struct InvalidMasterAddr {};
struct CtfNoEligibleSpawn {
    std::string team;
};
struct MissingArgumentValue {
    std::string flag;
};
struct MissingEnvironmentVariable {
    std::string name;
};
struct NonUnicodeEnvironmentVariable {
    std::string name;
};
struct InvalidEnvironmentVariableName {
    std::string name;
};
struct InvalidSocketActivation {
    std::string text;
};
struct SocketActivationIo {
    std::string text;
};
struct SocketActivationAddress {
    SocketAddress expected;
    SocketAddress actual;
};
struct InvalidCtfMap {
    std::size_t cyan;
    std::size_t gold;
    std::size_t invalid;
};
struct SacrificeLayoutRequired {};
struct IncapableClients {
    std::string mode;
    std::string feature;
    std::size_t count;
};
struct UnplayableMap {
    std::string map;
    std::string mode;
};
struct SpecializedMapModeConflict {
    std::string map;
    std::string configured;
    std::string required;
};
struct InvalidStartupMode {
    std::string value;
};
struct InvalidMapSidecar {
    std::string path;
    std::string reason;
};
struct UnknownPreset {
    std::string name;
    std::string known;
};
struct IncompatiblePreset {
    std::string preset;
    std::string mode;
};
struct GameMachineExecution {
    std::string text;
};
struct ClientTimeoutTooLong {
    std::uint64_t ms;
    std::uint64_t max_ms;
};
struct ClientTimeoutTooShort {
    std::uint64_t ms;
    std::uint64_t min_ms;
};

}  // namespace server_error

struct ServerError {
    // The variants in their fixed order.
    using Value = std::variant<
        server_error::Io, server_error::InvalidOutboundDatagram,
        server_error::OutboundQueueSizeOverflow, server_error::OutboundQueueFull,
        server_error::ShortDatagramSend, server_error::FloatingPointEnvironment,
        server_error::GameMap, server_error::InvalidTrainingScenario, server_error::StateDelta,
        server_error::WireSnapshot, server_error::InvalidBindAddr, server_error::InvalidMasterAddr,
        server_error::CtfNoEligibleSpawn, server_error::MissingArgumentValue,
        server_error::MissingEnvironmentVariable, server_error::NonUnicodeEnvironmentVariable,
        server_error::InvalidEnvironmentVariableName, server_error::InvalidSocketActivation,
        server_error::SocketActivationIo, server_error::SocketActivationAddress,
        server_error::InvalidCtfMap, server_error::SacrificeLayoutRequired,
        server_error::IncapableClients, server_error::UnplayableMap,
        server_error::SpecializedMapModeConflict, server_error::InvalidStartupMode,
        server_error::InvalidMapSidecar, server_error::UnknownPreset,
        server_error::IncompatiblePreset, server_error::GameMachineExecution,
        server_error::ClientTimeoutTooLong, server_error::ClientTimeoutTooShort>;
    Value value;

    template <typename Variant>
    ServerError(Variant variant) : value(std::move(variant)) {}

    // The variant's name as its debug form begins with it.
    const char* name() const;
};

std::string display(const ServerError& error);
std::string debug(const ServerError& error);
// The line the process ends with: "Error: " and the debug form, and the
// display text after it where the debug form holds only numbers that do not
// say what they count.
std::string exit_line(const ServerError& error);

}  // namespace qz_server
