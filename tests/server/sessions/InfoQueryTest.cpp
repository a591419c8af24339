/*
 * Checks how a server running in the test process answers the information query, a packet of
 * kind::info with an optional parameter block behind it. The tests hand packets straight to
 * handle_packet and inspect what it returns; info_reply_to picks the reply for one address out of
 * that. They cover strangers' queries with good and bad nonces, the build values in the reply, a
 * server whose driver has failed, and a client that is already connected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "server/startup/cli.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace info_query_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Instant;

const Instant askedAt = Instant::from_nanos(3'000'000'000);

// The nonce goes into the block as given, with no check here, so badly formed ones reach the
// server too.
std::vector<std::uint8_t> query_with_nonce(std::string_view nonce) {
    qz_protocol::Parameters block;
    block.insert("probe_nonce", nonce);
    return cp::kind_with_block(kind::info, block);
}

// The block of the one information reply to the address, if there is one.
std::optional<qz_protocol::Parameters> info_reply_to(const Packets& packets,
                                                     const qz_server_core::SocketAddress& to) {
    std::optional<qz_protocol::Parameters> found;
    for (const auto& packet : packets) {
        const qz_test_support::ServerPacket read{packet.bytes, 0};
        if (!(packet.destination == to) || !read.is(qz_protocol::S2CType::Info)) continue;
        // This check is not fatal: a second reply fails the test, but the loop goes on and the
        // later reply is the one returned.
        EXPECT_FALSE(found) << "a second reply";
        found = read.parameters();
    }
    return found;
}

TEST(InfoQuery, NonceIsEchoedOnlyWhenItIsThirtyTwoLowerCaseHexDigits) {
    const std::string valid = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool answered;
        std::optional<std::string> echoed;
    };
    // A missing nonce and an empty one differ: the first still gets a reply, the second gets none.
    // The wrong lengths are cut from or added to `valid`: substr(1) leaves 31 digits, a trailing
    // "0" makes 33.
    const std::vector<Case> cases = {
        {"empty payload", {kind::info}, true, std::nullopt},
        {"block without a nonce", cp::kind_with_block(kind::info, {}), true, std::nullopt},
        {"valid nonce", query_with_nonce(valid), true, valid},
        {"upper case", query_with_nonce("0123456789ABCDEF0123456789ABCDEF"), false, std::nullopt},
        {"31 digits", query_with_nonce(valid.substr(1)), false, std::nullopt},
        {"33 digits", query_with_nonce(valid + "0"), false, std::nullopt},
        {"not hexadecimal", query_with_nonce("0123456789abcdef0123456789abcdeg"), false,
         std::nullopt},
        {"empty nonce", query_with_nonce(""), false, std::nullopt},
        {"malformed block", {kind::info, 1, 0, 0}, false, std::nullopt},
    };
    Server server = ip::make_server();
    const auto asker = ip::test_address(50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto packets = server.handle_packet(c.packet, asker, askedAt);
        const auto reply = info_reply_to(packets, asker);
        ASSERT_EQ(reply.has_value(), c.answered);
        // A refused query must produce no packet at all, not even one to another address.
        EXPECT_EQ(packets.size(), c.answered ? 1u : 0u);
        if (reply) {
            // For the two cases without a nonce `echoed` is empty, so this also checks that the
            // reply carries no probe_nonce.
            EXPECT_EQ(reply->get("probe_nonce"), c.echoed);
        }
    }
}

// What server lists are told of the build is what the version line says:
// the same commit, branch and time.
TEST(InfoQuery, TheBuildValuesAreTheVersionLinesOwn) {
    Server server = ip::make_server();
    const auto asker = ip::test_address(52);
    const auto reply = info_reply_to(
        server.handle_packet(std::vector<std::uint8_t>{kind::info}, asker, askedAt), asker);
    ASSERT_TRUE(reply);
    const std::string line = qz_server::cli::version_text();
    for (const char* key : {"commit", "branch", "built_at"}) {
        SCOPED_TRACE(key);
        // The leading space keeps the key from matching the tail of a longer one.
        const std::string named = std::string(" ") + key + "=";
        const std::size_t at = line.find(named);
        ASSERT_NE(at, std::string::npos) << line;
        const std::size_t start = at + named.size();
        // The value ends at the next space. In "x commit=ab1 branch=b" `at` is 1, `start` is 9 and
        // the space is at 12, which gives "ab1". For the last value on the line find returns npos,
        // and substr then stops at the end of the line.
        const std::string value = line.substr(start, line.find(' ', start) - start);
        const std::string info_key =
            std::string("build_") + (key == std::string("built_at") ? "time" : key);
        EXPECT_EQ(reply->get(info_key), value);
    }
}

TEST(InfoQuery, StillAnsweredWhenFailedClosedWithoutTheMachineEpoch) {
    Server server = ip::make_server();
    const auto asker = ip::test_address(51);
    // Shows that the epoch is there before the failure, so its absence later can be put down to
    // fail().
    const auto before = info_reply_to(
        server.handle_packet(std::vector<std::uint8_t>{kind::info}, asker, askedAt), asker);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->get("vorn_epoch"));

    server.driver.fail("test failure");
    const auto after = info_reply_to(
        server.handle_packet(query_with_nonce("ffffffffffffffffffffffffffffffff"), asker, askedAt),
        asker);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->get("vorn_epoch"));
    EXPECT_EQ(after->get("probe_nonce"), "ffffffffffffffffffffffffffffffff");
}

TEST(InfoQuery, ConnectedClientsAreNeitherAnsweredNorDropped) {
    Server server = ip::make_server();
    const auto player = ip::test_address(1);
    ASSERT_TRUE(cp::join(server, player, askedAt));
    // The malformed block goes first: had it dropped the player, the bare query after it would
    // come from a stranger and be answered.
    EXPECT_TRUE(
        server.handle_packet(std::vector<std::uint8_t>{kind::info, 1, 0, 0}, player, askedAt)
            .empty());
    EXPECT_TRUE(
        server.handle_packet(std::vector<std::uint8_t>{kind::info}, player, askedAt).empty());
    EXPECT_TRUE(server.session.clients.connected_slot(player));
}

}  // namespace info_query_test
