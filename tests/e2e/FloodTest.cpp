// The built server under hostile traffic: junk of every kind, a flood of
// information requests from hundreds of sockets, and one connected client's
// flood of valid inputs. The other connected clients must not notice.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/parameters.hpp"
#include "tests/support/RequestFlood.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_flood_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::raw_datagram;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;
using Bytes = std::vector<std::uint8_t>;

bool flood_test_join(TestClient& client, const std::string& name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    return init && init->is(qz_protocol::S2CType::Init);
}

bool flood_test_disturbed(const TestClient& client) {
    for (const auto& text : client.texts()) {
        if (text.type == qz_protocol::S2CType::Drop || text.msg.ends_with(" timed out.") ||
            text.msg.ends_with(" removed due to an error.") ||
            text.msg.ends_with(" left the server.")) {
            return true;
        }
    }
    return false;
}

Bytes flood_test_tagged(std::uint8_t kind, const std::string& key, const std::string& value) {
    qz_protocol::Parameters block;
    block.insert(key, value);
    return qz_protocol::encode_tagged(kind, block);
}

// Datagrams no framer produces, whatever their sender's sequence value.
std::vector<Bytes> flood_test_malformed_framing(std::uint32_t sequence) {
    const Bytes input = qz_test_support::input_packet({});
    const Bytes oversized(1025, 0x41);
    std::vector<Bytes> out;
    for (const std::size_t length : {0U, 1U, 4U, 36U, 59U}) out.push_back(Bytes(length, 0x0C));
    out.push_back(raw_datagram(sequence, 0, 3, 0, 0, input));      // stray group
    out.push_back(raw_datagram(sequence, 0, 0, 1, 0, input));      // stray index
    out.push_back(raw_datagram(sequence, 0, 0, 0, 2, input));      // stray count
    out.push_back(raw_datagram(sequence, 1, 9, 0, 0, input));      // no fragments
    out.push_back(raw_datagram(sequence, 1, 9, 0, 65, input));     // too many
    out.push_back(raw_datagram(sequence, 1, 9, 2, 2, input));      // index at the count
    out.push_back(raw_datagram(sequence, 1, 9, 0, 2, oversized));  // fragment too long
    out.push_back(raw_datagram(sequence, 1, 10, 0, 3, input));     // never completes
    out.push_back(raw_datagram(sequence, 1, 10, 2, 3, input));
    return out;
}

TEST(EndToEnd, JunkFromStrangersAndClientsDropsNoOne) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient alice(server.port());
    TestClient bob(server.port());
    ASSERT_TRUE(flood_test_join(alice, "alice")) << server.standard_error();
    ASSERT_TRUE(flood_test_join(bob, "bob")) << server.standard_error();
    qz_test_support::play_together({{&alice, 0}, {&bob, 0}}, deadline_after(200ms));

    // From a stranger: bad framing, random bytes, and every kind that needs
    // a connection, each correctly framed.
    TestClient stranger(server.port(), 5);
    std::vector<Bytes> from_stranger = flood_test_malformed_framing(5);
    std::mt19937 random(65);
    for (int i = 0; i < 300; ++i) {
        Bytes datagram(std::uniform_int_distribution<std::size_t>(0, 1100)(random));
        for (auto& byte : datagram) byte = static_cast<std::uint8_t>(random());
        from_stranger.push_back(std::move(datagram));
    }
    std::vector<Bytes> stranger_packets = {
        {0},
        {3},
        {22},
        {200},
        qz_test_support::input_packet({}),
        flood_test_tagged(5, "name", "intruder"),
        flood_test_tagged(7, "arg", "guess"),
        flood_test_tagged(8, "cmd", "quit"),
        flood_test_tagged(9, "arg", "1"),
        flood_test_tagged(10, "arg", "1"),
        flood_test_tagged(11, "arg", "1"),
        flood_test_tagged(14, "msg", "spam"),
        flood_test_tagged(21, "cmd", "kick 0"),
    };
    for (const Bytes& packet : stranger_packets) {
        for (auto& datagram : qz_protocol::encode_net_datagrams(5, 0, packet)) {
            from_stranger.push_back(std::move(datagram));
        }
    }
    for (std::size_t i = 0; i < from_stranger.size(); ++i) {
        stranger.send_raw(from_stranger[i]);
        if (i % 25 == 0)
            qz_test_support::play_together({{&alice, 0}, {&bob, 0}}, deadline_after(5ms));
    }

    // From a connected client's own socket: the same framing faults with its
    // sequence value, packets under wrong sequence values (a disconnect
    // passes whatever its value, so none is sent), and an empty packet.
    std::vector<Bytes> from_alice = flood_test_malformed_framing(alice.sequence_value());
    for (const std::uint32_t wrong : {0U, 2U, 0xFFFFFFFFU}) {
        for (const Bytes& packet : {qz_test_support::input_packet(alice.next_input()),
                                    flood_test_tagged(14, "msg", "forged"), Bytes{12}}) {
            for (auto& datagram : qz_protocol::encode_net_datagrams(wrong, 0, packet)) {
                from_alice.push_back(std::move(datagram));
            }
        }
    }
    from_alice.push_back(raw_datagram(alice.sequence_value(), 0, 0, 0, 0, {}));
    for (const Bytes& datagram : from_alice) {
        alice.send_raw(datagram);
        qz_test_support::play_together({{&alice, 0}, {&bob, 0}}, deadline_after(2ms));
    }

    const std::size_t alice_updates = alice.play_until(deadline_after(250ms));
    const std::size_t bob_updates = bob.play_until(deadline_after(250ms));
    EXPECT_GT(alice_updates, 0U);
    EXPECT_GT(bob_updates, 0U);
    EXPECT_FALSE(flood_test_disturbed(alice));
    EXPECT_FALSE(flood_test_disturbed(bob));
    EXPECT_FALSE(alice.has_received_text("alice: forged"));
    EXPECT_FALSE(bob.has_received_text("intruder: spam"));
    EXPECT_EQ(alice.state_failures() + bob.state_failures(), 0U);
    const std::string log = server.standard_error();
    EXPECT_EQ(log.find("event=drop"), std::string::npos) << log;
    EXPECT_EQ(log.find("event=connect index=2"), std::string::npos) << log;

    TestClient asker(server.port());
    const auto info = asker.query_info(deadline_after(5000ms));
    ASSERT_TRUE(info.has_value()) << log;
    EXPECT_EQ(info->text("players"), "2");
}

struct FloodTestWindow {
    std::size_t replies = 0;
    std::size_t bytes = 0;
};

// The replies cut into one-second windows as the server counts them: a
// window starts with the first reply a whole second after the previous
// start. Replies in a window's last 50 ms are left out, so that a few
// milliseconds of delivery jitter cannot move the next window's first
// replies into this one.
std::vector<FloodTestWindow> flood_test_windows(
    const std::vector<qz_test_support::RequestFlood::Reply>& replies) {
    std::vector<FloodTestWindow> windows;
    std::optional<std::chrono::steady_clock::time_point> start;
    for (const auto& reply : replies) {
        if (!start || reply.at >= *start + 1s) {
            start = reply.at;
            windows.emplace_back();
        }
        if (reply.at < *start + 950ms) {
            ++windows.back().replies;
            windows.back().bytes += reply.bytes;
        }
    }
    return windows;
}

TEST(EndToEnd, AnInformationFloodStaysWithinTheReplyBudget) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient player(server.port());
    ASSERT_TRUE(flood_test_join(player, "player")) << server.standard_error();
    player.play_until(deadline_after(200ms));

    qz_test_support::RequestFlood flood(server.port(), 300);
    ASSERT_EQ(flood.sockets(), 300U);
    const std::uint8_t query = qz_test_support::client_kind::info;
    const auto request = qz_protocol::encode_net_datagrams(1, 0, std::span(&query, 1)).front();
    const auto flood_end = deadline_after(3000ms);
    std::thread flooder([&] {
        flood.run_until(flood_end, [&](std::size_t, std::uint64_t) { return request; });
        flood.drain_until(deadline_after(100ms));
    });
    // The player keeps receiving state packets throughout: no wait for the
    // next one runs out.
    std::size_t missed = 0;
    std::size_t updates = 0;
    while (std::chrono::steady_clock::now() < flood_end) {
        ASSERT_TRUE(player.send_next_input());
        if (player.wait_for_state(deadline_after(1000ms))) {
            ++updates;
        } else {
            ++missed;
        }
    }
    flooder.join();
    EXPECT_EQ(missed, 0U);
    EXPECT_GT(updates, 0U);
    EXPECT_FALSE(flood_test_disturbed(player));

    EXPECT_GT(flood.sent(), 1000U);
    EXPECT_GT(flood.reply_count(), 0U);
    for (const FloodTestWindow& window : flood_test_windows(flood.replies())) {
        EXPECT_LE(window.replies, 100U);
        EXPECT_LE(window.bytes, 131072U);
    }

    TestClient asker(server.port());
    const auto info = asker.query_info(deadline_after(5000ms));
    ASSERT_TRUE(info.has_value()) << server.standard_error();
    EXPECT_EQ(info->text("players"), "1");
}

// The images a client got over a window, and how many its server made
// meanwhile: the image sequence goes up by one each tick.
struct FloodTestImages {
    std::size_t received = 0;
    std::size_t made = 0;
};

// One connected client sends valid inputs as fast as one thread can; the
// two others must not notice. What they get is held against what a control
// client gets in the same window from a second server with the same game
// and no flood, played in turns with them by the same thread: each must
// receive four fifths of the control's images at least, and their server
// make half as many as the control's. A busy machine (or the flooding
// thread) slows the control's inputs, its server's ticks and its reading as
// much as theirs; a flood that costs them their images, or their server its
// ticks, leaves the control its own.
TEST(EndToEnd, OneClientsInputFloodLeavesTheOthersTheirStatePackets) {
    // Five bots fill the slots: every machine step costs what it does in a full game.
    ServerProcess server({"--startup-bots", "5"});
    ServerProcess control_server({"--startup-bots", "5"});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(control_server.started());
    TestClient alice(server.port());
    TestClient bob(server.port());
    TestClient flooder(server.port());
    TestClient control(control_server.port());
    ASSERT_TRUE(flood_test_join(alice, "alice")) << server.standard_error();
    ASSERT_TRUE(flood_test_join(bob, "bob")) << server.standard_error();
    ASSERT_TRUE(flood_test_join(flooder, "flooder")) << server.standard_error();
    ASSERT_TRUE(flood_test_join(control, "control")) << control_server.standard_error();
    qz_test_support::play_together({{&alice, 0}, {&bob, 0}, {&flooder, 0}, {&control, 0}},
                                   deadline_after(200ms));

    // At least two seconds and twenty thousand inputs, twenty times what
    // the budget lets through meanwhile: a slow sender floods for longer.
    constexpr std::size_t flood_inputs = 20000;
    const auto flood_start = std::chrono::steady_clock::now();
    const auto flood_least = flood_start + 2000ms;
    const auto flood_most = flood_start + 20000ms;
    std::atomic<bool> flood_done = false;
    std::size_t flood_sent = 0;
    std::thread flood([&] {
        // A lower priority: on a crowded core the flood gets a third of the
        // server's share, so that it does not outrun the server's reading
        // and fill its socket's buffer (where the kernel would drop the
        // others' inputs with the flood's). A free core floods at full speed.
        const auto self = static_cast<id_t>(::gettid());
        errno = 0;
        const int niceness = ::getpriority(PRIO_PROCESS, self);
        if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, niceness + 5);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if ((now >= flood_least && flood_sent >= flood_inputs) || now >= flood_most) break;
            for (int i = 0; i < 64; ++i) flood_sent += flooder.send_next_input() ? 1 : 0;
            while (flooder.receive(std::chrono::steady_clock::now())) {
            }
        }
        flood_done = true;
    });
    std::vector<std::pair<TestClient*, FloodTestImages>> watched = {
        {&alice, {}}, {&bob, {}}, {&control, {}}};
    std::vector<std::uint32_t> before;
    for (const auto& [client, images] : watched)
        before.push_back(client->newest_image_sequence().value_or(0));
    while (!flood_done) {
        for (auto& [client, images] : watched)
            images.received += client->play_until(deadline_after(5ms));
    }
    flood.join();
    for (std::size_t i = 0; i < watched.size(); ++i) {
        watched[i].second.made = watched[i].first->newest_image_sequence().value_or(0) - before[i];
    }

    EXPECT_GE(flood_sent, flood_inputs) << "the flood outran any client's budget";
    const FloodTestImages controlled = watched[2].second;
    EXPECT_GT(controlled.received, 0U);
    for (std::size_t i = 0; i < 2; ++i) {
        const FloodTestImages& flooded = watched[i].second;
        SCOPED_TRACE(i == 0 ? "alice" : "bob");
        EXPECT_GE(flooded.received * 5, controlled.received * 4)
            << flooded.received << " images against the control's " << controlled.received;
        EXPECT_GE(flooded.made * 2, controlled.made)
            << flooded.made << " images made against the control's " << controlled.made;
    }
    EXPECT_FALSE(flood_test_disturbed(alice));
    EXPECT_FALSE(flood_test_disturbed(bob));
    const std::string flood_line =
        "event=flood index=7 remote=127.0.0.1:" + std::to_string(flooder.port()) + " dropped=";
    EXPECT_TRUE(server.wait_for_log(flood_line, deadline_after(1000ms))) << server.standard_error();
    // The flooder is refused its excess, not dropped: it still plays.
    EXPECT_GT(flooder.play_until(deadline_after(200ms)), 0U);
    EXPECT_EQ(server.standard_error().find("event=drop"), std::string::npos);
}

}  // namespace end_to_end_flood_test
