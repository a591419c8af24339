/*
 * Sends administrator logins as packets to an in-process server and checks the replies, the
 * failure counts, the lockouts and the lines written to standard error. Each packet carries its
 * own instant instead of the clock's, so rules lasting 30 or 300 seconds are tested without
 * waiting. A client joins first, then its login goes through handle_packet, and the replies are
 * filtered by address. Failures build up in the session's admin_attempts from one packet to the
 * next, while the log holds some counts back until a later attempt or tick writes them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "server/state/client_session.hpp"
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

// Clients in most tests join at this instant, and at_ms and at_s count from it, so at_ms(4) is 4
// ms after the start.
const Instant startedAt = Instant::from_nanos(10'000'000'000);
const std::string locked = "Administrator login temporarily locked.";
const std::string invalid = "Invalid password.";

Instant at_ms(std::uint64_t ms) {
    return startedAt.plus(Duration::from_millis(ms));
}
Instant at_s(std::uint64_t s) {
    return startedAt.plus(Duration::from_secs(s));
}

// The password is set on the finished server. A server straight from make_server has none and
// answers each login with "sv_adminpass not set.", whatever was typed.
Server admin_server() {
    Server server = ip::make_server();
    server.config.admin_password = "s3cret";
    return server;
}

std::vector<std::uint8_t> login_packet(std::string_view password) {
    qz_protocol::Parameters block;
    block.insert("arg", password);
    return cp::kind_with_block(kind::admin_login, block);
}

// What the client hears back from one login.
std::vector<std::string> login(Server& server, const SocketAddress& from, std::string_view password,
                               Instant now) {
    return cp::texts_to(server.handle_packet(login_packet(password), from, now), from);
}

// Slots are handed out in the order of joining, which is why the tests can look up their first
// client as entry(0) and the second as entry(1).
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
    // The fifth failure, at 4 ms, is itself answered with the lock message, and the lock runs from
    // that moment to 30,004 ms.
    EXPECT_EQ(login(server, player, "wrong", at_ms(4)), std::vector<std::string>{locked});
    // Right or wrong, the lock holds for its 30 seconds.
    EXPECT_EQ(login(server, player, "s3cret", at_ms(5)), std::vector<std::string>{locked});
    EXPECT_EQ(login(server, player, "wrong", at_ms(29'000)), std::vector<std::string>{locked});
    // One millisecond before the end even the right password is refused. The attempts made under
    // the lock, at 5 ms and 29,000 ms, have not pushed its end back.
    EXPECT_EQ(login(server, player, "s3cret", at_ms(30'003)), std::vector<std::string>{locked});
    EXPECT_FALSE(server.session.clients.entry(0)->admin);

    // Exactly 30 seconds after the locking failure the count starts from zero: four more failures
    // are answered as invalid, and it takes a fifth to lock again.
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
    // These three and the padded password below make four failures, so the right password arrives
    // at the last moment before a lock.
    for (std::uint64_t n = 0; n < 3; ++n) login(server, player, "wrong", at_ms(n));
    // Same bytes but longer, and a prefix: both wrong.
    EXPECT_EQ(login(server, player, "s3cret ", at_ms(3)), std::vector<std::string>{invalid});
    const auto packets = server.handle_packet(login_packet("s3cret"), player, at_ms(4));
    const std::vector<std::string> announced{"'tester' has become an admin."};
    EXPECT_EQ(cp::texts_to(packets, player), announced);
    EXPECT_EQ(cp::texts_to(packets, other), announced);
    EXPECT_TRUE(server.session.clients.entry(0)->admin);
    // The admin mark is kept in two places, the client entry and the client infos, and a login has
    // to set both.
    EXPECT_EQ(server.session.client_infos.slots[0].admin, 1);
    EXPECT_FALSE(server.session.clients.entry(1)->admin);
    EXPECT_TRUE(server.session.admin_attempts.empty());

    // Four failures fit again without a lock. Had the earlier four still counted, the first of
    // these would have been the fifth and locked the address.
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
    // For loopback the port is part of the key: five failures lock port 40000, while port 40001 is
    // still at its first failure.
    for (std::uint64_t n = 0; n < 5; ++n) login(server, local_a, "wrong", at_ms(n));
    EXPECT_EQ(login(server, local_a, "wrong", at_ms(5)), std::vector<std::string>{locked});
    EXPECT_EQ(login(server, local_b, "wrong", at_ms(6)), std::vector<std::string>{invalid});

    // For a remote address the port is left out, so four failures from port 1000 and one from port
    // 2000 make five. The lock then holds for both clients, even for the right password.
    for (std::uint64_t n = 0; n < 4; ++n) login(server, remote_a, "wrong", at_ms(10 + n));
    EXPECT_EQ(login(server, remote_b, "wrong", at_ms(20)), std::vector<std::string>{locked});
    EXPECT_EQ(login(server, remote_a, "s3cret", at_ms(21)), std::vector<std::string>{locked});
}

TEST(AdminLogin, FailuresAreForgottenAfterThreeHundredQuietSeconds) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    // Four failures at 1 s are still remembered at 300 s, 299 seconds later, so the next one is
    // the fifth and locks.
    for (std::uint64_t n = 0; n < 4; ++n) login(server, player, "wrong", at_s(1));
    EXPECT_EQ(login(server, player, "wrong", at_s(300)), std::vector<std::string>{locked})
        << "299 seconds are not quiet enough";

    Server fresh = admin_server();
    const auto again = joined(fresh, ip::test_address(1));
    for (std::uint64_t n = 0; n < 4; ++n) login(fresh, again, "wrong", at_s(1));
    // At 301 s the quiet time is exactly 300 seconds and the old four are gone. These four
    // therefore count from one and stay below the lock.
    for (std::uint64_t n = 0; n < 4; ++n) {
        EXPECT_EQ(login(fresh, again, "wrong", at_s(301)), std::vector<std::string>{invalid}) << n;
    }
}

TEST(AdminLogin, TheSharedBudgetLocksTheFortyFirstAddressWithoutCountingIt) {
    Server server = admin_server();
    std::vector<std::string> last;
    // No address fails more than once, so none comes near its own limit of five. The 41st is
    // refused because 40 failures from other addresses have used up what all addresses share.
    for (std::uint8_t host = 1; host <= 41; ++host) {
        const auto address = ip::test_address(host);
        ASSERT_TRUE(cp::join_and_play(server, address, at_ms(host))) << int(host);
        last = login(server, address, "wrong", at_ms(host));
        // The client leaves after its one failure, but the failure stays on record: at the end the
        // table still holds 40 entries.
        server.handle_packet(std::vector<std::uint8_t>{kind::disconnect}, address, at_ms(host));
        if (host < 41) {
            ASSERT_EQ(last, std::vector<std::string>{invalid}) << int(host);
        }
    }
    EXPECT_EQ(last, std::vector<std::string>{locked});
    EXPECT_EQ(server.session.admin_attempts.size(), 40u);
    // The key for a remote address has port 0, the form in which all its ports share one entry.
    // Looking it up with the client's real port would find nothing and prove nothing.
    EXPECT_FALSE(server.session.admin_attempts.contains(
        cs::AdminAttemptKey{SocketAddress::v4(192, 0, 2, 41, 0)}));
}

TEST(AdminLogin, TheAttemptTableStopsAtItsLimitAndIsPrunedAtMostOnceASecond) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    auto& attempts = server.session.admin_attempts;
    // The table is filled directly, since real failures would run into the shared budget long
    // before 4096. The two bytes made from n keep the keys distinct: n = 4095 gives 10.15.255.1.
    for (std::uint32_t n = 0; n < 4096; ++n) {
        const auto key = cs::AdminAttemptKey{SocketAddress::v4(
            10, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 1, 0)};
        // The entry is stamped at 1 s, so it is still remembered at 300.5 s and can be forgotten
        // from 301 s on.
        attempts[key] = cs::AdminAttempt{std::nullopt, at_s(1), 1};
    }
    // Every entry is still remembered: pruning frees nothing and the failure
    // is refused.
    EXPECT_EQ(login(server, player, "wrong", at_ms(300'500)), std::vector<std::string>{locked});
    EXPECT_EQ(attempts.size(), 4096u);
    // The time of a pruning is stored even when it frees nothing. That is what makes the login at
    // 301.2 s, only 700 ms later, skip the pruning and meet a full table.
    EXPECT_EQ(server.session.admin_prune_at, at_ms(300'500));

    // All of them are forgotten now, but the last pruning is under a second old.
    EXPECT_EQ(login(server, player, "wrong", at_ms(301'200)), std::vector<std::string>{locked});
    EXPECT_EQ(attempts.size(), 4096u);
    // A full second after the last pruning the table is cleared of all 4096 old entries, and this
    // failure is then recorded as the single new one.
    EXPECT_EQ(login(server, player, "wrong", at_ms(301'500)), std::vector<std::string>{invalid});
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_EQ(server.session.admin_prune_at, at_ms(301'500));
}

TEST(AdminLogin, ALoginWithoutPasswordDoesNothing) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    // The block has no "arg" at all, which is not the same as an empty password: there is no
    // reply, and no failure is counted.
    EXPECT_TRUE(
        server.handle_packet(cp::kind_with_block(kind::admin_login, {}), player, at_ms(1)).empty());
    EXPECT_TRUE(server.session.admin_attempts.empty());
}

// ---- the log ----

using Lines = std::vector<std::string>;

// The "qz-server admin" lines of what the server wrote to standard error.
Lines admin_lines(const std::string& written) {
    Lines out;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("qz-server admin ")) out.push_back(line);
    }
    return out;
}

// The 8 is the length of " failed=". Lines without that field give 0, so login, locked and quit
// lines can be summed along with the rest.
std::uint64_t failed_count(const std::string& line) {
    const auto at = line.find(" failed=");
    return at == std::string::npos ? 0 : std::stoull(line.substr(at + 8));
}

std::vector<std::uint8_t> admin_command_packet(std::string_view text) {
    qz_protocol::Parameters block;
    block.insert("cmd", text);
    return cp::kind_with_block(kind::admin_command, block);
}

// The time is in milliseconds after startedAt. A Tick carries no text.
struct Step {
    enum Kind { Login, Command, Tick } kind;
    std::string text;  // the password, or the console text
    std::uint64_t ms;
};

// What the steps write to standard error, the joining left out.
Lines logged(Server& server, const SocketAddress& from, const std::vector<Step>& steps) {
    // The capture starts after the caller has joined its client, which keeps the connect lines
    // out. GoogleTest allows one capture of standard error at a time, so a caller must not have
    // its own open.
    testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Login:
                server.handle_packet(login_packet(step.text), from, at_ms(step.ms));
                break;
            case Step::Command:
                server.handle_packet(admin_command_packet(step.text), from, at_ms(step.ms));
                break;
            case Step::Tick:
                EXPECT_TRUE(server.tick(at_ms(step.ms)).has_value());
                break;
        }
    }
    return admin_lines(testing::internal::GetCapturedStderr());
}

// Fits a client that joined first from test_address(1) under the default name. The lines below are
// built from this string, and globals in one file are initialised from top to bottom, so it has to
// stay above them.
const std::string who = " index=0 remote=192.0.2.1:27960 name=\"tester\"";
const std::string loginLine = "qz-server admin event=login" + who;
const std::string lockedLine = "qz-server admin event=locked" + who;
const std::string quitLine = "qz-server admin event=quit" + who;
// The count is the number of failures this one line stands for, not a running total: three
// failures, each a second apart, give failed=1 three times.
std::string failed_line(int count) {
    return "qz-server admin event=failed" + who + " failed=" + std::to_string(count);
}

TEST(AdminLoginLog, LoginsFailuresLockoutsAndQuitEachWriteTheirLine) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Lines expected;
    };
    const auto login_at = [](std::string text, std::uint64_t ms) {
        return Step{Step::Login, std::move(text), ms};
    };
    const auto command_at = [](std::string text, std::uint64_t ms) {
        return Step{Step::Command, std::move(text), ms};
    };
    const auto tick_at = [](std::uint64_t ms) { return Step{Step::Tick, "", ms}; };
    // A first failure is written at once, and further ones within the second are held and summed.
    // In the case under the lock, the failure at 0 gives failed=1, those at 1 to 4 ms give
    // failed=4 just before the lockout line, and the two right passwords at 5 and 1500 ms give
    // failed=2.
    const std::vector<Case> cases = {
        {"the right password", {login_at("s3cret", 0)}, {loginLine}},
        {"one wrong password", {login_at("guess", 0)}, {failed_line(1)}},
        {"failures a second apart each get a line",
         {login_at("a", 0), login_at("b", 1000), login_at("c", 2500)},
         {failed_line(1), failed_line(1), failed_line(1)}},
        {"the fifth failure a second apart locks",
         {login_at("a", 0), login_at("b", 1000), login_at("c", 2000), login_at("d", 3000),
          login_at("e", 4000)},
         {failed_line(1), failed_line(1), failed_line(1), failed_line(1), failed_line(1),
          lockedLine}},
        {"failures held back come out before the login",
         {login_at("a", 0), login_at("b", 100), login_at("c", 200), login_at("s3cret", 300)},
         {failed_line(1), failed_line(2), loginLine}},
        {"the tick writes what was held back once the second has passed",
         {login_at("a", 0), login_at("b", 10), tick_at(500), tick_at(999), tick_at(1000),
          tick_at(3000)},
         {failed_line(1), failed_line(1)}},
        {"attempts refused under the lock count as failures",
         {login_at("a", 0), login_at("b", 1), login_at("c", 2), login_at("d", 3), login_at("e", 4),
          login_at("s3cret", 5), login_at("s3cret", 1500)},
         {failed_line(1), failed_line(4), lockedLine, failed_line(2)}},
        {"quit by an administrator",
         {login_at("s3cret", 0), command_at("echo hi", 5), command_at("quit", 10)},
         {loginLine, quitLine}},
        {"quit inside an administrator's command text",
         {login_at("s3cret", 0), command_at("echo a;quit", 10)},
         {loginLine, quitLine}},
        {"quit by someone else is refused and not logged", {command_at("quit", 0)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own server, because a failure count, a lock or a held log count left
        // by one case would change the lines of the next.
        Server server = admin_server();
        const auto player = joined(server, ip::test_address(1));
        EXPECT_EQ(logged(server, player, c.steps), c.expected);
    }
}

TEST(AdminLoginLog, NoPasswordEverReachesTheLog) {
    Server server = admin_server();
    server.config.admin_password = "Pw-9f2c";
    testing::internal::CaptureStderr();
    const auto player = joined(server, ip::test_address(1));
    // The guesses include the password without its last letter and with a blank added, the near
    // misses that would give it away if logged. Four wrong guesses stay one short of the lock, so
    // the login after them succeeds.
    const std::vector<std::string> guesses = {"Guess-71ab", "Pw-9f2", "Pw-9f2c ", "Guess-71ab"};
    for (std::size_t n = 0; n < guesses.size(); ++n) {
        login(server, player, guesses[n], at_ms(n * 1500));
    }
    login(server, player, "Pw-9f2c", at_ms(7000));
    server.handle_packet(admin_command_packet("quit"), player, at_ms(7001));
    (void)server.tick(at_ms(9000));
    const std::string written = testing::internal::GetCapturedStderr();
    // Four failures 1.5 seconds apart, the login and the quit make six lines. The count shows that
    // the search below looks through a log that was really written.
    EXPECT_EQ(admin_lines(written).size(), 6u) << written;
    // "Pw-9f2" is also the start of the real password and of the padded guess, so this one search
    // covers all three.
    for (const std::string& secret : {std::string("Pw-9f2"), std::string("Guess-71ab")}) {
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << "\n" << written;
    }
}

TEST(AdminLoginLog, NamesAreQuotedAndEscapedAsTheConnectLineHasThem) {
    Server server = admin_server();
    qz_test_support::ConnectRequest request;
    request.name = "a\"b\\c";
    const auto player = ip::test_address(3, 4000);
    ASSERT_TRUE(cp::join(server, player, startedAt, request));
    EXPECT_EQ(logged(server, player, {{Step::Login, "s3cret", 0}}),
              Lines{R"(qz-server admin event=login index=0 remote=192.0.2.3:4000 name="a\"b\\c")"});
}

// Guessing as fast as one can: the log gets a line at the first failure,
// one with the failures that locked the address before its lockout line,
// and one with the rest once the second has passed.
TEST(AdminLoginLog, TwentyFailuresInOneSecondGiveTwoLinesThatCountThemAll) {
    Server server = admin_server();
    const auto player = joined(server, ip::test_address(1));
    std::vector<Step> steps;
    // Ticking between as the running server does; twenty is the burst one
    // client's typed commands may take at once.
    for (std::uint64_t n = 0; n < 20; ++n) {
        // The tick comes at the same instant as the login, so a held count written too early would
        // show up as an extra line.
        steps.push_back({Step::Login, "guess", n * 20});
        steps.push_back({Step::Tick, "", n * 20});
    }
    steps.push_back({Step::Tick, "", 990});
    steps.push_back({Step::Tick, "", 1000});
    steps.push_back({Step::Tick, "", 5000});
    const Lines lines = logged(server, player, steps);
    Lines failed;
    std::uint64_t counted = 0;
    for (const std::string& line : lines) {
        if (line.find("event=failed") == std::string::npos) continue;
        failed.push_back(line);
        counted += failed_count(line);
    }
    // The failure at 0 ms is written at once, the four from 20 to 80 ms come out when the fifth
    // failure locks, and the fifteen from 100 to 380 ms are refused under the lock and held: 1 + 4
    // + 15 = 20.
    EXPECT_EQ(failed, (Lines{failed_line(1), failed_line(4), failed_line(15)}));
    EXPECT_EQ(counted, 20u);
    EXPECT_EQ(lines, (Lines{failed_line(1), failed_line(4), lockedLine, failed_line(15)}));
}

// Two clients behind one address: each count is written under the client
// whose failures it counts, even while the address is locked.
TEST(AdminLoginLog, EachHeldCountIsWrittenUnderTheClientThatFailed) {
    Server server = admin_server();
    const auto address_of = [&](std::uint16_t port, const char* name) {
        qz_test_support::ConnectRequest request;
        request.name = name;
        const auto address = ip::test_address(7, port);
        EXPECT_TRUE(cp::join(server, address, startedAt, request));
        return address;
    };
    const auto a = address_of(1000, "a");
    const auto b = address_of(2000, "b");
    testing::internal::CaptureStderr();
    // Client a alone causes the lock. The right password from b at 10 ms then counts as a failure
    // of b, and the attempt at 20 ms is a's again. Neither may be added to the other's line,
    // although both share one address.
    for (std::uint64_t n = 0; n < 5; ++n) login(server, a, "wrong", at_ms(n));
    EXPECT_EQ(login(server, b, "s3cret", at_ms(10)), std::vector<std::string>{locked});
    login(server, a, "wrong", at_ms(20));
    (void)server.tick(at_ms(1500));
    const std::string of_a = " index=0 remote=192.0.2.7:1000 name=\"a\"";
    const std::string of_b = " index=1 remote=192.0.2.7:2000 name=\"b\"";
    EXPECT_EQ(admin_lines(testing::internal::GetCapturedStderr()),
              (Lines{"qz-server admin event=failed" + of_a + " failed=1",
                     "qz-server admin event=failed" + of_a + " failed=4",
                     "qz-server admin event=locked" + of_a,
                     "qz-server admin event=failed" + of_b + " failed=1",
                     "qz-server admin event=failed" + of_a + " failed=1"}));
}

// More addresses fail within one second than the log remembers: the ones it
// lets go have their counts written as they go, so every failure is counted
// once (in a line, or in the summary of the lines the log's bound held
// back) and no address gets more lines than its failures.
TEST(AdminLoginLog, AddressesBeyondTheTableLoseNoCount) {
    Server server = admin_server();
    testing::internal::CaptureStderr();
    // Thirty addresses with three failures each make the 90 expected at the end. Three are too few
    // to lock an address on its own.
    for (std::uint8_t host = 1; host <= 30; ++host) {
        const auto address = ip::test_address(host);
        EXPECT_TRUE(cp::join_and_play(server, address, at_ms(host * 10))) << int(host);
        for (std::uint64_t n = 0; n < 3; ++n) login(server, address, "guess", at_ms(host * 10 + n));
        server.handle_packet(std::vector<std::uint8_t>{kind::disconnect}, address,
                             at_ms(host * 10));
    }
    (void)server.tick(at_ms(2000));
    (void)server.tick(at_ms(13000));
    // The text is read after both ticks, so that counts still held and the summary of lines held
    // back have had time to be written.
    const std::string written = testing::internal::GetCapturedStderr();
    const Lines lines = admin_lines(written);
    std::uint64_t held = 0;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("qz-server log event=held ")) continue;
        // The summary counts failures in a field of its own, " admin_failed=", which is 14
        // characters long. A summary without the field adds nothing.
        const auto at = line.find(" admin_failed=");
        if (at != std::string::npos) held += std::stoull(line.substr(at + 14));
    }
    std::uint64_t total = held;
    std::map<std::string, std::uint64_t> per_remote;
    std::map<std::string, std::size_t> lines_per_remote;
    for (const std::string& line : lines) {
        const auto from = line.find(" remote=");
        // The search for the closing blank starts one further on, since from points at the blank
        // in front of "remote=". The port is part of the key.
        const std::string remote = line.substr(from, line.find(' ', from + 1) - from);
        per_remote[remote] += failed_count(line);
        ++lines_per_remote[remote];
    }
    // Without a lower bound the checks in the loop below could pass on a log that names hardly any
    // address.
    EXPECT_GE(per_remote.size(), 16u);
    for (const auto& [remote, count] : per_remote) {
        // Failures in lines and failures in summaries are added up here. A total below 90 means a
        // count was lost when the log let an address go, and one above 90 means it was written
        // twice.
        total += count;
        EXPECT_LE(count, 3u) << remote;
        EXPECT_LE(lines_per_remote[remote], 2u) << remote;
    }
    EXPECT_EQ(total, 90u) << written;
}

}  // namespace admin_login_test
