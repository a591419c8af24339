// Chat through the built server: a line reaches everyone, a second line too
// soon reaches no one and its sender is told to wait.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_chat_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

bool chat_test_join(TestClient& client, const std::string& name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    return init && init->is(qz_protocol::S2CType::Init);
}

bool chat_test_heard(const TestClient& client, const std::string& msg, const std::string& info) {
    for (const auto& text : client.texts()) {
        if (text.type == qz_protocol::S2CType::Message && text.msg == msg && text.info == info) {
            return true;
        }
    }
    return false;
}

// Plays both until each has heard the text, or the deadline: a loaded
// machine may take longer than a tick or two.
bool chat_test_play_until_heard(TestClient& a, TestClient& b, const std::string& msg,
                                qz_test_support::Deadline deadline) {
    while (!(chat_test_heard(a, msg, "chat") && chat_test_heard(b, msg, "chat"))) {
        if (qz_test_support::TestClock::now() >= deadline) return false;
        qz_test_support::play_together({{&a, 0}, {&b, 0}}, deadline_after(20ms));
    }
    return true;
}

// Plays both until the talker's name is in the listener's image: then the
// machine's projections have it too, and the talker may chat.
bool chat_test_play_until_named(TestClient& talker, TestClient& listener, const std::string& name,
                                qz_test_support::Deadline deadline) {
    for (;;) {
        const auto newest = listener.newest_image_sequence();
        if (const auto* image = newest ? listener.image(*newest) : nullptr) {
            const auto info = qz_test_support::image_client_info(*image, 0);
            if (info && info->name == name) return true;
        }
        if (qz_test_support::TestClock::now() >= deadline) return false;
        qz_test_support::play_together({{&talker, 0}, {&listener, 0}}, deadline_after(20ms));
    }
}

TEST(EndToEnd, ChatIsBroadcastAndASecondLineTooSoonIsRefused) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient talker(server.port());
    TestClient listener(server.port());
    ASSERT_TRUE(chat_test_join(talker, "talker")) << server.standard_error();
    ASSERT_TRUE(chat_test_join(listener, "listener")) << server.standard_error();
    // The names reach the machine's projections with the next tick.
    ASSERT_TRUE(chat_test_play_until_named(talker, listener, "talker", deadline_after(20000ms)))
        << server.standard_error();

    ASSERT_TRUE(talker.send_chat("hello there"));
    ASSERT_TRUE(talker.send_chat("again"));
    const auto refusal = talker.wait_for(
        [](const qz_test_support::ServerPacket& packet) {
            return packet.is(qz_protocol::S2CType::Message) &&
                   packet.text("msg").value_or("").starts_with("You must wait");
        },
        deadline_after(3000ms));
    ASSERT_TRUE(refusal.has_value()) << server.standard_error();
    const std::string wait_text = *refusal->text("msg");
    std::smatch wait;
    ASSERT_TRUE(
        std::regex_match(wait_text, wait, std::regex("You must wait (\\d+) msec to chat\\.")))
        << wait_text;
    EXPECT_LE(std::stoi(wait[1].str()), 250);
    EXPECT_EQ(refusal->text("info"), "");

    EXPECT_TRUE(chat_test_play_until_heard(talker, listener, "talker: hello there",
                                           deadline_after(20000ms)));
    qz_test_support::play_together({{&talker, 0}, {&listener, 0}}, deadline_after(400ms));
    for (const TestClient* client : {&talker, &listener}) {
        EXPECT_FALSE(client->has_received_text("talker: again"));
    }
    EXPECT_FALSE(listener.has_received_text(wait_text));
}

}  // namespace end_to_end_chat_test
