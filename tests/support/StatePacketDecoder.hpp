// The client's side of the state packets, for tests: the server only ever
// encodes them. Strict about the header and the code, so that an encoder
// fault shows up as a refusal rather than as a wrong image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz_test_support {

// The bytes a run-length code stands for; none when a token is cut short, a
// long count would fit the short form or the result would pass max_length
// bytes. An empty code is the empty string.
std::optional<std::vector<std::uint8_t>> rle_decompress(std::span<const std::uint8_t> code,
                                                        std::size_t max_length);

struct DecodedStatePacket {
    std::uint32_t type_word = 0;
    std::uint32_t code_length = 0;
    std::uint32_t sequence = 0;
    std::uint32_t delta_flag = 0;
    std::uint32_t base_sequence = 0;
    // The decoded code: the image of a full packet, the XOR of a delta.
    std::vector<std::uint8_t> payload;
};

// Reads the 20-byte header and decodes the code; none when the type word is
// not 13, the length field disagrees with the packet, the delta flag is
// neither 0 nor 1 or the code does not decode to exactly image_length bytes.
std::optional<DecodedStatePacket> decode_state_packet(std::span<const std::uint8_t> packet,
                                                      std::size_t image_length);

// The image a receiver holds after the packet: the payload itself for a full
// packet, the payload XORed onto base for a delta. None when base does not
// fit the payload.
std::optional<std::vector<std::uint8_t>> apply_state_packet(const DecodedStatePacket& packet,
                                                            std::span<const std::uint8_t> base);

}  // namespace qz_test_support
