/*
 * Feeds input records and state requests to the server by client slot, then reads the session's
 * records for that slot, the packets returned and the driver's call count. Joined gives a test a
 * fresh server with one client in it, and payload_with builds the records to send. An image must
 * be put in the history with push_image before an input can usefully acknowledge it, and every
 * input meant to be taken needs a higher sequence than the last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/legacy_wire.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace input_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
using qz_protocol::legacy_wire::ClientInput;
using qz_server::server::Server;
using qz_server_core::Instant;

const Instant joinedAt = Instant::from_nanos(2'000'000'000);

Instant after_ms(std::uint64_t ms) {
    return joinedAt.plus(qz_server_core::Duration::from_millis(ms));
}

// handle_input is given what follows the packet's first byte, so that byte is removed here.
std::vector<std::uint8_t> payload_of(const ClientInput& input) {
    auto packet = qz_test_support::input_packet(input);
    packet.erase(packet.begin());
    return packet;
}

// Only the image's time is set. The entry is filed under the server's current map_generation, so a
// caller changes that first to make an image of another map.
void push_image(Server& server, std::uint32_t sequence, std::uint32_t time) {
    qz_protocol::legacy_wire::WireSnapshot image;
    image.set_time_current(time);
    qz_server::state_history::LegacyImage bytes{};
    std::copy(image.bytes().begin(), image.bytes().end(), bytes.begin());
    server.session.history.push(sequence, static_cast<std::uint32_t>(server.session.map_generation),
                                bytes);
}

// Tests fill this by position, as in Fields{time, sequence, acked, kill}; reordering the members
// would silently change what they send.
struct Fields {
    std::int32_t client_time_ms = 0;
    std::int32_t sequence = 0;
    std::uint32_t acked = 0;
    bool kill = false;
};

std::vector<std::uint8_t> payload_with(const Fields& fields) {
    ClientInput input;
    input.client_time_ms = fields.client_time_ms;
    input.sequence = fields.sequence;
    input.acked_snapshot_sequence = fields.acked;
    input.kill = fields.kill;
    return payload_of(input);
}

struct Joined {
    Server server = ip::make_server();
    qz_server_core::SocketAddress address = ip::test_address(1);
    std::uint8_t slot = 0;

    Joined() {
        const auto joined = cp::join(server, address, joinedAt);
        // Throws because a fatal gtest assertion returns from its function and cannot be used in a
        // constructor.
        if (!joined) throw std::runtime_error("join failed");
        slot = *joined;
    }
};

TEST(Input, MalformedRecordsDropTheSenderWithError) {
    // A valid record with a rising sequence, so each payload below has a single fault: one lacks
    // the last byte, the other has a different first byte.
    auto malformed = payload_with(Fields{0, 1, 0, false});
    const std::vector<std::vector<std::uint8_t>> payloads = {
        std::vector<std::uint8_t>(malformed.begin(), malformed.end() - 1),
        [&] {
            auto wrong_kind = malformed;
            wrong_kind[0] = 13;
            return wrong_kind;
        }(),
    };
    for (const auto& payload : payloads) {
        // Each payload needs its own server, as the drop removes the client.
        Joined joined;
        const auto other = ip::test_address(2);
        ASSERT_TRUE(cp::join(joined.server, other, joinedAt));
        const auto packets = joined.server.handle_input(joined.slot, payload);
        EXPECT_EQ(cp::drop_text_to(packets, joined.address), "Error.");
        EXPECT_EQ(cp::texts_to(packets, other),
                  std::vector<std::string>{"'tester' removed due to an error."});
        EXPECT_FALSE(joined.server.session.clients.entry(joined.slot));
    }
}

TEST(Input, OnlyRisingSequencesAreTaken) {
    Joined joined;
    auto& last = joined.server.session.input_sequences[joined.slot];
    // The join may already have made driver calls, so the checks compare with this count and not
    // with zero.
    const std::uint64_t calls = joined.server.driver.calls();
    // Sequence 0 does not exceed the starting value 0, so the whole record is ignored: the
    // acknowledgement 7 is not stored and the driver is not called.
    joined.server.handle_input(joined.slot, payload_with(Fields{0, 0, 7, false}));
    EXPECT_EQ(last.last_input_sequence, 0);
    EXPECT_EQ(last.acked_snapshot_sequence, 0u);
    EXPECT_EQ(joined.server.driver.calls(), calls);

    // Going from 0 to 5 is accepted: a sequence has to rise, not to follow directly.
    joined.server.handle_input(joined.slot, payload_with(Fields{0, 5, 7, false}));
    EXPECT_EQ(last.last_input_sequence, 5);
    EXPECT_EQ(last.acked_snapshot_sequence, 7u);
    const std::uint64_t latched = joined.server.driver.calls();
    EXPECT_GT(latched, calls);
    // Equal, older and negative. The -1 also shows that the comparison is signed, since as an
    // unsigned number it would be the highest. The acknowledgement is 9 here so that storing it
    // would show against the 7.
    for (const std::int32_t stale : {5, 3, -1}) {
        joined.server.handle_input(joined.slot, payload_with(Fields{0, stale, 9, false}));
        EXPECT_EQ(last.last_input_sequence, 5);
        EXPECT_EQ(last.acked_snapshot_sequence, 7u);
    }
    EXPECT_EQ(joined.server.driver.calls(), latched);
}

TEST(Input, IssueTimeComesFromAnAcknowledgedImageOfThisMapAfterTheFloor) {
    Joined joined;
    auto& server = joined.server;
    auto& timing = server.session.input_timing[joined.slot];
    timing.floor_ms = 100;
    push_image(server, 1, 100);  // not above the floor
    push_image(server, 2, 150);
    // Raised for one push only and then put back, so image 3 belongs to a map the server is not
    // on.
    ++server.session.map_generation;
    push_image(server, 3, 200);  // of the new map
    server.session.map_generation--;

    std::int32_t sequence = 0;
    const auto send = [&](std::uint32_t acked) {
        // The sequence rises with each call; otherwise the input would be ignored as stale and its
        // acknowledgement never looked at.
        server.handle_input(joined.slot, payload_with(Fields{120, ++sequence, acked, false}));
    };
    send(1);
    EXPECT_FALSE(timing.newest_timed_sequence);
    send(3);  // another map generation
    EXPECT_FALSE(timing.newest_timed_sequence);
    send(40);  // not in the history
    EXPECT_FALSE(timing.newest_timed_sequence);
    send(2);
    EXPECT_EQ(timing.newest_timed_sequence, 2);
    send(1);  // below the newest timed one: no time, and the newest stays
    EXPECT_EQ(timing.newest_timed_sequence, 2);
}

TEST(Input, LatencyIsSmoothedOnlyWhileTheReportRuns) {
    Joined joined;
    auto& server = joined.server;
    push_image(server, 1, 1'000);
    push_image(server, 2, 1'100);
    auto& record = server.session.slots[joined.slot];
    std::int32_t sequence = 0;
    // Latency is taken against 1100, the time of the newest image, even though these inputs
    // acknowledge image 1 with its time of 1000.
    const auto send = [&](std::int32_t client_time, std::uint32_t acked = 1) {
        server.handle_input(joined.slot,
                            payload_with(Fields{client_time, ++sequence, acked, false}));
    };

    // An interval of zero turns the report off, and no sample is recorded.
    server.config.latency_report_interval = std::chrono::seconds(0);
    send(1'000);
    EXPECT_EQ(record.latency_samples, 0u);
    EXPECT_EQ(record.latency_range_samples, 0u);

    server.config.latency_report_interval = std::chrono::seconds(5);
    send(1'000);  // 1100 - 1000
    EXPECT_EQ(record.latency_samples, 1u);
    EXPECT_DOUBLE_EQ(record.latency_mean, 100.0);
    EXPECT_DOUBLE_EQ(record.latency_deviation, 0.0);
    send(1'080);  // 20: d = -80
    // The mean moves by an eighth of d: 100 - 80 / 8 = 90. The deviation moves by an eighth of its
    // distance to |d|: 0 + 80 / 8 = 10.
    EXPECT_DOUBLE_EQ(record.latency_mean, 90.0);
    EXPECT_DOUBLE_EQ(record.latency_deviation, 10.0);
    send(900);  // 200: d = 110
    // Here d is 200 - 90, measured from the mean before this update. The mean becomes 103.75 and
    // the deviation 22.5.
    EXPECT_DOUBLE_EQ(record.latency_mean, 90.0 + 110 * 0.125);
    EXPECT_DOUBLE_EQ(record.latency_deviation, 10.0 + (110.0 - 10.0) * 0.125);
    EXPECT_EQ(record.latency_samples, 3u);
    EXPECT_EQ(record.latency_range_samples, 3u);
    EXPECT_EQ(record.latency_min, 20);
    EXPECT_EQ(record.latency_max, 200);

    // A latency of 200 could still be worked out from the client time, but without a known
    // acknowledged image the sample is left out.
    send(900, 77);  // not in the history
    EXPECT_EQ(record.latency_samples, 3u);
}

TEST(Input, KillActsOnAPressNotOnAHeldButton) {
    Joined joined;
    auto& server = joined.server;
    std::int32_t sequence = 0;
    // Machine calls per input: the latch, and the kill when it is sent.
    const auto calls_for = [&](bool kill) {
        const std::uint64_t before = server.driver.calls();
        server.handle_input(joined.slot, payload_with(Fields{0, ++sequence, 0, kill}));
        return server.driver.calls() - before;
    };
    EXPECT_EQ(calls_for(true), 2u);
    EXPECT_EQ(calls_for(true), 1u);
    EXPECT_EQ(calls_for(true), 1u);
    // The release makes no kill call itself, but it is what lets the next press count as a new
    // one.
    EXPECT_EQ(calls_for(false), 1u);
    EXPECT_EQ(calls_for(true), 2u);
    EXPECT_FALSE(server.driver.failed());
}

TEST(StateRequest, WithoutArgNothingHappens) {
    Joined joined;
    qz_protocol::Parameters block;
    // The block is well formed and not empty, so only the missing "arg" can be why the request is
    // ignored. The fresh_admission flag must survive it.
    block.insert("other", "1");
    const auto packets =
        joined.server.handle_state_request(joined.slot, block.encode(), true, after_ms(10));
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(joined.server.session.slots[joined.slot].fresh_admission);
}

TEST(StateRequest, FirstSpectateIsAtOnceThenSwitchesWaitASecond) {
    Joined joined;
    auto& server = joined.server;
    const auto other = ip::test_address(2);
    ASSERT_TRUE(cp::join(server, other, joinedAt));
    qz_protocol::Parameters block;
    block.insert("arg", "");
    const auto request = [&](bool spectate, std::uint64_t ms) {
        return server.handle_state_request(joined.slot, block.encode(), spectate, after_ms(ms));
    };

    // Read from the other client's side, since a change of team is announced to it as well.
    EXPECT_EQ(cp::texts_to(request(true, 10), other),
              std::vector<std::string>{"Player 'tester' has become a spectator."});
    EXPECT_FALSE(server.session.slots[joined.slot].fresh_admission);
    // The first switch started no wait.
    EXPECT_EQ(cp::texts_to(request(false, 20), other),
              std::vector<std::string>{"Spectator 'tester' has become a player."});
    // The switch at 20 ms started a wait of 1000 ms, which ends at 1020; at 270 there are 750
    // left. The refusal goes to the asker, who stays a player.
    EXPECT_EQ(cp::texts_to(request(true, 270), joined.address),
              std::vector<std::string>{"You must wait 750 msec to change teams."});
    // Already a player: the machine changes nothing, nobody is told.
    EXPECT_TRUE(cp::texts_to(request(false, 1'100), other).empty());
}

}  // namespace input_test
