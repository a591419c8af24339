#include "server/network/transport.hpp"

#include "protocol/net_datagram.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace transport_test {

using namespace qz_server::transport;
using qz_protocol::NetDatagramHeader;
using qz_protocol::NetFragmentFields;

Instant at_ms(std::uint64_t ms) {
    return Instant::from_nanos(ms * 1000000ull);
}

SocketAddress loopback(std::uint16_t port) {
    return SocketAddress::v4(127, 0, 0, 1, port);
}
// Documentation addresses: nothing is ever sent to them.
SocketAddress remote(std::uint8_t host, std::uint16_t port) {
    return SocketAddress::v4(192, 0, 2, host, port);
}

Bytes whole(std::uint32_t sequence, Bytes payload) {
    return qz_protocol::encode_net_datagram(NetDatagramHeader{sequence, std::nullopt}, payload);
}

Bytes fragment(std::uint32_t sequence, std::uint32_t group, std::uint32_t index,
               std::uint32_t count, Bytes payload) {
    return qz_protocol::encode_net_datagram(
        NetDatagramHeader{sequence, NetFragmentFields{group, index, count}}, payload);
}

// A connection request with an empty parameter block, and one whose block
// cannot be read.
const Bytes join_request{1, 0, 0, 0, 0};
const Bytes junk_join{1, 'x'};
const Bytes info_request{19};

TEST(Transport, DatagramsThatAreNotDatagrams) {
    NetTransport transport;
    EXPECT_FALSE(transport.decode_incoming(Bytes(59, 0), loopback(1), at_ms(0)));
    const auto empty = transport.decode_incoming(Bytes(60, 0), loopback(1), at_ms(0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    Bytes stray(61, 0);
    stray[44] = 1;
    EXPECT_FALSE(transport.decode_incoming(stray, loopback(1), at_ms(0)));
}

// Sends `count` requests and answers how many passed.
int send_requests(NetTransport& transport, const Bytes& request, const SocketAddress& from,
                  int count, Instant now) {
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        if (transport.decode_incoming(whole(5, request), from, now)) ++passed;
    }
    return passed;
}

TEST(Transport, RequestRateLimitPerSource) {
    NetTransport transport;
    // One IP, many ports: one counter shared by both kinds.
    int info_passed = 0;
    for (std::uint16_t port = 1; port <= 11; ++port) {
        info_passed += send_requests(transport, info_request, remote(1, port), 1, at_ms(10));
    }
    EXPECT_EQ(info_passed, 10);
    int init_passed = 0;
    for (std::uint16_t port = 100; port < 160; ++port) {
        init_passed += send_requests(transport, junk_join, remote(1, port), 1, at_ms(20));
    }
    EXPECT_EQ(init_passed, 54);
    // Another IP is counted apart; so are two loopback ports.
    EXPECT_EQ(send_requests(transport, info_request, remote(2, 1), 1, at_ms(30)), 1);
    EXPECT_EQ(send_requests(transport, info_request, loopback(5000), 11, at_ms(30)), 10);
    EXPECT_EQ(send_requests(transport, info_request, loopback(5001), 1, at_ms(30)), 1);
    // The window restarts at the first request a whole second after its start.
    EXPECT_EQ(send_requests(transport, info_request, remote(1, 1), 1, at_ms(1009)), 0);
    EXPECT_EQ(send_requests(transport, info_request, remote(1, 1), 1, at_ms(1010)), 1);
    // Other kinds are not counted at all.
    EXPECT_EQ(send_requests(transport, Bytes{7}, loopback(5000), 50, at_ms(40)), 50);
}

// The server-wide window: queries leave the last 64 requests of it to joins,
// and a source already counted in its own window leaves the last 32 of its
// kind's part to sources that are not.
TEST(Transport, ServerWideRequestWindowShares) {
    struct Case {
        const char* name;
        const Bytes& request;
        int sources;
        int per_source;
        bool loopback_sources;
        int passed;
        bool newcomer_joins;
        bool newcomer_asks;
    };
    const Case cases[] = {
        {"queries from 300 addresses", info_request, 300, 1, false, 136, true, false},
        {"joins from 300 addresses", join_request, 300, 1, false, 200, false, false},
        {"queries, 10 from each of 20 ports", info_request, 20, 10, true, 113, true, true},
        {"unreadable joins from 300 addresses", junk_join, 300, 1, false, 136, true, false},
        {"unreadable joins, 64 from each of 4 ports", junk_join, 4, 64, true, 106, true, true},
        {"joins, 64 from each of 4 ports", join_request, 4, 64, true, 16, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetTransport transport;
        int passed = 0;
        for (int n = 0; n < c.sources; ++n) {
            const auto from = c.loopback_sources
                                  ? loopback(static_cast<std::uint16_t>(1000 + n))
                                  : SocketAddress::v4(198, 51, static_cast<std::uint8_t>(n / 250),
                                                      static_cast<std::uint8_t>(n % 250), 1);
            passed += send_requests(transport, c.request, from, c.per_source, at_ms(0));
        }
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(send_requests(transport, join_request, remote(1, 1), 1, at_ms(500)) == 1,
                  c.newcomer_joins);
        EXPECT_EQ(send_requests(transport, info_request, remote(2, 1), 1, at_ms(500)) == 1,
                  c.newcomer_asks);
        // A whole second later the flood's requests are no longer counted.
        EXPECT_EQ(send_requests(transport, info_request, remote(3, 1), 1, at_ms(1000)), 1);
    }
}

// The server-wide window counts the last second whatever its alignment: a
// place comes free when the request that took it is a second old, and not
// before.
TEST(Transport, ServerWideRequestWindowSlides) {
    NetTransport transport;
    const auto source = [](int n) {
        return SocketAddress::v4(198, 51, static_cast<std::uint8_t>(n / 250),
                                 static_cast<std::uint8_t>(n % 250), 1);
    };
    int n = 0;
    for (; n < 200; ++n) {
        ASSERT_EQ(send_requests(transport, join_request, source(n), 1,
                                at_ms(100 + static_cast<std::uint64_t>(n))),
                  1)
            << n;
    }
    EXPECT_EQ(send_requests(transport, join_request, source(n++), 1, at_ms(1099)), 0);
    // At 1100 ms the request of 100 ms is a second old: one place, no more.
    EXPECT_EQ(send_requests(transport, join_request, source(n++), 1, at_ms(1100)), 1);
    EXPECT_EQ(send_requests(transport, join_request, source(n++), 1, at_ms(1100)), 0);
    int passed = 0;
    for (int i = 0; i < 50; ++i) {
        passed += send_requests(transport, join_request, source(n++), 1, at_ms(1150));
    }
    EXPECT_EQ(passed, 50);
    EXPECT_EQ(send_requests(transport, join_request, source(n++), 1, at_ms(1150)), 0);
    // At 1250 ms the requests up to 250 ms are gone: 100 places, of which
    // queries may take all but the 64 kept for joins.
    passed = 0;
    for (int i = 0; i < 40; ++i) {
        passed += send_requests(transport, info_request, source(n++), 1, at_ms(1250));
    }
    EXPECT_EQ(passed, 36);
    EXPECT_EQ(send_requests(transport, join_request, source(n++), 1, at_ms(1250)), 1);
}

// One join after another from each loopback port of a range; how many passed.
int joins_from_ports(NetTransport& transport, std::uint16_t first, std::uint16_t last, int each,
                     Instant now) {
    int passed = 0;
    for (std::uint32_t port = first; port <= last; ++port) {
        passed += send_requests(transport, join_request, loopback(static_cast<std::uint16_t>(port)),
                                each, now);
    }
    return passed;
}

// Sources that keep sending joins, however many, leave the last 32 places to
// sources with no join counted in the last ten seconds; a newcomer refused
// because the window was full is still a newcomer when it sends again.
TEST(Transport, SourcesThatKeepJoiningLeaveThePartKeptForNewcomers) {
    NetTransport transport;
    // The first join of each port is new, its others are not: the known ones
    // stop at 168, and the 18 ports not counted by then still have their first.
    EXPECT_EQ(joins_from_ports(transport, 1, 60, 4, at_ms(0)), 168 + 18);
    EXPECT_EQ(joins_from_ports(transport, 100, 140, 1, at_ms(500)), 14);
    // A second later the 60 ports are known: 168 places, with the 14 of 500 ms.
    EXPECT_EQ(joins_from_ports(transport, 1, 60, 4, at_ms(1000)), 168 - 14);
    EXPECT_EQ(joins_from_ports(transport, 1, 60, 1, at_ms(1100)), 0);
    // Port 140 was refused at 500 ms: it is still new.
    EXPECT_EQ(joins_from_ports(transport, 140, 140, 1, at_ms(1100)), 1);

    // Ten seconds after its last counted join a source is new again.
    NetTransport later;
    EXPECT_EQ(joins_from_ports(later, 1, 1, 1, at_ms(0)), 1);
    EXPECT_EQ(joins_from_ports(later, 2, 2, 1, at_ms(5000)), 1);
    EXPECT_EQ(joins_from_ports(later, 43, 84, 4, at_ms(9'999)), 168);
    EXPECT_EQ(joins_from_ports(later, 2, 2, 1, at_ms(10'000)), 0);
    EXPECT_EQ(joins_from_ports(later, 1, 1, 1, at_ms(10'000)), 1);
}

// A flood of first joins from new sources, as many as the window counts,
// each sent once: a source that sends its join again within three seconds
// of a refusal takes one of the 32 places kept beyond the window, and keeps
// doing so while it resends; many such sources share those 32 places.
TEST(Transport, ASourceThatJoinsAgainFindsRoomBeyondAFloodOfFirstJoins) {
    NetTransport transport;
    const auto flood_source = [](std::uint32_t n) {
        return SocketAddress::v4(198, 51, static_cast<std::uint8_t>(n / 250 % 250),
                                 static_cast<std::uint8_t>(n % 250 + 1), 27960);
    };
    const auto newcomer = remote(1, 27960);
    std::uint32_t flooded = 0;
    int asked = 0;
    int passed = 0;
    for (std::uint64_t ms = 0; ms < 20'000; ms += 5) {
        // 200 a second, from the first one on.
        flooded += static_cast<std::uint32_t>(
            send_requests(transport, join_request, flood_source(static_cast<std::uint32_t>(ms / 5)),
                          1, at_ms(ms)));
        if (ms % 1370 == 685) {
            ++asked;
            passed += send_requests(transport, join_request, newcomer, 1, at_ms(ms));
        }
    }
    EXPECT_GE(flooded, 3'900u);
    // Only its first join found the window full with nothing remembered.
    EXPECT_EQ(passed, asked - 1);

    // Sources refused once and sending again share the 32 places.
    NetTransport shared;
    for (std::uint32_t n = 0; n < 200; ++n) {
        ASSERT_EQ(send_requests(shared, join_request, flood_source(n), 1, at_ms(0)), 1);
    }
    for (std::uint8_t host = 1; host <= 100; ++host) {
        EXPECT_EQ(send_requests(shared, join_request, remote(host, 1), 1, at_ms(100)), 0);
    }
    int again = 0;
    for (std::uint8_t host = 1; host <= 100; ++host) {
        again += send_requests(shared, join_request, remote(host, 1), 1, at_ms(200));
    }
    EXPECT_EQ(again, 32);
}

// One address, whatever its ports, has at most four joins among those
// counted in any second; its other requests are counted as before.
TEST(Transport, EachSourceHoldsASmallShareOfTheJoins) {
    NetTransport transport;
    int joined = 0;
    for (std::uint16_t port = 1; port <= 20; ++port) {
        joined += send_requests(transport, join_request, remote(1, port), 1, at_ms(100));
    }
    EXPECT_EQ(joined, 4);
    EXPECT_EQ(send_requests(transport, join_request, remote(1, 99), 1, at_ms(1099)), 0);
    EXPECT_EQ(send_requests(transport, join_request, remote(1, 99), 1, at_ms(1100)), 1);
    // Joins it could not send do not count against its own limit.
    EXPECT_EQ(send_requests(transport, junk_join, remote(1, 98), 64, at_ms(1100)), 63);
    // Other addresses and loopback ports each have their own share.
    EXPECT_EQ(send_requests(transport, join_request, remote(2, 1), 5, at_ms(1100)), 4);
    EXPECT_EQ(send_requests(transport, join_request, loopback(7000), 5, at_ms(1100)), 4);
    EXPECT_EQ(send_requests(transport, join_request, loopback(7001), 5, at_ms(1100)), 4);
}

TEST(Transport, RequestSourcesAreSweptWhenFull) {
    NetTransport transport;
    std::uint16_t port = 1;
    // 200 new sources a second, the most the server-wide window lets in.
    for (std::uint64_t second = 0; second < 30; ++second) {
        for (int i = 0; i < 200; ++i, ++port) {
            const Instant now = at_ms(second * 1000 + static_cast<std::uint64_t>(i));
            ASSERT_EQ(send_requests(transport, join_request, loopback(port), 1, now), 1);
            ASSERT_LE(transport.request_source_count(), max_request_sources);
        }
    }
    // The first sweep ran at the 4097th source: only the last two seconds stayed.
    EXPECT_LT(transport.request_source_count(), max_request_sources);
    // A source whose window is still open keeps its count through a sweep.
    NetTransport busy;
    EXPECT_EQ(send_requests(busy, info_request, loopback(60000), 11, at_ms(0)), 10);
    port = 1;
    for (std::uint64_t second = 1; second < 25; ++second) {
        // Keeps its window fresh and at its limit.
        EXPECT_EQ(send_requests(busy, info_request, loopback(60000), 11, at_ms(second * 1000)), 10);
        for (int i = 0; i < 180; ++i, ++port) {
            send_requests(busy, join_request, loopback(port), 1, at_ms(second * 1000));
        }
    }
    EXPECT_EQ(send_requests(busy, info_request, loopback(60000), 1, at_ms(24500)), 0);
    EXPECT_LT(busy.request_source_count(), max_request_sources);
}

TEST(Transport, SequenceCheck) {
    NetTransport transport;
    const auto peer = loopback(27960);
    ASSERT_TRUE(transport.decode_incoming(whole(7, join_request), peer, at_ms(0)));
    EXPECT_EQ(transport.remembered_sequence(peer), 7u);
    struct Case {
        const char* name;
        Bytes datagram;
        bool passes;
    };
    const Case cases[] = {
        {"whole packet, other value", whole(8, Bytes{7, 1}), false},
        {"disconnect, other value", whole(8, Bytes{3}), false},
        {"disconnect, value 0", whole(0, Bytes{3}), false},
        {"disconnect, its value", whole(7, Bytes{3}), true},
        {"fragment, other value", fragment(8, 0, 0, 2, Bytes(1024, 7)), false},
        {"whole packet, its value", whole(7, Bytes{7, 1}), true},
        {"empty packet, other value", whole(8, Bytes{}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transport.decode_incoming(c.datagram, peer, at_ms(10)).has_value(), c.passes);
    }
    EXPECT_EQ(transport.reassembly_count(), 0u);
    // A later request never replaces the value.
    EXPECT_TRUE(transport.decode_incoming(whole(7, info_request), peer, at_ms(20)));
    EXPECT_EQ(transport.remembered_sequence(peer), 7u);
}

// A connection request under another value than the peer's is kept back,
// but it is counted as any request from the peer's address is before it is
// handed to the server, and taken only once the old value is forgotten.
TEST(Transport, RivalConnectionRequestsPayTheRequestWindows) {
    NetTransport transport;
    const auto peer = remote(9, 27960);
    ASSERT_TRUE(transport.decode_incoming(whole(7, join_request), peer, at_ms(0)));
    EXPECT_FALSE(transport.decode_incoming(whole(8, join_request), peer, at_ms(10)));
    // The peer's own join took one of its address's four joins of the second.
    for (std::uint32_t value = 8; value < 11; ++value) {
        SCOPED_TRACE(value);
        // The rival is a view into its datagram, which must outlive it.
        const Bytes datagram = whole(value, join_request);
        const auto rival = transport.rival_connection_request(datagram, peer, at_ms(10));
        ASSERT_TRUE(rival.has_value());
        EXPECT_EQ(Bytes(rival->begin(), rival->end()), join_request);
    }
    EXPECT_FALSE(transport.rival_connection_request(whole(11, join_request), peer, at_ms(10)));
    // So did the rivals: another port of the address has no join left.
    EXPECT_FALSE(transport.decode_incoming(whole(3, join_request), remote(9, 27961), at_ms(10)));
    // One that could never join is counted but not handed on; fragments,
    // other kinds and the peer's own value are no rivals at all.
    const auto later = at_ms(1100);
    EXPECT_FALSE(transport.rival_connection_request(whole(12, junk_join), peer, later));
    EXPECT_FALSE(transport.rival_connection_request(whole(12, info_request), peer, later));
    EXPECT_FALSE(
        transport.rival_connection_request(fragment(12, 0, 0, 2, Bytes(1024, 1)), peer, later));
    EXPECT_FALSE(transport.rival_connection_request(whole(7, join_request), peer, later));
    const Bytes rival = whole(12, join_request);
    ASSERT_TRUE(transport.rival_connection_request(rival, peer, later));
    EXPECT_FALSE(transport.take_rival_connection_request(rival, peer, later));
    EXPECT_EQ(transport.remembered_sequence(peer), 7u);
    transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{4, 1}, peer}});
    const auto taken = transport.take_rival_connection_request(rival, peer, later);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, join_request);
    EXPECT_EQ(transport.remembered_sequence(peer), 12u);
}

TEST(Transport, WhatIsRemembered) {
    NetTransport transport;
    // Only requests make a value.
    ASSERT_TRUE(transport.decode_incoming(whole(4, Bytes{7}), loopback(1), at_ms(0)));
    ASSERT_TRUE(transport.decode_incoming(whole(4, Bytes{}), loopback(1), at_ms(0)));
    EXPECT_FALSE(transport.remembered_sequence(loopback(1)));
    // A reassembled request does.
    Bytes first(1024, 0);
    first[0] = 19;
    EXPECT_FALSE(transport.decode_incoming(fragment(6, 3, 0, 2, first), loopback(2), at_ms(0)));
    const auto packet =
        transport.decode_incoming(fragment(6, 3, 1, 2, Bytes{9}), loopback(2), at_ms(0));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 1025u);
    EXPECT_EQ(transport.remembered_sequence(loopback(2)), 6u);
}

TEST(Transport, FragmentRefusals) {
    struct Case {
        const char* name;
        std::uint32_t index;
        std::uint32_t count;
        std::size_t length;
    };
    const Case cases[] = {
        {"count 0", 0, 0, 10},
        {"count 65", 0, 65, 10},
        {"index equal to the count", 3, 3, 10},
        {"1025-byte piece", 0, 2, 1025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetTransport transport;
        EXPECT_FALSE(transport.decode_incoming(fragment(0, 1, c.index, c.count, Bytes(c.length, 5)),
                                               loopback(1), at_ms(0)));
        EXPECT_EQ(transport.reassembly_count(), 0u);
    }
}

TEST(Transport, Reassembly) {
    NetTransport transport;
    const auto peer = loopback(1);
    // Reverse order; a repeated piece keeps the first copy; a later count is
    // not compared.
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 1, 2, 3, Bytes{'c'}), peer, at_ms(0)));
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 1, 1, 3, Bytes(1024, 'b')), peer, at_ms(1)));
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 1, 2, 3, Bytes{'z'}), peer, at_ms(2)));
    // Past the reassembly's own count.
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 1, 3, 9, Bytes{'z'}), peer, at_ms(3)));
    const auto packet =
        transport.decode_incoming(fragment(0, 1, 0, 7, Bytes(1024, 'a')), peer, at_ms(4));
    ASSERT_TRUE(packet.has_value());
    Bytes expected(2049, 'a');
    std::fill(expected.begin() + 1024, expected.end(), 'b');
    expected[2048] = 'c';
    EXPECT_EQ(*packet, expected);
    EXPECT_EQ(transport.reassembly_count(), 0u);

    // Groups, senders and sequence values are reassembled apart.
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 5, 0, 2, Bytes(1024, 1)), peer, at_ms(10)));
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 5, 1, 2, Bytes{2}), loopback(2), at_ms(10)));
    EXPECT_FALSE(transport.decode_incoming(fragment(1, 5, 1, 2, Bytes{2}), peer, at_ms(10)));
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 6, 1, 2, Bytes{2}), peer, at_ms(10)));
    EXPECT_EQ(transport.reassembly_count(), 4u);
}

// Every piece of a 64-piece packet arrives twice, the repeat with other bytes
// and some pieces empty: only the last new piece answers, with the first
// copies; the pieces held so far are counted once each.
TEST(Transport, ReassemblyAnswersOnTheLastNewPieceOnly) {
    NetTransport transport;
    const auto peer = loopback(1);
    constexpr std::uint32_t count = max_fragments_per_packet;
    const auto piece = [](std::uint32_t index) {
        return index % 5 == 0 ? Bytes{} : Bytes(1 + index * 7, static_cast<std::uint8_t>(index));
    };
    Bytes expected;
    for (std::uint32_t index = 0; index < count; ++index) {
        const Bytes bytes = piece(index);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    std::size_t held = 0;
    // Odd pieces first, then even ones, last of all piece 0.
    std::vector<std::uint32_t> order;
    for (std::uint32_t index = 1; index < count; index += 2) order.push_back(index);
    for (std::uint32_t index = count - 2; index > 0; index -= 2) order.push_back(index);
    for (const std::uint32_t index : order) {
        SCOPED_TRACE(index);
        ASSERT_FALSE(transport.decode_incoming(fragment(0, 9, index, count, piece(index)), peer,
                                               at_ms(index)));
        ASSERT_FALSE(transport.decode_incoming(fragment(0, 9, index, count, Bytes(3, 0xEE)), peer,
                                               at_ms(index)));
        held += piece(index).size();
        EXPECT_EQ(transport.table_sizes().reassembly_bytes, held);
        EXPECT_EQ(transport.reassembly_count(), 1u);
    }
    const auto packet =
        transport.decode_incoming(fragment(0, 9, 0, count, piece(0)), peer, at_ms(100));
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(*packet, expected);
    EXPECT_EQ(transport.reassembly_count(), 0u);
    // A late repeat opens a reassembly of its own, which is not yet whole.
    EXPECT_FALSE(transport.decode_incoming(fragment(0, 9, 0, count, piece(0)), peer, at_ms(101)));
    EXPECT_EQ(transport.reassembly_count(), 1u);
    // A packet of one piece is whole at once, even an empty one.
    const auto single = transport.decode_incoming(fragment(0, 10, 0, 1, Bytes{}), peer, at_ms(102));
    ASSERT_TRUE(single.has_value());
    EXPECT_TRUE(single->empty());
}

Bytes first_piece(std::uint32_t sequence, std::uint32_t group) {
    return fragment(sequence, group, 0, 2, Bytes(1024, 7));
}
Bytes last_piece(std::uint32_t sequence, std::uint32_t group) {
    return fragment(sequence, group, 1, 2, Bytes{7});
}

TEST(Transport, ReassemblyLimitsPerSourceAndInAll) {
    NetTransport transport;
    // A source keeps four in progress: a fifth gives up its own oldest.
    for (std::uint32_t group = 0; group < 5; ++group) {
        ASSERT_FALSE(transport.decode_incoming(first_piece(0, group), loopback(1), at_ms(group)));
    }
    EXPECT_EQ(transport.reassembly_count(), 4u);
    EXPECT_TRUE(transport.decode_incoming(last_piece(0, 1), loopback(1), at_ms(10)));
    EXPECT_TRUE(transport.decode_incoming(last_piece(0, 4), loopback(1), at_ms(10)));
    EXPECT_FALSE(transport.decode_incoming(last_piece(0, 0), loopback(1), at_ms(10)));

    // A full table gives up the oldest reassembly of any sender.
    NetTransport full;
    for (std::uint16_t port = 1; port <= 16; ++port) {
        for (std::uint32_t group = 0; group < 4; ++group) {
            ASSERT_FALSE(full.decode_incoming(first_piece(0, group), loopback(port), at_ms(port)));
        }
    }
    EXPECT_EQ(full.reassembly_count(), 64u);
    EXPECT_FALSE(full.decode_incoming(first_piece(0, 9), loopback(17), at_ms(100)));
    EXPECT_EQ(full.reassembly_count(), 64u);
    EXPECT_TRUE(full.decode_incoming(last_piece(0, 9), loopback(17), at_ms(100)));
    EXPECT_EQ(full.reassembly_count(), 63u);
    // One second after its first piece a reassembly is gone; the late piece
    // opens one of its own.
    EXPECT_TRUE(full.decode_incoming(last_piece(0, 0), loopback(16), at_ms(1015)));
    EXPECT_FALSE(full.decode_incoming(last_piece(0, 0), loopback(15), at_ms(1015)));
    EXPECT_EQ(full.reassembly_count(), 4u);
    full.expire(at_ms(2015));
    EXPECT_EQ(full.reassembly_count(), 0u);
}

// A peer that holds a connection (an init packet was framed for it) never
// loses a reassembly to strangers, however many of them fill the table.
TEST(Transport, StrangersNeverTakeAConnectedPeersReassembly) {
    NetTransport transport;
    const auto client = loopback(27960);
    ASSERT_TRUE(transport.decode_incoming(whole(7, join_request), client, at_ms(0)));
    transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{2, 0}, client}});
    for (std::uint32_t group = 0; group < 4; ++group) {
        ASSERT_FALSE(transport.decode_incoming(first_piece(7, group), client, at_ms(1)));
    }
    std::uint16_t port = 1;
    for (int n = 0; n < 1000; ++n, ++port) {
        transport.decode_incoming(first_piece(0, 0),
                                  remote(static_cast<std::uint8_t>(n % 200), port), at_ms(2));
    }
    EXPECT_EQ(transport.reassembly_count(), 64u);
    for (std::uint32_t group = 0; group < 4; ++group) {
        EXPECT_TRUE(transport.decode_incoming(last_piece(7, group), client, at_ms(3))) << group;
    }
    // With a table full of strangers' the client still opens new ones.
    for (int n = 0; n < 100; ++n, ++port) {
        transport.decode_incoming(first_piece(0, 0), remote(1, port), at_ms(4));
    }
    ASSERT_FALSE(transport.decode_incoming(first_piece(7, 10), client, at_ms(5)));
    EXPECT_TRUE(transport.decode_incoming(last_piece(7, 10), client, at_ms(5)));
}

TEST(Transport, FramingSizesAndEmptyPackets) {
    NetTransport transport;
    const auto peer = loopback(1);
    Bytes message(4097, 0);
    message[0] = 15;
    Bytes state(33925, 0);
    state[0] = 13;
    Bytes largest_state(33924, 0);
    largest_state[0] = 13;
    Bytes largest_message(4096, 0);
    largest_message[0] = 15;
    const std::vector<OutboundPacket> batch{{message, peer},         {state, peer},
                                            {Bytes{}, peer},         {largest_state, peer},
                                            {largest_message, peer}, {Bytes{15, 1}, peer}};
    const auto groups = transport.frame_outgoing_packet_groups(batch);
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_TRUE(groups[0].empty());
    EXPECT_TRUE(groups[1].empty());
    EXPECT_TRUE(groups[2].empty());
    EXPECT_EQ(groups[3].size(), 34u);
    EXPECT_EQ(groups[4].size(), 4u);
    EXPECT_EQ(groups[5].size(), 1u);
    // The group advanced once per fragmented packet only.
    EXPECT_EQ(transport.next_fragment_group(), 2u);
    const auto fourth = qz_protocol::decode_net_datagram(groups[4][0].bytes);
    ASSERT_TRUE(fourth && fourth->header.fragment);
    EXPECT_EQ(fourth->header.fragment->group, 1u);
    EXPECT_EQ(groups[5][0].destination, peer);
}

TEST(Transport, FragmentGroupWraps) {
    NetTransport transport;
    transport.set_next_fragment_group_for_test(0xffffffffu);
    const auto peer = loopback(1);
    const Bytes before_wrap(1025, 15);
    const Bytes after_wrap(2048, 16);
    const auto groups = transport.frame_outgoing_packet_groups(
        std::vector<OutboundPacket>{{before_wrap, peer}, {Bytes{15}, peer}, {after_wrap, peer}});
    const auto group_of = [](const OutboundDatagram& datagram) {
        const auto decoded = qz_protocol::decode_net_datagram(datagram.bytes);
        return decoded && decoded->header.fragment ? decoded->header.fragment->group : 12345u;
    };
    EXPECT_EQ(group_of(groups[0][1]), 0xffffffffu);
    EXPECT_EQ(group_of(groups[2][0]), 0u);
    EXPECT_EQ(transport.next_fragment_group(), 1u);
    // Both sides of the wrap reassemble apart.
    NetTransport client;
    std::vector<Bytes> received;
    for (const auto* group : {&groups[2], &groups[0]}) {
        for (const auto& datagram : *group) {
            if (auto packet = client.decode_incoming(datagram.bytes, loopback(27960), at_ms(0))) {
                received.push_back(std::move(*packet));
            }
        }
    }
    EXPECT_EQ(received, (std::vector<Bytes>{after_wrap, before_wrap}));
}

TEST(Transport, RememberedValueInEveryDatagramUntilForgotten) {
    for (const std::uint8_t forgetting : {std::uint8_t{4}, std::uint8_t{20}}) {
        SCOPED_TRACE(int{forgetting});
        NetTransport transport;
        const auto peer = loopback(27960);
        const auto other = loopback(27961);
        ASSERT_TRUE(transport.decode_incoming(whole(7, join_request), peer, at_ms(0)));
        const std::vector<OutboundPacket> batch{{Bytes{15, 1}, peer},
                                                {Bytes{forgetting, 2}, peer},
                                                {Bytes(2000, 15), peer},
                                                {Bytes{15, 3}, other}};
        const auto groups = transport.frame_outgoing_packet_groups(batch);
        for (std::size_t g = 0; g < 3; ++g) {
            for (const auto& datagram : groups[g]) {
                EXPECT_EQ(Bytes(datagram.bytes.begin(), datagram.bytes.begin() + 4),
                          (Bytes{7, 0, 0, 0}));
            }
        }
        EXPECT_EQ(Bytes(groups[3][0].bytes.begin(), groups[3][0].bytes.begin() + 4),
                  (Bytes{0, 0, 0, 0}));
        EXPECT_FALSE(transport.remembered_sequence(peer));
        ASSERT_TRUE(transport.decode_incoming(whole(9, info_request), peer, at_ms(10)));
        EXPECT_EQ(transport.remembered_sequence(peer), 9u);
        const auto after =
            transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{15}, peer}});
        EXPECT_EQ(after[0][0].bytes[0], 9);
    }
}

TEST(Transport, UnheldValuesAreBoundedAndForgotten) {
    NetTransport transport;
    std::uint16_t port = 1;
    // Malformed information queries go unanswered: nothing holds their values.
    for (std::uint64_t ms = 0; ms < 10000; ms += 10, ++port) {
        transport.decode_incoming(whole(port, Bytes{19, 0xff}), loopback(port), at_ms(ms));
        ASSERT_LE(transport.remembered_count(), 201u);
    }
    EXPECT_GE(transport.remembered_count(), 150u);
    transport.expire(at_ms(12000));
    EXPECT_EQ(transport.remembered_count(), 0u);

    // The same peer with another value is heard again once its value is gone.
    const auto peer = loopback(40000);
    ASSERT_TRUE(transport.decode_incoming(whole(7, Bytes{19, 0xff}), peer, at_ms(20000)));
    EXPECT_FALSE(transport.decode_incoming(whole(8, info_request), peer, at_ms(21999)));
    ASSERT_TRUE(transport.decode_incoming(whole(8, info_request), peer, at_ms(22000)));
    EXPECT_EQ(transport.remembered_sequence(peer), 8u);

    // A value an init packet was framed for is held through a minute of silence.
    const auto client = loopback(40001);
    ASSERT_TRUE(transport.decode_incoming(whole(7, join_request), client, at_ms(30000)));
    transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{2, 0}, client}});
    transport.expire(at_ms(90000));
    EXPECT_EQ(transport.remembered_sequence(client), 7u);
    const auto groups = transport.frame_outgoing_packet_groups(
        std::vector<OutboundPacket>{{Bytes(3000, 13), client}, {Bytes{4}, client}});
    for (const auto& datagram : groups[0]) EXPECT_EQ(datagram.bytes[0], 7);
    EXPECT_FALSE(transport.remembered_sequence(client));
}

TEST(Transport, UnheldValueTableRefusesWhenFull) {
    NetTransport transport;
    for (std::uint16_t port = 1; port <= max_unheld_sequences; ++port) {
        ASSERT_TRUE(
            transport.remember_incoming_sequence(loopback(port), 1, info_request, at_ms(0)));
    }
    EXPECT_FALSE(transport.remember_incoming_sequence(loopback(0), 1, info_request, at_ms(1)));
    // A packet that makes no value is not refused.
    EXPECT_TRUE(transport.remember_incoming_sequence(loopback(0), 1, Bytes{7}, at_ms(1)));
    // A held value leaves room.
    transport.frame_outgoing_packet_groups(std::vector<OutboundPacket>{{Bytes{2}, loopback(1)}});
    EXPECT_TRUE(transport.remember_incoming_sequence(loopback(0), 1, info_request, at_ms(1)));
    EXPECT_FALSE(transport.remember_incoming_sequence(remote(1, 1), 1, info_request, at_ms(1)));
    transport.expire(at_ms(2001));
    EXPECT_EQ(transport.remembered_count(), 1u);
    EXPECT_TRUE(transport.remember_incoming_sequence(remote(1, 1), 1, info_request, at_ms(2001)));
}

}  // namespace transport_test
