// The bound on what remote peers make the server write to standard error:
// each kind of line past its burst is counted, not written, and a summary
// about every ten seconds gives the counts and the source that sent most.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "server/state/log_budget.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

namespace log_budget_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace kind = qz_test_support::client_kind;
namespace lb = qz_server::server::log_budget;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

const Instant started = Instant::from_nanos(5'000'000'000);
Instant at_ms(std::uint64_t ms) {
    return started.plus(Duration::from_millis(ms));
}

SocketAddress forged(std::uint32_t n, std::uint16_t port = 27960) {
    return SocketAddress::v4(198, 18, static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n), port);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The value of " key=" in the line, if it is there.
std::optional<std::string> field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

std::uint64_t number(const std::string& line, const std::string& key) {
    const auto value = field(line, key);
    return value ? std::stoull(*value) : 0;
}

bool is_summary(const std::string& line) {
    return line.starts_with("qz-server log event=held ");
}

TEST(LogBudget, EachKindWritesItsBurstThenOneLineEveryTwoSeconds) {
    lb::LogBudget budget;
    const auto from = forged(1);
    for (std::size_t n = 0; n < lb::burstLines; ++n) {
        EXPECT_TRUE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(0))) << n;
    }
    EXPECT_FALSE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(0)));
    // Another kind has a burst of its own.
    EXPECT_TRUE(lb::admit(budget, lb::LineKind::Drop, from, at_ms(0)));
    EXPECT_FALSE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(1'999)));
    EXPECT_TRUE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(2'000)));
    EXPECT_FALSE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(2'001)));
    // A quiet minute refills the whole burst, and no more.
    std::size_t written = 0;
    for (std::size_t n = 0; n < 2 * lb::burstLines; ++n) {
        written += lb::admit(budget, lb::LineKind::Connect, from, at_ms(62'000)) ? 1 : 0;
    }
    EXPECT_EQ(written, lb::burstLines);
}

// Spends the kind's lines at `now`; the number written.
std::size_t spend(lb::LogBudget& budget, lb::LineKind kind, Instant now) {
    std::size_t written = 0;
    while (lb::admit(budget, kind, forged(0), now)) ++written;
    return written;
}

TEST(LogBudget, TheSummaryCountsEachKindAndNamesTheSourceThatSentMost) {
    lb::LogBudget budget;
    spend(budget, lb::LineKind::Connect, at_ms(0));
    spend(budget, lb::LineKind::AdminFailed, at_ms(0));
    // Forget the lines `spend` held.
    for (auto& state : budget.kinds) state = {state.level_ns, state.filled_at, 0, {}};
    budget.holding_since.reset();
    EXPECT_FALSE(lb::take_summary(budget, at_ms(100)));
    // A hundred sources send one line each; one sends every third, from
    // ports of its own.
    for (std::uint32_t n = 0; n < 150; ++n) {
        const auto from =
            n % 3 == 0 ? forged(7, static_cast<std::uint16_t>(1000 + n)) : forged(100 + n);
        EXPECT_FALSE(lb::admit(budget, lb::LineKind::Connect, from, at_ms(1'000)));
    }
    // A failed-login line counts the failures it carries.
    EXPECT_FALSE(lb::admit(budget, lb::LineKind::AdminFailed, forged(9), at_ms(1'000), 5));
    EXPECT_FALSE(lb::admit(budget, lb::LineKind::AdminFailed, forged(9), at_ms(1'000), 300));
    EXPECT_FALSE(lb::take_summary(budget, at_ms(10'999))) << "ten seconds after the first held";

    const auto summary = lb::take_summary(budget, at_ms(11'000));
    ASSERT_TRUE(summary);
    SCOPED_TRACE(*summary);
    EXPECT_EQ(number(*summary, "secs"), 10u);
    EXPECT_EQ(number(*summary, "connect"), 150u);
    EXPECT_EQ(field(*summary, "connect_from"), "198.18.0.7");
    EXPECT_GE(number(*summary, "connect_most"), 50u);
    EXPECT_LE(number(*summary, "connect_most"), 70u);
    EXPECT_EQ(number(*summary, "admin_failed"), 305u);
    EXPECT_EQ(field(*summary, "admin_failed_from"), "198.18.0.9");
    EXPECT_FALSE(field(*summary, "drop"));

    // Counted once: the next summary waits for the next held line, and
    // holds only what came after.
    EXPECT_FALSE(lb::take_summary(budget, at_ms(30'000)));
    spend(budget, lb::LineKind::Connect, at_ms(30'000));
    const auto next = lb::take_summary(budget, at_ms(40'000));
    ASSERT_TRUE(next);
    EXPECT_EQ(number(*next, "connect"), 1u) << *next;
    EXPECT_FALSE(field(*next, "admin_failed")) << *next;
}

// What one run of forged traffic wrote: everything, and what came after the
// first ten seconds, when every burst is long spent.
struct Written {
    std::vector<std::string> lines;
    std::vector<std::string> later;
    std::uint64_t later_bytes = 0;
    std::uint64_t later_ms = 0;
};

// The total of one kind: its written lines (`per_line` adds what each line
// carries, as failed=) and what the summaries held back.
std::uint64_t counted(const Written& written, const std::string& marker, const std::string& name,
                      const std::string& per_line = "") {
    std::uint64_t total = 0;
    for (const std::string& line : written.lines) {
        if (is_summary(line)) {
            total += number(line, name);
        } else if (line.find(marker) != std::string::npos) {
            total += per_line.empty() ? 1 : number(line, per_line);
        }
    }
    return total;
}

struct Flood {
    std::uint64_t joins = 0;
};

// Runs `cycle` every 50 ms for `seconds` with the server ticking every
// 100 ms, then lets the server write what it holds back.
template <class Cycle>
Written run_flood(Server& server, std::uint64_t seconds, Cycle cycle) {
    Written written;
    const auto take = [&](std::vector<std::string>& into) {
        const std::string text = testing::internal::GetCapturedStderr();
        for (auto& line : lines_of(text)) into.push_back(line);
        return text.size();
    };
    testing::internal::CaptureStderr();
    std::uint64_t n = 0;
    for (std::uint64_t ms = 0; ms < seconds * 1000; ms += 50, ++n) {
        if (ms == 10'000) {
            take(written.lines);
            testing::internal::CaptureStderr();
        }
        cycle(n, at_ms(ms));
        if (ms % 100 == 0) {
            EXPECT_TRUE(server.tick(at_ms(ms)).has_value());
        }
    }
    std::vector<std::string> later;
    written.later_bytes = take(later);
    written.later_ms = seconds * 1000 - 10'000;
    written.later = later;
    written.lines.insert(written.lines.end(), later.begin(), later.end());
    // The failures and lines still held back come out at the next ticks.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(server.tick(at_ms(seconds * 1000 + 11'000)).has_value());
    EXPECT_TRUE(server.tick(at_ms(seconds * 1000 + 22'000)).has_value());
    take(written.lines);
    return written;
}

double per_second(const Written& written) {
    return static_cast<double>(written.later.size()) * 1000.0 /
           static_cast<double>(written.later_ms);
}

// A forger that never reads anything joins, guesses the administrator
// password 30 times, sends 150 inputs at once and leaves, twenty times a
// second from 64 addresses.
TEST(StandardErrorBound, ABlindChurnWritesAFewLinesASecondAndTheSummariesCountTheRest) {
    Server server = ip::make_server();
    server.config.admin_password = "s3cret";
    qz_protocol::Parameters guess;
    guess.insert("arg", "guess");
    const Bytes login = cp::kind_with_block(kind::admin_login, guess);
    Flood flood;
    const Written written = run_flood(server, 30, [&](std::uint64_t n, Instant now) {
        const auto from = forged(static_cast<std::uint32_t>(n % 64));
        if (!cp::has_init_to(server.handle_packet(cp::connect_packet(), from, now), from)) return;
        ++flood.joins;
        for (int i = 0; i < 30; ++i) server.handle_packet(login, from, now);
        for (std::int32_t sequence = 1; sequence <= 150; ++sequence) {
            qz_protocol::legacy_wire::ClientInput input;
            input.sequence = sequence;
            server.handle_packet(qz_test_support::input_packet(input), from, now);
        }
        server.handle_packet(Bytes{kind::disconnect}, from, now);
    });
    ASSERT_GT(flood.joins, 500u);
    EXPECT_LE(per_second(written), 3.0) << written.later.size() << " lines, " << written.later_bytes
                                        << " bytes in " << written.later_ms << " ms";
    std::size_t summaries = 0;
    for (const auto& line : written.later) summaries += is_summary(line) ? 1 : 0;
    EXPECT_GE(summaries, 1u);
    EXPECT_LE(summaries, 3u);

    EXPECT_EQ(counted(written, "event=connect ", "connect"), flood.joins);
    EXPECT_EQ(counted(written, "event=drop ", "drop"), flood.joins);
    // Of each join's thirty guesses, those within its command burst are
    // refused and counted; the rest are dropped before.
    EXPECT_EQ(counted(written, "event=failed ", "admin_failed", "failed"),
              flood.joins * qz_server::server::client_session::client_command_rate.burst);
    // Each summary names a source of the churn for each kind it counts.
    for (const auto& line : written.lines) {
        if (!is_summary(line)) continue;
        for (const char* name : {"connect", "drop", "flood", "admin_failed", "admin_locked"}) {
            if (!field(line, name)) continue;
            EXPECT_TRUE(
                field(line, std::string(name) + "_from").value_or("").starts_with("198.18.0."))
                << name << ": " << line;
        }
    }
}

// Joins from a new forged address every 50 ms that are never heard from
// again, on a full server.
TEST(StandardErrorBound, TwentyForgedJoinsASecondWriteAboutALineASecond) {
    Server server = ip::make_server();
    std::uint64_t joins = 0;
    const Written written = run_flood(server, 60, [&](std::uint64_t n, Instant now) {
        const auto from = forged(static_cast<std::uint32_t>(n));
        if (cp::has_init_to(server.handle_packet(cp::connect_packet(), from, now), from)) ++joins;
    });
    ASSERT_GT(joins, 8u);
    // Slots now change hands at most once a second and only after ten
    // seconds, so the connect and drop bursts may still be unspent when the
    // measured window opens: past them, about a line a second.
    const std::size_t bursts = 2 * lb::burstLines;
    const std::size_t beyond = written.later.size() > bursts ? written.later.size() - bursts : 0;
    EXPECT_LE(static_cast<double>(beyond) * 1000.0 / static_cast<double>(written.later_ms), 1.5)
        << written.later.size() << " lines in " << written.later_ms << " ms";
    EXPECT_EQ(counted(written, "event=connect ", "connect"), joins);
}

// A lone player may change the map with its vote four times a second; each
// change writes two lines (the new machine's install, the old one's
// statistics) only within the bound.
TEST(StandardErrorBound, MapChangesByVoteAreBoundedAndCounted) {
    qz_test_support::TempDirectory folder;
    const auto running =
        folder.write("qzmap1.map", qz_test_support::map_texts::bundled_text("maps/qzmap1.map"));
    folder.write("arena2.map", qz_test_support::map_texts::bundled_text("maps/qzmap1.map"));
    Server server = ip::make_server();
    server.config.map_path = running.string();
    server.config.map_name = "qzmap1";
    const auto voter = ip::test_address(1);
    ASSERT_TRUE(cp::join_and_play(server, voter, at_ms(0)));
    testing::internal::CaptureStderr();
    for (std::uint64_t n = 1; n <= 48; ++n) {
        qz_protocol::Parameters ballot;
        ballot.insert("key", "map");
        ballot.insert("value", n % 2 == 0 ? "qzmap1" : "arena2");
        server.handle_packet(cp::kind_with_block(kind::vote, ballot), voter, at_ms(n * 250));
    }
    EXPECT_TRUE(server.tick(at_ms(30'000)).has_value());
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    std::uint64_t installed = 0;
    std::uint64_t restarts = 0;
    std::uint64_t held = 0;
    for (const auto& line : lines) {
        installed += line.starts_with("qz-server Vorn game machine installed:") ? 1 : 0;
        // The statistics line of the machine a change replaced.
        restarts += line.starts_with("qz-server Vorn game machine map change:") ||
                            line.starts_with("qz-server Vorn game machine map restart:")
                        ? 1
                        : 0;
        if (is_summary(line)) held += number(line, "map_change");
    }
    const auto changes = static_cast<std::uint64_t>(server.session.map_generation);
    ASSERT_EQ(changes, 48u);
    EXPECT_EQ(installed, restarts);
    EXPECT_LE(installed, lb::burstLines + 7);
    EXPECT_EQ(installed + held, changes);
}

TEST(StandardErrorBound, EightPlayersJoiningAndLeavingAtOnceAreEachWritten) {
    Server server = ip::make_server();
    testing::internal::CaptureStderr();
    for (std::uint8_t host = 1; host <= 8; ++host) {
        ASSERT_TRUE(cp::join_and_play(server, ip::test_address(host), at_ms(0))) << int(host);
    }
    for (std::uint8_t host = 1; host <= 8; ++host) {
        server.handle_packet(Bytes{kind::disconnect}, ip::test_address(host), at_ms(1));
    }
    EXPECT_TRUE(server.tick(at_ms(20'000)).has_value());
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    std::map<std::string, int> per_event;
    for (const auto& line : lines) {
        EXPECT_FALSE(is_summary(line)) << line;
        ++per_event[field(line, "event").value_or("")];
    }
    EXPECT_EQ(per_event["connect"], 8);
    EXPECT_EQ(per_event["drop"], 8);
}

// Five loopback clients churn: each joins from a new port, guesses the
// administrator password five times, is locked out and leaves, so lockouts
// come faster than their lines are written. An attacker from elsewhere that
// guesses six times within it is locked out too, and standard error names
// its address with the lockout: in a line, or in a summary.
TEST(StandardErrorBound, AnAttackersLockoutIsNamedThroughAChurnOfLockouts) {
    for (const std::uint64_t attack_ms : {20'000u, 23'350u, 27'700u}) {
        SCOPED_TRACE(attack_ms);
        Server server = ip::make_server();
        server.config.admin_password = "s3cret";
        qz_protocol::Parameters guess;
        guess.insert("arg", "guess");
        const Bytes login = cp::kind_with_block(kind::admin_login, guess);
        const auto attacker = SocketAddress::v4(203, 0, 113, 7, 27960);
        std::uint64_t churn_lockouts = 0;
        std::vector<std::string> attacker_answers;
        const Written written = run_flood(server, 40, [&](std::uint64_t n, Instant now) {
            if (n % 8 == 0) {
                const auto from =
                    SocketAddress::v4(127, 0, 0, static_cast<std::uint8_t>(1 + n / 8 % 5),
                                      static_cast<std::uint16_t>(20'000 + n / 8));
                if (!cp::join_and_play(server, from, now)) return;
                for (int i = 0; i < 5; ++i) server.handle_packet(login, from, now);
                const qz_server::server::client_session::AdminAttemptKey key{
                    qz_server::transport::request_source_key(from)};
                const auto attempt = server.session.admin_attempts.find(key);
                if (attempt != server.session.admin_attempts.end() && attempt->second.locked_until)
                    ++churn_lockouts;
                server.handle_packet(Bytes{kind::disconnect}, from, now);
            }
            const std::uint64_t ms = n * 50;
            if (ms == attack_ms) {
                ASSERT_TRUE(cp::join_and_play(server, attacker, now));
            }
            if (ms >= attack_ms + 100 && ms <= attack_ms + 600 && ms % 100 == attack_ms % 100) {
                const auto told =
                    cp::texts_to(server.handle_packet(login, attacker, now), attacker);
                attacker_answers.insert(attacker_answers.end(), told.begin(), told.end());
            }
        });
        // The churn locked out faster than lockout lines are written, and
        // the attacker was locked out at its fifth guess.
        ASSERT_GT(churn_lockouts, 3 * lb::burstLines);
        ASSERT_EQ(attacker_answers.size(), 6u);
        EXPECT_EQ(attacker_answers[4], "Administrator login temporarily locked.");
        bool named = false;
        for (const auto& line : written.lines) {
            if (is_summary(line)) {
                const std::string addresses = field(line, "admin_locked_addresses").value_or("");
                named = named || ("," + addresses + ",").find(",203.0.113.7,") != std::string::npos;
            } else if (line.starts_with("qz-server admin event=locked ")) {
                named = named || field(line, "remote") == "203.0.113.7:27960";
            }
        }
        EXPECT_TRUE(named);
        // Every lockout is written or counted.
        EXPECT_EQ(counted(written, "admin event=locked ", "admin_locked"), churn_lockouts + 1);
    }
}

// One voter alone on the server passes a vote every time it may vote, four
// times a second: past the burst, its passed votes write about a line every
// two seconds, and the summaries count the rest.
TEST(StandardErrorBound, PassedVotesAreBoundedAndCounted) {
    Server server = ip::make_server();
    const auto voter = SocketAddress::v4(198, 18, 0, 1, 27960);
    ASSERT_TRUE(cp::join_and_play(server, voter, at_ms(0)));
    std::uint64_t votes = 0;
    const Written written = run_flood(server, 40, [&](std::uint64_t n, Instant now) {
        if (n % 5 != 0) return;
        qz_protocol::Parameters ballot;
        ballot.insert("key", "timelimit");
        ballot.insert("value", n % 2 == 0 ? "10" : "20");
        server.handle_packet(cp::kind_with_block(kind::vote, ballot), voter, now);
        ++votes;
    });
    std::size_t later = 0;
    for (const auto& line : written.later) later += line.starts_with("qz-server vote ") ? 1 : 0;
    EXPECT_LE(static_cast<double>(later) * 1000.0 / static_cast<double>(written.later_ms), 1.0)
        << later << " vote lines in " << written.later_ms << " ms";
    EXPECT_EQ(counted(written, "qz-server vote event=passed ", "vote"), votes);
}

}  // namespace log_budget_test
