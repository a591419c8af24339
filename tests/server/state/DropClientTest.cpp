// A connected human leaving: what the client and everyone else are told, the
// machine's note and the duel seats, the freed slot and the log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"

namespace drop_client_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace qs = qz_server::server;
using qz_server_core::DropReason;
using qz_server_core::Instant;

const Instant joinedAt = Instant::from_nanos(2'000'000'000);

// Renders a packet as its kind byte in decimal, a space and its "msg" value, so byte 4 with "Good
// bye." reads "4 Good bye.". Malformed packets give marker texts, which make a failed comparison
// readable.
std::string drop_msg_of(const qz_server::transport::OutboundPacket& packet) {
    // This check has to come first, because both subspan(1) and bytes[0] need at least one byte.
    if (packet.bytes.empty()) return "<empty>";
    const auto block = qz_protocol::Parameters::decode(std::span(packet.bytes).subspan(1));
    if (!block) return "<undecodable>";
    return std::to_string(packet.bytes[0]) + " " + block->get("msg").value_or("<no msg>");
}

TEST(DropClient, KickTellsTheClientEveryoneAndTheMachineThenFreesTheSlot) {
    qs::Server server = ip::make_server();
    const auto leaving = ip::test_address(1);
    const auto staying = ip::test_address(2);
    const auto first = ip::connect_human_at(server, leaving, joinedAt);
    const auto second = ip::connect_human_at(server, staying, joinedAt, "Bob");
    ASSERT_TRUE(first.slot && second.slot);
    const std::uint8_t slot = *first.slot;
    // A nonzero ping makes the reset to 0 visible after the drop.
    server.session.client_infos.slots[slot].ping_ms = 55;

    // Capture starts after both joins, so their connect lines stay out of the text and the drop
    // line can be compared whole.
    testing::internal::CaptureStderr();
    // The third argument decides whether the machine is told of the departure; the last is a name
    // supplied by the caller, here none.
    const qs::Packets packets =
        server.drop_connected_with_packets_policy(slot, DropReason::Kick, true, std::nullopt);
    const std::string lines = testing::internal::GetCapturedStderr();

    // The client's own drop comes first, followed by one announcement for each of the two clients.
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets[0].destination, leaving);
    EXPECT_EQ(drop_msg_of(packets[0]), "4 You were kicked.");
    // The departing client hears the announcement too, in slot order.
    const std::string announced = "15 'player " + std::to_string(slot) + "' was kicked.";
    EXPECT_EQ(drop_msg_of(packets[1]), announced);
    EXPECT_EQ(drop_msg_of(packets[2]), announced);
    EXPECT_EQ(packets[1].destination, slot < *second.slot ? leaving : staying);

    // The slot has to be gone both by index and by address. An address still mapped to it would
    // get in the way of the rejoin below.
    EXPECT_FALSE(server.session.clients.entry(slot).has_value());
    EXPECT_FALSE(server.session.clients.connected_slot(leaving).has_value());
    EXPECT_EQ(server.session.client_infos.slots[slot].ping_ms, 0);
    EXPECT_FALSE(server.driver.admitted_actor(leaving).has_value());
    // A player without a name is "" in the log, as on connect; only the
    // announcement calls them by their slot.
    EXPECT_EQ(lines, "qz-server client event=drop index=" + std::to_string(slot) +
                         " remote=192.0.2.1:27960 name=\"\" reason=Kick humans=1/8 map=qzmap1\n");
    EXPECT_TRUE(server.running());

    // The address comes back as a fresh join.
    const auto again = ip::connect_human_at(server, leaving, joinedAt);
    EXPECT_TRUE(again.slot.has_value());
}

TEST(DropClient, NamesComeFromTheCallerThenTheProjectionAndAreEscapedInTheLog) {
    qs::Server server = ip::make_server();
    const auto address = ip::test_address(3);
    const auto joined = ip::connect_human_at(server, address, joinedAt, "Ann");
    ASSERT_TRUE(joined.slot);
    {
        // This first drop gives no name, so "Ann" has to come from the projection. The second one
        // passes a name for a player who joined without one.
        testing::internal::CaptureStderr();
        const qs::Packets packets = server.drop_connected_with_packets_policy(
            *joined.slot, DropReason::Timeout, false, std::nullopt);
        const std::string lines = testing::internal::GetCapturedStderr();
        // Ann is the only client, so she receives both her own drop and the announcement about
        // herself.
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(drop_msg_of(packets[0]), "4 Timed out.");
        EXPECT_EQ(drop_msg_of(packets[1]), "15 'Ann' timed out.");
        EXPECT_NE(lines.find(" name=\"Ann\" reason=Timeout humans=0/8 "), std::string::npos)
            << lines;
        // Not told: the machine still holds the human until its own timeout.
        EXPECT_TRUE(server.driver.admitted_actor(address).has_value());
    }
    const auto other = ip::connect_human_at(server, ip::test_address(4), joinedAt);
    ASSERT_TRUE(other.slot);
    testing::internal::CaptureStderr();
    const qs::Packets packets = server.drop_connected_with_packets_policy(
        *other.slot, DropReason::Quit, true, std::string_view("x\ny\x1b"));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(drop_msg_of(packets[0]), "4 Good bye.");
    EXPECT_EQ(drop_msg_of(packets[1]), "15 'x\ny\x1b' left the server.");
    EXPECT_NE(lines.find(" name=\"x\\ny\\u{1b}\" reason=Quit "), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

// Slot 5 was not joined. The drop ends without a packet or a log line even though a name is given
// and the machine is to be told.
TEST(DropClient, AnEmptySlotGivesNothingAndWritesNothing) {
    qs::Server server = ip::make_server();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        server.drop_connected_with_packets_policy(5, DropReason::Kick, true, "someone").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// In the seated modes the machine is asked to fill the freed seat after its
// note: one command more than in the others.
TEST(DropClient, SeatedModesFillTheSeatsAfterTheNote) {
    struct Case {
        ip::GameModeKind mode;
        std::uint64_t commands;
    };
    for (const Case& c : {Case{ip::GameModeKind::Ffa, 1}, Case{ip::GameModeKind::Duel, 2},
                          Case{ip::GameModeKind::Tdm, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        qz_test_support::ExportStandIn stand_in(true);
        qs::Server server = ip::make_server(ip::in_mode(c.mode));
        const auto joined = ip::connect_human_at(server, ip::test_address(5), joinedAt);
        ASSERT_TRUE(joined.slot);
        // The baseline is read after the join, so steps taken during setup are not counted as part
        // of the drop.
        const std::uint64_t before = stand_in.calls(qz_test_support::Export::Step);
        testing::internal::CaptureStderr();
        server.drop_connected_with_packets_policy(*joined.slot, DropReason::Quit, true,
                                                  std::nullopt);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(stand_in.calls(qz_test_support::Export::Step) - before, c.commands);
        EXPECT_TRUE(server.running());
    }
}

// A note the machine answers wrongly fails the server closed once; the
// others get their "Error." drops and the departing client's own drop still
// completes with its own reason.
TEST(DropClient, AFailedNoteFailsClosedOnceAndTheDropCompletes) {
    qz_test_support::ExportStandIn stand_in(true);
    qs::Server server = ip::make_server();
    const auto leaving = ip::test_address(6);
    const auto staying = ip::test_address(7);
    const auto first = ip::connect_human_at(server, leaving, joinedAt);
    const auto second = ip::connect_human_at(server, staying, joinedAt);
    ASSERT_TRUE(first.slot && second.slot);
    // Calls are counted from the start, so the present count plus one corrupts the next step,
    // which is the note itself. The joins before it are answered normally.
    stand_in.corrupt(qz_test_support::Export::Step,
                     stand_in.calls(qz_test_support::Export::Step) + 1, "not a report");

    testing::internal::CaptureStderr();
    const qs::Packets packets =
        server.drop_connected_with_packets_policy(*first.slot, DropReason::Quit, true, {});
    const std::string lines = testing::internal::GetCapturedStderr();

    // Only kind 4 packets are collected, since the returned list may also hold announcements.
    // Their order matters: the departing client's drop comes before the error sent to the other.
    std::vector<std::string> drops;
    for (const auto& packet : packets) {
        if (!packet.bytes.empty() && packet.bytes[0] == 4) {
            drops.push_back(qz_server_core::to_text(packet.destination) + " " +
                            drop_msg_of(packet));
        }
    }
    EXPECT_EQ(drops, (std::vector<std::string>{"192.0.2.6:27960 4 Good bye.",
                                               "192.0.2.7:27960 4 Error."}));
    std::size_t failed_lines = 0;
    // Searching again from at + 1 moves past each match, so this counts the occurrences and ends
    // when find returns npos.
    for (std::size_t at = lines.find("failed closed"); at != std::string::npos;
         at = lines.find("failed closed", at + 1)) {
        ++failed_lines;
    }
    EXPECT_EQ(failed_lines, 1u) << lines;
    // The count is already 0 although only one player quit, because failing closed removed the
    // other one before this line was written.
    EXPECT_NE(lines.find("reason=Quit humans=0/8"), std::string::npos) << lines;
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
    EXPECT_EQ(server.session.clients.human_count(), 0u);
}

// The connect line and the drop line name a player the same way, an empty
// name included.
TEST(DropClient, TheLogNamesAPlayerAsTheConnectLineDid) {
    for (const std::string name : {"", "Ann"}) {
        SCOPED_TRACE(name);
        qs::Server server = ip::make_server();
        const auto address = ip::test_address(1);
        qz_test_support::ConnectRequest request;
        request.name = name;
        // The join goes through handle_packet inside the capture, so the connect line and the drop
        // line land in the same text.
        testing::internal::CaptureStderr();
        server.handle_packet(cp::connect_packet(request), address, joinedAt);
        const auto slot = server.session.clients.connected_slot(address);
        ASSERT_TRUE(slot);
        server.drop_connected_with_packets_policy(*slot, DropReason::Quit, true, std::nullopt);
        const std::string lines = testing::internal::GetCapturedStderr();
        // The quotes and surrounding spaces make the search match the whole field. With an empty
        // name it still looks for name="" and not merely for the key.
        const std::string named = " name=\"" + name + "\" ";
        const std::size_t connect = lines.find("event=connect index=" + std::to_string(*slot));
        const std::size_t drop = lines.find("event=drop index=" + std::to_string(*slot));
        ASSERT_NE(connect, std::string::npos) << lines;
        ASSERT_NE(drop, std::string::npos) << lines;
        // Cuts out the text from a position up to the next newline. If there is none, the length
        // becomes very large and substr stops at the end of the text.
        const auto line_at = [&](std::size_t at) {
            return lines.substr(at, lines.find('\n', at) - at);
        };
        // Each line is searched separately, because a search of the whole text would pass even if
        // only one of the two carried the name.
        EXPECT_NE(line_at(connect).find(named), std::string::npos) << lines;
        EXPECT_NE(line_at(drop).find(named), std::string::npos) << lines;
    }
}

}  // namespace drop_client_test
