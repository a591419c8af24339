// What one client's packets may make the server send as messages: replies to
// its console text, its chat lines and its name changes. A packet's replies
// stay within ten times its size or 2 KiB (its first command's always pass),
// and everything within the client's byte budget: 8 KiB a second with a
// burst of 16 KiB, four times that for an administrator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace output_budget_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server::transport::OutboundPacket;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

const Instant started = Instant::from_nanos(2'000'000'000);
Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

const std::string limited = "Output limited.";
constexpr std::uint64_t playerBurst = 16384;
constexpr std::uint64_t playerRate = 8192;
constexpr std::uint64_t adminBurst = 65536;
constexpr std::uint64_t adminRate = 32768;

bool is_state(const OutboundPacket& packet) {
    return packet.bytes[0] == 13;
}
bool is_message(const OutboundPacket& packet) {
    return packet.bytes[0] == 15;
}

// On the wire: a header per datagram.
std::uint64_t framed(std::span<const std::uint8_t> packet) {
    std::uint64_t bytes = 0;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(1, 0, packet))
        bytes += datagram.size();
    return bytes;
}

Bytes console_packet(const std::string& text) {
    qz_protocol::Parameters block;
    block.insert("cmd", text);
    return cp::kind_with_block(kind::console, block);
}

Bytes chat_packet(const std::string& line) {
    qz_protocol::Parameters block;
    block.insert("msg", line);
    return cp::kind_with_block(kind::chat, block);
}

Bytes name_packet(const std::string& name) {
    qz_protocol::Parameters block;
    block.insert("name", name);
    return cp::kind_with_block(kind::parameters, block);
}

Bytes listener_input(std::int32_t sequence) {
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = sequence;
    return qz_test_support::input_packet(input);
}

std::string repeated(const std::string& command, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i ? ";" : "") + command;
    return text;
}

std::uint64_t step_ms(const Server& server) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1));
}

Server quiet_server() {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    (void)testing::internal::GetCapturedStderr();
    return server;
}

// A server with playing clients joined through the handshake at time 0.
struct Table {
    Server server = quiet_server();
    std::vector<SocketAddress> addresses;

    explicit Table(const std::vector<std::string>& names) {
        testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < names.size(); ++i) {
            qz_test_support::ConnectRequest request;
            request.name = names[i];
            addresses.push_back(ip::test_address(static_cast<std::uint8_t>(10 + i)));
            EXPECT_TRUE(cp::join_and_play(server, addresses.back(), at_ms(0), request));
        }
        // The names reach the machine's projections with the next tick.
        EXPECT_TRUE(server.tick(at_ms(1)).has_value());
        (void)testing::internal::GetCapturedStderr();
    }
    std::uint8_t slot(std::size_t client) const {
        return *server.session.clients.connected_slot(addresses[client]);
    }
};

// Runs the server from 2 ms to `end_ms`, ticking at its rate; at each
// millisecond `send` may hand packets to it, and `take` sees every packet
// the server answers or ticks out, with the time.
void run(Table& table, std::uint64_t end_ms,
         const std::function<void(std::uint64_t ms,
                                  const std::function<void(std::size_t, const Bytes&)>&)>& send,
         const std::function<void(const OutboundPacket&, std::uint64_t ms)>& take) {
    testing::internal::CaptureStderr();
    const std::uint64_t step = step_ms(table.server);
    for (std::uint64_t ms = 2; ms <= end_ms; ++ms) {
        send(ms, [&](std::size_t client, const Bytes& packet) {
            for (const auto& out :
                 table.server.handle_packet(packet, table.addresses[client], at_ms(ms)))
                take(out, ms);
        });
        if (ms % step == 0) {
            auto out = table.server.tick(at_ms(ms));
            ASSERT_TRUE(out.has_value());
            for (const auto& packet : *out) take(packet, ms);
        }
    }
    (void)testing::internal::GetCapturedStderr();
}

struct Flood {
    std::uint64_t sent_framed = 0;
    std::uint64_t drawn_framed = 0;   // every packet to the sender but its state packets
    std::uint64_t message_bytes = 0;  // of the messages among them, unframed
    std::vector<std::uint64_t> notices_ms;
};

// One client sends `packet` fifty times a second for `ms`.
Flood flood(const Bytes& packet, std::uint64_t ms, bool admin = false) {
    Table table({"flooder"});
    if (admin) table.server.session.clients.entry(table.slot(0))->admin = true;
    Flood flood;
    run(
        table, ms,
        [&](std::uint64_t now, const auto& send) {
            if (now % 20 != 0) return;
            send(0, packet);
            flood.sent_framed += framed(packet);
        },
        [&](const OutboundPacket& out, std::uint64_t now) {
            if (!(out.destination == table.addresses[0]) || is_state(out)) return;
            flood.drawn_framed += framed(out.bytes);
            if (is_message(out)) flood.message_bytes += out.bytes.size();
            if (cp::texts_to({out}, out.destination) == Lines{limited})
                flood.notices_ms.push_back(now);
        });
    return flood;
}

// 32 commands in a packet fifty times a second for 4 s: on the wire, at
// most ten times what was sent comes back (before: lv 167 times, lc 30
// times, help 8 times).
TEST(OutputBudget, AConsoleFloodDrawsAtMostTenTimesItsBytes) {
    for (const char* command : {"lv", "lc", "help"}) {
        SCOPED_TRACE(command);
        const Flood f = flood(console_packet(repeated(command, 32)), 4000);
        EXPECT_LE(f.drawn_framed, 10 * f.sent_framed)
            << "drawn " << f.drawn_framed << " for " << f.sent_framed;
        // The budget: a burst and four seconds of its rate, and a notice a second.
        EXPECT_LE(f.message_bytes, playerBurst + 4 * playerRate + 4 * 40);
        // A quarter of the rate is enough to be sure the budget is in use.
        EXPECT_GE(f.message_bytes, 4 * playerRate);
    }
}

// The client is told once when its output is cut, and again at most once
// a second while it stays cut.
TEST(OutputBudget, OutputLimitedIsSaidAtMostOnceASecond) {
    const Flood f = flood(console_packet(repeated("lv", 32)), 4000);
    ASSERT_GE(f.notices_ms.size(), 3u);
    for (std::size_t i = 1; i < f.notices_ms.size(); ++i)
        EXPECT_GE(f.notices_ms[i] - f.notices_ms[i - 1], 1000u) << f.notices_ms[i];
}

// An administrator may draw more, but not without bound.
TEST(OutputBudget, AnAdministratorsBoundIsLargerButFinite) {
    const Flood player = flood(console_packet(repeated("lv", 32)), 4000);
    const Flood admin = flood(console_packet(repeated("lv", 32)), 4000, true);
    EXPECT_GT(admin.message_bytes, 2 * player.message_bytes);
    EXPECT_LE(admin.message_bytes, adminBurst + 4 * adminRate + 4 * 40);
    EXPECT_FALSE(admin.notices_ms.empty());
}

// One command alone gets exactly the packets it always got; within one
// packet the replies stop at 2 KiB (or ten times the packet), except those
// of its first command.
TEST(OutputBudget, OneCommandGetsItsWholeReply) {
    Table table({"player", "admin"});
    Server& server = table.server;
    const std::uint8_t slot = table.slot(0);
    const auto answer = [&](const std::string& text, std::uint64_t ms, std::size_t client = 0) {
        return server.handle_packet(console_packet(text), table.addresses[client], at_ms(ms));
    };
    // Every packet's bytes, each sent to the player.
    const auto player_bytes = [&](const Packets& packets) {
        std::vector<Bytes> out;
        for (const auto& packet : packets) {
            EXPECT_TRUE(packet.destination == table.addresses[0]);
            out.push_back(packet.bytes);
        }
        return out;
    };
    const auto replies = [&](const std::vector<std::string>& texts) {
        Packets out;
        for (const auto& text : texts) out.push_back(*server.private_message(slot, text));
        return player_bytes(out);
    };
    const std::string lv = server.console_variable_list();
    struct Case {
        std::string text;
        std::vector<std::string> replies;
    };
    const std::vector<Case> alone = {
        {"lv", {lv}},
        {"lc", {Server::console_command_list()}},
        {"help", {"Usage: help [command]", "Display the help info for a command."}},
        {"help idle",
         {"Usage: idle on|off", "Judge this client against the longer connection timeout.",
          "A browser tab that loses focus stops sending, and the server has",
          "only silence to go on; this buys a bounded multiple of the",
          "configured timeout. It does not keep a client that has gone for", "good."}},
        // 831 bytes each: the third would pass 2 KiB.
        {"lv;lv;lv;lv", {lv, lv, limited}},
        // Ten times a long packet holds all its replies.
        {repeated("echo " + std::string(200, 'e'), 32),
         std::vector<std::string>(32, std::string(200, 'e'))},
    };
    std::uint64_t ms = 10;
    for (const Case& c : alone) {
        SCOPED_TRACE(c.text.substr(0, 20));
        // Two seconds apart, so that every case finds the budget full.
        ms += 2000;
        EXPECT_EQ(player_bytes(answer(c.text, ms)), replies(c.replies));
    }

    // A first command whose reply alone passes 2 KiB still gets it whole.
    std::string names;
    for (int i = 0; i < 60; ++i) names += " long_user_variable_name_" + std::to_string(100 + i);
    server.session.clients.entry(table.slot(1))->admin = true;
    ASSERT_TRUE(
        server.handle_packet(console_packet("new" + names), table.addresses[1], at_ms(ms)).empty());
    const std::string long_lv = server.console_variable_list();
    ASSERT_GT(long_lv.size(), 2100u);
    ASSERT_LT(long_lv.size(), 4000u);  // one packet the transport can send
    ms += 2000;
    EXPECT_EQ(player_bytes(answer("lv;lv", ms)), replies({long_lv, limited}));
    // So does an administrator's, however many replies its nested text makes.
    server.handle_packet(
        console_packet("set many \"" + repeated("echo " + std::string(100, 'm'), 60) + "\""),
        table.addresses[1], at_ms(ms));
    const auto done = answer("do many;echo after", ms + 2000, 1);
    EXPECT_EQ(cp::texts_to(done, table.addresses[1]), [] {
        Lines lines(60, std::string(100, 'm'));
        lines.push_back(limited);
        return lines;
    }());
}

// After a burst the budget fills again at its rate, and a client that takes
// the slot of one that left finds it full.
TEST(OutputBudget, TheBudgetRefillsAndStartsFullForTheNextClient) {
    Table table({"player"});
    Server& server = table.server;
    // Straight to the handler: the dispatcher's packet budget would stop a
    // burst at one instant first.
    const Bytes lv = console_packet("lv");
    const auto lv_replies = [&](std::uint64_t ms, int packets) {
        std::size_t count = 0;
        const std::uint8_t slot = table.slot(0);
        for (int i = 0; i < packets; ++i) {
            const Lines texts = cp::texts_to(
                server.handle_remote_command(slot, std::span(lv).subspan(1), false, at_ms(ms)),
                table.addresses[0]);
            count += static_cast<std::size_t>(
                std::count(texts.begin(), texts.end(), server.console_variable_list()));
        }
        return count;
    };
    const std::uint64_t lv_bytes =
        server.private_message(table.slot(0), server.console_variable_list())->bytes.size();
    // A full burst at one instant, and nothing more then.
    EXPECT_EQ(lv_replies(100, 40), playerBurst / lv_bytes);
    EXPECT_EQ(lv_replies(100, 1), 0u);
    // Ten milliseconds refill 81 bytes, too few for one more; half a second
    // refills half the rate.
    ASSERT_LT(playerBurst % lv_bytes + playerRate / 100, lv_bytes);
    EXPECT_EQ(lv_replies(110, 1), 0u);
    EXPECT_EQ(lv_replies(600, 10), (playerBurst % lv_bytes + playerRate / 2) / lv_bytes);
    // Long quiet fills it no further than the burst.
    EXPECT_EQ(lv_replies(100'000, 40), playerBurst / lv_bytes);

    // The client leaves; the next one in its slot starts with a full budget.
    const std::uint8_t left = table.slot(0);
    testing::internal::CaptureStderr();
    server.handle_packet(Bytes{kind::disconnect}, table.addresses[0], at_ms(100'001));
    const SocketAddress next = ip::test_address(99);
    const auto slot = cp::join_and_play(server, next, at_ms(100'002));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(slot, left);
    table.addresses[0] = next;
    EXPECT_EQ(lv_replies(100'002, 40), playerBurst / lv_bytes);
}

// One client's broadcasts (name changes, or long chat lines as fast as chat
// allows) reach each listener within the sender's budget, while another
// client's chat at a human rate all goes through.
TEST(OutputBudget, OneSendersBroadcastFloodIsHeldWhileOthersStillChat) {
    struct Case {
        const char* name;
        std::function<Bytes(std::uint64_t ms)> packet;
        std::string marker;  // in what the flood makes the listener hear
    };
    const std::vector<Case> cases = {
        {"name changes", [](std::uint64_t ms) { return name_packet(ms % 2 ? "floodA" : "floodB"); },
         "is now known as"},
        {"long chat lines", [](std::uint64_t) { return chat_packet(std::string(4000, 'c')); },
         std::string(100, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table table({"flooder", "talker", "listener"});
        std::uint64_t flood_bytes = 0;
        Lines heard;
        const std::string line = std::string(1000, 't');
        // The listener plays, as what is sent to it is paid for by what it sends.
        std::int32_t sequence = 1;
        const std::uint64_t step = step_ms(table.server);
        run(
            table, 4000,
            [&](std::uint64_t ms, const auto& send) {
                if (ms % 3 == 0) send(0, c.packet(ms));
                if (ms % 1000 == 500) send(1, chat_packet(line + std::to_string(ms)));
                if (ms % step == 0) send(2, listener_input(++sequence));
            },
            [&](const OutboundPacket& out, std::uint64_t) {
                if (!(out.destination == table.addresses[2]) || !is_message(out)) return;
                const Lines texts = cp::texts_to({out}, out.destination);
                if (texts.empty()) return;
                if (texts[0].find(c.marker) != std::string::npos) flood_bytes += out.bytes.size();
                if (texts[0].starts_with("talker: ")) heard.push_back(texts[0]);
            });
        EXPECT_LE(flood_bytes, playerBurst + 4 * playerRate);
        // The flood's first broadcast went out (a chat flood then spends its
        // budget on being told to wait).
        EXPECT_GT(flood_bytes, 0u);
        EXPECT_EQ(heard, (Lines{"talker: " + line + "500", "talker: " + line + "1500",
                                "talker: " + line + "2500", "talker: " + line + "3500"}));
    }
}

}  // namespace output_budget_test
