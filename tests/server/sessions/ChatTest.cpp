/*
 * Feeds chat packets to an in-process server at chosen instants and checks which address receives
 * which text. Each test joins its players at one fixed instant and then passes its own times to
 * the server, so the pause between chat lines is measured without sleeping. Returned packets are
 * read in two ways, as the text shown and as the info value beside it, because a refusal differs
 * from a delivered line in both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace chat_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;

const Instant joinedAt = Instant::from_nanos(4'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return joinedAt.plus(Duration::from_millis(ms));
}

std::vector<std::uint8_t> chat_packet(std::string_view line) {
    qz_protocol::Parameters block;
    block.insert("msg", line);
    return cp::kind_with_block(kind::chat, block);
}

// A packet without an info value yields "?", which keeps it apart from one whose info is present
// but empty, as a refusal's is.
std::vector<std::string> infos_to(const Packets& packets, const qz_server_core::SocketAddress& to) {
    std::vector<std::string> out;
    for (const auto& packet : packets) {
        const qz_test_support::ServerPacket read{packet.bytes, 0};
        if (packet.destination == to) out.push_back(read.text("info").value_or("?"));
    }
    return out;
}

TEST(Chat, OneLineEveryQuarterSecondShownToEveryoneAsItCame) {
    Server server = ip::make_server();
    const auto talker = ip::test_address(1);
    const auto listener = ip::test_address(2);
    ASSERT_TRUE(cp::join(server, talker, joinedAt));
    ASSERT_TRUE(cp::join(server, listener, joinedAt));
    // Long, with the console's separators and quotes: neither cut nor changed.
    const std::string line = "a;b $sv_name \"q\" //c\n" + std::string(900, 'x');

    const auto said = server.handle_packet(chat_packet(line), talker, at_ms(0));
    for (const auto& to : {talker, listener}) {
        EXPECT_EQ(cp::texts_to(said, to), std::vector<std::string>{"tester: " + line});
        EXPECT_EQ(infos_to(said, to), std::vector<std::string>{"chat"});
    }

    // The pause is 250 ms for a talker, so a line at 100 ms leaves 250 - 100 = 150 ms to wait.
    // Only the talker hears of it.
    const auto early = server.handle_packet(chat_packet("again"), talker, at_ms(100));
    EXPECT_EQ(cp::texts_to(early, talker),
              std::vector<std::string>{"You must wait 150 msec to chat."});
    EXPECT_EQ(infos_to(early, talker), std::vector<std::string>{""});
    EXPECT_TRUE(cp::texts_to(early, listener).empty());
    // The refusal does not push the next line back.
    EXPECT_EQ(cp::texts_to(server.handle_packet(chat_packet("x"), talker,
                                                joinedAt.plus(Duration::from_nanos(249'999'999))),
                           talker),
              std::vector<std::string>{"You must wait 0 msec to chat."});
    // One nanosecond earlier the line was still refused, with the remaining wait rounded down to 0
    // msec. At exactly 250 ms it passes, so the limit itself is allowed.
    EXPECT_EQ(cp::texts_to(server.handle_packet(chat_packet("now"), talker, at_ms(250)), listener),
              std::vector<std::string>{"tester: now"});
}

TEST(Chat, AMissingLineIsTheEmptyLineAndANamelessSlotCannotChat) {
    Server server = ip::make_server();
    const auto named = ip::test_address(1);
    const auto nameless = ip::test_address(2);
    ASSERT_TRUE(cp::join(server, named, joinedAt));
    qz_test_support::ConnectRequest no_name;
    no_name.name = "";
    ASSERT_TRUE(cp::join(server, nameless, joinedAt, no_name));

    // The block has no "msg" entry at all, yet the line goes out with the name prefix and nothing
    // after it.
    EXPECT_EQ(
        cp::texts_to(server.handle_packet(cp::kind_with_block(kind::chat, {}), named, at_ms(1)),
                     nameless),
        std::vector<std::string>{"tester: "});
    // No packet at all comes back, not even a refusal to the speaker.
    EXPECT_TRUE(server.handle_packet(chat_packet("hello"), nameless, at_ms(2)).empty());
}

}  // namespace chat_test
