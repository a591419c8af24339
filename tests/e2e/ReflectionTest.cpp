// A client that sends little is sent little: through the built server, a
// client that sends an input only every second and a half receives at most
// ten times the bytes it sends, headers counted on both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_reflection_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// Each datagram with its IP and UDP headers.
std::uint64_t reflection_test_on_wire(std::span<const std::uint8_t> packet) {
    std::uint64_t bytes = 0;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(1, 0, packet))
        bytes += datagram.size() + 28;
    return bytes;
}

TEST(EndToEnd, AClientThatSendsRarelyIsSentAtMostTenTimesItsBytes) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    // Connectionless, so not counted: it waits for the server to listen.
    ASSERT_TRUE(client.query_info(deadline_after(20000ms)).has_value()) << server.standard_error();

    const auto join = qz_protocol::encode_tagged(qz_test_support::client_kind::connect,
                                                 qz_test_support::ConnectRequest{}.block());
    std::uint64_t sent = reflection_test_on_wire(join);
    std::uint64_t drawn = 0;
    bool joined = false;
    ASSERT_TRUE(client.send_packet(join));
    const auto take_until = [&](std::chrono::milliseconds wait) {
        const auto deadline = deadline_after(wait);
        while (const auto packet = client.receive(deadline)) {
            drawn += reflection_test_on_wire(packet->bytes);
            joined = joined || packet->is(qz_protocol::S2CType::Init);
        }
    };
    take_until(1500ms);
    ASSERT_TRUE(joined) << server.standard_error();
    for (int i = 0; i < 3; ++i) {
        const auto input = qz_test_support::input_packet(client.next_input());
        sent += reflection_test_on_wire(input);
        ASSERT_TRUE(client.send_packet(input));
        take_until(1500ms);
    }
    EXPECT_LE(drawn, 10 * sent) << "sent " << sent;
    // What it earned still brought it images.
    EXPECT_GT(client.updates().size(), 1u);
    EXPECT_EQ(client.state_failures(), 0u);
}

}  // namespace end_to_end_reflection_test
