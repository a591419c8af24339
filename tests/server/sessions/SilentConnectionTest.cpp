// Connections that send nothing: forged joins that would hold every slot of a
// full server, and the old connection of a client that crashed and joins
// again from its port under a new sequence value. A client that speaks is
// never given up for either.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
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

Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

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
        {"nobody sent anything", {}, 11'000, 0},
        {"the oldest sent a packet of kind 0", {{0, keep_alive}}, 11'000, 1},
        {"the two oldest sent an input and a chat",
         {{0, cp::first_input_packet()}, {1, chat_packet("hi")}},
         11'000,
         2},
        {"the oldest sent its join again", {{0, join_as("p0")}}, 11'000, 1},
        {"the oldest sent a packet of an unknown kind", {{0, Bytes{200}}}, 11'000, 1},
        {"only the newest sent nothing", all_but_newest(), 11'000, 7},
        {"everyone sent something", everyone, 11'000, std::nullopt},
        // A client loading the map has ten seconds to send its first packet.
        {"nobody sent anything, the oldest joined 3 s ago", {}, 3'000, std::nullopt},
        {"the only silent one joined 9999 ms ago", all_but_newest(), 10'069, std::nullopt},
        {"the only silent one joined 10 s ago", all_but_newest(), 10'070, 7},
        // One slot given up would not make room.
        {"the limit lowered below the players", {}, 11'000, std::nullopt, 7},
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
        const Packets answers =
            server.handle_packet(join_as("new"), newcomer, at_ms(c.newcomer_ms));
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
        EXPECT_NE(log.find("event=drop index=" + std::to_string(slots[victim]) +
                           " remote=" + qz_server_core::to_text(forged(victim)) + " name=\"p" +
                           std::to_string(victim) + "\" reason=Timeout"),
                  std::string::npos)
            << log;
    }
}

// Eight clients that never speak fill the server, joined 10 ms apart from
// 0 ms: from 10 s on the oldest of them may be given up.
struct FullOfSilentClients {
    QuietStderr quiet;
    Server server;

    explicit FullOfSilentClients(Server from = ip::make_server(),
                                 const ConnectRequest& request = {}, std::uint32_t heard = 0)
        : server(std::move(from)) {
        for (std::uint32_t i = 0; i < 8; ++i) {
            ConnectRequest member = request;
            member.name = "p" + std::to_string(i);
            server.handle_packet(cp::connect_packet(member), forged(i), at_ms(i * 10));
            EXPECT_TRUE(server.session.clients.connected_slot(forged(i))) << i;
        }
        for (std::uint32_t i = 0; i < heard; ++i)
            server.handle_packet(keep_alive, forged(i), at_ms(75));
    }
    std::size_t still_in() const {
        std::size_t in = 0;
        for (std::uint32_t i = 0; i < 8; ++i)
            in += server.session.clients.connected_slot(forged(i)).has_value();
        return in;
    }
};

// Joins a and b ask in turn; each is let in or told the server is full.
TEST(SilentConnections, ASlotGoesToTheJoinThatHasWaitedLongest) {
    struct Ask {
        char who;
        std::uint64_t ms;
        bool admitted;
    };
    struct Case {
        const char* name;
        std::vector<Ask> asks;
    };
    const std::vector<Case> cases = {
        {"one join once a slot is ready", {{'a', 10'100, true}}},
        {"a join before the slot is ready and again after",
         {{'a', 9'000, false}, {'a', 10'100, true}}},
        {"a join that asked again goes before one that asks once",
         {{'a', 9'000, false}, {'a', 9'900, false}, {'b', 10'100, false}, {'a', 10'500, true}}},
        {"of two that asked again, the first to ask goes first",
         {{'a', 9'000, false},
          {'b', 9'100, false},
          {'b', 9'900, false},
          {'a', 9'950, false},
          {'b', 10'100, false},
          {'a', 10'200, true},
          {'b', 11'300, true}}},
        {"one client given up a second at most",
         {{'a', 10'100, true}, {'b', 10'200, false}, {'b', 11'099, false}, {'b', 11'100, true}}},
        {"a join that has not asked for 3 s has left the line",
         {{'a', 6'000, false}, {'a', 7'000, false}, {'b', 10'000, true}}},
        {"one that asked 2.9 s ago still goes first",
         {{'a', 6'000, false}, {'a', 7'200, false}, {'b', 10'100, false}, {'a', 10'150, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullOfSilentClients full;
        std::size_t admitted = 0;
        for (const auto& ask : c.asks) {
            SCOPED_TRACE(std::string(1, ask.who) + " at " + std::to_string(ask.ms));
            const auto address = forged(ask.who == 'a' ? 100 : 101);
            const Packets answers =
                full.server.handle_packet(join_as(std::string(1, ask.who)), address, at_ms(ask.ms));
            admitted += ask.admitted;
            EXPECT_EQ(cp::has_init_to(answers, address), ask.admitted);
            EXPECT_EQ(full.server.session.clients.connected_slot(address).has_value(),
                      ask.admitted);
            if (!ask.admitted) {
                EXPECT_EQ(cp::drop_text_to(answers, address), "Server is full.");
            }
            EXPECT_EQ(full.still_in(), 8 - admitted);
            EXPECT_EQ(full.server.session.clients.human_count(), 8u);
        }
    }
}

// From 11 s on, when the oldest client may be given up, a newcomer asks
// whose join would be refused all the same: nobody is given up for it, and
// it hears why.
TEST(SilentConnections, AClientIsGivenUpOnlyForAJoinThatIsThenAdmitted) {
    const std::string password_text =
        "Server requires a password and yours was unset or invalid.\n"
        "See Menu.Multiplayer.EnterPassword or console variable 'password'.";
    const auto with = [](auto change) {
        ConnectRequest request;
        change(request);
        return request;
    };
    struct Case {
        const char* name;
        std::function<Server()> make;
        ConnectRequest members;
        ConnectRequest newcomer;
        std::uint32_t heard = 0;             // the first `heard` clients sent a keep-alive
        std::optional<std::string> refused;  // "old" stands for the old-client text
    };
    const auto plain = [] { return ip::make_server(); };
    const auto with_password = [] {
        Server server = ip::make_server();
        server.config.password = "Secret";
        return server;
    };
    const auto forced_version = [] {
        Server server = ip::make_server();
        server.config.force_version = true;
        return server;
    };
    const auto ctf = [] {
        return ip::make_server(ip::in_mode(qz_server::game_mode::GameModeKind::Ctf));
    };
    const auto member_password = with([](auto& r) { r.password = "Secret"; });
    const std::vector<Case> cases = {
        {"no password on a server that asks one",
         with_password,
         member_password,
         {},
         0,
         password_text},
        {"a wrong password", with_password, member_password,
         with([](auto& r) { r.password = "secret"; }), 0, password_text},
        {"an older client, for slot 3",
         plain,
         {},
         with([](auto& r) { r.version.reset(); }),
         3,
         "old"},
        {"an older client, the version forced",
         forced_version,
         {},
         with([](auto& r) { r.version = "1"; }),
         0,
         "old"},
        {"no ctf-v1 in capture the flag",
         ctf,
         {},
         with([](auto& r) { r.extensions = "sacrifice-v1"; }),
         0,
         "old"},
        {"the password", with_password, member_password, member_password, 0, std::nullopt},
        {"an older client, for slot 0",
         plain,
         {},
         with([](auto& r) { r.version.reset(); }),
         0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FullOfSilentClients full(c.make(), c.members, c.heard);
        const auto newcomer = forged(100);
        ConnectRequest request = c.newcomer;
        request.name = "new";
        const Packets answers =
            full.server.handle_packet(cp::connect_packet(request), newcomer, at_ms(11'000));
        EXPECT_EQ(full.server.session.clients.human_count(), 8u);
        if (!c.refused) {
            EXPECT_TRUE(cp::has_init_to(answers, newcomer));
            EXPECT_EQ(full.still_in(), 7u);
            continue;
        }
        const std::string expected = *c.refused == "old" ? "Old client version, update at " +
                                                               full.server.config.update_site + "."
                                                         : *c.refused;
        EXPECT_EQ(cp::drop_text_to(answers, newcomer), expected);
        EXPECT_EQ(full.still_in(), 8u);
        for (std::uint32_t i = 0; i < 8; ++i)
            EXPECT_FALSE(cp::drop_text_to(answers, forged(i))) << i;
    }
}

// Seven players and a newcomer that loads the map: its first packet comes
// `loads_ms` after its init, then one every 500 ms. A stranger asks to join
// as the case says while the server ticks for 25 s.
TEST(SilentConnections, ANewcomerStillLoadingKeepsItsSlotWhateverAStrangerDoes) {
    struct Case {
        const char* name;
        std::uint64_t loads_ms;
        std::uint64_t first_ask_ms;
        std::uint64_t every_ms;
        std::optional<std::string> version = "2";
    };
    const Case cases[] = {
        {"loads for 3 s; the stranger asks every second", 3'000, 0, 1'000},
        {"loads for 3 s; the stranger asks every second from 300 ms", 3'000, 300, 1'000},
        {"loads for 3 s; the stranger asks every 50 ms", 3'000, 0, 50},
        {"loads for 3 s; an older stranger asks every second", 3'000, 0, 1'000, std::nullopt},
        {"loads for 9.5 s; the stranger asks every 250 ms", 9'500, 100, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuietStderr quiet;
        Server server = ip::make_server();
        std::vector<SocketAddress> players;
        for (std::uint8_t i = 0; i < 7; ++i) {
            players.push_back(ip::test_address(10 + i));
            ASSERT_TRUE(cp::join_and_play(server, players.back(), at_ms(0)));
        }
        const auto newcomer = ip::test_address(30);
        const auto stranger = ip::test_address(40);
        ASSERT_TRUE(cp::has_init_to(server.handle_packet(join_as("newcomer"), newcomer, at_ms(10)),
                                    newcomer));
        ConnectRequest asking;
        asking.name = "stranger";
        asking.version = c.version;
        Packets heard;
        const auto keep = [&](Packets packets) {
            heard.insert(heard.end(), packets.begin(), packets.end());
        };
        const std::uint64_t step = step_ms(server);
        for (std::uint64_t ms = 11; ms <= 25'000; ++ms) {
            if (ms % 100 == 0) {
                for (const auto& player : players)
                    keep(server.handle_packet(keep_alive, player, at_ms(ms)));
            }
            if (ms >= 10 + c.loads_ms && (ms - 10 - c.loads_ms) % 500 == 0) {
                keep(server.handle_packet(keep_alive, newcomer, at_ms(ms)));
            }
            if (ms >= c.first_ask_ms && (ms - c.first_ask_ms) % c.every_ms == 0) {
                const Packets answers =
                    server.handle_packet(cp::connect_packet(asking), stranger, at_ms(ms));
                ASSERT_FALSE(cp::has_init_to(answers, stranger)) << ms;
                keep(answers);
            }
            if (ms % step == 0) {
                auto out = server.tick(at_ms(ms));
                ASSERT_TRUE(out.has_value());
                keep(std::move(*out));
            }
        }
        EXPECT_FALSE(cp::drop_text_to(heard, newcomer)) << *cp::drop_text_to(heard, newcomer);
        EXPECT_TRUE(server.session.clients.connected_slot(newcomer));
        for (const auto& player : players) {
            EXPECT_TRUE(server.session.clients.connected_slot(player));
            EXPECT_FALSE(sees(heard, player, "'newcomer' timed out."));
        }
    }
}

// Twenty joins a second (or `joins_per_second`), each from a new forged
// address that never sends anything after it, while the server ticks; at each millisecond `honest`
// acts first with what it is sent.
struct ForgedJoinFlood {
    Server server = ip::make_server();
    std::uint32_t joins_per_second = 20;
    std::uint32_t forged_joins = 0;
    std::uint64_t forged_given_up = 0;

    void run(std::uint64_t end_ms, const std::function<Packets(std::uint64_t ms)>& honest,
             const std::function<void(const Packets&)>& heard) {
        const std::uint64_t step = step_ms(server);
        const auto take = [&](const Packets& packets) {
            for (const auto& packet : packets) {
                if (packet.destination.is_v6() || packet.destination.as_v4().ip[1] != 19) continue;
                if (cp::drop_text_to({packet}, packet.destination) == "Timed out.")
                    ++forged_given_up;
            }
            heard(packets);
        };
        for (std::uint64_t ms = 0; ms <= end_ms; ++ms) {
            take(honest(ms));
            while (forged_joins < ms * joins_per_second / 1000 + 1) {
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
// strangers' reply budget is spent and its first request goes unanswered),
// and just after the forged slots changed hands. It waits in line for the
// next client that may be given up: ten seconds at most, then its resends.
TEST(SilentConnections, UnderTwentyForgedJoinsASecondAnHonestClientIsInWithinThirteenSeconds) {
    for (const std::uint64_t first_attempt_ms : {3000u, 3017u, 3049u, 10'400u, 20'500u}) {
        SCOPED_TRACE(first_attempt_ms);
        QuietStderr quiet;
        ForgedJoinFlood flood;
        HonestJoiner honest;
        honest.first_attempt_ms = first_attempt_ms;
        flood.run(
            first_attempt_ms + 20'000,
            [&](std::uint64_t ms) { return honest.act(flood.server, ms); },
            [&](const Packets& packets) { honest.hear(packets); });
        ASSERT_TRUE(honest.joined_ms) << "never let in";
        const std::uint64_t waited = *honest.joined_ms - honest.first_attempt_ms;
        EXPECT_LE(waited, 10'000u + 2 * honest.resend_ms);
        // It stays: it speaks, so no join takes its slot, and it does not time out.
        EXPECT_FALSE(honest.dropped_with) << *honest.dropped_with;
        EXPECT_TRUE(flood.server.session.clients.connected_slot(honest.address));
    }
}

// One player beside seven slots that forged joins take, for a minute: what
// it is told of clients it never heard from, second by second, once the
// forged joins first filled the server. Each forged slot held ten seconds
// and given up one a second: a departure and a join a second at most.
TEST(SilentConnections, ForgedJoinsAreAnnouncedAtMostAboutOnceASecondUnderAnyFlood) {
    for (const std::uint32_t rate : {20u, 400u}) {
        SCOPED_TRACE(rate);
        QuietStderr quiet;
        ForgedJoinFlood flood;
        flood.joins_per_second = rate;
        const auto player = ip::test_address(1);
        ASSERT_TRUE(cp::join_and_play(flood.server, player, at_ms(0)));
        std::vector<std::uint32_t> told(61);
        std::uint64_t now_ms = 0;
        flood.run(
            60'000,
            [&](std::uint64_t ms) -> Packets {
                now_ms = ms;
                if (ms % 100 != 0) return {};
                return flood.server.handle_packet(keep_alive, player, at_ms(ms));
            },
            [&](const Packets& packets) {
                told[now_ms / 1000] +=
                    static_cast<std::uint32_t>(cp::texts_to(packets, player).size());
            });
        EXPECT_TRUE(flood.server.session.clients.connected_slot(player));
        EXPECT_GE(flood.forged_given_up, 30u) << "the forged slots changed hands";
        for (std::size_t second = 1; second < 60; ++second) EXPECT_LE(told[second], 3u) << second;
    }
}

// A client that joined first and is loading: its first keep-alive comes
// `loads_ms` after its init and then every two seconds. 30 seconds of
// forged joins never take its slot.
TEST(SilentConnections, ALoadingClientThatSendsKeepAlivesSurvivesAForgedJoinFlood) {
    for (const std::uint64_t loads_ms : {300u, 3'000u, 9'900u}) {
        SCOPED_TRACE(loads_ms);
        QuietStderr quiet;
        ForgedJoinFlood flood;
        const auto loading = ip::test_address(2);
        std::optional<std::string> dropped_with;
        std::uint64_t next_keep_alive_ms = loads_ms;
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
        EXPECT_GE(flood.forged_given_up, 10u) << "the forged slots changed hands";
    }
}

constexpr std::uint32_t oldValue = 0x2468ACE0;
constexpr std::uint32_t newValue = 0x13579BDF;

// A client that plays under `oldValue` and a bystander that plays beside it;
// both send an input every 30 ms until `crashed_ms` (the bystander on to the
// end), ticking as they go.
struct CrashRun {
    QuietStderr quiet;
    TransportedServer net;
    SocketAddress client = ip::test_address(5);
    SocketAddress bystander = ip::test_address(6);
    std::uint32_t next_input = 1;
    Packets heard;

    // Both join as `request` says, under their own names.
    explicit CrashRun(Server server = ip::make_server(), ConnectRequest request = {})
        : net{std::move(server), {}} {
        request.name = "crasher";
        EXPECT_TRUE(cp::has_init_to(
            net.send(oldValue, cp::connect_packet(request), client, at_ms(0)), client));
        request.name = "bystander";
        EXPECT_TRUE(cp::has_init_to(net.send(7, cp::connect_packet(request), bystander, at_ms(0)),
                                    bystander));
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

// The client crashes at 5 s (its last input at 4990 ms) and restarts on its
// port under a new value, asking to join at once and then once a second.
// It is back at its first request once its old connection has been silent
// for half the client timeout.
TEST(SilentConnections, ACrashedClientIsBackWithinHalfTheTimeoutAndASecond) {
    struct Case {
        const char* name;
        std::uint64_t restart_after_ms;
    };
    const Case cases[] = {
        {"restarts at once", 0},          {"restarts after 300 ms", 300},
        {"restarts after 2500 ms", 2500}, {"restarts after 9500 ms", 9500},
        {"restarts after 12 s", 12'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRun run;
        constexpr std::uint64_t crashed_ms = 5000;
        constexpr std::uint64_t last_input_ms = 4990;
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
        const std::uint64_t half_timeout_ms = ip::client_timeout(run.net.server).ns / 2'000'000;
        EXPECT_GE(*back_ms, last_input_ms + half_timeout_ms);
        EXPECT_LE(*back_ms, std::max(restart_ms, last_input_ms + half_timeout_ms) + 1000);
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
// the connection only once it has sent nothing for half the client timeout,
// and only when they are well formed.
TEST(SilentConnections, AJoinUnderAnotherValueReplacesOnlyAConnectionSilentForHalfItsTimeout) {
    struct Case {
        const char* name;
        std::uint64_t silent_ms;  // since the client's last input
        Bytes request;
        bool replaced;
        std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000);
    };
    const Case cases[] = {
        {"right after an input", 0, join_as("forger"), false},
        {"2 s after", 2000, join_as("forger"), false},
        {"2.25 s after", 2250, join_as("forger"), false},
        {"4.95 s after", 4950, join_as("forger"), false},
        {"9999 ms after", 9999, join_as("forger"), false},
        {"10 s after", 10'000, join_as("forger"), true},
        {"14999 ms after, with a timeout of 30 s", 14'999, join_as("forger"), false,
         std::chrono::milliseconds(30'000)},
        {"15 s after, with a timeout of 30 s", 15'000, join_as("forger"), true,
         std::chrono::milliseconds(30'000)},
        {"malformed, 15 s after", 15'000, Bytes{kind::connect, 1, 2}, false},
        {"in two fragments, 15 s after", 15'000, join_as(std::string(1100, 'x')), false},
        {"a query, 15 s after", 15'000, Bytes{kind::info}, false},
        {"an input, 15 s after", 15'000, CrashRun::input(900), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server = ip::make_server();
        server.config.client_timeout = c.timeout;
        CrashRun run(std::move(server));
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

Bytes console_packet(const std::string& text) {
    qz_protocol::Parameters block;
    block.insert("cmd", text);
    return cp::kind_with_block(kind::console, block);
}

Bytes admin_login_packet(const std::string& password) {
    qz_protocol::Parameters block;
    block.insert("arg", password);
    return cp::kind_with_block(kind::admin_login, block);
}

// The client plays until 990 ms, then sends its last words a millisecond
// apart and goes silent; a join under another value comes `silent_ms` after
// them. A client that declared itself idle is never replaced, and a request
// the handshake would refuse replaces nobody.
TEST(SilentConnections, AJoinUnderAnotherValueNeverEndsAnIdleClientNorGivesWayToARefusal) {
    struct Case {
        const char* name;
        std::vector<Bytes> last_words;
        std::uint64_t silent_ms;
        std::function<Server()> make;
        ConnectRequest members;
        ConnectRequest request;
        bool replaced;
        std::uint32_t max_clients_after = 8;  // set once both are in
    };
    const auto plain = [] { return ip::make_server(); };
    const auto with_admin = [] {
        Server server = ip::make_server();
        server.config.admin_password = "Adm1n-pw";
        return server;
    };
    const auto with_password = [] {
        Server server = ip::make_server();
        server.config.password = "Secret";
        return server;
    };
    const auto forced_version = [] {
        Server server = ip::make_server();
        server.config.force_version = true;
        return server;
    };
    const auto ctf = [] {
        return ip::make_server(ip::in_mode(qz_server::game_mode::GameModeKind::Ctf));
    };
    const auto with = [](auto change) {
        ConnectRequest request;
        change(request);
        return request;
    };
    const auto secret = with([](auto& r) { r.password = "Secret"; });
    const Bytes idle_on = console_packet("idle on");
    const std::vector<Case> cases = {
        {"idle on, silent 9.96 s", {idle_on}, 9'960, plain, {}, {}, false},
        {"idle on, silent 60 s", {idle_on}, 60'000, plain, {}, {}, false},
        {"an administrator with idle on, silent 30 s",
         {admin_login_packet("Adm1n-pw"), idle_on},
         30'000,
         with_admin,
         {},
         {},
         false},
        {"idle on and off again, silent 10 s",
         {idle_on, console_packet("idle off")},
         10'000,
         plain,
         {},
         {},
         true},
        {"no join password, silent 15 s", {}, 15'000, with_password, secret, {}, false},
        {"a wrong join password, silent 15 s",
         {},
         15'000,
         with_password,
         secret,
         with([](auto& r) { r.password = "secreT"; }),
         false},
        {"the join password, silent 15 s", {}, 15'000, with_password, secret, secret, true},
        {"an older client, the version forced, silent 15 s",
         {},
         15'000,
         forced_version,
         {},
         with([](auto& r) { r.version = "1"; }),
         false},
        {"an older client for slot 0, silent 15 s",
         {},
         15'000,
         plain,
         {},
         with([](auto& r) { r.version.reset(); }),
         true},
        {"no ctf-v1 in capture the flag, silent 15 s",
         {},
         15'000,
         ctf,
         {},
         with([](auto& r) { r.extensions = "sacrifice-v1"; }),
         false},
        {"the limit lowered below the players, silent 15 s", {}, 15'000, plain, {}, {}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashRun run(c.make(), c.members);
        run.run(0, 991, 991, [](std::uint64_t) { return true; });
        std::uint64_t last_ms = 990;
        for (const auto& words : c.last_words)
            run.keep(run.net.send(oldValue, words, run.client, at_ms(++last_ms)));
        run.net.server.config.max_clients = c.max_clients_after;
        ConnectRequest request = c.request;
        request.name = "crasher";
        const Packets answers = run.net.send(newValue, cp::connect_packet(request), run.client,
                                             at_ms(last_ms + c.silent_ms));
        EXPECT_EQ(run.net.transport.remembered_sequence(run.client),
                  c.replaced ? newValue : oldValue);
        if (!c.replaced) {
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(run.net.server.session.clients.connected_slot(run.client));
            EXPECT_FALSE(cp::drop_text_to(run.heard, run.client));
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
            run.keep(
                run.net.send(oldValue, CrashRun::input(run.next_input++), run.client, at_ms(ms)));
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
