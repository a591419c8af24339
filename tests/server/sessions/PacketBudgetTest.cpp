// One client's packet budgets, driven through the server's packet entry in
// simulated time: bursts of inputs cost it none of its chat, floods are held
// to their rates, and the flood lines count every packet dropped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "server/state/client_session.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace packet_budget_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace cs = qz_server::server::client_session;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using Bytes = std::vector<std::uint8_t>;

const Instant joinedAt = Instant::from_nanos(4'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return joinedAt.plus(Duration::from_millis(ms));
}

Bytes chat_packet(std::string_view line) {
    qz_protocol::Parameters block;
    block.insert("msg", line);
    return cp::kind_with_block(kind::chat, block);
}

// A client that plays, and the inputs it sends, each newer than the last.
struct Player {
    Server& server;
    qz_server_core::SocketAddress address;
    std::uint8_t slot = 0;
    std::int32_t sequence = 1;

    Bytes next_input() {
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = ++sequence;
        return qz_test_support::input_packet(input);
    }
    std::int32_t latched() const {
        return server.session.input_sequences[slot].last_input_sequence;
    }
    std::uint64_t dropped() const { return server.session.packet_budgets[slot].dropped; }
};

// Runs the server's ticks at 30 a second up to `ms`, as its loop does
// between the datagrams it reads.
struct Ticker {
    Server& server;
    std::uint64_t next_ms = 0;
    Player* plays = nullptr;  // sends an input before every tick

    void run_to(std::uint64_t ms) {
        for (; next_ms <= ms; next_ms += 33) {
            if (plays != nullptr)
                server.handle_packet(plays->next_input(), plays->address, at_ms(next_ms));
            ASSERT_TRUE(server.tick(at_ms(next_ms)));
        }
    }
};

// The "dropped=" counts of the flood lines in a log, in order.
std::vector<std::uint64_t> flood_counts(const std::string& log) {
    std::vector<std::uint64_t> counts;
    const std::string_view key = " dropped=";
    for (std::size_t at = log.find("event=flood"); at != std::string::npos;
         at = log.find("event=flood", at + 1)) {
        const std::size_t value = log.find(key, at) + key.size();
        counts.push_back(std::stoull(log.substr(value, log.find('\n', value) - value)));
    }
    return counts;
}

std::uint64_t sum(const std::vector<std::uint64_t>& values) {
    std::uint64_t total = 0;
    for (const std::uint64_t value : values) total += value;
    return total;
}

// 250 inputs a second in bursts of 25 every 100 ms, as a bursty link
// delivers them, and a chat line inside every third burst, at a place that
// moves through it. Every line is heard, and no input is lost either.
TEST(PacketBudget, ChatLinesInsideBurstsOfInputsAllGetThrough) {
    Server server = ip::make_server();
    const auto listener = ip::test_address(2);
    Player talker{server, ip::test_address(1)};
    const auto slot = cp::join_and_play(server, talker.address, joinedAt);
    const auto listener_slot = cp::join_and_play(server, listener, joinedAt);
    ASSERT_TRUE(slot && listener_slot);
    talker.slot = *slot;
    // The listener plays: what it hears is paid for by its inputs.
    Player listening{server, listener, *listener_slot};
    Ticker ticker{server, 0, &listening};

    testing::internal::CaptureStderr();
    std::size_t sent = 0;
    std::size_t heard = 0;
    for (std::uint64_t burst = 0; burst < 40; ++burst) {
        const std::uint64_t ms = burst * 100;
        ticker.run_to(ms);
        const bool chats = burst % 3 == 1 && sent < 12;
        const std::size_t place = 2 + 2 * sent;  // 2, 4, ..., 24 inputs before it
        for (std::size_t i = 0; i < 25; ++i) {
            if (chats && i == place) {
                const std::string line = "line " + std::to_string(sent++);
                const auto out = server.handle_packet(chat_packet(line), talker.address, at_ms(ms));
                for (const std::string& text : cp::texts_to(out, listener)) {
                    heard += text == "tester: " + line ? 1 : 0;
                }
            }
            server.handle_packet(talker.next_input(), talker.address, at_ms(ms));
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent, 12u);
    EXPECT_EQ(heard, 12u);
    EXPECT_EQ(talker.latched(), talker.sequence);
    EXPECT_EQ(talker.dropped(), 0u);
    EXPECT_EQ(log.find("event=flood"), std::string::npos) << log;
}

// A flood of inputs, 2000 a second in bursts of 200 for four seconds: the
// first 100 pass at once, then 500 a second.
TEST(PacketBudget, AnInputFloodIsHeldTo500ASecondAfterABurstOf100) {
    Server server = ip::make_server();
    Player flooder{server, ip::test_address(1)};
    const auto slot = cp::join_and_play(server, flooder.address, joinedAt);
    ASSERT_TRUE(slot);
    flooder.slot = *slot;
    Ticker ticker{server};

    testing::internal::CaptureStderr();
    std::uint64_t sent = 1;  // the first input, at the join
    std::uint64_t first_instant_passed = 0;
    for (std::uint64_t ms = 0; ms <= 4000; ms += 100) {
        ticker.run_to(ms);
        for (int i = 0; i < 200; ++i, ++sent) {
            server.handle_packet(flooder.next_input(), flooder.address, at_ms(ms));
        }
        if (ms == 0) first_instant_passed = sent - flooder.dropped();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(first_instant_passed, 100u);
    // 100 at once, then one every 2 ms for 4 s.
    const std::uint64_t passed = sent - flooder.dropped();
    EXPECT_GE(passed, 2099u);
    EXPECT_LE(passed, 2101u);
    EXPECT_GT(flooder.latched(), 1);
}

// A chat flood, 100 lines a second for four seconds beside 250 inputs a
// second: the handler hears 20 at once, then 10 a second, and every input
// passes.
TEST(PacketBudget, AChatFloodIsHeldToTenASecondWhileInputsPass) {
    Server server = ip::make_server();
    Player talker{server, ip::test_address(1)};
    const auto slot = cp::join_and_play(server, talker.address, joinedAt);
    ASSERT_TRUE(slot);
    talker.slot = *slot;
    Ticker ticker{server};

    testing::internal::CaptureStderr();
    std::uint64_t chats = 0;
    std::uint64_t answered = 0;  // a line said, or a wait to chat: the handler ran
    for (std::uint64_t ms = 0; ms < 4000; ms += 2) {
        ticker.run_to(ms);
        if (ms % 10 == 0) {
            ++chats;
            const auto out = server.handle_packet(chat_packet("spam"), talker.address, at_ms(ms));
            answered += cp::texts_to(out, talker.address).empty() ? 0 : 1;
        }
        if (ms % 4 == 0) server.handle_packet(talker.next_input(), talker.address, at_ms(ms));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(chats, 400u);
    EXPECT_GE(answered, 59u);
    EXPECT_LE(answered, 61u);
    EXPECT_EQ(talker.dropped(), chats - answered);
    EXPECT_EQ(talker.latched(), talker.sequence) << "no input was dropped";
}

// With both budgets spent, neither an input nor a chat line passes, but the
// disconnect does.
TEST(PacketBudget, ADisconnectPassesWhenBothBudgetsAreSpent) {
    Server server = ip::make_server();
    Player leaver{server, ip::test_address(1)};
    const auto slot = cp::join_and_play(server, leaver.address, joinedAt);
    ASSERT_TRUE(slot);
    leaver.slot = *slot;

    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i)
        server.handle_packet(leaver.next_input(), leaver.address, at_ms(0));
    for (int i = 0; i < 40; ++i) server.handle_packet(chat_packet("x"), leaver.address, at_ms(0));
    const std::uint64_t calls = server.driver.calls();
    EXPECT_TRUE(server.handle_packet(chat_packet("x"), leaver.address, at_ms(0)).empty());
    EXPECT_TRUE(server.handle_packet(leaver.next_input(), leaver.address, at_ms(0)).empty());
    EXPECT_EQ(server.driver.calls(), calls);
    const auto out = server.handle_packet(Bytes{kind::disconnect}, leaver.address, at_ms(0));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cp::drop_text_to(out, leaver.address), "Good bye.");
    EXPECT_FALSE(server.session.clients.connected_slot(leaver.address));
}

// Two floods with honest play between, then a departure: the lines come at
// most every ten seconds, the first packet after a quiet interval writes what
// is left of a flood that ended, and the departure writes what is left of
// the last one, before the drop line. Their counts add up to every packet
// dropped, whichever way the client leaves.
TEST(PacketBudget, TheFloodLinesCountEveryDroppedPacketUpToTheDeparture) {
    enum class Leaves { Quit, Error, Timeout };
    for (const Leaves leaves : {Leaves::Quit, Leaves::Error, Leaves::Timeout}) {
        SCOPED_TRACE(static_cast<int>(leaves));
        Server server = ip::make_server();
        Player flooder{server, ip::test_address(1)};
        const auto slot = cp::join_and_play(server, flooder.address, joinedAt);
        ASSERT_TRUE(slot);
        flooder.slot = *slot;
        Ticker ticker{server};
        std::uint64_t ms = 0;
        const auto send_until = [&](std::uint64_t end_ms, std::uint64_t every_ms) {
            for (; ms < end_ms; ms += every_ms) {
                ticker.run_to(ms);
                server.handle_packet(flooder.next_input(), flooder.address, at_ms(ms));
            }
        };

        // 1000 inputs a second: the first drop at 0.2 s is written at once,
        // the next lines at 10.2 and 20.2 s.
        testing::internal::CaptureStderr();
        send_until(25'000, 1);
        const std::uint64_t first_flood = flooder.dropped();
        const std::vector<std::uint64_t> in_flood =
            flood_counts(testing::internal::GetCapturedStderr());
        ASSERT_EQ(in_flood.size(), 3u);
        EXPECT_EQ(in_flood.front(), 1u);
        EXPECT_LT(sum(in_flood), first_flood);

        // Honest play past 30.2 s writes the rest of the first flood.
        testing::internal::CaptureStderr();
        send_until(31'000, 4);
        const std::vector<std::uint64_t> ended =
            flood_counts(testing::internal::GetCapturedStderr());
        EXPECT_EQ(flooder.dropped(), first_flood) << "honest play drops nothing";
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(sum(in_flood) + ended.front(), first_flood);

        // A second flood, left with the client within ten seconds of that line.
        testing::internal::CaptureStderr();
        send_until(35'000, 1);
        EXPECT_TRUE(flood_counts(testing::internal::GetCapturedStderr()).empty());
        const std::uint64_t dropped = flooder.dropped();
        ASSERT_GT(dropped, first_flood);
        testing::internal::CaptureStderr();
        switch (leaves) {
            case Leaves::Quit:
                server.handle_packet(Bytes{kind::disconnect}, flooder.address, at_ms(ms));
                break;
            case Leaves::Error:
                // A chat packet that is no parameter block.
                server.handle_packet(Bytes{kind::chat, 0xFF}, flooder.address, at_ms(ms));
                break;
            case Leaves::Timeout:
                ticker.run_to(ms + 21'000);
                break;
        }
        const std::string departure = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(server.session.clients.connected_slot(flooder.address)) << departure;
        const std::vector<std::uint64_t> at_departure = flood_counts(departure);
        ASSERT_EQ(at_departure.size(), 1u) << departure;
        EXPECT_EQ(first_flood + at_departure.front(), dropped);
        EXPECT_LT(departure.find("event=flood"), departure.find("event=drop")) << departure;
    }
}

// A name that would turn the rest of the connect line around is written with
// the direction control escaped.
TEST(PacketBudget, ADirectionControlInANameIsEscapedInTheConnectLine) {
    Server server = ip::make_server();
    qz_test_support::ConnectRequest request;
    request.name =
        "ab\xE2\x80\xAE"
        "cd";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cp::join(server, ip::test_address(1), joinedAt, request));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("event=connect index=0 remote=192.0.2.1:27960 name=\"ab\\u{202e}cd\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\xE2\x80\xAE"), std::string::npos) << log;
}

}  // namespace packet_budget_test
