/*
 * Checks how a payload is wrapped in datagrams with a 60-byte header and unwrapped again. One test
 * fixes the header bytes, one covers refused input, and one splits payloads of several lengths,
 * decodes each piece and joins them to get the payload back. The pattern helper supplies the
 * payloads, and u32_at reads header fields straight from the bytes, without the decoder.
 */
#include "protocol/net_datagram.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace net_datagram_test {

using namespace qz_protocol;

// The product is cut to a byte, so index 37 gives 260 - 256 = 4. Since 7 is odd, the values repeat
// only after 256 bytes.
std::vector<std::uint8_t> pattern(std::size_t length) {
    std::vector<std::uint8_t> out(length);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

// Each byte is widened before its shift, because a byte promoted to signed int could reach the
// sign bit when shifted by 24.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

TEST(NetDatagram, HeaderLayoutAndReservedBytes) {
    const auto payload = pattern(5);
    const auto bytes =
        encode_net_datagram(NetDatagramHeader{0x04030201, NetFragmentFields{9, 2, 3}}, payload);
    // The size is 60 header bytes plus 5 of payload. The sequence is stored low byte first, so
    // byte 0 is 1 and byte 3 is 4.
    ASSERT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(u32_at(bytes, 36), 9u);
    EXPECT_EQ(u32_at(bytes, 40), 2u);
    EXPECT_EQ(u32_at(bytes, 44), 3u);
    for (std::size_t i = 5; i < 36; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (std::size_t i = 48; i < 60; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 60, bytes.end()), payload);

    // Reserved bytes are not checked, and any non-zero flag is a fragment.
    auto noisy = bytes;
    noisy[4] = 0xff;
    for (std::size_t i = 5; i < 36; ++i) noisy[i] = 0xaa;
    for (std::size_t i = 48; i < 60; ++i) noisy[i] = 0x55;
    const auto decoded = decode_net_datagram(noisy);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->header, (NetDatagramHeader{0x04030201, NetFragmentFields{9, 2, 3}}));
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->payload.begin(), decoded->payload.end()), payload);
}

TEST(NetDatagram, DecodeRefusals) {
    EXPECT_EQ(decode_net_datagram(std::vector<std::uint8_t>(59, 0)).error(),
              NetDatagramError::short_datagram(59));
    EXPECT_EQ(decode_net_datagram({}).error(), NetDatagramError::short_datagram(0));

    // Sixty bytes is the shortest datagram accepted: a header with nothing after it, whose zero
    // flag means there is no fragment.
    const auto empty = decode_net_datagram(std::vector<std::uint8_t>(60, 0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->header.fragment.has_value());
    EXPECT_TRUE(empty->payload.empty());

    const std::size_t offsets[] = {36, 40, 44};
    for (const std::size_t offset : offsets) {
        std::vector<std::uint8_t> bytes(61, 0);
        bytes[offset] = 1;
        // The flag at byte 4 is zero, so a non-zero group, index or count contradicts it. The
        // conditional below yields an lvalue, which lets one assignment set the field that matches
        // the offset.
        NetFragmentFields stray{};
        (offset == 36 ? stray.group : offset == 40 ? stray.index : stray.count) = 1;
        EXPECT_EQ(decode_net_datagram(bytes).error(),
                  NetDatagramError::stray_fragment_fields(stray))
            << offset;
    }
}

TEST(NetDatagram, SplittingAtTheFragmentSize) {
    struct Case {
        std::size_t length;
        std::size_t datagrams;
    };
    // An empty payload still takes one datagram, and 1024 bytes still fit in one. The last length
    // is 33 * 1024 + 132, hence 34.
    const Case cases[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {33924, 34}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto payload = pattern(c.length);
        const auto datagrams = encode_net_datagrams(7, 0xdeadbeef, payload);
        ASSERT_EQ(datagrams.size(), c.datagrams);
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            const auto decoded = decode_net_datagram(datagrams[i]);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->header.sequence, 7u);
            if (c.datagrams == 1) {
                // A whole packet carries no group.
                EXPECT_FALSE(decoded->header.fragment.has_value());
                EXPECT_EQ(u32_at(datagrams[i], 36), 0u);
            } else {
                ASSERT_TRUE(decoded->header.fragment.has_value());
                EXPECT_EQ(*decoded->header.fragment,
                          (NetFragmentFields{0xdeadbeef, static_cast<std::uint32_t>(i),
                                             static_cast<std::uint32_t>(c.datagrams)}));
                EXPECT_EQ(datagrams[i][4], 1);
                // The last piece carries the rest: 132 bytes for 33924, but a full 1024 for 2048.
                const std::size_t expected_size =
                    i + 1 < datagrams.size() ? 1024 : c.length - 1024 * i;
                EXPECT_EQ(decoded->payload.size(), expected_size);
            }
            joined.insert(joined.end(), decoded->payload.begin(), decoded->payload.end());
        }
        EXPECT_EQ(joined, payload);
    }
    const auto two = encode_net_datagrams(0, 0, pattern(1025));
    // These sizes include the header: 60 + 1024 and 60 + 1.
    EXPECT_EQ(two[0].size(), 1084u);
    EXPECT_EQ(two[1].size(), 61u);
}

}  // namespace net_datagram_test
