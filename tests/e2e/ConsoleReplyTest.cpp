// The built server under a console flood: a client that sends many commands
// with long answers, fifty packets a second, gets back only a few times what
// it sent, so its address (which may be forged) cannot be flooded through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_console_reply_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// On the wire: a header per datagram.
std::uint64_t console_reply_framed(std::span<const std::uint8_t> packet) {
    std::uint64_t bytes = 0;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(1, 0, packet))
        bytes += datagram.size();
    return bytes;
}

TEST(EndToEnd, ConsoleReplyFloodIsBounded) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    qz_test_support::ConnectRequest request;
    request.name = "asker";
    const auto init = client.connect(request, deadline_after(20000ms));
    ASSERT_TRUE(init && init->is(qz_protocol::S2CType::Init)) << server.standard_error();
    client.play_until(deadline_after(200ms));

    std::string text = "lv";
    for (int i = 1; i < 32; ++i) text += ";lv";
    qz_protocol::Parameters block;
    block.insert("cmd", text);
    const auto packet = qz_protocol::encode_tagged(qz_test_support::client_kind::console, block);

    std::uint64_t sent = 0;
    std::uint64_t drawn = 0;  // all but state packets
    std::size_t lists = 0;
    const auto take = [&](qz_test_support::Deadline until) {
        while (auto received = client.receive(until)) {
            if (received->is(qz_protocol::S2CType::GameState)) continue;
            drawn += console_reply_framed(received->bytes);
            if (received->text("msg").value_or("").starts_with("Variables (")) ++lists;
        }
    };
    const auto end = deadline_after(2000ms);
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        ASSERT_TRUE(client.send_packet(packet));
        sent += console_reply_framed(packet);
        next += 20ms;
        take(next);
    }
    take(deadline_after(300ms));

    RecordProperty("sent_bytes", std::to_string(sent));
    RecordProperty("drawn_bytes", std::to_string(drawn));
    EXPECT_GT(lists, 0U) << server.standard_error();
    // Unbounded it is about 167 times; the budget makes it under 2.
    EXPECT_LE(drawn, 10 * sent) << "drawn " << drawn << " for " << sent;
    EXPECT_TRUE(client.has_received_text("Output limited."));
    EXPECT_EQ(server.standard_error().find("event=drop"), std::string::npos);
}

}  // namespace end_to_end_console_reply_test
