#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace connectionless_budget_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server::transport::OutboundPacket;
using qz_server_core::Duration;
using qz_server_core::Instant;

const Instant windowStart = Instant::from_nanos(5'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return windowStart.plus(Duration::from_millis(ms));
}

OutboundPacket packet_of(std::size_t length, std::uint8_t host = 9) {
    return OutboundPacket{std::vector<std::uint8_t>(length, 0x14), ip::test_address(host)};
}

// Strangers spread over many addresses, as forged sources would be.
qz_server_core::SocketAddress stranger(std::size_t n) {
    return qz_server_core::SocketAddress::v4(198, 51, static_cast<std::uint8_t>(n / 250),
                                             static_cast<std::uint8_t>(n % 250 + 1), 27960);
}

std::size_t info_replies(const Packets& packets) {
    std::size_t count = 0;
    for (const auto& packet : packets) {
        if (!packet.bytes.empty() && packet.bytes[0] == 20) ++count;
    }
    return count;
}

// Replies may use 84 of any second: each later one waits for the oldest
// counted reply to be a whole second old.
TEST(ConnectionlessBudget, EightyFourRepliesInAnySecond) {
    Server server = ip::make_server();
    for (std::uint64_t n = 0; n < 84; ++n) {
        ASSERT_TRUE(server.connectionless_reply_allowed(packet_of(10), at_ms(n * 9))) << n;
    }
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(10), at_ms(900)));
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(10), at_ms(999)));
    // The refusals counted nothing; the reply of 0 ms is a second old.
    ASSERT_TRUE(server.connectionless_reply_allowed(packet_of(10), at_ms(1000)));
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(10), at_ms(1008)));
    for (std::uint64_t n = 1; n < 84; ++n) {
        ASSERT_TRUE(server.connectionless_reply_allowed(packet_of(10), at_ms(1990))) << n;
    }
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(10), at_ms(1999)));
    EXPECT_TRUE(server.connectionless_reply_allowed(packet_of(10), at_ms(2000)));
}

TEST(ConnectionlessBudget, BytesAreCountedAsFramedDatagramsHeadersIncluded) {
    // 3856 bytes travel as four fragments with a 60-byte header each: 4096
    // bytes, so 28 of them fill the 114,688 bytes replies may use exactly.
    Server server = ip::make_server();
    for (std::uint64_t n = 0; n < 27; ++n) {
        ASSERT_TRUE(server.connectionless_reply_allowed(packet_of(3856), at_ms(n))) << n;
    }
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(3857), at_ms(40)));
    EXPECT_TRUE(server.connectionless_reply_allowed(packet_of(3856), at_ms(41)));
    EXPECT_FALSE(server.connectionless_reply_allowed(packet_of(1), at_ms(42)));
    EXPECT_TRUE(server.connectionless_reply_allowed(packet_of(1), at_ms(1041)));
}

TEST(ConnectionlessBudget, InformationRepliesAreCountedAcrossAllSenders) {
    Server server = ip::make_server();
    Packets answered;
    for (std::size_t n = 0; n < 85; ++n) {
        auto packets =
            server.handle_packet(std::vector<std::uint8_t>{kind::info}, stranger(n), at_ms(n));
        answered.insert(answered.end(), packets.begin(), packets.end());
    }
    EXPECT_EQ(info_replies(answered), 84u);
    EXPECT_TRUE(cp::texts_to(answered, stranger(84)).empty());
    for (const auto& packet : answered) EXPECT_FALSE(packet.destination == stranger(84));
    EXPECT_EQ(info_replies(server.handle_packet(std::vector<std::uint8_t>{kind::info}, stranger(84),
                                                at_ms(1000))),
              1u);
}

// Spends what replies may use of the window on information queries from
// strangers.
void spend_window(Server& server, Instant now) {
    for (std::size_t n = 0; n < 84; ++n) {
        server.handle_packet(std::vector<std::uint8_t>{kind::info}, stranger(500 + n), now);
    }
    ASSERT_TRUE(
        server.handle_packet(std::vector<std::uint8_t>{kind::info}, stranger(999), now).empty());
}

TEST(ConnectionlessBudget, RefusalsToStrangersAreCountedButTheirEffectsStillHappen) {
    Server server = ip::make_server();
    server.config.force_version = true;
    const auto newcomer = ip::test_address(40);
    spend_window(server, at_ms(0));

    // Malformed and old-client refusals are not sent once the window is spent.
    EXPECT_TRUE(
        server.handle_packet(std::vector<std::uint8_t>{kind::connect, 1, 2}, newcomer, at_ms(10))
            .empty());
    qz_test_support::ConnectRequest old_client;
    old_client.version = std::nullopt;
    EXPECT_TRUE(server.handle_packet(cp::connect_packet(old_client), newcomer, at_ms(20)).empty());
    // The old client's reservation was given back all the same: in the next
    // window the address joins at the first slot.
    EXPECT_FALSE(server.session.clients.connected_slot(newcomer));
    EXPECT_EQ(cp::join(server, newcomer, at_ms(1000)), std::optional<std::uint8_t>(0));
}

// A flood of queries spends what replies may use: a join is still answered
// from the part kept for joins, and counted; a client that plays is not.
TEST(ConnectionlessBudget, JoinsHaveTheirOwnPartAndPlayingClientsNeverPassThroughIt) {
    Server server = ip::make_server();
    const auto player = ip::test_address(1);
    spend_window(server, at_ms(0));

    const auto joined = server.handle_packet(cp::connect_packet(), player, at_ms(10));
    EXPECT_TRUE(cp::has_init_to(joined, player));
    EXPECT_EQ(server.connectionless_window.replies, 85u);
    // Until its first input what it is sent may be refused like a reply.
    qz_protocol::Parameters line;
    line.insert("msg", "hi");
    EXPECT_TRUE(
        cp::texts_to(server.handle_packet(cp::kind_with_block(kind::chat, line), player, at_ms(20)),
                     player)
            .empty());
    server.handle_packet(cp::first_input_packet(), player, at_ms(30));
    const auto said =
        server.handle_packet(cp::kind_with_block(kind::chat, line), player, at_ms(300));
    EXPECT_EQ(cp::texts_to(said, player), std::vector<std::string>{"tester: hi"});
    EXPECT_EQ(server.connectionless_window.replies, 85u);
}

// The part kept for joins takes the init packets and drops of unconfirmed
// clients, and a join it cannot take any more is not handled at all.
TEST(ConnectionlessBudget, JoinsFitBesideTheDropsTheyMayOwe) {
    Server server = ip::make_server();
    spend_window(server, at_ms(0));
    std::size_t inits = 0;
    for (std::uint8_t host = 1; host <= 8; ++host) {
        const auto address = ip::test_address(host);
        if (cp::has_init_to(server.handle_packet(cp::connect_packet(), address, at_ms(host)),
                            address)) {
            ++inits;
        } else {
            EXPECT_FALSE(server.session.clients.connected_slot(address)) << int(host);
        }
    }
    // 84 + n inits + n drops kept for them may not pass 100.
    EXPECT_EQ(inits, 8u);
    EXPECT_EQ(server.connectionless_window.replies, 92u);
    const auto late = ip::test_address(9);
    EXPECT_TRUE(server.handle_packet(cp::connect_packet(), late, at_ms(20)).empty());
    EXPECT_FALSE(server.session.clients.connected_slot(late));
    // Each unconfirmed client's drop goes out, counted, whatever the window holds.
    for (std::uint8_t host = 1; host <= 8; ++host) {
        const auto address = ip::test_address(host);
        EXPECT_EQ(cp::drop_text_to(server.handle_packet(std::vector<std::uint8_t>{kind::disconnect},
                                                        address, at_ms(30)),
                                   address),
                  "Good bye.")
            << int(host);
    }
    EXPECT_EQ(server.connectionless_window.replies, 100u);
}

TEST(ConnectionlessBudget, FailedClosedRepliesToStrangersShareTheWindow) {
    Server server = ip::make_server();
    server.driver.fail("test failure");
    const auto asker = stranger(1);
    EXPECT_EQ(
        info_replies(server.handle_packet(std::vector<std::uint8_t>{kind::info}, asker, at_ms(0))),
        1u);
    spend_window(server, at_ms(1));
    EXPECT_TRUE(server.handle_packet(cp::connect_packet(), asker, at_ms(2)).empty());
    EXPECT_EQ(
        cp::drop_text_to(server.handle_packet(cp::connect_packet(), asker, at_ms(1000)), asker),
        "Error.");
}

// A server full of players under a flood of forged joins, each from its own
// address and sent once or twice: a newcomer that resends its join every
// 1.37 s is told the server is full again and again, whatever the phase of
// its joins against the flood's.
TEST(ConnectionlessBudget, AFullServerAnswersAClientThatResendsUnderAFloodOfForgedJoins) {
    struct Flood {
        const char* name;
        std::uint64_t gap_us;    // between forged addresses
        std::uint64_t again_ms;  // when each sends its join again; 0: never
    };
    const Flood floods[] = {
        {"200 a second, each sent once", 5'000, 0},
        {"80 a second, each sent twice", 12'500, 500},
        {"80 a second, each sent twice at once", 12'500, 1},
    };
    constexpr std::uint64_t runMs = 20'000;
    constexpr std::uint64_t resendMs = 1'370;
    for (const Flood& flood : floods) {
        for (const std::uint64_t phase_ms : {0u, 455u, 910u}) {
            Server server = ip::make_server();
            for (std::uint8_t host = 1; host <= 8; ++host) {
                ASSERT_TRUE(cp::join_and_play(server, ip::test_address(host), at_ms(0)));
            }
            const auto newcomer = ip::test_address(100);
            // Every join in time order: forged ones by number, the newcomer's as none.
            struct Join {
                std::uint64_t us;
                std::optional<std::size_t> forged;
            };
            std::vector<Join> joins;
            for (std::size_t n = 0; n * flood.gap_us < runMs * 1000; ++n) {
                joins.push_back({n * flood.gap_us, n});
                if (flood.again_ms != 0)
                    joins.push_back({n * flood.gap_us + flood.again_ms * 1000, n});
            }
            for (std::uint64_t ms = phase_ms; ms < runMs; ms += resendMs) {
                joins.push_back({ms * 1000, std::nullopt});
            }
            std::ranges::sort(joins, {}, [](const Join& join) {
                return std::tuple{join.us, !join.forged, join.forged.value_or(0)};
            });
            std::uint64_t last_told_us = 0;
            std::uint64_t longest_us = 0;
            std::size_t asked = 0;
            std::size_t told = 0;
            for (const Join& join : joins) {
                if (join.us >= runMs * 1000) continue;
                const auto from = join.forged ? stranger(*join.forged) : newcomer;
                const Instant now = at_ms(1000).plus(Duration::from_nanos(join.us * 1000));
                const Packets answer = server.handle_packet(cp::connect_packet(), from, now);
                if (join.forged) continue;
                ++asked;
                if (cp::drop_text_to(answer, newcomer) == "Server is full.") {
                    ++told;
                    longest_us = std::max(longest_us, join.us - last_told_us);
                    last_told_us = join.us;
                }
            }
            longest_us = std::max(longest_us, runMs * 1000 - last_told_us);
            EXPECT_LT(longest_us, 5'000'000u)
                << flood.name << ", newcomer from " << phase_ms << " ms: told " << told << " of "
                << asked << ", longest silence " << longest_us / 1000 << " ms";
            EXPECT_EQ(server.session.clients.human_count(), 8u);
        }
    }
}

}  // namespace connectionless_budget_test
