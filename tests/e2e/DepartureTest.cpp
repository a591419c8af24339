// Clients leaving the built server: timing out, being turned away while it
// is full, and being dropped for a malformed input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_departure_test {

using namespace std::chrono_literals;
using qz_protocol::legacy_wire::WireEntityType;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// Returns the slot as text on success, or a phrase saying what went wrong. Callers compare the
// result with the slot they expect, so a single assertion covers no answer, a refusal and a wrong
// slot, and prints which one it was.
std::string departure_test_join(TestClient& client, const std::string& name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    if (!init) return "no answer";
    if (!init->is(qz_protocol::S2CType::Init)) return "refused: " + init->text("msg").value_or("");
    return init->text("localid").value_or("no localid");
}

// Looks only at what the client has received by the time of the call, so callers let it play
// first.
bool departure_test_dropped(const TestClient& client) {
    for (const auto& text : client.texts()) {
        if (text.type == qz_protocol::S2CType::Drop) return true;
    }
    return false;
}

// One thread serves both clients in short turns: one keeps playing while the other sends nothing
// after its join. The test then checks the timeout from both sides, in the texts, the world image
// and the log.
TEST(EndToEnd, ASilentClientTimesOutAndItsPlayerLeavesTheWorld) {
    ServerProcess server({"--client-timeout-ms", "1500"});
    ASSERT_TRUE(server.started());
    TestClient silent(server.port());
    TestClient active(server.port());
    ASSERT_EQ(departure_test_join(silent, "quiet"), "0") << server.standard_error();
    // Taken once the join has returned, so the time the second client needs to join counts as
    // silence too.
    const auto silent_since = std::chrono::steady_clock::now();
    ASSERT_EQ(departure_test_join(active, "busy"), "1") << server.standard_error();

    // The silent client only listens; the margin covers a slow build's ticks.
    std::optional<std::chrono::steady_clock::time_point> timed_out_at;
    const auto deadline = silent_since + 1500ms + 3000ms;
    // Turns of 10 ms keep the active client's inputs flowing, so that it does not time out as
    // well, and place the moment of the drop closely.
    while (!timed_out_at && std::chrono::steady_clock::now() < deadline) {
        active.play_until(deadline_after(10ms));
        if (silent.wait_for_text("Timed out.", deadline_after(10ms))) {
            timed_out_at = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(timed_out_at.has_value()) << server.standard_error();
    // Not before its time: the server stamps activity with the game time of
    // its latest tick, so the drop may come a tick or two early.
    EXPECT_GE(*timed_out_at - silent_since, 1500ms - 250ms);
    EXPECT_FALSE(departure_test_dropped(active));

    // The other one is told, and the slot's record empties.
    std::optional<std::uint32_t> empty_in;
    const auto seen_by = deadline_after(3000ms);
    // Waits for the image only. The text may have come in any earlier turn, and has_received_text
    // below finds it then too.
    while (!empty_in && std::chrono::steady_clock::now() < seen_by) {
        active.play_until(deadline_after(30ms));
        const auto& image = *active.image(*active.newest_image_sequence());
        if (qz_test_support::image_entity_is(image, 0, WireEntityType::Null)) {
            empty_in = *active.newest_image_sequence();
        }
    }
    EXPECT_TRUE(active.has_received_text("'quiet' timed out."));
    EXPECT_TRUE(empty_in.has_value());
    // Looked up afresh: slot 0 has emptied, but the remaining player must still stand in slot 1.
    const auto& image = *active.image(*active.newest_image_sequence());
    EXPECT_TRUE(qz_test_support::image_entity_is(image, 1, WireEntityType::Player));
    EXPECT_NE(server.standard_error().find("event=drop index=0"), std::string::npos);
    EXPECT_NE(server.standard_error().find("reason=Timeout"), std::string::npos);
}

// Fills both slots, has a third client refused, then frees a slot and lets the same client ask
// again. The refusal must neither disturb the two inside nor spoil the later attempt.
TEST(EndToEnd, AFullServerTurnsTheNextClientAwayUntilASlotFrees) {
    ServerProcess server({"--max-clients", "2"});
    ASSERT_TRUE(server.started());
    TestClient first(server.port());
    TestClient second(server.port());
    // The 77 is this client's own sequence value. Both the refusal and the later Init must come
    // back under it.
    TestClient third(server.port(), 77);
    ASSERT_EQ(departure_test_join(first, "first"), "0") << server.standard_error();
    ASSERT_EQ(departure_test_join(second, "second"), "1") << server.standard_error();

    // A refusal is an answer of type Drop, not silence, so connect still returns a value here.
    const auto refused = third.connect({}, deadline_after(5000ms));
    ASSERT_TRUE(refused.has_value());
    ASSERT_TRUE(refused->is(qz_protocol::S2CType::Drop));
    EXPECT_EQ(refused->text("msg"), "Server is full.");
    EXPECT_EQ(refused->datagram_sequence, 77U);

    // The two inside stay and keep playing.
    first.play_until(deadline_after(100ms));
    const std::size_t first_updates = first.play_until(deadline_after(300ms));
    const std::size_t second_updates = second.play_until(deadline_after(300ms));
    // The two play one after the other, and the sum asks for at least one state packet between
    // them.
    EXPECT_GT(first_updates + second_updates, 0U);
    EXPECT_FALSE(departure_test_dropped(first));
    EXPECT_FALSE(departure_test_dropped(second));

    // The second leaves; its slot goes to the one turned away.
    ASSERT_TRUE(second.send_disconnect());
    EXPECT_TRUE(second.wait_for_text("Good bye.", deadline_after(3000ms)).has_value());
    // Both farewell texts are awaited before the third client asks again, because a request that
    // reached the server ahead of the disconnect would find it full.
    EXPECT_TRUE(first.wait_for_text("'second' left the server.", deadline_after(3000ms)));
    const auto admitted = third.connect({}, deadline_after(5000ms));
    ASSERT_TRUE(admitted.has_value());
    ASSERT_TRUE(admitted->is(qz_protocol::S2CType::Init)) << admitted->text("msg").value_or("");
    // Slot 0 is still held by the first client, so the only free one is the 1 that the second gave
    // up.
    EXPECT_EQ(admitted->text("localid"), "1");
    EXPECT_EQ(admitted->datagram_sequence, 77U);
    EXPECT_TRUE(third.wait_for_state(deadline_after(3000ms)).has_value());
    EXPECT_FALSE(departure_test_dropped(first));
}

// Both clients join and play normally first, so the short packet is the only thing that sets the
// sender apart from the other.
TEST(EndToEnd, AMalformedInputDropsOnlyItsSender) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient sender(server.port());
    TestClient other(server.port());
    ASSERT_EQ(departure_test_join(sender, "clumsy"), "0") << server.standard_error();
    ASSERT_EQ(departure_test_join(other, "careful"), "1") << server.standard_error();
    qz_test_support::play_together({{&sender, 0}, {&other, 0}}, deadline_after(200ms));

    // The kind byte and a record one byte short.
    std::vector<std::uint8_t> packet = qz_test_support::input_packet(sender.next_input());
    // 24 bytes are the kind byte and 23 of the record's 24, where a whole packet has 25. The rest
    // comes from a regular next input, so only the length is wrong.
    packet.resize(24);
    ASSERT_TRUE(sender.send_packet(packet));
    const auto dropped = sender.wait_for_type(qz_protocol::S2CType::Drop, deadline_after(3000ms));
    ASSERT_TRUE(dropped.has_value()) << server.standard_error();
    // The sender gets just a general text, while the other client is told by name who was removed.
    EXPECT_EQ(dropped->text("msg"), "Error.");
    EXPECT_TRUE(other.wait_for_text("'clumsy' removed due to an error.", deadline_after(3000ms)));

    // Counted once the removal has been announced, to show that the other client's game goes on
    // after it.
    const std::size_t updates = other.play_until(deadline_after(300ms));
    EXPECT_GT(updates, 0U);
    EXPECT_FALSE(departure_test_dropped(other));
    // The log gives the cause as Error here, where the silent client's drop gave Timeout.
    EXPECT_NE(server.standard_error().find("reason=Error"), std::string::npos);
}

}  // namespace end_to_end_departure_test
