// Parameter blocks: the ordered byte-string map that most packets of the
// client protocol carry, the tagged packet around one, the server's packet
// types and the master heartbeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/packet_kind.hpp"

namespace qz_protocol {

// The older name of `PacketKind`, from when it listed only what the server
// sends; the product writes `PacketKind`, the tests still this.
using S2CType = PacketKind;

// The first byte of the heartbeat to the master; never sent to clients.
inline constexpr std::uint8_t heartbeat_packet_type = byte_of(PacketKind::Heartbeat);

// Why a buffer is not one parameter block. A tag and its fields: only the
// fields of the tag's case are set.
struct ParametersDecodeError {
    enum class Kind : std::uint8_t {
        // A field, key or value needs `needed` bytes, `available` remain.
        Truncated,
        // An offset would pass the address range.
        LengthOverflow,
        // All entries were read and `count` bytes remain.
        TrailingBytes,
    };
    Kind kind = Kind::Truncated;
    std::size_t needed = 0;
    std::size_t available = 0;
    std::size_t count = 0;

    static constexpr ParametersDecodeError truncated(std::size_t needed,
                                                     std::size_t available) noexcept {
        return {Kind::Truncated, needed, available, 0};
    }
    static constexpr ParametersDecodeError length_overflow() noexcept {
        return {Kind::LengthOverflow, 0, 0, 0};
    }
    static constexpr ParametersDecodeError trailing_bytes(std::size_t count) noexcept {
        return {Kind::TrailingBytes, 0, 0, count};
    }
    friend bool operator==(const ParametersDecodeError&, const ParametersDecodeError&) = default;
};

// "Truncated { needed: 4, available: 3 }", "LengthOverflow",
// "TrailingBytes { count: 1 }".
std::string debug_form(const ParametersDecodeError& error);

// Bytes ordered as unsigned bytes, a prefix before its extensions.
struct ParameterKeyLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Keys and values are bytes: neither needs to be text, and both are copied in.
struct Parameters {
    std::map<std::string, std::string, ParameterKeyLess> entries;

    void insert(std::string_view key, std::span<const std::uint8_t> value);
    void insert(std::string_view key, std::string_view value);
    void insert(std::string_view key, const char* value);
    void insert(std::string_view key, std::string&& value);

    // Absent for a missing key and for a value that is not UTF-8.
    std::optional<std::string> get(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> get_bytes(std::string_view key) const;

    // 4 + the sum of 8 + key + value over the entries.
    std::size_t encoded_size() const noexcept;
    std::vector<std::uint8_t> encode() const;
    void encode_into(std::vector<std::uint8_t>& out) const;

    // One whole buffer as one block; nothing partial on a failure.
    static std::expected<Parameters, ParametersDecodeError> decode(
        std::span<const std::uint8_t> bytes);
    // Whether `decode` would succeed, reading the buffer without copying it.
    static bool well_formed(std::span<const std::uint8_t> bytes) noexcept;

    friend bool operator==(const Parameters&, const Parameters&) = default;
};

// The type byte, then the block; allocated once at its exact size.
std::vector<std::uint8_t> encode_tagged(std::uint8_t type, const Parameters& parameters);

struct TaggedParameters {
    PacketKind type = PacketKind::Message;
    Parameters parameters;

    std::vector<std::uint8_t> encode_s2c() const;
};

// 0x11, then the server's public port as u16 little-endian.
std::vector<std::uint8_t> encode_heartbeat_packet(std::uint16_t port);

}  // namespace qz_protocol
