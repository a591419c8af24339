/*
 * Turns a received state packet back into the image it stands for, in two steps.
 * decode_state_packet checks the little-endian header and expands the run-length code behind it;
 * apply_state_packet then returns that payload or XORs it onto a base the caller supplies. Nothing
 * is kept between calls, and a refusal yields no partial result.
 */
#include "tests/support/StatePacketDecoder.hpp"

namespace qz_test_support {

namespace {

// The caller must have checked that four bytes are readable. Widening before the shift keeps a
// high top byte out of a signed int's sign bit.
std::uint32_t read_u32_le(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> rle_decompress(std::span<const std::uint8_t> code,
                                                        std::size_t max_length) {
    std::vector<std::uint8_t> out;
    if (code.empty()) return out;
    const std::uint8_t escape = code[0];
    std::size_t i = 1;
    while (i < code.size()) {
        const std::uint8_t byte = code[i++];
        std::size_t copies = 1;
        std::uint8_t value = byte;
        if (byte == escape) {
            if (i >= code.size()) return std::nullopt;
            std::size_t count = code[i++];
            if (count >= 0x80) {
                if (i >= code.size()) return std::nullopt;
                // Seven high bits, then eight low ones: 0x81 0x00 is 256, giving 257 copies.
                count = (count & 0x7F) << 8 | code[i++];
                // A short count fits the one-byte form; the long one is refused.
                if (count < 128) return std::nullopt;
            }
            // Counts 0 and 1 have no value byte and give one or two literal escapes. With escape
            // 5, the token 5 2 9 gives 9 9 9.
            if (count <= 1) {
                value = escape;
            } else {
                if (i >= code.size()) return std::nullopt;
                value = code[i++];
            }
            copies = count + 1;
        }
        // Checked before each insert, so out never exceeds max_length and the subtraction cannot
        // wrap.
        if (copies > max_length - out.size()) return std::nullopt;
        out.insert(out.end(), copies, value);
    }
    return out;
}

std::optional<DecodedStatePacket> decode_state_packet(std::span<const std::uint8_t> packet,
                                                      std::size_t image_length) {
    constexpr std::size_t header = 20;
    if (packet.size() < header) return std::nullopt;
    DecodedStatePacket decoded;
    decoded.type_word = read_u32_le(packet.data());
    decoded.code_length = read_u32_le(packet.data() + 4);
    decoded.sequence = read_u32_le(packet.data() + 8);
    decoded.delta_flag = read_u32_le(packet.data() + 12);
    decoded.base_sequence = read_u32_le(packet.data() + 16);
    if (decoded.type_word != 13 || decoded.delta_flag > 1) return std::nullopt;
    if (decoded.code_length != packet.size() - header) return std::nullopt;
    auto payload = rle_decompress(packet.subspan(header), image_length);
    // The decoder only caps the length, so a short payload is caught here.
    if (!payload || payload->size() != image_length) return std::nullopt;
    decoded.payload = std::move(*payload);
    return decoded;
}

std::optional<std::vector<std::uint8_t>> apply_state_packet(const DecodedStatePacket& packet,
                                                            std::span<const std::uint8_t> base) {
    if (packet.delta_flag == 0) return packet.payload;
    if (base.size() != packet.payload.size()) return std::nullopt;
    std::vector<std::uint8_t> image(packet.payload);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] ^= base[i];
    return image;
}

}  // namespace qz_test_support
