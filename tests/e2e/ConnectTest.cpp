// The built server binary on a loopback port, played against as a client.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_connect_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

TEST(EndToEnd, AClientConnectsAndReceivesItsSlotAndTheWorld) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    qz_test_support::ConnectRequest request;
    request.name = "alice";
    // The server may still be starting: ask again until it answers.
    std::optional<qz_test_support::ServerPacket> init;
    const auto deadline = deadline_after(20000ms);
    while (!init && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(client.send_connect(request));
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    ASSERT_TRUE(init.has_value()) << server.standard_error();
    EXPECT_EQ(init->text("g_map"), "qzmap1");
    EXPECT_EQ(init->text("localid"), "0");
    EXPECT_TRUE(client.wait_for_state(deadline_after(5000ms)).has_value())
        << server.standard_error();
    const std::string log = server.standard_error();
    EXPECT_NE(log.find("listening on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("qz-server client event=connect index=0"), std::string::npos) << log;
}

}  // namespace end_to_end_connect_test
