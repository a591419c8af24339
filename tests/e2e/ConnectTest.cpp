// The built server binary on a loopback port, played against as a client.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_connect_test {

using namespace std::chrono_literals;
using qz_protocol::legacy_wire::WireEntityType;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// Joins as the first client and follows the answer through: the Init parameters, then the first
// state packet, then the world image held by the client, and last the server's log. The steps
// build on each other, so those whose result is dereferenced later use ASSERT and stop the test.
TEST(EndToEnd, AClientConnectsAndReceivesItsSlotAndTheWorld) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    qz_test_support::ConnectRequest request;
    request.name = "alice";
    request.body_color = "0 1 0";
    request.eye_color = "1 1 0";
    const auto init = client.connect(request, deadline_after(20000ms));
    ASSERT_TRUE(init.has_value()) << server.standard_error();
    // A refusal also arrives as an answer, so having one is not enough. Its type is checked too,
    // and the msg text shows the reason on failure.
    ASSERT_TRUE(init->is(qz_protocol::S2CType::Init)) << init->text("msg").value_or("");
    EXPECT_EQ(init->text("g_map"), "qzmap1");
    EXPECT_EQ(init->text("map_generation"), "0");
    // The first client gets slot 0, which is why the image checks below look at index 0.
    EXPECT_EQ(init->text("localid"), "0");

    // The first state packet is a full one: nothing was acknowledged yet.
    const auto first = client.wait_for_state(deadline_after(5000ms));
    ASSERT_TRUE(first.has_value()) << server.standard_error();
    EXPECT_FALSE(first->delta);
    EXPECT_EQ(client.state_failures(), 0U);
    // The name may reach the image a tick after the join.
    std::optional<qz_test_support::ImageClientInfo> info;
    const auto named_by = deadline_after(3000ms);
    // Ends when the name appears, when the time is up, or when no further state packet comes. The
    // newest image is looked up again on each pass, which relies on the first state packet
    // asserted above. The last info read stays for the checks below, so a name that never arrives
    // fails there.
    while (std::chrono::steady_clock::now() < named_by) {
        const auto* image = client.image(*client.newest_image_sequence());
        info = qz_test_support::image_client_info(*image, 0);
        if (info && info->name == "alice") break;
        if (!client.wait_for_state(named_by)) break;
    }
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "alice");
    // Each colour component of 0 to 1 becomes a byte of 0 to 255, so "0 1 0" gives 0, 255, 0.
    EXPECT_EQ(info->body, (std::array<std::uint8_t, 3>{0, 255, 0}));
    EXPECT_EQ(info->eye, (std::array<std::uint8_t, 3>{255, 255, 0}));
    const auto& image = *client.image(*client.newest_image_sequence());
    EXPECT_FALSE(qz_test_support::image_entity_is(image, 0, WireEntityType::Null));
    // Only one client has joined, so the record after its own must still be empty.
    EXPECT_TRUE(qz_test_support::image_entity_is(image, 1, WireEntityType::Null));

    const std::string log = server.standard_error();
    // The text stops at the colon, so it matches whatever port the server was given.
    EXPECT_NE(log.find("listening on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("qz-server client event=connect index=0"), std::string::npos) << log;
}

// The query comes from a second client object that never connects, so a count of 1 shows that
// asking takes no slot.
TEST(EndToEnd, AnInformationQueryCountsTheConnectedClient) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    const auto init = client.connect({}, deadline_after(20000ms));
    ASSERT_TRUE(init && init->is(qz_protocol::S2CType::Init)) << server.standard_error();

    TestClient stranger(server.port());
    const auto reply = stranger.query_info(deadline_after(5000ms));
    ASSERT_TRUE(reply.has_value()) << server.standard_error();
    EXPECT_EQ(reply->text("players"), "1");
    EXPECT_EQ(reply->text("maxplayers"), "8");
    EXPECT_EQ(reply->text("map"), "qzmap1");
    EXPECT_EQ(reply->text("version"), "2");
    // The key must be absent: one present with an empty value would not equal nullopt.
    EXPECT_EQ(reply->text("probe_nonce"), std::nullopt);
}

// In a team mode the join announces the team; the newcomer's name is known
// by then, so no text of either join quotes an empty name.
TEST(EndToEnd, TeamModeJoinTextsNameThePlayers) {
    ServerProcess server({"g_mode", "tdm"});
    ASSERT_TRUE(server.started());
    TestClient alice(server.port());
    TestClient bob(server.port());
    // Each join waits for its Init before the next starts. Alice is therefore already inside when
    // bob joins, and the order of the texts is settled.
    for (auto [client, name] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}}) {
        qz_test_support::ConnectRequest request;
        request.name = name;
        const auto init = client->connect(request, deadline_after(20000ms));
        ASSERT_TRUE(init && init->is(qz_protocol::S2CType::Init)) << server.standard_error();
    }
    qz_test_support::play_together({{&alice, 0}, {&bob, 0}}, deadline_after(300ms));

    const auto messages = [](const TestClient& client) {
        std::vector<std::string> out;
        for (const auto& text : client.texts()) out.push_back(text.msg);
        return out;
    };
    // A text that is not found gets the position texts.size(), which is past each real one. The
    // comparisons below rely on this.
    const auto position = [](const std::vector<std::string>& texts, const std::string& text) {
        return std::ranges::find(texts, text) - texts.begin();
    };
    for (const TestClient* client : {&alice, &bob}) {
        const std::vector<std::string> texts = messages(*client);
        SCOPED_TRACE(testing::PrintToString(texts));
        for (const std::string& text : texts) EXPECT_EQ(text.find("''"), std::string::npos) << text;
        const auto joined = position(texts, "'bob' joined the gold team.");
        const auto connected = position(texts, "'bob' connected.");
        // With five texts and no "connected", joined might be 2 and connected 5, which passes
        // here. The next check then fails, as 5 is not below 5. A missing "joined" fails here
        // already.
        EXPECT_LT(joined, connected);
        EXPECT_LT(connected, static_cast<std::ptrdiff_t>(texts.size()));
    }
    // Only alice was present for both joins, so the order across them is checked on her list
    // alone.
    const std::vector<std::string> first = messages(alice);
    EXPECT_LT(position(first, "'alice' joined the cyan team."),
              position(first, "'alice' connected."));
    EXPECT_LT(position(first, "'alice' connected."),
              position(first, "'bob' joined the gold team."));
}

}  // namespace end_to_end_connect_test
