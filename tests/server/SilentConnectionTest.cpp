// Connections that send nothing: forged joins that would hold every slot of a
// full server, and the old connection of a client that crashed and joins
// again from its port under a new sequence value. A client that speaks is
// never given up for either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"
#include "tests/support/TransportedServer.hpp"

namespace silent_connection_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using qz_test_support::ConnectRequest;
using qz_test_support::TransportedServer;
using Bytes = std::vector<std::uint8_t>;

const Instant started = Instant::from_nanos(2'000'000'000);

Instant at_ms(std::uint64_t ms) { return started.plus(Duration::from_millis(ms)); }

std::uint64_t step_ms(const Server& server) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1));
}

// A forged source, one IP address for each n below 65536.
SocketAddress forged(std::uint32_t n) {
    return SocketAddress::v4(198, 19, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), 27960);
}

Bytes join_as(const std::string& name) {
    ConnectRequest request;
    request.name = name;
    return cp::connect_packet(request);
}

Bytes chat_packet(const std::string& line) {
    qz_protocol::Parameters block;
    block.insert("msg", line);
    return cp::kind_with_block(kind::chat, block);
}

const Bytes keep_alive{kind::none};

bool sees(const Packets& packets, const SocketAddress& address, const std::string& text) {
    const auto texts = cp::texts_to(packets, address);
    return std::ranges::find(texts, text) != texts.end();
}

// Keeps the server's lines off the test's output.
struct QuietStderr {
    QuietStderr() { testing::internal::CaptureStderr(); }
    ~QuietStderr() { (void)testing::internal::GetCapturedStderr(); }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

// Eight clients p0..p7 join 10 ms apart, some of them then send one packet;
// at `newcomer_ms` a ninth asks to join.
TEST(SilentConnections, AFullServerGivesUpTheLongestConnectedClientThatSentNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, Bytes>> spoken;  // client, packet (at 75 ms)
        std::uint64_t newcomer_ms;
        std::optional<std::uint32_t> given_up;
        std::uint32_t max_clients = 8;  // set once the eight are in
    };
    const auto all_but_newest = [] {
        std::vector<std::pair<std::uint32_t, Bytes>> spoken;
        for (std::uint32_t i = 0; i < 7; ++i) spoken.emplace_back(i, keep_alive);
        return spoken;
    };
    auto everyone = all_but_newest();
    everyone.emplace_back(7, cp::first_input_packet());
    const std::vector<Case> cases = {
        {"nobody sent anything", {}, 1000, 0},
        {"the oldest sent a packet of kind 0", {{0, keep_alive}}, 1000, 1},
        {"the two oldest sent an input and a chat",
         {{0, cp::first_input_packet()}, {1, chat_packet("hi")}},
         1000,
         2},
        {"the oldest sent its join again", {{0, join_as("p0")}}, 1000, 1},
        {"the oldest sent a packet of an unknown kind", {{0, Bytes{200}}}, 1000, 1},
        {"only the newest sent nothing", all_but_newest(), 1000, 7},
        {"everyone sent something", everyone, 1000, std::nullopt},
        {"the only silent one joined 249 ms ago", all_but_newest(), 319, std::nullopt},
        {"the only silent one joined 250 ms ago", all_but_newest(), 320, 7},
        // One slot given up would not make room.
        {"the limit lowered below the players", {}, 1000, std::nullopt, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        Server server = ip::make_server();
        std::vector<std::uint8_t> slots;
        for (std::uint32_t i = 0; i < 8; ++i) {
            server.handle_packet(join_as("p" + std::to_string(i)), forged(i), at_ms(i * 10));
            const auto slot = server.session.clients.connected_slot(forged(i));
            ASSERT_TRUE(slot);
            slots.push_back(*slot);
        }
        for (const auto& [i, packet] : c.spoken) server.handle_packet(packet, forged(i), at_ms(75));
        server.config.max_clients = c.max_clients;
        const auto newcomer = forged(100);
        const Packets answers = server.handle_packet(join_as("new"), newcomer, at_ms(c.newcomer_ms));
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(server.session.clients.human_count(), 8u);
        EXPECT_EQ(server.driver.projection().size(), 8u);
        if (!c.given_up) {
            EXPECT_EQ(cp::drop_text_to(answers, newcomer), "Server is full.");
            for (std::uint32_t i = 0; i < 8; ++i) {
                EXPECT_TRUE(server.session.clients.connected_slot(forged(i))) << i;
                EXPECT_FALSE(cp::drop_text_to(answers, forged(i))) << i;
            }
            EXPECT_EQ(log.find("event=drop"), std::string::npos);
            continue;
        }
        const std::uint32_t victim = *c.given_up;
        EXPECT_TRUE(cp::has_init_to(answers, newcomer));
        EXPECT_EQ(server.session.clients.connected_slot(newcomer), slots[victim]);
        EXPECT_FALSE(server.session.clients.connected_slot(forged(victim)));
        // Dropped as a timeout: the client hears what the timeout says, and
        // so does everyone else.
        EXPECT_EQ(cp::drop_text_to(answers, forged(victim)), "Timed out.");
        const std::string told = "'p" + std::to_string(victim) + "' timed out.";
        for (std::uint32_t i = 0; i < 8; ++i) {
            if (i == victim) continue;
            EXPECT_TRUE(server.session.clients.connected_slot(forged(i))) << i;
            EXPECT_FALSE(cp::drop_text_to(answers, forged(i))) << i;
            EXPECT_TRUE(sees(answers, forged(i), told)) << i;
        }
        EXPECT_NE(log.find("event=drop index=" + std::to_string(slots[victim]) + " remote=" +
                           qz_server_core::to_text(forged(victim)) + " name=\"p" +
                           std::to_string(victim) + "\" reason=Timeout"),
                  std::string::npos)
            << log;
    }
}

// Twenty joins a second, each from a new forged address that never sends
// anything after it, while the server ticks; at each millisecond `honest`
// acts first with what it is sent.
struct ForgedJoinFlood {
    Server server = ip::make_server();
    std::uint32_t forged_joins = 0;
    std::uint64_t forged_given_up = 0;

    void run(std::uint64_t end_ms,
             const std::function<Packets(std::uint64_t ms)>& honest,
             const std::function<void(const Packets&)>& heard) {
        const std::uint64_t step = step_ms(server);
        const auto take = [&](const Packets& packets) {
            for (const auto& packet : packets) {
                if (packet.destination.is_v6() || packet.destination.as_v4().ip[1] != 19) continue;
                if (cp::drop_text_to({packet}, packet.destination) == "Timed out.") ++forged_given_up;
            }
            heard(packets);
        };
        for (std::uint64_t ms = 0; ms <= end_ms; ++ms) {
            take(honest(ms));
            if (ms % 50 == 0) {
                take(server.handle_packet(join_as("forger"), forged(forged_joins++), at_ms(ms)));
            }
            if (ms % step == 0) {
                auto out = server.tick(at_ms(ms));
                ASSERT_TRUE(out.has_value());
                take(*out);
            }
        }
    }
};

// A client that asks to join every `resend_ms` until it is let in, then
// sends a keep-alive 50 ms after its init (the round trip) and every 500 ms.
struct HonestJoiner {
    SocketAddress address = ip::test_address(1);
    std::uint64_t first_attempt_ms = 0;
    std::uint64_t resend_ms = 1370;
    std::uint64_t next_join_ms = 0;
    std::optional<std::uint64_t> joined_ms;
    std::uint64_t next_keep_alive_ms = 0;
    std::optional<std::string> dropped_with;

    Packets act(Server& server, std::uint64_t ms) {
        if (!joined_ms) {
            if (ms < std::max(first_attempt_ms, next_join_ms)) return {};
            next_join_ms = ms + resend_ms;
            Packets out = server.handle_packet(join_as("honest"), address, at_ms(ms));
            if (cp::has_init_to(out, address)) {
                joined_ms = ms;
                next_keep_alive_ms = ms + 50;
            }
            return out;
        }
        if (ms < next_keep_alive_ms) return {};
        next_keep_alive_ms = ms + 500;
        return server.handle_packet(keep_alive, address, at_ms(ms));
    }
    void hear(const Packets& packets) {
        if (auto text = cp::drop_text_to(packets, address); text && joined_ms) dropped_with = text;
    }
};

// The honest client first asks once the forgers have filled the server, at
// several phases against their joins and the ticks (at some of them the
// strangers' reply budget is spent and its first request goes unanswered).
TEST(SilentConnections, UnderTwentyForgedJoinsASecondAnHonestClientIsInWithinTenSeconds) {
    for (const std::uint64_t first_attempt_ms : {3000u, 3017u, 3049u}) {
        SCOPED_TRACE(first_attempt_ms);
        QuietStderr quiet;
        ForgedJoinFlood flood;
        HonestJoiner honest;
        honest.first_attempt_ms = first_attempt_ms;
        flood.run(
            first_attempt_ms + 15'000, [&](std::uint64_t ms) { return honest.act(flood.server, ms); },
            [&](const Packets& packets) { honest.hear(packets); });
        ASSERT_TRUE(honest.joined_ms) << "never let in";
        const std::uint64_t waited = *honest.joined_ms - honest.first_attempt_ms;
        EXPECT_LE(waited, 10'000u);
        // It stays: it speaks, so no join takes its slot, and it does not time out.
        EXPECT_FALSE(honest.dropped_with) << *honest.dropped_with;
        EXPECT_TRUE(flood.server.session.clients.connected_slot(honest.address));
        EXPECT_GT(flood.forged_given_up, 100u) << "the forged joins took each other's slots";
    }
}

// A client that joined first and is loading: its keep-alive comes 300 ms
// after its init and then every two seconds. 30 seconds of forged joins
// never take its slot.
TEST(SilentConnections, ALoadingClientThatSendsKeepAlivesSurvivesAForgedJoinFlood) {
    QuietStderr quiet;
    ForgedJoinFlood flood;
    const auto loading = ip::test_address(2);
    std::optional<std::string> dropped_with;
    std::uint64_t next_keep_alive_ms = 300;
    flood.run(
        30'000,
        [&](std::uint64_t ms) -> Packets {
            if (ms == 0) {
                Packets out = flood.server.handle_packet(join_as("loading"), loading, at_ms(0));
                EXPECT_TRUE(cp::has_init_to(out, loading));
                return out;
            }
            if (ms < next_keep_alive_ms) return {};
            next_keep_alive_ms = ms + 2000;
            return flood.server.handle_packet(keep_alive, loading, at_ms(ms));
        },
        [&](const Packets& packets) {
            if (auto text = cp::drop_text_to(packets, loading)) dropped_with = text;
        });
    EXPECT_FALSE(dropped_with) << *dropped_with;
    EXPECT_TRUE(flood.server.session.clients.connected_slot(loading));
    EXPECT_GT(flood.forged_given_up, 100u);
}

constexpr std::uint32_t oldValue = 0x2468ACE0;
constexpr std::uint32_t newValue = 0x13579BDF;

// A client that plays under `oldValue` and a bystander that plays beside it;
// both send an input every 30 ms until `crashed_ms` (the bystander on to the
// end), ticking as they go.
struct CrashRun {
    QuietStderr quiet;
    TransportedServer net{ip::make_server(), {}};
    SocketAddress client = ip::test_address(5);
    SocketAddress bystander = ip::test_address(6);
    std::uint32_t next_input = 1;
    Packets heard;

    CrashRun() {
        EXPECT_TRUE(cp::has_init_to(net.send(oldValue, join_as("crasher"), client, at_ms(0)), client));
        EXPECT_TRUE(cp::has_init_to(net.send(7, join_as("bystander"), bystander, at_ms(0)), bystander));
    }

    static Bytes input(std::uint32_t sequence) {
        qz_protocol::legacy_wire::ClientInput record;
        record.sequence = static_cast<std::int32_t>(sequence);
        return qz_test_support::input_packet(record);
    }
    void keep(Packets packets) { heard.insert(heard.end(), packets.begin(), packets.end()); }

    // Runs [from_ms, to_ms); `restarted` acts at each millisecond after the
    // crash and answers whether to stop.
    void run(std::uint64_t from_ms, std::uint64_t to_ms, std::uint64_t crashed_ms,
             const std::function<bool(std::uint64_t)>& restarted) {
        const std::uint64_t step = step_ms(net.server);
        for (std::uint64_t ms = from_ms; ms < to_ms; ++ms) {
            if (ms % 30 == 0) {
                const std::uint32_t sequence = next_input++;
                if (ms < crashed_ms) keep(net.send(oldValue, input(sequence), client, at_ms(ms)));
                keep(net.send(7, input(sequence), bystander, at_ms(ms)));
            }
            if (ms >= crashed_ms && restarted(ms)) return;
            if (ms % step == 0) keep(net.tick(at_ms(ms)));
        }
    }
};

// The client crashes at 5 s and restarts on its port under a new value,
// asking to join at once and then once a second.
TEST(SilentConnections, ACrashedClientIsBackWithinThreeSecondsOfItsRestart) {
    struct Case {
        const char* name;
        std::uint64_t restart_after_ms;
    };
    const Case cases[] = {
        {"restarts at once", 0},
        {"restarts after 300 ms", 300},
        {"restarts after 1999 ms", 1999},
        {"restarts after 2500 ms", 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRun run;
        constexpr std::uint64_t crashed_ms = 5000;
        const std::uint64_t restart_ms = crashed_ms + c.restart_after_ms;
        std::optional<std::uint64_t> back_ms;
        Packets answers;
        run.run(0, 40'000, crashed_ms, [&](std::uint64_t ms) {
            if (ms < restart_ms || (ms - restart_ms) % 1000 != 0) return false;
            answers = run.net.send(newValue, join_as("crasher"), run.client, at_ms(ms));
            if (cp::has_init_to(answers, run.client)) back_ms = ms;
            return back_ms.has_value();
        });
        ASSERT_TRUE(back_ms) << "never back";
        EXPECT_LE(*back_ms - restart_ms, 3000u);
        // The old connection left as by its own disconnect; the new one
        // joined in the same answer, under the new value.
        EXPECT_EQ(cp::drop_text_to(answers, run.client), "Good bye.");
        EXPECT_TRUE(sees(answers, run.bystander, "'crasher' left the server."));
        EXPECT_TRUE(sees(answers, run.bystander, "'crasher' connected."));
        EXPECT_EQ(run.net.transport.remembered_sequence(run.client), newValue);
        EXPECT_TRUE(run.net.server.session.clients.connected_slot(run.client));
        EXPECT_EQ(run.net.server.driver.projection().size(), 2u);
        // It plays under the new value; the old one is no longer heard.
        const auto slot = *run.net.server.session.clients.connected_slot(run.client);
        run.net.send(oldValue, chat_packet("old"), run.client, at_ms(*back_ms + 1));
        EXPECT_FALSE(run.net.server.session.clients.entry(slot)->heard_at);
        run.net.send(newValue, cp::first_input_packet(), run.client, at_ms(*back_ms + 2));
        EXPECT_TRUE(run.net.server.session.clients.entry(slot)->heard_at);
    }
}

// Joins under another value from a connected client's address: they replace
// the connection only once it has sent nothing for two seconds, and only
// when they are well formed.
TEST(SilentConnections, AJoinUnderAnotherValueReplacesOnlyAConnectionSilentForTwoSeconds) {
    struct Case {
        const char* name;
        std::uint64_t silent_ms;  // since the client's last input
        Bytes request;
        bool replaced;
    };
    const Case cases[] = {
        {"right after an input", 0, join_as("forger"), false},
        {"a second after", 1000, join_as("forger"), false},
        {"1999 ms after", 1999, join_as("forger"), false},
        {"2000 ms after", 2000, join_as("forger"), true},
        {"malformed, 5 s after", 5000, Bytes{kind::connect, 1, 2}, false},
        {"in two fragments, 5 s after", 5000, join_as(std::string(1100, 'x')), false},
        {"a query, 5 s after", 5000, Bytes{kind::info}, false},
        {"an input, 5 s after", 5000, CrashRun::input(900), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRun run;
        run.run(0, 1000, 1000, [](std::uint64_t) { return true; });
        const std::uint64_t last_input_ms = 990;
        const Packets answers =
            run.net.send(newValue, c.request, run.client, at_ms(last_input_ms + c.silent_ms));
        EXPECT_EQ(run.net.transport.remembered_sequence(run.client),
                  c.replaced ? newValue : oldValue);
        if (!c.replaced) {
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(run.net.server.session.clients.connected_slot(run.client));
            continue;
        }
        EXPECT_EQ(cp::drop_text_to(answers, run.client), "Good bye.");
        EXPECT_TRUE(cp::has_init_to(answers, run.client));
    }
}

// A forger sends a join under its own value from a playing client's address
// ten times a second for ten seconds: the client never notices.
TEST(SilentConnections, ForgedJoinsFromAPlayingClientsAddressNeverDropIt) {
    CrashRun run;
    std::uint32_t forgeries = 0;
    run.run(0, 10'000, 10'000, [](std::uint64_t) { return false; });
    for (std::uint64_t ms = 10'000; ms < 20'000; ++ms) {
        if (ms % 30 == 0) {
            run.keep(run.net.send(oldValue, CrashRun::input(run.next_input++), run.client, at_ms(ms)));
        }
        if (ms % 100 == 5) {
            const Packets answers =
                run.net.send(0x7000 + forgeries++, join_as("forger"), run.client, at_ms(ms));
            EXPECT_TRUE(answers.empty()) << ms;
        }
        if (ms % step_ms(run.net.server) == 0) run.keep(run.net.tick(at_ms(ms)));
    }
    EXPECT_EQ(forgeries, 100u);
    EXPECT_FALSE(cp::drop_text_to(run.heard, run.client));
    EXPECT_TRUE(run.net.server.session.clients.connected_slot(run.client));
    EXPECT_EQ(run.net.transport.remembered_sequence(run.client), oldValue);
}

}  // namespace silent_connection_test
