/*
 * Checks the table of connected human clients, their timers and the small value types around them.
 * A client can be found by slot and by address, and the tests look at both views after connecting,
 * refusing and dropping, because they must change together. Time is passed in as an Instant, so
 * the tests set exact moments and never wait.
 */
#include "server-core/client_slots.hpp"

#include <gtest/gtest.h>

namespace client_slots_test {

using namespace qz_server_core;

const Instant t0 = Instant::from_nanos(5'000'000'000);
const Duration timeout = Duration::from_millis(10'000);

// Builds ::1 at port 4000, so two results differ only in flow label and scope.
SocketAddress v6_with(std::uint32_t flow, std::uint32_t scope) {
    SocketAddressV6 address;
    address.ip[15] = 1;
    address.port = 4000;
    address.flowinfo = flow;
    address.scope_id = scope;
    return address;
}

TEST(ClientSlots, RefusalsChangeNothing) {
    ClientSlots slots = ClientSlots::new_();
    const SocketAddress a = SocketAddress::v4(10, 0, 0, 1, 5000);
    const SocketAddress b = SocketAddress::v4(10, 0, 0, 2, 5000);
    ASSERT_TRUE(slots.connect_human_at(a, 2, t0, timeout));
    // The same address at a second slot, and a second client at slot 2.
    EXPECT_FALSE(slots.connect_human_at(a, 3, t0, timeout));
    EXPECT_FALSE(slots.connect_human_at(b, 2, t0, timeout));
    EXPECT_EQ(slots.human_count(), 1u);
    // A refusal must leave neither view half changed: slot 3 stays empty, b stays unknown, and a
    // keeps slot 2 as its only address entry.
    EXPECT_FALSE(slots.entry(3).has_value());
    EXPECT_EQ(slots.connected_slot(a), 2);
    EXPECT_EQ(slots.connected_slot(b), std::nullopt);
    EXPECT_EQ(slots.entry(2)->address, a);
    EXPECT_EQ(slots.by_address().size(), 1u);
}

TEST(ClientSlots, EveryPartOfTheAddressTellsClientsApart) {
    ClientSlots slots;
    // The first two differ only in port, and the last two differ from the third only in flow or
    // scope. If any of these were ignored, a later connect would be refused as a duplicate.
    const SocketAddress addresses[] = {SocketAddress::v4(10, 0, 0, 1, 5000),
                                       SocketAddress::v4(10, 0, 0, 1, 5001), v6_with(0, 0),
                                       v6_with(1, 0), v6_with(0, 1)};
    std::uint8_t slot = 0;
    for (const SocketAddress& address : addresses) {
        SCOPED_TRACE(to_text(address));
        EXPECT_TRUE(slots.connect_human_at(address, slot, t0, timeout));
        ++slot;
    }
    // Looked up after all are connected, so a later client that took over an earlier one's address
    // would show.
    for (std::uint8_t i = 0; i < slot; ++i) EXPECT_EQ(slots.connected_slot(addresses[i]), i);
    EXPECT_EQ(slots.human_count(), 5u);
}

TEST(ClientSlots, DroppingEmptiesTheSlotAndForgetsTheAddress) {
    ClientSlots slots;
    const SocketAddress a = SocketAddress::v4(192, 168, 1, 9, 27960);
    ASSERT_TRUE(slots.connect_human_at(a, 7, t0, timeout));
    // Dropping an empty slot answers nullopt and must not disturb the client at slot 7.
    EXPECT_EQ(slots.drop_human(6, DropReason::Quit), std::nullopt);
    EXPECT_EQ(slots.by_address().size(), 1u);
    const auto dropped = slots.drop_human(7, DropReason::Kick);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->slot, 7);
    EXPECT_EQ(dropped->reason, DropReason::Kick);
    EXPECT_EQ(dropped->client.address, a);
    EXPECT_EQ(slots.connected_slot(a), std::nullopt);
    EXPECT_TRUE(slots.by_address().empty());
    EXPECT_EQ(slots.human_count(), 0u);
    // The second drop finds nothing, so one departure can't be reported twice.
    EXPECT_EQ(slots.drop_human(7, DropReason::Kick), std::nullopt);
    // The freed slot and address can be used again.
    EXPECT_TRUE(slots.connect_human_at(a, 0, t0, timeout));
}

TEST(ClientSlots, ClocksOfANewClientAndTheirIntervals) {
    ClientSlots slots;
    ASSERT_TRUE(slots.connect_human_at(SocketAddress::v4(1, 2, 3, 4, 5), 0, t0, timeout));
    // A reference into the table, valid to take only because the connect above succeeded.
    HumanClient& client = *slots.entry(0);
    EXPECT_EQ(client.timeout_at, t0.plus(timeout));
    EXPECT_FALSE(client.admin);
    // A new client may chat and change team at once.
    EXPECT_FALSE(t0 < client.next_chat_at);
    EXPECT_FALSE(t0 < client.next_team_change_at);

    const Instant t = t0.plus(Duration::from_millis(3));
    client.record_chat_at(t);
    // Chat reopens exactly 250 ms after the last one: at 249 ms the client must still wait, at 250
    // it need not. Team changes work the same way with 1000 ms.
    EXPECT_TRUE(t.plus(Duration::from_millis(249)) < client.next_chat_at);
    EXPECT_FALSE(t.plus(Duration::from_millis(250)) < client.next_chat_at);
    client.record_team_change_at(t);
    EXPECT_TRUE(t.plus(Duration::from_millis(999)) < client.next_team_change_at);
    EXPECT_FALSE(t.plus(Duration::from_secs(1)) < client.next_team_change_at);
    // A huge timeout must stop at the latest instant; wrapping round would put the deadline in the
    // past.
    client.refresh_timeout(t, Duration::from_millis(UINT64_MAX));
    EXPECT_EQ(client.timeout_at, Instant::latest());
}

TEST(ClientSlots, IndicesReasonsAndInstants) {
    // Valid indices end at 7. The error keeps the refused number in full, even 65535, which a
    // single byte couldn't hold.
    EXPECT_EQ(PlayerIndex::from(7).value().value(), 7);
    EXPECT_EQ(PlayerIndex::from(8).error(), InvalidPlayerIndex{8});
    EXPECT_EQ(debug(PlayerIndex::from(8).error()), "InvalidPlayerIndex(8)");
    EXPECT_EQ(debug(PlayerIndex::from(65535).error()), "InvalidPlayerIndex(65535)");
    const std::pair<DropReason, const char*> reasons[] = {{DropReason::Error, "Error"},
                                                          {DropReason::Quit, "Quit"},
                                                          {DropReason::Timeout, "Timeout"},
                                                          {DropReason::Kick, "Kick"}};
    // Pins the numeric value of each reason, 0 to 3, as well as its name, so reordering the enum
    // fails here.
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(reasons[i].first), i);
        EXPECT_STREQ(debug(reasons[i].first), reasons[i].second);
    }
    // Time arithmetic saturates at both ends: a sum or a conversion to nanoseconds that would
    // overflow stays at the maximum, and 3 since 5 gives 0 instead of a huge unsigned number.
    EXPECT_EQ(Instant::from_nanos(UINT64_MAX - 1).plus(Duration::from_nanos(5)), Instant::latest());
    EXPECT_EQ(Duration::from_millis(UINT64_MAX).ns, UINT64_MAX);
    EXPECT_EQ(Instant::from_nanos(3).since(Instant::from_nanos(5)).ns, 0u);
}

}  // namespace client_slots_test
