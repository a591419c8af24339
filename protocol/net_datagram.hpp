// The framing of every client datagram: a fixed 60-byte header, then the
// packet or one fragment of it. A packet above 1024 bytes is cut into
// numbered fragments of 1024 bytes that share a group number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace qz_protocol {

inline constexpr std::size_t net_datagram_header_size = 60;
inline constexpr std::size_t net_datagram_payload_size = 1024;
inline constexpr std::size_t net_datagram_max_size =
    net_datagram_header_size + net_datagram_payload_size;

struct NetFragmentFields {
    std::uint32_t group = 0;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    friend bool operator==(const NetFragmentFields&, const NetFragmentFields&) = default;
};

// Absent fragment fields: a whole packet.
struct NetDatagramHeader {
    std::uint32_t sequence = 0;
    std::optional<NetFragmentFields> fragment;
    friend bool operator==(const NetDatagramHeader&, const NetDatagramHeader&) = default;
};

// Why received bytes are not a datagram. Only the fields of the kind are set.
struct NetDatagramError {
    enum class Kind : std::uint8_t {
        // Fewer than 60 bytes.
        Short,
        // Flag 0 while a group, index or count is not zero.
        StrayFragmentFields,
    };
    Kind kind = Kind::Short;
    std::size_t length = 0;
    NetFragmentFields fields{};

    static constexpr NetDatagramError short_datagram(std::size_t length) noexcept {
        return {Kind::Short, length, {}};
    }
    static constexpr NetDatagramError stray_fragment_fields(NetFragmentFields fields) noexcept {
        return {Kind::StrayFragmentFields, 0, fields};
    }
    friend bool operator==(const NetDatagramError&, const NetDatagramError&) = default;
};

// The payload views the decoded bytes.
struct NetDatagram {
    NetDatagramHeader header;
    std::span<const std::uint8_t> payload;
};

// The header (reserved bytes zero, fragment flag 1 for a fragment) and the
// payload, whatever its length.
std::vector<std::uint8_t> encode_net_datagram(const NetDatagramHeader& header,
                                              std::span<const std::uint8_t> payload);

// One whole datagram for at most 1024 bytes (an empty payload included),
// otherwise ceil(length / 1024) fragments of `group`.
std::vector<std::vector<std::uint8_t>> encode_net_datagrams(std::uint32_t sequence,
                                                            std::uint32_t group,
                                                            std::span<const std::uint8_t> payload);

// Reserved bytes are not checked.
std::expected<NetDatagram, NetDatagramError> decode_net_datagram(
    std::span<const std::uint8_t> bytes);

}  // namespace qz_protocol
