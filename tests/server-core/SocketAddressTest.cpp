/*
 * Checks how socket addresses are written as text and how they compare and hash. Both tests build
 * IPv6 addresses from 16-bit groups in reading order, so the input can be held against the
 * expected text by eye. The text test walks a table of cases, while the other changes one part of
 * a base address at a time.
 */
#include "server-core/socket_address.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace socket_address_test {

using qz_server_core::SocketAddress;
using qz_server_core::SocketAddressV6;

// Callers pass all eight groups, because the loop neither checks the count nor fills in bytes past
// the end of the list.
SocketAddressV6 v6(std::initializer_list<std::uint16_t> groups, std::uint16_t port,
                   std::uint32_t flow = 0, std::uint32_t scope = 0) {
    SocketAddressV6 address;
    std::size_t i = 0;
    for (const std::uint16_t group : groups) {
        // The high byte goes first, in network order: group 0x2001 is stored as 0x20, 0x01.
        address.ip[2 * i] = static_cast<std::uint8_t>(group >> 8);
        address.ip[2 * i + 1] = static_cast<std::uint8_t>(group & 0xFF);
        ++i;
    }
    address.port = port;
    address.flowinfo = flow;
    address.scope_id = scope;
    return address;
}

TEST(SocketAddress, TextForms) {
    struct Case {
        SocketAddress address;
        const char* text;
    };
    // Hex digits come out in lower case, a scope is written inside the brackets only when it is
    // not zero, and the mapped address shows its last two groups as decimal bytes: 0xc000, 0x0201
    // becomes 192.0.2.1.
    const Case cases[] = {
        {SocketAddress::v4(127, 0, 0, 1, 15050), "127.0.0.1:15050"},
        {SocketAddress::v4(0, 0, 0, 0, 0), "0.0.0.0:0"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}, 80), "[::]:80"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}, 80), "[::1]:80"},
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 443), "[2001:db8::1]:443"},
        {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}, 1), "[2001:db8:0:1::1]:1"},    // longer run wins
        {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, 1), "[2001:db8::1:0:0:1]:1"},  // first of equal runs
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, 1), "[2001:db8:0:1:1:1:1:1]:1"},  // one zero stays
        {v6({0xfe80, 0, 0, 0, 0xABCD, 0, 0, 0}, 9, 0, 3), "[fe80::abcd:0:0:0%3]:9"},
        {v6({1, 0, 0, 0, 0, 0, 0, 0}, 2), "[1::]:2"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}, 7), "[::ffff:192.0.2.1]:7"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}, 5, 77, 0), "[::1]:5"},  // flow information is not written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qz_server_core::to_text(c.address), c.text);
    }
}

TEST(SocketAddress, EqualityAndHashCoverEveryPart) {
    const SocketAddress base = v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9, 1, 2);
    // The first four differ from base in one part each: address, port, flow information, scope.
    // The last has the same port but is IPv4.
    const SocketAddress variants[] = {
        v6({0xfe80, 0, 0, 0, 0, 0, 0, 2}, 9, 1, 2), v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 8, 1, 2),
        v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9, 0, 2), v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9, 1, 0),
        SocketAddress::v4(0, 0, 0, 0, 9)};
    std::unordered_set<SocketAddress> set{base};
    for (const SocketAddress& other : variants) {
        EXPECT_FALSE(other == base) << qz_server_core::to_text(other);
        set.insert(other);
    }
    // Base and five variants make six, so the variants must also differ from one another.
    EXPECT_EQ(set.size(), 6u);
    EXPECT_EQ(base, SocketAddress(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9, 1, 2)));
    EXPECT_EQ(
        std::hash<SocketAddress>{}(base),
        std::hash<SocketAddress>{}(SocketAddress(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 9, 1, 2))));
    EXPECT_NE(SocketAddress::v4(10, 0, 0, 1, 1), SocketAddress::v4(10, 0, 0, 1, 2));
}

}  // namespace socket_address_test
