/*
 * Sends administrator logins to an in-process server and checks the replies, the admin flag and
 * the table of failed attempts. Each test builds its own server, joins its clients, then hands in
 * login packets stamped with chosen instants, so locks and expiry are checked without real
 * waiting. The replies show what the client is told, while the session's tables show what the
 * server remembers. Between them the tests fix three limits: failures per address, failures shared
 * by all addresses, and the size of the table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/client_session.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace admin_login_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace cs = qz_server::server::client_session;
namespace kind = qz_test_support::client_kind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

const Instant startedAt = Instant::from_nanos(10'000'000'000);
const std::string locked = "Administrator login temporarily locked.";
const std::string invalid = "Invalid password.";

Instant at_ms(std::uint64_t ms) { return startedAt.plus(Duration::from_millis(ms)); }
Instant at_s(std::uint64_t s) { return startedAt.plus(Duration::from_secs(s)); }

Server admin_server() {
    Server server = ip::make_server();
    server.config.admin_password = "s3cret";
    return server;
}

// The password travels under the key "arg". A block without that key is a different case from a
// wrong password, as the last test shows.
std::vector<std::uint8_t> login_packet(std::string_view password) {
    qz_protocol::Parameters block;
    block.insert("arg", password);
    return cp::kind_with_block(kind::admin_login, block);
}

// What the client hears back from one login.
std::vector<std::string> login(Server& server, const SocketAddress& from, std::string_view password,
                               Instant now) {
    // Callers compare the whole list of texts, so an extra message to the sender fails the test
    // just as a missing one does.
    return cp::texts_to(server.handle_packet(login_packet(password), from, now), from);
}

// Slots are filled in join order: the tests find the first client at entry 0 and the second at
// entry 1.
SocketAddress joined(Server& server, const SocketAddress& address) {
    EXPECT_TRUE(cp::join(server, address, startedAt));
    return address;
}

TEST(AdminLogin, WithoutAnAdministratorPasswordEveryLoginIsRefused) {
    Server server = ip::make_server();
    const auto player = joined(server, ip::test_address(1));
    for (const std::string_view given : {"", "s3cret", "anything"}) {
        EXPECT_EQ(login(server, player, given, at_ms(1)),
                  std::vector<std::string>{"sv_adminpass not set."});
    }
    EXPECT_FALSE(server.session.clients.entry(0)->admin);
}

TEST(AdminLogin, FiveFailuresLockThirtySecondsThenCountingRestarts) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    for (std::uint64_t n = 0; n < 4; ++n) {
        EXPECT_EQ(login(server, player, "wrong", at_ms(n)), std::vector<std::string>{invalid}) << n;
    }
    // The fifth failure is itself answered with the lock text. The lock runs from 4 ms, so it
    // covers 30,003 ms and is over at 30,004 ms.
    EXPECT_EQ(login(server, player, "wrong", at_ms(4)), std::vector<std::string>{locked});
    // Right or wrong, the lock holds for its 30 seconds.
    EXPECT_EQ(login(server, player, "s3cret", at_ms(5)), std::vector<std::string>{locked});
    // A failure during the lock must not extend it. If this one did, the attempts from 30,004 ms
    // on would still be answered as locked.
    EXPECT_EQ(login(server, player, "wrong", at_ms(29'000)), std::vector<std::string>{locked});
    EXPECT_EQ(login(server, player, "s3cret", at_ms(30'003)), std::vector<std::string>{locked});
    EXPECT_FALSE(server.session.clients.entry(0)->admin);

    // Four plain refusals in a row show that the count went back to zero. Had the old five been
    // kept, the first of these would lock again.
    for (std::uint64_t n = 0; n < 4; ++n) {
        EXPECT_EQ(login(server, player, "wrong", at_ms(30'004 + n)),
                  std::vector<std::string>{invalid})
            << n;
    }
    EXPECT_EQ(login(server, player, "wrong", at_ms(30'010)), std::vector<std::string>{locked});
}

TEST(AdminLogin, TheRightPasswordClearsTheCountAndIsAnnouncedToEveryone) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    const auto other = joined(server, ip::test_address(2));
    // These three failures and the longer password below make four, one short of a lock, so the
    // right password is still looked at.
    for (std::uint64_t n = 0; n < 3; ++n) login(server, player, "wrong", at_ms(n));
    // Same bytes but longer, and a prefix: both wrong.
    EXPECT_EQ(login(server, player, "s3cret ", at_ms(3)), std::vector<std::string>{invalid});
    // The packets are kept instead of calling login, because the announcement has to be looked up
    // for both clients.
    const auto packets = server.handle_packet(login_packet("s3cret"), player, at_ms(4));
    const std::vector<std::string> announced{"'tester' has become an admin."};
    EXPECT_EQ(cp::texts_to(packets, player), announced);
    EXPECT_EQ(cp::texts_to(packets, other), announced);
    EXPECT_TRUE(server.session.clients.entry(0)->admin);
    EXPECT_EQ(server.session.client_infos.slots[0].admin, 1);
    EXPECT_FALSE(server.session.clients.entry(1)->admin);
    // Success removes the address's entry altogether, not just its count.
    EXPECT_TRUE(server.session.admin_attempts.empty());

    // With the earlier four failures still counted, the first of these would be the fifth and
    // would lock.
    for (std::uint64_t n = 0; n < 4; ++n) {
        EXPECT_EQ(login(server, player, "s3cre", at_ms(5 + n)), std::vector<std::string>{invalid});
    }
}

TEST(AdminLogin, LoopbackPortsCountApartAndOneRemoteAddressCountsAsOne) {
    Server server = admin_server();
    const auto local_a = joined(server, SocketAddress::v4(127, 0, 0, 1, 40000));
    const auto local_b = joined(server, SocketAddress::v4(127, 0, 0, 1, 40001));
    const auto remote_a = joined(server, ip::test_address(7, 1000));
    const auto remote_b = joined(server, ip::test_address(7, 2000));
    for (std::uint64_t n = 0; n < 5; ++n) login(server, local_a, "wrong", at_ms(n));
    EXPECT_EQ(login(server, local_a, "wrong", at_ms(5)), std::vector<std::string>{locked});
    // Same IP address as the locked client but another port: on loopback each port has its own
    // count.
    EXPECT_EQ(login(server, local_b, "wrong", at_ms(6)), std::vector<std::string>{invalid});

    for (std::uint64_t n = 0; n < 4; ++n) login(server, remote_a, "wrong", at_ms(10 + n));
    // This is the first failure from port 2000 but the fifth from the address, since a remote
    // address is counted without its port. The lock then holds for port 1000 too.
    EXPECT_EQ(login(server, remote_b, "wrong", at_ms(20)), std::vector<std::string>{locked});
    EXPECT_EQ(login(server, remote_a, "s3cret", at_ms(21)), std::vector<std::string>{locked});
}

TEST(AdminLogin, FailuresAreForgottenAfterThreeHundredQuietSeconds) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    for (std::uint64_t n = 0; n < 4; ++n) login(server, player, "wrong", at_s(1));
    EXPECT_EQ(login(server, player, "wrong", at_s(300)), std::vector<std::string>{locked})
        << "299 seconds are not quiet enough";

    // The first server now holds a lock, so the exact limit needs a new one. From 1 s to 301 s is
    // 300 seconds, which is just enough to forget.
    Server fresh = admin_server();
    const auto again = joined(fresh, ip::test_address(1));
    for (std::uint64_t n = 0; n < 4; ++n) login(fresh, again, "wrong", at_s(1));
    for (std::uint64_t n = 0; n < 4; ++n) {
        EXPECT_EQ(login(fresh, again, "wrong", at_s(301)), std::vector<std::string>{invalid}) << n;
    }
}

TEST(AdminLogin, TheSharedBudgetLocksTheFortyFirstAddressWithoutCountingIt) {
    Server server = admin_server();
    std::vector<std::string> last;
    // Each address fails only once, far from its own limit of five, so the lock at the end can
    // only come from the failures added up over all addresses.
    for (std::uint8_t host = 1; host <= 41; ++host) {
        const auto address = ip::test_address(host);
        // The cast makes the host print as a number; a std::uint8_t would be streamed as a
        // character.
        ASSERT_TRUE(cp::join_and_play(server, address, at_ms(host))) << int(host);
        last = login(server, address, "wrong", at_ms(host));
        // Leaving frees the slot for the next address. The failure outlives the connection, as the
        // 40 entries counted below show.
        server.handle_packet(std::vector<std::uint8_t>{kind::disconnect}, address, at_ms(host));
        if (host < 41) {
            ASSERT_EQ(last, std::vector<std::string>{invalid}) << int(host);
        }
    }
    EXPECT_EQ(last, std::vector<std::string>{locked});
    EXPECT_EQ(server.session.admin_attempts.size(), 40u);
    // The key has port 0 because remote addresses are counted without their port.
    EXPECT_FALSE(server.session.admin_attempts.contains(
        cs::AdminAttemptKey{SocketAddress::v4(192, 0, 2, 41, 0)}));
}

TEST(AdminLogin, TheAttemptTableStopsAtItsLimitAndIsPrunedAtMostOnceASecond) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    auto& attempts = server.session.admin_attempts;
    // The table is filled directly, as real logins would hit the shared budget after 40 failures.
    // Each n gives its own address: 300 becomes 10.1.44.1.
    for (std::uint32_t n = 0; n < 4096; ++n) {
        const auto key = cs::AdminAttemptKey{SocketAddress::v4(
            10, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 1, 0)};
        // The entry's age counts from 1 s, so it is 299.5 seconds old at the first login below and
        // forgotten from 301 s on.
        attempts[key] = cs::AdminAttempt{std::nullopt, at_s(1), 1};
    }
    // Every entry is still remembered: pruning frees nothing and the failure
    // is refused.
    EXPECT_EQ(login(server, player, "wrong", at_ms(300'500)), std::vector<std::string>{locked});
    EXPECT_EQ(attempts.size(), 4096u);
    // The time of a pruning is recorded even when it freed nothing, and that is what holds back
    // the next one.
    EXPECT_EQ(server.session.admin_prune_at, at_ms(300'500));

    // All of them are forgotten now, but the last pruning is under a second old.
    EXPECT_EQ(login(server, player, "wrong", at_ms(301'200)), std::vector<std::string>{locked});
    EXPECT_EQ(attempts.size(), 4096u);
    // Exactly one second after the last pruning the table may be pruned again. All 4096 old
    // entries go, and this failure becomes the only one.
    EXPECT_EQ(login(server, player, "wrong", at_ms(301'500)), std::vector<std::string>{invalid});
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(server.session.admin_prune_at, at_ms(301'500));
}

TEST(AdminLogin, ALoginWithoutPasswordDoesNothing) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    // No reply and no entry: a login without the key is not counted as a failure.
    EXPECT_TRUE(server.handle_packet(cp::kind_with_block(kind::admin_login, {}), player, at_ms(1))
                    .empty());
    EXPECT_TRUE(server.session.admin_attempts.empty());
}

}  // namespace admin_login_test
