/*
 * Cuts an outgoing packet into datagrams and reads a received datagram back into header fields and
 * a payload view. encode_net_datagrams chooses between one whole datagram and a run of fragments
 * and passes each piece to encode_net_datagram, which writes the header; decode_net_datagram reads
 * the same offsets back. No state is kept between calls, so decoded fragments come out as separate
 * pieces with their numbers.
 */
#include "protocol/net_datagram.hpp"

#include <algorithm>

namespace qz_protocol {

namespace {

// The sequence sits at offset 0. Bytes 5 to 35 and 48 to 59 are the reserved ones.
constexpr std::size_t flag_offset = 4;
constexpr std::size_t group_offset = 36;
constexpr std::size_t index_offset = 40;
constexpr std::size_t count_offset = 44;

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Does no bounds check of its own: decode_net_datagram calls it only after its length test.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

}  // namespace

std::vector<std::uint8_t> encode_net_datagram(const NetDatagramHeader& header,
                                              std::span<const std::uint8_t> payload) {
    // The zero fill matters for a whole packet too: decoding refuses flag 0 beside nonzero
    // fragment fields.
    std::vector<std::uint8_t> out(net_datagram_header_size + payload.size(), 0);
    put_u32(out.data(), header.sequence);
    if (header.fragment) {
        out[flag_offset] = 1;
        put_u32(out.data() + group_offset, header.fragment->group);
        put_u32(out.data() + index_offset, header.fragment->index);
        put_u32(out.data() + count_offset, header.fragment->count);
    }
    std::copy(payload.begin(), payload.end(), out.begin() + net_datagram_header_size);
    return out;
}

std::vector<std::vector<std::uint8_t>> encode_net_datagrams(std::uint32_t sequence,
                                                            std::uint32_t group,
                                                            std::span<const std::uint8_t> payload) {
    std::vector<std::vector<std::uint8_t>> out;
    if (payload.size() <= net_datagram_payload_size) {
        out.push_back(encode_net_datagram(NetDatagramHeader{sequence, std::nullopt}, payload));
        return out;
    }
    // Rounds up: 2049 bytes give 3072 / 1024 = 3 fragments of 1024, 1024 and 1 bytes, while 2048
    // give exactly 2, with no empty last one.
    const std::size_t count =
        (payload.size() + net_datagram_payload_size - 1) / net_datagram_payload_size;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * net_datagram_payload_size;
        const std::size_t length = std::min(net_datagram_payload_size, payload.size() - begin);
        // Callers keep packets far below 2^32 fragments; the cast cannot cut.
        const NetFragmentFields fields{group, static_cast<std::uint32_t>(i),
                                       static_cast<std::uint32_t>(count)};
        out.push_back(encode_net_datagram(NetDatagramHeader{sequence, fields},
                                          payload.subspan(begin, length)));
    }
    return out;
}

std::expected<NetDatagram, NetDatagramError> decode_net_datagram(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() < net_datagram_header_size) {
        return std::unexpected(NetDatagramError::short_datagram(bytes.size()));
    }
    const NetFragmentFields fields{get_u32(bytes, group_offset), get_u32(bytes, index_offset),
                                   get_u32(bytes, count_offset)};
    NetDatagram out;
    out.header.sequence = get_u32(bytes, 0);
    if (bytes[flag_offset] == 0) {
        if (fields != NetFragmentFields{}) {
            return std::unexpected(NetDatagramError::stray_fragment_fields(fields));
        }
    } else {
        // Any nonzero flag marks a fragment, though the encoder writes only 1. The three fields
        // are passed on as read.
        out.header.fragment = fields;
    }
    out.payload = bytes.subspan(net_datagram_header_size);
    return out;
}

}  // namespace qz_protocol
