// The server's packets over its own state: the map name, the map
// generation, the live epoch and the build values.
#include <gtest/gtest.h>

#include <string>

#include "protocol/parameters.hpp"
#include "tests/support/InProcessServer.hpp"

namespace server_packets_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;

// Skips the leading byte, which the tests compare on its own, and decodes the rest. A block that
// does not decode throws, so the test fails there and no empty result is dereferenced.
qz_protocol::Parameters block_of(const qz_server::transport::OutboundPacket& packet) {
    auto block = qz_protocol::Parameters::decode(std::span(packet.bytes).subspan(1));
    if (!block) throw std::runtime_error("not a parameter block");
    return std::move(*block);
}

TEST(ServerOwnPackets, InitAndMapChangeCarryTheMapAndItsGeneration) {
    testing::internal::CaptureStderr();
    qs::Server server = ip::make_server();
    testing::internal::GetCapturedStderr();
    // Written after the server is built, so the "2" expected from both packets must match the
    // session's value at the time each packet is made.
    server.session.map_generation = 2;
    const auto to = ip::test_address(9);
    const auto init = server.init_packet(to, 3);
    EXPECT_EQ(init.bytes[0], 2);
    EXPECT_EQ(init.destination, to);
    const auto init_block = block_of(init);
    EXPECT_EQ(init_block.get("localid"), "3");
    EXPECT_EQ(init_block.get("map_generation"), "2");
    EXPECT_EQ(init_block.get("g_map"), "qzmap1");
    const auto change = server.mapchange_packet(to);
    EXPECT_EQ(change.bytes[0], 16);
    EXPECT_EQ(block_of(change).get("g_map"), "qzmap1");
    EXPECT_EQ(block_of(change).get("map_generation"), "2");
    // Building an init packet for client 3 connects nobody, so a private message to 3 has no
    // packet to answer with.
    EXPECT_FALSE(server.private_message(3, "hello").has_value());
}

TEST(ServerOwnPackets, TheInformationReplyFollowsTheDriver) {
    testing::internal::CaptureStderr();
    qs::Server server = ip::make_server();
    // One human and one bot: a count that mixed the two would read 2 instead of 1.
    ASSERT_TRUE(ip::connect_human_at(server, ip::test_address(1),
                                     qz_server_core::Instant::from_nanos(2'000'000'000))
                    .slot);
    ASSERT_TRUE(ip::add_bot(server));
    const auto live = block_of(server.info_packet(ip::test_address(9), std::nullopt));
    EXPECT_EQ(live.get("vorn_epoch"), "1");
    EXPECT_EQ(live.get("human_players"), "1");
    EXPECT_EQ(live.get("bots"), "1");
    EXPECT_EQ(live.get("map"), "qzmap1");
    // A missing value becomes an empty string and fails the size check. The size check is needed
    // because the hex search below finds nothing wrong with an empty string.
    const std::string commit = live.get("build_commit").value_or("");
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
    EXPECT_EQ(live.get("build_time").value_or("").size(), 16u);
    EXPECT_TRUE(live.get("preset").has_value());

    // Fails the driver on purpose. The reply can still be built afterwards, but it leaves the
    // epoch out. The stderr capture opened at the top also covers this call.
    server.driver.fail("test failure");
    testing::internal::GetCapturedStderr();
    const auto failed = block_of(server.info_packet(ip::test_address(9), std::nullopt));
    EXPECT_FALSE(failed.get("vorn_epoch").has_value());
}

}  // namespace server_packets_test
