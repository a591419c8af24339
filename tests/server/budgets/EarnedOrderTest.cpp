// What an address's earned output buys first: its map change, then the
// messages held for it, with what the images leave, then its image. What
// other peers make the server send never takes a player's image, a client
// that sends fewer inputs than one a tick still gets its images, hears every
// message with its next packet and of a new map at once, and a full queue of
// held messages loses the flood's lines, not a player's.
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
#include "tests/support/MapTexts.hpp"
#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

namespace earned_order_test {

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

const Instant started = Instant::from_nanos(2'000'000'000);
Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

// On the wire: each datagram with its IP and UDP headers.
std::uint64_t on_wire(std::span<const std::uint8_t> packet) {
    std::uint64_t bytes = 0;
    for (const auto& datagram : qz_protocol::encode_net_datagrams(1, 0, packet))
        bytes += datagram.size() + 28;
    return bytes;
}

bool is_type(const OutboundPacket& packet, qz_protocol::S2CType type) {
    return !packet.bytes.empty() && packet.bytes[0] == static_cast<std::uint8_t>(type);
}

Bytes tagged(std::uint8_t packet_kind,
             std::initializer_list<std::pair<std::string, std::string>> keys) {
    qz_protocol::Parameters block;
    for (const auto& [key, value] : keys) block.insert(key, value);
    return cp::kind_with_block(packet_kind, block);
}

// A source nothing sent to is ever read from.
SocketAddress forged(std::uint32_t n) {
    return SocketAddress::v4(198, 18, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), 27960);
}

// Humans who play: each moves, turns and fires, sends `per_second` inputs
// a second (one a tick at 30), acknowledging the newest image it got; and
// what each was sent.
struct Player {
    SocketAddress address;
    std::uint64_t per_second = 30;
    std::int32_t sequence = 0;
    std::uint32_t newest = 0;
    std::uint64_t sent = 0, drawn = 0;
    std::vector<std::uint64_t> state_ticks;  // the ticks its state packets came at
    std::vector<std::uint64_t> map_change_ticks;
    std::vector<std::string> heard;
    std::vector<std::uint64_t> heard_ticks;  // the tick each of `heard` came at
    std::vector<bool> heard_by_all;          // whether it went to all the others too
};

struct Table {
    Server server;
    std::vector<Player> players;
    std::uint64_t ticks = 0;

    explicit Table(Server made) : server(std::move(made)) {}

    Player* find(const SocketAddress& address) {
        for (auto& player : players)
            if (player.address == address) return &player;
        return nullptr;
    }
    void take(const Packets& packets) {
        // A broadcast: the same bytes to every player but perhaps one (held).
        const auto copies = [&](const OutboundPacket& packet) {
            return static_cast<std::size_t>(std::ranges::count_if(packets, [&](const auto& other) {
                return other.bytes == packet.bytes && find(other.destination) != nullptr;
            }));
        };
        for (const auto& packet : packets) {
            Player* player = find(packet.destination);
            if (player == nullptr) continue;
            player->drawn += on_wire(packet.bytes);
            if (is_type(packet, qz_protocol::S2CType::MapChange))
                player->map_change_ticks.push_back(ticks);
            if (is_type(packet, qz_protocol::S2CType::GameState)) {
                player->state_ticks.push_back(ticks);
                std::uint32_t sequence = 0;
                for (int b = 3; b >= 0; --b)
                    sequence = sequence << 8 | packet.bytes[8 + static_cast<std::size_t>(b)];
                player->newest = std::max(player->newest, sequence);
            }
            for (const auto& text : cp::texts_to({packet}, packet.destination)) {
                player->heard.push_back(text);
                player->heard_ticks.push_back(ticks);
                player->heard_by_all.push_back(copies(packet) + 1 >= players.size());
            }
        }
    }
    void send(Player& player, const Bytes& packet, Instant now) {
        player.sent += on_wire(packet);
        take(server.handle_packet(packet, player.address, now));
    }
    void send_from(const SocketAddress& address, const Bytes& packet, Instant now) {
        take(server.handle_packet(packet, address, now));
    }
    Player& join(const std::string& name, const SocketAddress& address, std::uint64_t per_second,
                 Instant now) {
        Player player;
        player.address = address;
        player.per_second = per_second;
        players.push_back(std::move(player));
        qz_test_support::ConnectRequest request;
        request.name = name;
        send(players.back(), cp::connect_packet(request), now);
        send(players.back(), tagged(kind::play, {{"arg", ""}}), now);
        return players.back();
    }
    Bytes next_input(Player& player) const {
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = ++player.sequence;
        input.acked_snapshot_sequence = player.newest;
        const auto t = static_cast<std::int64_t>(ticks) +
                       static_cast<std::int64_t>(player.address.as_v4().ip[3]) * 7;
        input.forward = t % 60 < 45;
        input.left = t % 40 < 10;
        input.jump = t % 50 == 0;
        input.fire1 = t % 20 < 3;
        input.yaw = static_cast<std::int16_t>(t * 150);
        return qz_test_support::input_packet(input);
    }
    // One tick's worth: every player whose turn it is sends its input,
    // `between` sends what else comes, then the tick.
    void step(std::uint64_t step_ms, const std::function<void(std::uint64_t ms)>& between) {
        const std::uint64_t ms = (ticks + 1) * step_ms;
        for (auto& player : players)
            if (ticks * player.per_second / 30 != (ticks + 1) * player.per_second / 30)
                send(player, next_input(player), at_ms(ms));
        between(ms);
        ++ticks;
        auto out = server.tick(at_ms(ms + 1));
        ASSERT_TRUE(out.has_value());
        take(*out);
    }
};

std::uint64_t step_ms(const Server& server) {
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1));
}

// The longest run of ticks without a state packet, from `from` on.
std::uint64_t longest_gap(const Player& player, std::uint64_t from, std::uint64_t to) {
    std::uint64_t last = from, gap = 0;
    for (const std::uint64_t tick : player.state_ticks) {
        if (tick < from) continue;
        gap = std::max(gap, tick - last);
        last = tick;
    }
    return std::max(gap, to - last);
}

std::uint64_t states_from(const Player& player, std::uint64_t from) {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(player.state_ticks, [from](std::uint64_t t) { return t > from; }));
}

// Two players among six forged slots, each of which sends as fast as the
// server takes it what makes everyone hear something. The two (one of them
// sending an input every other tick) still get a state packet every tick,
// and every line the other says.
TEST(EarnedOrder, WhatForgedSlotsMakeEveryoneHearTakesNoImageAndNoLine) {
    struct Case {
        const char* name;
        std::function<Bytes(std::size_t who, std::uint64_t nth)> packet;
    };
    const std::vector<Case> cases = {
        {"name changes",
         [](std::size_t who, std::uint64_t nth) {
             return tagged(kind::parameters,
                           {{"name", "forged" + std::to_string(who) + (nth % 2 ? "a" : "b")}});
         }},
        {"chat lines",
         [](std::size_t, std::uint64_t) { return tagged(kind::chat, {{"msg", "x"}}); }},
        {"long chat lines",
         [](std::size_t, std::uint64_t) {
             return tagged(kind::chat, {{"msg", std::string(3900, 'x')}});
         }},
        {"votes",
         [](std::size_t who, std::uint64_t nth) {
             return tagged(kind::vote, {{"key", "timelimit"},
                                        {"value", std::to_string(100 + who * 1000 + nth)}});
         }},
    };
    // Bob plays as alice does, or sends half as many inputs.
    for (const std::uint64_t bob_inputs : {30u, 15u})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(bob_inputs);
            testing::internal::CaptureStderr();
            Table table(ip::make_server());
            const std::uint64_t step = step_ms(table.server);
            table.join("alice", ip::test_address(1), 30, at_ms(0));
            table.join("bob", ip::test_address(2), bob_inputs, at_ms(0));
            for (std::size_t i = 0; i < 6; ++i) {
                qz_test_support::ConnectRequest request;
                request.name = "forged" + std::to_string(i);
                table.send_from(forged(static_cast<std::uint32_t>(i)), cp::connect_packet(request),
                                at_ms(0));
                ASSERT_TRUE(table.server.session.clients.connected_slot(
                    forged(static_cast<std::uint32_t>(i))));
            }
            // A second of play before the flood and the talk, then ten seconds of both.
            const std::uint64_t warm = 30;
            std::vector<std::string> said_by[2];
            std::uint64_t nth = 0;
            std::uint64_t next_forged_ms = warm * step;
            // Then the flood stops, and what was held comes.
            const std::uint64_t flood_end = warm + 300;
            for (std::uint64_t t = 0; t < flood_end + 90; ++t) {
                table.step(step, [&](std::uint64_t ms) {
                    if (t < warm || t >= flood_end) return;
                    // Every 20 ms from each forged slot.
                    for (; next_forged_ms <= ms; next_forged_ms += 20, ++nth)
                        for (std::size_t i = 0; i < 6; ++i)
                            table.send_from(forged(static_cast<std::uint32_t>(i)), c.packet(i, nth),
                                            at_ms(next_forged_ms));
                    if (t % 15 == 0) {
                        const std::size_t talker = t / 15 % 2;
                        const std::string line = "line " + std::to_string(t);
                        said_by[talker].push_back((talker == 0 ? "alice: " : "bob: ") + line);
                        table.send(table.players[talker], tagged(kind::chat, {{"msg", line}}),
                                   at_ms(ms));
                    }
                });
            }
            (void)testing::internal::GetCapturedStderr();
            for (std::size_t i = 0; i < 2; ++i) {
                SCOPED_TRACE(i);
                const Player& player = table.players[i];
                // At least 29.5 a second, and no gap over 100 ms (three ticks).
                const std::uint64_t ticks = table.ticks - warm;
                EXPECT_GE(60 * states_from(player, warm), 59 * ticks)
                    << states_from(player, warm) << " in " << ticks << " ticks";
                EXPECT_LE(longest_gap(player, warm, table.ticks), 3u);
                std::vector<std::string> heard;
                for (const auto& text : player.heard)
                    if (text.starts_with(i == 0 ? "bob: line " : "alice: line "))
                        heard.push_back(text);
                EXPECT_EQ(heard, said_by[1 - i]);
            }
        }
}

// Eight players who move and fire; the first sends `per_second` inputs a
// second, the others one every tick, and with `chatting` each of the others
// says a line once a second. After two seconds of play, `counted` ticks are
// counted (three seconds, ten while they chat); then five of the others
// vote for another map, and the map change the first is sent is looked for
// in the next twelve seconds, play going on for at least two.
struct PacedRun {
    std::uint64_t ticks = 0;                        // counted
    std::uint64_t states = 0;                       // the first's state packets in them
    std::optional<std::uint64_t> map_change_after;  // ticks from the vote to its map change
    // The broadcasts the second player heard in the counted ticks, those of
    // them the first never heard, and the most ticks it heard one later.
    std::uint64_t messages = 0, lost = 0, latest = 0;
};

// Each of `control`'s broadcasts from `from` to `to` looked for in what
// `late` heard, which comes in the order it was said.
void compare_heard(const Player& control, const Player& late, std::uint64_t from, std::uint64_t to,
                   PacedRun& run) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < control.heard.size(); ++i) {
        if (control.heard_ticks[i] < from || control.heard_ticks[i] >= to ||
            !control.heard_by_all[i])
            continue;
        ++run.messages;
        std::optional<std::size_t> found;
        for (std::size_t j = next; j < late.heard.size() && !found; ++j)
            if (late.heard[j] == control.heard[i]) found = j;
        if (!found) {
            ++run.lost;
            continue;
        }
        next = *found + 1;
        run.latest = std::max(run.latest, late.heard_ticks[*found] - control.heard_ticks[i]);
    }
}

PacedRun paced_run(std::uint64_t per_second, bool chatting = false,
                   std::optional<std::uint64_t> counted = std::nullopt) {
    testing::internal::CaptureStderr();
    qz_test_support::TempDirectory folder;
    const auto running =
        folder.write("qzmap1.map", qz_test_support::map_texts::bundled_text("maps/qzmap1.map"));
    folder.write("arena2.map", qz_test_support::map_texts::bundled_text("maps/qzmap1.map"));
    Table table(ip::make_server());
    table.server.config.map_path = running.string();
    table.server.config.map_name = "qzmap1";
    const std::uint64_t step = step_ms(table.server);
    for (std::uint8_t i = 0; i < 8; ++i)
        table.join("player" + std::to_string(i), ip::test_address(static_cast<std::uint8_t>(1 + i)),
                   i == 0 ? per_second : 30, at_ms(0));
    // Each of the others once a second, a few ticks apart.
    const auto talk = [&](std::uint64_t ms) {
        if (!chatting) return;
        for (std::size_t i = 1; i < 8; ++i)
            if ((table.ticks + 4 * i) % 30 == 0)
                table.send(table.players[i],
                           tagged(kind::chat, {{"msg", "line " + std::to_string(table.ticks)}}),
                           at_ms(ms));
    };
    for (int t = 0; t < 60; ++t) table.step(step, talk);
    PacedRun run;
    Player& first = table.players[0];
    const std::uint64_t states_before = first.state_ticks.size();
    const std::uint64_t counted_from = table.ticks;
    const std::uint64_t counting = counted.value_or(chatting ? 300 : 90);
    for (std::uint64_t t = 0; t < counting; ++t) table.step(step, talk);
    run.ticks = table.ticks - counted_from;
    run.states = first.state_ticks.size() - states_before;

    const std::uint64_t voted_at = table.ticks;
    table.step(step, [&](std::uint64_t ms) {
        for (std::size_t i = 1; i <= 5; ++i)
            table.send(table.players[i], tagged(kind::vote, {{"key", "map"}, {"value", "arena2"}}),
                       at_ms(ms));
    });
    EXPECT_EQ(table.server.config.map_name, "arena2");
    for (int t = 0; t < 360 && (first.map_change_ticks.empty() || table.ticks < voted_at + 60); ++t)
        table.step(step, talk);
    for (const std::uint64_t tick : first.map_change_ticks)
        if (tick >= voted_at) {
            run.map_change_after = tick - voted_at;
            break;
        }
    compare_heard(table.players[1], first, counted_from, voted_at, run);
    (void)testing::internal::GetCapturedStderr();
    return run;
}

// A client that sends an input every other tick gets every image, one that
// sends one every third tick at least 25 a second, and one that sends one
// every sixth tick hears of a new map within three tenths of a second and one
// that sends one a second with its next input: what they send earns what
// their images cost, and a map change is paid before anything else. While
// the others chat, each of their lines reaches a client that sends five or
// more inputs a second with its next packet, and the images take what the
// lines leave.
TEST(EarnedOrder, AClientThatSendsFewerInputsThanTicksStillGetsItsImages) {
    for (const bool chatting : {false, true})
        for (const std::uint64_t per_second : {30u, 20u, 15u, 10u, 5u, 1u}) {
            SCOPED_TRACE(chatting ? "chatting" : "quiet");
            SCOPED_TRACE(per_second);
            const PacedRun run = paced_run(per_second, chatting);
            if (per_second >= 15) {
                EXPECT_EQ(run.states, run.ticks);
            }
            if (per_second == 10) {
                EXPECT_GE(30 * run.states, (chatting ? 24 : 25) * run.ticks)
                    << run.states << " in " << run.ticks;
            }
            if (per_second == 5) {
                EXPECT_GE(4 * run.states, run.ticks) << run.states << " in " << run.ticks;
            }
            ASSERT_TRUE(run.map_change_after);
            // Three tenths of a second, and a second and a tenth.
            EXPECT_LE(*run.map_change_after, per_second >= 5 ? 9u : 33u);
            if (chatting && per_second >= 5) {
                EXPECT_GT(run.messages, 0u);
                EXPECT_EQ(run.lost, 0u) << run.messages << " broadcasts";
                // With the client's next input, and within a second.
                EXPECT_LE(run.latest, 30 / per_second + 1);
            }
        }
}

// A client that sends an input a second is sent about ten short lines a
// second for it; six forged slots make everyone hear twenty-four. Its queue
// of held lines fills, and what it loses is theirs: every line alice says
// once a second reaches it, in order, once the flood is over.
TEST(EarnedOrder, AFullQueueOfHeldLinesLosesTheFloodsNotAPlayers) {
    struct Case {
        const char* name;
        std::function<Bytes(std::size_t who, std::uint64_t nth)> packet;
    };
    const std::vector<Case> cases = {
        {"chat lines",
         [](std::size_t, std::uint64_t) { return tagged(kind::chat, {{"msg", "x"}}); }},
        {"name changes",
         [](std::size_t who, std::uint64_t nth) {
             return tagged(kind::parameters,
                           {{"name", "forged" + std::to_string(who) + (nth % 2 ? "a" : "b")}});
         }},
        {"long chat lines",
         [](std::size_t, std::uint64_t) {
             return tagged(kind::chat, {{"msg", std::string(3900, 'x')}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        Table table(ip::make_server());
        const std::uint64_t step = step_ms(table.server);
        table.join("alice", ip::test_address(1), 30, at_ms(0));
        table.join("slow", ip::test_address(2), 1, at_ms(0));
        for (std::size_t i = 0; i < 6; ++i) {
            qz_test_support::ConnectRequest request;
            request.name = "forged" + std::to_string(i);
            table.send_from(forged(static_cast<std::uint32_t>(i)), cp::connect_packet(request),
                            at_ms(0));
        }
        // Twenty seconds of the flood and alice's talk, then play until the
        // queue is empty (a long line takes it four seconds to pay for).
        const std::uint64_t flood_end = 30 + 600;
        std::vector<std::string> said;
        std::uint64_t nth = 0;
        std::uint64_t next_forged_ms = 30 * step;
        std::size_t most_held = 0;
        const auto& held = table.server.session.packet_budgets[1].earned.held;
        for (std::uint64_t t = 0; t < flood_end || (!held.empty() && t < flood_end + 3600); ++t) {
            table.step(step, [&](std::uint64_t ms) {
                if (t < 30 || t >= flood_end) return;
                for (; next_forged_ms <= ms; next_forged_ms += 20, ++nth)
                    for (std::size_t i = 0; i < 6; ++i)
                        table.send_from(forged(static_cast<std::uint32_t>(i)), c.packet(i, nth),
                                        at_ms(next_forged_ms));
                if (t % 30 == 0) {
                    const std::string line = "line " + std::to_string(t);
                    said.push_back("alice: " + line);
                    table.send(table.players[0], tagged(kind::chat, {{"msg", line}}), at_ms(ms));
                }
            });
            most_held = std::max(most_held, held.size());
        }
        (void)testing::internal::GetCapturedStderr();
        std::vector<std::string> heard;
        for (const auto& text : table.players[1].heard)
            if (text.starts_with("alice: line ")) heard.push_back(text);
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(heard, said);
        EXPECT_LE(most_held, qz_server::server::client_session::most_held_messages);
        // The flood did fill the queue.
        const std::uint64_t flood_heard = static_cast<std::uint64_t>(std::ranges::count_if(
            table.players[1].heard,
            [](const std::string& text) { return text.starts_with("forged"); }));
        EXPECT_LT(flood_heard, 6 * 4 * 20u);
    }
}

// One count for all a client makes everyone hear: chat lines, name
// changes, ballots and changes of side, mixed as fast as each kind's own
// rule lets them through, reach a listener at most 8 and then 4 a second;
// the rest is refused with the wait (a new name is taken unannounced).
TEST(EarnedOrder, WhatOneClientMakesEveryoneHearIsCountedOverAllKinds) {
    testing::internal::CaptureStderr();
    Table table(ip::make_server());
    const std::uint64_t step = step_ms(table.server);
    table.join("sender", ip::test_address(1), 30, at_ms(0));
    table.join("listener", ip::test_address(2), 30, at_ms(0));
    Player& sender = table.players[0];
    const std::vector<Bytes> kinds = {
        tagged(kind::chat, {{"msg", "hello"}}), tagged(kind::parameters, {{"name", "sender"}}),
        Bytes{},  // a ballot, below
        Bytes{},  // a change of side, below
    };
    std::uint64_t nth = 0;
    for (std::uint64_t t = 0; t < 150; ++t) {
        table.step(step, [&](std::uint64_t ms) {
            if (t < 30) return;
            const std::size_t which = nth % kinds.size();
            Bytes packet = kinds[which];
            if (which == 2)
                packet = tagged(kind::vote, {{"key", "timelimit"}, {"value", std::to_string(nth)}});
            if (which == 3)
                packet = tagged(nth / 4 % 2 ? kind::play : kind::spectate, {{"arg", ""}});
            ++nth;
            table.send(sender, packet, at_ms(ms));
        });
    }
    (void)testing::internal::GetCapturedStderr();
    const auto from_sender = [](const std::string& text) {
        return text == "sender: hello" || text == "'sender' is now known as 'sender'" ||
               text.starts_with("'sender' voted ") ||
               text.ends_with("'sender' has become a spectator.") ||
               text.ends_with("'sender' has become a player.");
    };
    const std::uint64_t heard =
        static_cast<std::uint64_t>(std::ranges::count_if(table.players[1].heard, from_sender));
    std::uint64_t refused = 0;
    for (const auto& text : sender.heard) refused += text.starts_with("You must wait ") ? 1 : 0;
    // Four seconds: the burst and four a second.
    EXPECT_LE(heard, 8u + 4 * 4);
    EXPECT_GE(heard, 4u * 4);
    EXPECT_GT(refused, 0u);
}

}  // namespace earned_order_test
