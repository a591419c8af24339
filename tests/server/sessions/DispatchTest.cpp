/*
 * Covers the path a packet takes before and around its handler: traffic counting, the per-client
 * packet budget, the activity note to the machine, the choice by first byte, and the dropping of
 * clients when a payload or the machine fails. Small parsing and logging helpers are tested by
 * direct calls; the rest goes through a whole in-process server. The number of driver calls serves
 * as the probe for whether a packet reached the machine, since many packets get no answer either
 * way. Time is passed in with each call, so refills and rates can be checked to the microsecond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "server/config/config.hpp"
#include "server/server.hpp"
#include "server/state/client_session.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace dispatch_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace cs = qz_server::server::client_session;
using qz_server::server::Server;
using qz_server_core::Instant;

const Instant joinedAt = Instant::from_nanos(2'000'000'000);

Instant after_ms(std::uint64_t ms) {
    return joinedAt.plus(qz_server_core::Duration::from_millis(ms));
}

qz_protocol::legacy_wire::ClientInput dispatch_input() {
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = 1;
    return input;
}

TEST(Dispatch, ExtensionsSplitAtWhiteSpaceOnly) {
    struct Case {
        // With no value the key is left out of the block entirely, which must give the same result
        // as having no capability.
        std::optional<std::string> value;
        cs::ClientCapabilities expected;
    };
    // The expected pair is ctf-v1 first, then sacrifice-v1. Tokens must match whole and in the
    // same case: "ctf-v10" is not ctf-v1, and a comma joins two names into one unknown token.
    const std::vector<Case> cases = {
        {std::nullopt, {false, false}},         {"ctf-v1 sacrifice-v1", {true, true}},
        {"ctf-v1\tsacrifice-v1", {true, true}}, {"ctf-v1,sacrifice-v1", {false, false}},
        {"\n sacrifice-v1\r", {false, true}},   {"CTF-v1 ctf-v10", {false, false}},
    };
    for (const auto& c : cases) {
        qz_protocol::Parameters params;
        if (c.value) params.insert("cl_extensions", *c.value);
        EXPECT_EQ(cs::ClientCapabilities::from_params(params), c.expected) << c.value.value_or("-");
    }
}

TEST(Dispatch, RequiredFeaturesAreCommaSeparatedAndTrimmed) {
    // This list splits at commas, unlike cl_extensions, and the blanks and tabs around a name are
    // removed before comparing. The function looks for ctf-v1 as a whole name, so "ctf-v1x" does
    // not count.
    EXPECT_TRUE(cs::required_features_contain("bots,  ctf-v1 \t"));
    EXPECT_TRUE(cs::required_features_contain("ctf-v1"));
    EXPECT_FALSE(cs::required_features_contain("ctf-v2"));
    EXPECT_FALSE(cs::required_features_contain("ctf-v1x, bots"));
    EXPECT_FALSE(cs::required_features_contain(""));
}

TEST(Dispatch, ConnectLogLineQuotesTheName) {
    const auto address = ip::test_address(7, 1234);
    // Quotes inside the name are escaped with a backslash, so the name cannot end its own field
    // early in the log line.
    EXPECT_EQ(cs::client_connect_log_line(2, address, "a \"b\"", 3, 8, "arena"),
              "qz-server client event=connect index=2 remote=192.0.2.7:1234 name=\"a \\\"b\\\"\" "
              "humans=3/8 map=arena");
    // A missing name is written as an empty pair of quotes, which keeps the number and order of
    // fields the same.
    EXPECT_EQ(cs::client_connect_log_line(0, address, std::nullopt, 1, 4, "m"),
              "qz-server client event=connect index=0 remote=192.0.2.7:1234 name=\"\" humans=1/4 "
              "map=m");
}

TEST(Dispatch, TrafficRatesAreFirstTakenOnceTheGapsPassASecond) {
    Server server = ip::make_server();
    const auto stranger = ip::test_address(9);
    auto& s = server.session;

    // The first packet has no earlier one to measure a gap from. It only sets the time from which
    // the next gap is counted, even when it is empty and comes from an unknown address.
    EXPECT_TRUE(server.handle_packet({}, stranger, joinedAt).empty());
    EXPECT_EQ(s.download_bytes, 0u);
    EXPECT_EQ(s.last_receive_at, joinedAt);

    const std::vector<std::uint8_t> noise(100, 200);
    // The gap is 600 ms and 100 bytes are counted, but no rate is taken yet because the sum of
    // gaps is still below a second.
    server.handle_packet(noise, stranger, after_ms(600));
    EXPECT_EQ(s.download_bytes, 100u);
    EXPECT_EQ(s.download_elapsed_us, 600'000u);
    EXPECT_EQ(s.download_rate, 0u);

    // The gaps now add up to 600,000 + 400,000 = 1,000,000 µs, which is enough. Both packets
    // count, so the rate is 200 bytes per second.
    server.handle_packet(noise, stranger, after_ms(1'000));  // 999,999 not yet passed? 1,000,000
    EXPECT_EQ(s.download_rate, 200u * 1'000'000 / 1'000'000);
    // After a rate is taken the elapsed time starts again from 1 µs and the byte count from 0, for
    // upload as for download.
    EXPECT_EQ(s.download_elapsed_us, 1u);
    EXPECT_EQ(s.download_bytes, 0u);
    EXPECT_EQ(s.upload_elapsed_us, 1u);

    // Replies count as upload.
    const auto before = s.upload_bytes;
    // This comes at the same instant as the packet before, so the gap is zero and no new rate can
    // reset the upload count between reading it and checking it.
    const auto replies =
        server.handle_packet(std::vector<std::uint8_t>{1, 1}, stranger, after_ms(1'000));
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(s.upload_bytes, before + replies.front().bytes.size());
}

TEST(Dispatch, ActivityWithoutAnswerForNoActionAndUnknownKinds) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    const auto stranger = ip::test_address(2);
    const auto slot = cp::join(server, address, joinedAt);
    ASSERT_TRUE(slot);
    // Kind 1 comes from a player who is already connected here, and the bare byte then gets no
    // answer.
    for (const std::uint8_t kind : std::vector<std::uint8_t>{0, 2, 200, 1}) {
        // The times are 100, 300, 20,100 and then 200 ms. The last is earlier than the one before
        // it, and the timeout is still set from the packet's own time.
        const Instant now = after_ms(100u * kind + 100);
        const std::uint64_t calls = server.driver.calls();
        EXPECT_TRUE(server.handle_packet(std::vector<std::uint8_t>{kind}, address, now).empty())
            << int(kind);
        EXPECT_EQ(server.session.clients.entry(*slot)->timeout_at,
                  now.plus(ip::client_timeout(server)))
            << int(kind);
        EXPECT_GT(server.driver.calls(), calls) << int(kind);

        // The count is read again so that the stranger's packet is judged apart from the player's:
        // a packet from an unknown address must not reach the machine.
        const std::uint64_t quiet = server.driver.calls();
        // Kind 1 from a stranger is a connection request and would be answered, so it is left out.
        if (kind != 1) {
            EXPECT_TRUE(
                server.handle_packet(std::vector<std::uint8_t>{kind}, stranger, now).empty());
        }
        EXPECT_EQ(server.driver.calls(), quiet);
    }
    // A well-formed input does not connect its sender; only the handshake does.
    EXPECT_TRUE(
        server
            .handle_packet(qz_test_support::input_packet(dispatch_input()), stranger, after_ms(900))
            .empty());
    EXPECT_FALSE(server.session.clients.connected_slot(stranger));
}

TEST(Dispatch, FailedClosedDropsClientsAndAnswersStrangersError) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    const auto stranger = ip::test_address(2);
    ASSERT_TRUE(cp::join(server, address, joinedAt));
    server.driver.fail("test failure");

    // Even a packet that asks for nothing makes the server notice the failed machine and drop its
    // sender.
    const auto dropped = server.handle_packet(std::vector<std::uint8_t>{0}, address, after_ms(1));
    EXPECT_EQ(cp::drop_text_to(dropped, address), "Error.");
    EXPECT_FALSE(server.session.clients.connected_slot(address));

    // A connection request is the one thing a stranger hears back about. Kind 12 from the same
    // address stays unanswered below.
    const auto refused = server.handle_packet(cp::connect_packet(), stranger, after_ms(2));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(cp::drop_text_to(refused, stranger), "Error.");
    EXPECT_TRUE(server.handle_packet(std::vector<std::uint8_t>{12}, stranger, after_ms(3)).empty());
}

TEST(Dispatch, FreshAdmissionClearedBeforeTheHandlersThatDoNotOwnIt) {
    struct Case {
        std::uint8_t kind;
        bool cleared;
    };
    // 9 and 12 decide for themselves; with an empty block neither acts.
    const std::vector<Case> cases = {{3, false}, {5, false}, {7, true},  {8, true},  {9, false},
                                     {10, true}, {11, true}, {14, true}, {21, true}, {40, false}};
    for (const auto& c : cases) {
        Server server = ip::make_server();
        const auto address = ip::test_address(1);
        const auto slot = cp::join(server, address, joinedAt);
        ASSERT_TRUE(slot);
        // The flag must be set by the join, or the check after the packet could not tell cleared
        // from never set.
        ASSERT_TRUE(server.session.slots[*slot].fresh_admission);
        server.handle_packet(cp::kind_with_block(c.kind, {}), address, after_ms(5));
        // This kind disconnects the client, so the lost connection is checked and the flag is not.
        if (c.kind == 3) {
            EXPECT_FALSE(server.session.clients.connected_slot(address));
            continue;
        }
        EXPECT_EQ(server.session.slots[*slot].fresh_admission, !c.cleared) << int(c.kind);
    }
}

TEST(Dispatch, AMalformedPacketDropsOnlyItsSender) {
    // The kinds whose handlers are here; each gets a payload it cannot read.
    for (const std::uint8_t kind : std::vector<std::uint8_t>{5, 7, 9, 10, 12, 14}) {
        Server server = ip::make_server();
        std::vector<qz_server_core::SocketAddress> addresses;
        for (std::uint8_t host = 1; host <= 3; ++host) {
            addresses.push_back(ip::test_address(host));
            ASSERT_TRUE(cp::join(server, addresses.back(), joinedAt));
        }
        // The sender sits between the two others, so a drop that hit a neighbouring slot on either
        // side would show.
        const auto packets = server.handle_packet(std::vector<std::uint8_t>{kind, 1, 2, 3},
                                                  addresses[1], after_ms(10));
        EXPECT_EQ(cp::drop_text_to(packets, addresses[1]), "Error.") << int(kind);
        EXPECT_FALSE(server.session.clients.connected_slot(addresses[1])) << int(kind);
        for (const std::size_t kept : {0u, 2u}) {
            EXPECT_TRUE(server.session.clients.connected_slot(addresses[kept])) << int(kind);
            EXPECT_FALSE(cp::drop_text_to(packets, addresses[kept])) << int(kind);
            EXPECT_EQ(cp::texts_to(packets, addresses[kept]),
                      std::vector<std::string>{"'tester' removed due to an error."});
        }
        // A bad payload is the sender's fault alone and must not put the machine into its failed
        // state, which would end the game for all.
        EXPECT_FALSE(server.driver.failed());
        // The two others play on: the next tick sends each of them its state.
        const auto ticked = server.tick(after_ms(40));
        ASSERT_TRUE(ticked) << int(kind);
        for (const std::size_t kept : {0u, 2u}) {
            // Searches for at least one game state packet per remaining player, since a tick may
            // return other packets as well. The empty check has to come before the first byte is
            // read.
            const bool has_state = std::ranges::any_of(*ticked, [&](const auto& packet) {
                return packet.destination == addresses[kept] && !packet.bytes.empty() &&
                       packet.bytes[0] ==
                           static_cast<std::uint8_t>(qz_protocol::S2CType::GameState);
            });
            EXPECT_TRUE(has_state) << int(kind);
        }
    }
}

// The bucket gives its burst at once and then one packet per share of a
// second; idle time fills it to its burst and no further, and time that runs
// backwards adds nothing.
TEST(Dispatch, ThePacketBucketsGiveTheirBurstThenTheirRate) {
    // Each entry of "takes" asks for a number of packets at one instant, and "passed" holds how
    // many of them got through, in the same order.
    struct Case {
        const char* what;
        cs::PacketRate rate;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> takes;  // at µs, packets asked
        std::vector<std::uint32_t> passed;
    };
    const cs::PacketRate packets = cs::client_packet_rate;
    const cs::PacketRate commands = cs::client_command_rate;
    // With 2 ms per packet, the refusal at 1,999 µs does not restart the wait: one packet passes
    // at 2,000, and the 4 ms up to 6,000 bring two more. A minute of idling would be worth 30,000
    // packets, but the bucket stops at 100. After a step back to 0, the return to 10,000 earns
    // nothing, as that time was already counted; only 12,000 brings one.
    const std::vector<Case> cases = {
        {"a full bucket, then empty", packets, {{0, 101}}, {100}},
        {"one packet per 2 ms",
         packets,
         {{0, 100}, {1'999, 1}, {2'000, 2}, {6'000, 3}},
         {100, 0, 1, 2}},
        {"idle time fills to the burst only", packets, {{0, 100}, {60'000'000, 150}}, {100, 100}},
        {"time backwards adds nothing",
         packets,
         {{10'000, 100}, {0, 1}, {10'000, 1}, {12'000, 1}},
         {100, 0, 0, 1}},
        {"commands: 20, then one per 100 ms",
         commands,
         {{0, 25}, {99'999, 1}, {100'000, 1}, {1'100'000, 12}},
         {20, 0, 1, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bucket starts full, so each case can take its whole burst at its first instant.
        cs::PacketBucket bucket;
        std::vector<std::uint32_t> passed;
        for (const auto& [at_us, asked] : c.takes) {
            std::uint32_t ok = 0;
            for (std::uint32_t i = 0; i < asked; ++i) {
                // The table is in microseconds and the clock in nanoseconds, hence the factor of
                // 1000.
                const Instant at =
                    joinedAt.plus(qz_server_core::Duration::from_nanos(at_us * 1000));
                ok += cs::take_packet(bucket, c.rate, at) ? 1 : 0;
            }
            passed.push_back(ok);
        }
        EXPECT_EQ(passed, c.passed);
    }
}

// Packets from one client beyond its budget never reach the machine: no
// activity note, no latch, no answer. Others keep theirs, time refills it,
// and a disconnect always passes.
TEST(Dispatch, AFloodBeyondTheBudgetReachesNoMachineStep) {
    Server server = ip::make_server();
    const auto flooder = ip::test_address(1);
    const auto other = ip::test_address(2);
    const auto slot = cp::join(server, flooder, joinedAt);
    const auto other_slot = cp::join(server, other, joinedAt);
    ASSERT_TRUE(slot && other_slot);
    const std::uint64_t burst = cs::client_packet_rate.burst;
    ASSERT_EQ(burst, 100u);
    std::int32_t sequence = 0;
    // The sequence rises with every packet built, whether or not it is let through. A dropped
    // input therefore leaves a gap, and the next one that passes still carries a higher number.
    const auto next_input = [&sequence] {
        auto input = dispatch_input();
        input.sequence = ++sequence;
        return qz_test_support::input_packet(input);
    };
    // Tells whether a packet got through by the rise in driver calls. The returned packets would
    // not show it, as these kinds get no answer even when they pass.
    const auto passes = [&server](const std::vector<std::uint8_t>& packet,
                                  const qz_server_core::SocketAddress& from, Instant now) {
        const std::uint64_t calls = server.driver.calls();
        server.handle_packet(packet, from, now);
        return server.driver.calls() > calls;
    };

    testing::internal::CaptureStderr();
    // Inputs and bare zero bytes take turns, so the budget is seen to be shared between kinds. The
    // fifty inputs carry the sequences 1 to 50.
    for (std::uint64_t i = 0; i < burst; ++i) {
        EXPECT_TRUE(
            passes(i % 2 == 0 ? next_input() : std::vector<std::uint8_t>{0}, flooder, after_ms(1)))
            << i;
    }
    const std::int32_t latched = server.session.input_sequences[*slot].last_input_sequence;
    // The four packets cover an input, a kind without action, an unknown kind and one with a
    // block, since the budget is checked before the kinds part ways.
    const std::vector<std::vector<std::uint8_t>> beyond = {
        next_input(), {0}, {200}, cp::kind_with_block(5, {})};
    for (const auto& packet : beyond) {
        const std::uint64_t calls = server.driver.calls();
        EXPECT_TRUE(server.handle_packet(packet, flooder, after_ms(1)).empty()) << int(packet[0]);
        EXPECT_EQ(server.driver.calls(), calls) << int(packet[0]);
    }
    // The dropped input carried sequence 51, so the latched value would have moved if it had got
    // through.
    EXPECT_EQ(server.session.input_sequences[*slot].last_input_sequence, latched);
    // The count stays at four although a log line has already been written for the first drop, so
    // writing a line does not clear it.
    EXPECT_EQ(server.session.packet_budgets[*slot].dropped, beyond.size());
    EXPECT_TRUE(passes({0}, other, after_ms(1))) << "each client has its own budget";
    EXPECT_TRUE(passes(next_input(), flooder, after_ms(3))) << "2 ms bring one packet back";
    EXPECT_EQ(server.session.input_sequences[*slot].last_input_sequence, sequence);
    // The single packet that 2 ms brought back is spent, so this one is the fifth to be dropped.
    EXPECT_FALSE(passes({0}, flooder, after_ms(3)));

    // Ten seconds on, the next packet passes and writes the count since the last line.
    EXPECT_TRUE(passes({0}, flooder, after_ms(10'001)));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "qz-server client event=flood index=" + std::to_string(*slot) +
                             " remote=192.0.2.1:27960 dropped=";
    // The first drop is logged at once with a count of 1. The other three at 1 ms and the one at 3
    // ms make the 4 of the second line.
    EXPECT_NE(log.find(line + "1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(line + "4\n"), std::string::npos) << log;
    // Exactly two lines for five drops: those inside the ten seconds write nothing of their own.
    EXPECT_EQ(std::ranges::count(log, '\n'), 2) << log;

    // Ten seconds refilled the bucket to its burst of 100 and the packet above took one, so the
    // loop starts at 1 to use up the remaining 99.
    for (std::uint64_t i = 1; i < burst; ++i) passes({0}, flooder, after_ms(10'001));
    // Captured only to keep this part's log output off the console; the text is thrown away.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(passes({0}, flooder, after_ms(10'001)));
    // Kind 3 is sent with the bucket empty, which proves that a disconnect does not need any
    // budget.
    server.handle_packet(std::vector<std::uint8_t>{3}, flooder, after_ms(10'001));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.session.clients.connected_slot(flooder)) << "the disconnect passed";
    EXPECT_TRUE(server.session.clients.connected_slot(other));
}

}  // namespace dispatch_test
