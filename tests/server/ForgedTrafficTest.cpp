// What anyone can send with a forged source address: joins that never
// answer, disconnects in a connected client's name, floods of queries,
// junk and fragments. The server stays fair to the clients that play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"
#include "tests/support/TransportedServer.hpp"

namespace forged_traffic_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server::transport::OutboundPacket;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using qz_test_support::TransportedServer;
using Bytes = std::vector<std::uint8_t>;

const Instant started = Instant::from_nanos(2'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

std::uint64_t step_ms(const Server& server) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1));
}

// What a packet takes on the wire: its datagrams, headers included.
struct Wire {
    std::uint64_t datagrams = 0;
    std::uint64_t bytes = 0;
};
Wire wire_of(const OutboundPacket& packet) {
    Wire wire;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(0, 0, packet.bytes)) {
        ++wire.datagrams;
        wire.bytes += datagram.size();
    }
    return wire;
}

bool is_state(const OutboundPacket& packet) {
    return !packet.bytes.empty() && packet.bytes[0] == 13;
}

// A forged source, one IP address for each n below 65536: nothing sent
// there is ever read.
SocketAddress forged(std::uint32_t n) {
    return SocketAddress::v4(198, 18, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), 27960);
}

Bytes input_with_sequence(std::int32_t sequence) {
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = sequence;
    return qz_test_support::input_packet(input);
}

Bytes chat_packet(const std::string& line) {
    qz_protocol::Parameters block;
    block.insert("msg", line);
    return cp::kind_with_block(kind::chat, block);
}

// One join from an address that never reads what it is sent, then ticks for
// 21 seconds; at 2.5 seconds the address sends `later` (if any), and from
// then on, when it `plays_on`, an input every tick.
struct JoinRun {
    std::vector<std::uint64_t> state_ms;  // when state packets were sent to it
    Wire drawn;
    std::optional<std::string> dropped_with;
};
JoinRun forged_join(const std::optional<Bytes>& later, bool plays_on = false) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    const auto address = forged(1);
    JoinRun run;
    const auto take = [&](const Packets& packets, std::uint64_t ms) {
        for (const auto& packet : packets) {
            if (!(packet.destination == address)) continue;
            const Wire wire = wire_of(packet);
            run.drawn.datagrams += wire.datagrams;
            run.drawn.bytes += wire.bytes;
            if (is_state(packet)) run.state_ms.push_back(ms);
        }
        if (auto text = cp::drop_text_to(packets, address)) run.dropped_with = text;
    };
    take(server.handle_packet(cp::connect_packet(), address, at_ms(0)), 0);
    EXPECT_TRUE(server.session.clients.connected_slot(address));
    const std::uint64_t step = step_ms(server);
    bool sent_later = false;
    std::int32_t sequence = 1;
    for (std::uint64_t ms = step; ms <= 21'000 && !run.dropped_with; ms += step) {
        if (later && sent_later && plays_on)
            take(server.handle_packet(input_with_sequence(++sequence), address, at_ms(ms)), ms);
        if (later && !sent_later && ms >= 2'500) {
            take(server.handle_packet(*later, address, at_ms(ms)), ms);
            sent_later = true;
        }
        auto out = server.tick(at_ms(ms));
        EXPECT_TRUE(out.has_value());
        if (out) take(*out, ms);
    }
    (void)testing::internal::GetCapturedStderr();
    return run;
}

TEST(ForgedTraffic, AJoinDrawsAStatePacketASecondUntilItsFirstValidInput) {
    struct Case {
        const char* name;
        std::optional<Bytes> later;
        bool confirms;
    };
    const std::vector<Case> cases = {
        {"never answers", std::nullopt, false},
        {"sends its first input", input_with_sequence(1), true},
        {"sends an input of sequence 0", input_with_sequence(0), false},
        {"chats", chat_packet("hello"), false},
        {"sends a packet of kind 0", Bytes{0}, false},
    };
    const std::uint64_t step = step_ms(ip::make_server());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One that confirms goes on playing: the flow is paid for by what it sends.
        const JoinRun run = forged_join(c.later, c.confirms);
        ASSERT_FALSE(run.state_ms.empty());
        EXPECT_EQ(run.state_ms.front(), step) << "the first state packet comes at the next tick";
        // The input arrives just before the first tick at 2.5 s or later.
        const std::uint64_t confirmed_from =
            c.confirms ? (2'500 + step - 1) / step * step : UINT64_MAX;
        for (std::size_t i = 1; i < run.state_ms.size(); ++i) {
            const std::uint64_t ms = run.state_ms[i];
            if (ms < confirmed_from) {
                EXPECT_GE(ms - run.state_ms[i - 1], 1'000u) << ms;
            }
        }
        if (c.confirms) {
            // From the next tick on, one state packet every tick.
            const auto flowing = std::ranges::count_if(
                run.state_ms, [&](std::uint64_t ms) { return ms >= confirmed_from; });
            const std::uint64_t last_tick = 21'000 / step * step;
            EXPECT_EQ(static_cast<std::uint64_t>(flowing), (last_tick - confirmed_from) / step + 1);
        }
    }
    const JoinRun silent = forged_join(std::nullopt);
    EXPECT_EQ(silent.dropped_with, "Timed out.");
    EXPECT_LE(silent.drawn.bytes, 10'000u);
    EXPECT_LE(silent.state_ms.size(), 21u);
}

// A thousand joins a second from as many forged addresses for 25 seconds:
// eight hold the slots until they time out, the rest are refused, and all
// that goes to the forged addresses stays within the budget every second.
TEST(ForgedTraffic, AThousandJoinsASecondDrawAtMostTheStrangersBudget) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    const std::uint64_t step = step_ms(server);
    std::vector<Wire> per_second(25);
    std::size_t most_connected = 0;
    const auto take = [&](const Packets& packets, std::uint64_t ms) {
        for (const auto& packet : packets) {
            const Wire wire = wire_of(packet);
            per_second[ms / 1000].datagrams += wire.datagrams;
            per_second[ms / 1000].bytes += wire.bytes;
        }
    };
    for (std::uint64_t ms = 0; ms < 25'000; ++ms) {
        take(server.handle_packet(cp::connect_packet(), forged(static_cast<std::uint32_t>(ms)),
                                  at_ms(ms)),
             ms);
        if (ms % step == 0) {
            auto out = server.tick(at_ms(ms));
            ASSERT_TRUE(out.has_value());
            take(*out, ms);
        }
        most_connected = std::max(most_connected, server.session.clients.human_count());
    }
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(most_connected, 8u);
    for (std::size_t second = 0; second < per_second.size(); ++second) {
        SCOPED_TRACE(second);
        EXPECT_LE(per_second[second].datagrams, 100u);
        EXPECT_LE(per_second[second].bytes, 131'072u);
    }
}

constexpr std::uint32_t victimValue = 0x13572468;

// A client joined through the transport with its own sequence value, and
// playing.
TransportedServer with_victim(const SocketAddress& victim) {
    TransportedServer net{ip::make_server(), {}};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        cp::has_init_to(net.send(victimValue, cp::connect_packet(), victim, at_ms(0)), victim));
    net.send(victimValue, cp::first_input_packet(), victim, at_ms(1));
    (void)testing::internal::GetCapturedStderr();
    return net;
}

TEST(ForgedTraffic, ADisconnectInAConnectedClientsNameNeedsItsSequenceValue) {
    const auto victim = ip::test_address(7);
    struct Case {
        const char* name;
        std::uint32_t sequence;
        Bytes packet;
    };
    Bytes long_disconnect(1500, 0);
    long_disconnect[0] = kind::disconnect;
    const std::vector<Case> cases = {
        {"value 0", 0, Bytes{kind::disconnect}},
        {"the value one below", victimValue - 1, Bytes{kind::disconnect}},
        {"all ones", 0xFFFFFFFF, Bytes{kind::disconnect}},
        {"in two fragments, value 0", 0, long_disconnect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportedServer net = with_victim(victim);
        const auto answers = net.send(c.sequence, c.packet, victim, at_ms(10));
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(net.server.session.clients.connected_slot(victim));
    }
    // The client's own disconnect carries its value and ends the connection.
    TransportedServer net = with_victim(victim);
    testing::internal::CaptureStderr();
    const auto answers = net.send(victimValue, Bytes{kind::disconnect}, victim, at_ms(10));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(cp::drop_text_to(answers, victim), "Good bye.");
    EXPECT_FALSE(net.server.session.clients.connected_slot(victim));
}

// Joins in a playing client's name under other values are counted before
// anything reads them, as any join from its address is: a client on another
// port of that address finds the address's joins of the second taken, and
// gets in a second later.
TEST(ForgedTraffic, JoinsInAConnectedClientsNameCountAsJoinsFromItsAddress) {
    const auto victim = ip::test_address(7);
    const auto neighbour = ip::test_address(7, 27961);
    TransportedServer net = with_victim(victim);
    for (std::uint32_t value = 1; value <= 4; ++value) {
        EXPECT_TRUE(net.send(value, cp::connect_packet(), victim, at_ms(1'100)).empty());
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(net.send(5, cp::connect_packet(), neighbour, at_ms(1'100)).empty());
    EXPECT_TRUE(
        cp::has_init_to(net.send(5, cp::connect_packet(), neighbour, at_ms(2'100)), neighbour));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(net.server.session.clients.connected_slot(victim));
    EXPECT_EQ(net.transport.remembered_sequence(victim), victimValue);
}

// Floods the transport and the server from many sources; the join sent in
// the middle of the flood and the one sent at its end are both answered.
TEST(ForgedTraffic, NoFloodFromAnyNumberOfSourcesKeepsAJoinOut) {
    const auto loopback = [](std::uint32_t n) {
        return SocketAddress::v4(127, 0, 0, 1, static_cast<std::uint16_t>(20000 + n));
    };
    Bytes junk_init(1024, 0xAB);
    junk_init[0] = kind::connect;
    Bytes junk_info(1024, 0xCD);
    junk_info[0] = kind::info;
    struct Datagram {
        Bytes bytes;
        SocketAddress from;
    };
    struct Case {
        const char* name;
        std::size_t datagrams;
        std::function<Datagram(std::uint32_t)> flood;
    };
    const auto whole = [](std::uint32_t sequence, const Bytes& packet) {
        return qz_protocol::encode_net_datagram({sequence, std::nullopt}, packet);
    };
    const std::vector<Case> cases = {
        {"10 queries from each of 20 loopback ports", 200,
         [&](std::uint32_t n) { return Datagram{whole(5, Bytes{kind::info}), loopback(n / 10)}; }},
        {"one-byte queries from 256 loopback ports", 2000,
         [&](std::uint32_t n) { return Datagram{whole(5, Bytes{kind::info}), loopback(n % 256)}; }},
        {"queries from 2000 forged addresses", 2000,
         [&](std::uint32_t n) { return Datagram{whole(5, Bytes{kind::info}), forged(n)}; }},
        {"first fragments beginning 1 or 19 from 256 loopback ports", 2000,
         [&](std::uint32_t n) {
             return Datagram{
                 qz_protocol::encode_net_datagram({5, qz_protocol::NetFragmentFields{n, 0, 2}},
                                                  n % 2 ? junk_init : junk_info),
                 loopback(n % 256)};
         }},
        {"malformed joins, 64 from each of 4 loopback ports", 256,
         [&](std::uint32_t n) {
             return Datagram{whole(5, Bytes{kind::connect, 1, 2}), loopback(n % 4)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        TransportedServer net{ip::make_server(), {}};
        std::size_t answered = 0;
        for (std::uint32_t n = 0; n < c.datagrams; ++n) {
            const Datagram datagram = c.flood(n);
            net.receive(datagram.bytes, datagram.from, at_ms(n * 400 / c.datagrams));
            if (n == c.datagrams / 2) {
                const auto joiner = ip::test_address(1);
                answered +=
                    cp::has_init_to(net.send(1, cp::connect_packet(), joiner, at_ms(200)), joiner);
            }
        }
        const auto late = ip::test_address(2);
        answered += cp::has_init_to(net.send(2, cp::connect_packet(), late, at_ms(450)), late);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(answered, 2u);
    }
}

// A client that resends its join once a second, as clients do, beside a
// flood of 2,000 connection requests a second: how long until it has its
// init packet, whatever the phase of its resends against the flood.
struct JoinFlood {
    const char* name;
    // The flood's nth datagram and its source.
    std::function<std::pair<Bytes, SocketAddress>(std::uint32_t)> datagram;
    std::optional<std::string> password;
};

std::optional<std::uint64_t> wait_for_init(const JoinFlood& flood, std::uint64_t phase_ms,
                                           std::uint64_t flood_ms) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    if (flood.password) server.config.password = *flood.password;
    TransportedServer net{std::move(server), {}};
    const auto joiner = SocketAddress::v4(127, 0, 0, 1, 40000);
    qz_test_support::ConnectRequest request;
    request.password = flood.password;
    const Bytes join = cp::connect_packet(request);
    std::optional<std::uint64_t> waited;
    std::uint64_t next_resend_ms = phase_ms;
    // 2,000 a second: one datagram every half millisecond.
    for (std::uint32_t n = 0; n < flood_ms * 2 && !waited; ++n) {
        const std::uint64_t us = std::uint64_t{n} * 500;
        const Instant now = started.plus(Duration::from_nanos(us * 1000));
        if (us >= next_resend_ms * 1000) {
            if (cp::has_init_to(net.send(0x2468ACE1, join, joiner, now), joiner)) {
                waited = next_resend_ms - phase_ms;
            }
            next_resend_ms += 1000;
        }
        const auto [bytes, from] = flood.datagram(n);
        net.receive(bytes, from, now);
    }
    (void)testing::internal::GetCapturedStderr();
    return waited;
}

TEST(ForgedTraffic, AJoinResentEverySecondGetsInUnderAJoinFlood) {
    const auto whole = [](std::uint32_t sequence, const Bytes& packet) {
        return qz_protocol::encode_net_datagram({sequence, std::nullopt}, packet);
    };
    const Bytes one_byte{kind::connect};
    const Bytes no_password = cp::connect_packet();
    const std::vector<JoinFlood> floods = {
        {"one-byte joins from 256 loopback ports",
         [&](std::uint32_t n) {
             const auto port = static_cast<std::uint16_t>(20000 + n % 256);
             return std::pair{whole(port, one_byte), SocketAddress::v4(127, 0, 0, 1, port)};
         },
         std::nullopt},
        {"joins without the password from 256 ports of one address",
         [&](std::uint32_t n) {
             const auto port = static_cast<std::uint16_t>(30000 + n % 256);
             return std::pair{whole(port, no_password), SocketAddress::v4(203, 0, 113, 7, port)};
         },
         std::string("Secret")},
        {"joins without the password from 256 loopback ports",
         [&](std::uint32_t n) {
             const auto port = static_cast<std::uint16_t>(30000 + n % 256);
             return std::pair{whole(port, no_password), SocketAddress::v4(127, 0, 0, 1, port)};
         },
         std::string("Secret")},
    };
    for (const auto& flood : floods) {
        for (const std::uint64_t phase_ms : {250u, 500u, 750u, 999u}) {
            SCOPED_TRACE(std::string(flood.name) + ", first join at " + std::to_string(phase_ms) +
                         " ms");
            const auto waited = wait_for_init(flood, phase_ms, 10'000);
            ASSERT_TRUE(waited.has_value());
            EXPECT_LE(*waited, 5'000u);
        }
    }
}

// A client's chat line of 1500 bytes travels in two fragments; strangers'
// first fragments before it and between its pieces never stop it.
TEST(ForgedTraffic, StrangersNeverBlockAConnectedClientsFragmentedPackets) {
    const auto client = ip::test_address(9);
    const std::string line(1500, 'x');
    Bytes opener(1024, 0x55);
    struct Case {
        const char* name;
        std::uint32_t strangers;
        std::uint32_t pieces_each;
        bool between;  // sent between the client's two pieces
    };
    const Case cases[] = {
        {"64 first fragments from one stranger", 1, 64, false},
        {"4 first fragments from each of 64 strangers", 64, 4, false},
        {"first fragments from 1000 strangers", 1000, 1, false},
        {"first fragments from 1000 strangers between its pieces", 1000, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportedServer net = with_victim(client);
        const auto flood = [&] {
            for (std::uint32_t s = 0; s < c.strangers; ++s) {
                for (std::uint32_t group = 0; group < c.pieces_each; ++group) {
                    net.receive(qz_protocol::encode_net_datagram(
                                    {s, qz_protocol::NetFragmentFields{group, 0, 2}}, opener),
                                forged(s), at_ms(20));
                }
            }
        };
        if (!c.between) flood();
        const auto pieces = qz_protocol::encode_net_datagrams(victimValue, 77, chat_packet(line));
        ASSERT_EQ(pieces.size(), 2u);
        Packets heard = net.receive(pieces[0], client, at_ms(30));
        if (c.between) flood();
        const auto rest = net.receive(pieces[1], client, at_ms(30));
        heard.insert(heard.end(), rest.begin(), rest.end());
        EXPECT_EQ(cp::texts_to(heard, client), std::vector<std::string>{"tester: " + line});
    }
}

}  // namespace forged_traffic_test
