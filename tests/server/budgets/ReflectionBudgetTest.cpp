// What a peer that forges a connected client's source address can make the
// server send there: never more than a fixed multiple of what it sends,
// headers counted on both sides, whatever it sends and however often. A
// client that plays sees no difference: every state packet and message.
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

namespace reflection_budget_test {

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

// What an address may draw for each byte it sends, IP and UDP headers
// counted on both sides.
constexpr std::uint64_t multiple = 10;
constexpr std::uint64_t ipUdpHeader = 28;

const Instant started = Instant::from_nanos(2'000'000'000);
Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

std::uint64_t step_ms(const Server& server) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1));
}

// On the wire: each datagram with its IP and UDP headers.
std::uint64_t on_wire(std::span<const std::uint8_t> packet) {
    std::uint64_t bytes = 0;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(1, 0, packet))
        bytes += datagram.size() + ipUdpHeader;
    return bytes;
}

bool is_type(const OutboundPacket& packet, qz_protocol::S2CType type) {
    return !packet.bytes.empty() && packet.bytes[0] == static_cast<std::uint8_t>(type);
}

SocketAddress forged(std::uint32_t n) {
    return SocketAddress::v4(198, 18, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), 27960);
}

Bytes input_acking(std::int32_t sequence, std::uint32_t acked) {
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = sequence;
    input.acked_snapshot_sequence = acked;
    return qz_test_support::input_packet(input);
}

Bytes tagged(std::uint8_t packet_kind,
             std::initializer_list<std::pair<std::string, std::string>> keys) {
    qz_protocol::Parameters block;
    for (const auto& [key, value] : keys) block.insert(key, value);
    return cp::kind_with_block(packet_kind, block);
}

struct Drawn {
    std::uint64_t sent = 0;   // by the forged addresses, on the wire
    std::uint64_t drawn = 0;  // to them, on the wire
    double ratio() const {
        return sent == 0 ? 0.0 : static_cast<double>(drawn) / static_cast<double>(sent);
    }
};

// `addresses` forged sources join at 0 ms and then, for 60 seconds, send
// what `schedule` gives them at each millisecond (nothing for an empty
// packet); the server ticks at its rate. Nothing sent to them is read.
Drawn forged_run(
    std::size_t addresses,
    const std::function<Bytes(std::size_t who, std::uint64_t ms, const Server&)>& schedule,
    std::uint64_t end_ms = 60'000) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    std::vector<SocketAddress> from;
    for (std::size_t i = 0; i < addresses; ++i)
        from.push_back(forged(static_cast<std::uint32_t>(i)));
    Drawn run;
    const auto take = [&](const Packets& packets) {
        for (const auto& packet : packets)
            if (std::ranges::find(from, packet.destination) != from.end())
                run.drawn += on_wire(packet.bytes);
    };
    const auto send = [&](const Bytes& packet, std::size_t who, std::uint64_t ms) {
        run.sent += on_wire(packet);
        take(server.handle_packet(packet, from[who], at_ms(ms)));
    };
    for (std::size_t i = 0; i < addresses; ++i) {
        qz_test_support::ConnectRequest request;
        request.name = "forged" + std::to_string(i);
        send(cp::connect_packet(request), i, 0);
    }
    const std::uint64_t step = step_ms(server);
    for (std::uint64_t ms = 1; ms <= end_ms; ++ms) {
        for (std::size_t i = 0; i < addresses; ++i) {
            const Bytes packet = schedule(i, ms, server);
            if (!packet.empty()) send(packet, i, ms);
        }
        if (ms % step == 0) {
            auto out = server.tick(at_ms(ms));
            EXPECT_TRUE(out.has_value());
            if (out) take(*out);
        }
    }
    (void)testing::internal::GetCapturedStderr();
    return run;
}

// Every `period_ms`, starting at `first_ms`, the packet `make` gives.
std::function<Bytes(std::size_t, std::uint64_t, const Server&)> every(
    std::uint64_t period_ms, std::uint64_t first_ms,
    std::function<Bytes(std::size_t who, std::int32_t nth, const Server&)> make) {
    return [=](std::size_t who, std::uint64_t ms, const Server& server) {
        if (ms < first_ms || (ms - first_ms) % period_ms != 0) return Bytes{};
        return make(who, static_cast<std::int32_t>((ms - first_ms) / period_ms + 1), server);
    };
}

TEST(ReflectionBudget, ABlindForgerDrawsAtMostTheMultipleOfItsBytes) {
    const auto blind_input = [](std::size_t, std::int32_t nth, const Server&) {
        return input_acking(nth, 0);
    };
    // The image sequence is one counter for all: a forger can name the newest.
    const auto newest_input = [](std::size_t, std::int32_t nth, const Server& server) {
        return input_acking(nth, server.session.snapshot_sequence);
    };
    const auto switch_sides = [](std::size_t, std::int32_t nth, const Server&) {
        return tagged(nth % 2 ? kind::spectate : kind::play, {{"arg", ""}});
    };
    const auto vote = [](std::size_t who, std::int32_t nth, const Server&) {
        return tagged(kind::vote,
                      {{"key", "timelimit"},
                       {"value", std::to_string(10 + who * 100 + static_cast<std::size_t>(nth))}});
    };
    struct Case {
        const char* name;
        std::size_t addresses;
        std::function<Bytes(std::size_t, std::uint64_t, const Server&)> schedule;
    };
    const std::vector<Case> cases = {
        {"one input a second", 1, every(1000, 1000, blind_input)},
        {"one input every 5 s", 1, every(5000, 1000, blind_input)},
        {"one input every 15 s", 1, every(15'000, 1000, blind_input)},
        {"eight slots, one input every 15 s each", 8, every(15'000, 1000, blind_input)},
        {"one input a second acknowledging the newest image", 1, every(1000, 1000, newest_input)},
        {"seven slots switching sides every 1.1 s", 7, every(1100, 1000, switch_sides)},
        {"seven slots voting every 1.1 s", 7, every(1100, 1000, vote)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn run = forged_run(c.addresses, c.schedule);
        EXPECT_LE(run.drawn, multiple * run.sent)
            << "sent " << run.sent << ", " << run.ratio() << " times";
    }
}

// Eight humans who play: each sends an input every tick, moving, turning
// and now and then firing, and acknowledges the newest image it got; the
// first loses every seventh state packet, the second leaves and joins
// again. Every few seconds one of them chats.
struct Table {
    Server server = ip::make_server();
    std::vector<SocketAddress> addresses;
    std::vector<std::uint32_t> newest;
    std::vector<std::int32_t> sequences;
    std::vector<std::uint64_t> sent, drawn, states, lost;
    std::vector<std::vector<std::string>> heard;
    std::uint64_t ticks = 0;

    explicit Table(std::size_t humans)
        : newest(humans),
          sequences(humans),
          sent(humans),
          drawn(humans),
          states(humans),
          lost(humans),
          heard(humans) {
        for (std::size_t i = 0; i < humans; ++i)
            addresses.push_back(ip::test_address(static_cast<std::uint8_t>(20 + i)));
    }
    std::size_t who(const SocketAddress& address) const {
        return static_cast<std::size_t>(std::ranges::find(addresses, address) - addresses.begin());
    }
    void take(const Packets& packets) {
        for (const auto& packet : packets) {
            const std::size_t i = who(packet.destination);
            if (i == addresses.size()) continue;
            drawn[i] += on_wire(packet.bytes);
            if (is_type(packet, qz_protocol::S2CType::GameState)) {
                ++states[i];
                if (i == 0 && states[i] % 7 == 0) {
                    ++lost[i];
                    continue;
                }
                std::uint32_t sequence = 0;
                for (int b = 3; b >= 0; --b)
                    sequence = sequence << 8 | packet.bytes[8 + static_cast<std::size_t>(b)];
                newest[i] = std::max(newest[i], sequence);
            }
            for (const auto& text : cp::texts_to({packet}, packet.destination))
                heard[i].push_back(text);
        }
    }
    void send(std::size_t i, const Bytes& packet, Instant now) {
        sent[i] += on_wire(packet);
        take(server.handle_packet(packet, addresses[i], now));
    }
    void join(std::size_t i, Instant now) {
        qz_test_support::ConnectRequest request;
        request.name = "player" + std::to_string(i);
        newest[i] = 0;
        sequences[i] = 0;
        send(i, cp::connect_packet(request), now);
    }
    Bytes next_input(std::size_t i) {
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = ++sequences[i];
        input.acked_snapshot_sequence = newest[i];
        const auto t = static_cast<std::int64_t>(ticks) + static_cast<std::int64_t>(i) * 7;
        input.forward = t % 60 < 45;
        input.left = t % 40 < 10;
        input.jump = t % 50 == 0;
        input.fire1 = t % 20 < 3;
        input.yaw = static_cast<std::int16_t>(t * 150);
        return qz_test_support::input_packet(input);
    }
};

TEST(ReflectionBudget, PlayingClientsGetEveryStatePacketAndMessage) {
    testing::internal::CaptureStderr();
    constexpr std::size_t humans = 8;
    Table table(humans);
    const std::uint64_t step = step_ms(table.server);
    for (std::size_t i = 0; i < humans; ++i) table.join(i, at_ms(0));
    std::vector<std::uint64_t> ticks_in(humans);
    std::vector<std::string> said;
    for (std::uint64_t ms = step; ms <= 30'000; ms += step) {
        for (std::size_t i = 0; i < humans; ++i) {
            if (i == 1 && ms == 15'000 / step * step) {
                table.send(i, Bytes{kind::disconnect}, at_ms(ms));
                table.join(i, at_ms(ms));
            }
            table.send(i, table.next_input(i), at_ms(ms));
        }
        if (ms % 3000 < step) {
            const std::size_t talker = ms / 3000 % humans;
            said.push_back("player" + std::to_string(talker) + ": line at " + std::to_string(ms));
            qz_protocol::Parameters block;
            block.insert("msg", "line at " + std::to_string(ms));
            table.send(talker, cp::kind_with_block(kind::chat, block), at_ms(ms));
        }
        auto out = table.server.tick(at_ms(ms + 1));
        ASSERT_TRUE(out.has_value());
        table.take(*out);
        ++table.ticks;
        for (std::size_t i = 0; i < humans; ++i) ++ticks_in[i];
    }
    (void)testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < humans; ++i) {
        SCOPED_TRACE(i);
        // One state packet every tick (the rejoined client misses none either).
        EXPECT_EQ(table.states[i], ticks_in[i]);
        // What it needs stays well inside the multiple: about five times.
        EXPECT_LE(10 * table.drawn[i], 6 * multiple * table.sent[i])
            << table.drawn[i] << " for " << table.sent[i];
        std::vector<std::string> chat;
        for (const auto& text : table.heard[i])
            if (text.find(": line at ") != std::string::npos) chat.push_back(text);
        EXPECT_EQ(chat, said);
    }
}

Bytes chat_packet(const std::string& line) {
    return tagged(kind::chat, {{"msg", line}});
}

// A client that falls silent is sent nothing once it has spent what it
// earned: its state packets stop, the messages for it wait in order and
// come with its next packet, and its drop is sent whatever it has left.
TEST(ReflectionBudget, ASilentClientsMessagesWaitInOrderAndItsDropAlwaysGoes) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    const auto talker = ip::test_address(30);
    const auto silent = ip::test_address(31);
    qz_test_support::ConnectRequest request;
    request.name = "talker";
    ASSERT_TRUE(cp::join_and_play(server, talker, at_ms(0), request));
    request.name = "silent";
    ASSERT_TRUE(cp::join_and_play(server, silent, at_ms(0), request));
    const std::uint64_t step = step_ms(server);
    std::int32_t sequence = 1;
    std::vector<std::string> texts_to_silent;
    std::uint64_t last_state_ms = 0;
    const auto take = [&](const Packets& packets, std::uint64_t ms) {
        for (const auto& text : cp::texts_to(packets, silent)) texts_to_silent.push_back(text);
        for (const auto& packet : packets)
            if (packet.destination == silent && is_type(packet, qz_protocol::S2CType::GameState))
                last_state_ms = ms;
    };
    std::vector<std::string> said;
    for (std::uint64_t ms = step; ms <= 6000; ms += step) {
        take(server.handle_packet(input_acking(++sequence, 0), talker, at_ms(ms)), ms);
        if (ms % 1000 < step && ms > 2000) {
            // Longer than what it can have left after its last image.
            const std::string line = std::to_string(said.size()) + std::string(600, 'l');
            said.push_back("talker: " + line);
            take(server.handle_packet(chat_packet(line), talker, at_ms(ms)), ms);
        }
        auto out = server.tick(at_ms(ms));
        ASSERT_TRUE(out.has_value());
        take(*out, ms);
    }
    ASSERT_GE(said.size(), 3u);
    // What its join and first input earned was spent within the first second.
    EXPECT_LT(last_state_ms, 1000u);
    for (const auto& line : said) EXPECT_EQ(std::ranges::count(texts_to_silent, line), 0) << line;

    // One packet from it that pays for them, and the lines come, in order,
    // before anything else.
    Bytes keep_alive(400, 0);
    keep_alive[0] = kind::none;
    const Packets answer = server.handle_packet(keep_alive, silent, at_ms(6001));
    EXPECT_EQ(cp::texts_to(answer, silent), said);

    // With nothing left at all, its disconnect still gets its drop.
    const auto slot = server.session.clients.connected_slot(silent);
    ASSERT_TRUE(slot);
    server.session.packet_budgets[*slot].earned.bytes = 0;
    EXPECT_EQ(cp::drop_text_to(server.handle_packet(Bytes{kind::disconnect}, silent, at_ms(8001)),
                               silent),
              "Good bye.");
    (void)testing::internal::GetCapturedStderr();
}

// Eight players who play; one of them sends long chat lines. Each line is
// charged once, as one copy: heard by all eight or, once the sender's
// budget is spent, by none.
TEST(ReflectionBudget, ABroadcastIsHeardByAllOrByNone) {
    testing::internal::CaptureStderr();
    constexpr std::size_t humans = 8;
    Table table(humans);
    const std::uint64_t step = step_ms(table.server);
    for (std::size_t i = 0; i < humans; ++i) table.join(i, at_ms(0));
    struct Line {
        std::uint64_t at_ms;
        std::size_t length;
    };
    // Three lines 300 ms apart, then longer ones until the budget is spent.
    std::vector<Line> lines = {{300, 1500}, {600, 1500}, {900, 1500}};
    for (std::uint64_t ms = 1200; ms <= 6000; ms += 300) lines.push_back({ms, 4000});
    std::size_t next = 0;
    for (std::uint64_t ms = step; ms <= 6500; ms += step) {
        for (std::size_t i = 0; i < humans; ++i) table.send(i, table.next_input(i), at_ms(ms));
        while (next < lines.size() && lines[next].at_ms <= ms) {
            table.send(0, chat_packet(std::to_string(next) + std::string(lines[next].length, 'x')),
                       at_ms(ms));
            ++next;
        }
        auto out = table.server.tick(at_ms(ms + 1));
        ASSERT_TRUE(out.has_value());
        table.take(*out);
        ++table.ticks;
    }
    (void)testing::internal::GetCapturedStderr();
    std::size_t refused = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string text =
            "player0: " + std::to_string(n) + std::string(lines[n].length, 'x');
        std::size_t hearers = 0;
        for (std::size_t i = 0; i < humans; ++i)
            hearers += std::ranges::count(table.heard[i], text) > 0 ? 1 : 0;
        if (n < 3) {
            EXPECT_EQ(hearers, humans);
        }
        EXPECT_TRUE(hearers == 0 || hearers == humans) << hearers;
        refused += hearers == 0 ? 1 : 0;
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(std::ranges::count(table.heard[0], "Output limited."), 0);
}

// The message budget belongs to the address: spent, then left and joined
// again at once, it is as empty as before.
TEST(ReflectionBudget, LeavingAndJoiningAgainRefillsNothing) {
    testing::internal::CaptureStderr();
    Server server = ip::make_server();
    const auto address = ip::test_address(40);
    auto slot = cp::join_and_play(server, address, at_ms(0));
    ASSERT_TRUE(slot);
    const Bytes lv = tagged(kind::console, {{"cmd", "lv"}});
    const auto replies = [&](std::uint64_t ms) {
        std::size_t count = 0;
        for (int i = 0; i < 40; ++i) {
            const auto texts = cp::texts_to(
                server.handle_remote_command(*slot, std::span(lv).subspan(1), false, at_ms(ms)),
                address);
            count +=
                static_cast<std::size_t>(std::ranges::count(texts, server.console_variable_list()));
        }
        return count;
    };
    EXPECT_GT(replies(100), 10u);
    EXPECT_EQ(replies(100), 0u);
    server.handle_packet(Bytes{kind::disconnect}, address, at_ms(100));
    slot = cp::join_and_play(server, address, at_ms(100));
    ASSERT_TRUE(slot);
    EXPECT_EQ(replies(100), 0u);
    (void)testing::internal::GetCapturedStderr();
}

}  // namespace reflection_budget_test
