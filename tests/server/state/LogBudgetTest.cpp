// The bound on what remote peers make the server write to standard error:
// each kind of line past its burst is counted, not written, and a summary
// about every ten seconds gives the counts and the source that sent most.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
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

// A summary line that goes on naming the addresses of held lockouts.
bool names_only(const std::string& line) {
    const auto secs = line.find(" secs=");
    return is_summary(line) && secs != std::string::npos &&
           line.compare(line.find(' ', secs + 1), 24, " admin_locked_addresses=") == 0;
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
    EXPECT_TRUE(lb::take_summary(budget, at_ms(100)).empty());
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
    EXPECT_TRUE(lb::take_summary(budget, at_ms(10'999)).empty())
        << "ten seconds after the first held";

    const auto lines = lb::take_summary(budget, at_ms(11'000));
    ASSERT_EQ(lines.size(), 1u);
    const auto summary = &lines[0];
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
    EXPECT_TRUE(lb::take_summary(budget, at_ms(30'000)).empty());
    spend(budget, lb::LineKind::Connect, at_ms(30'000));
    const auto next = lb::take_summary(budget, at_ms(40'000));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(number(next[0], "connect"), 1u) << next[0];
    EXPECT_FALSE(field(next[0], "admin_failed")) << next[0];
}

// Lockouts refill faster than the rest, and a map change, which writes two
// lines, takes two of its kind's.
TEST(LogBudget, EachKindSpendsItsBurstInLinesAndRefillsAtItsOwnRate) {
    struct Case {
        lb::LineKind kind;
        std::size_t burst;            // admitted at once
        std::uint64_t next_after_ms;  // until the next is admitted
    };
    const std::uint64_t line_ms = lb::refillPerLine.ns / 1'000'000;
    const std::uint64_t lockout_ms = lb::lockoutRefillPerLine.ns / 1'000'000;
    ASSERT_LT(lockout_ms, line_ms);
    const Case cases[] = {
        {lb::LineKind::Connect, lb::burstLines, line_ms},
        {lb::LineKind::Vote, lb::burstLines, line_ms},
        {lb::LineKind::AdminLocked, lb::burstLines, lockout_ms},
        {lb::LineKind::MapChange, lb::burstLines / 2, 2 * line_ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lb::kind_name(c.kind)));
        lb::LogBudget budget;
        EXPECT_EQ(spend(budget, c.kind, at_ms(0)), c.burst);
        EXPECT_FALSE(lb::admit(budget, c.kind, forged(0), at_ms(c.next_after_ms - 1)));
        EXPECT_TRUE(lb::admit(budget, c.kind, forged(0), at_ms(c.next_after_ms)));
        EXPECT_FALSE(lb::admit(budget, c.kind, forged(0), at_ms(c.next_after_ms)));
        // Past the burst, the same rate for a minute.
        std::size_t written = 0;
        for (std::uint64_t ms = c.next_after_ms + 50; ms <= c.next_after_ms + 60'000; ms += 50) {
            written += lb::admit(budget, c.kind, forged(0), at_ms(ms)) ? 1 : 0;
        }
        EXPECT_EQ(written, 60'000 / c.next_after_ms);
    }
}

std::set<std::string> addresses_in(const std::vector<std::string>& lines, std::size_t& named) {
    std::set<std::string> addresses;
    named = 0;
    for (const auto& line : lines) {
        std::istringstream in(field(line, "admin_locked_addresses").value_or(""));
        for (std::string ip; std::getline(in, ip, ',');) {
            addresses.insert(ip);
            ++named;
        }
    }
    return addresses;
}

// However many addresses were locked out while their kind was spent, the
// summary names each once, a line's worth of them to a line; past what it
// can name, it counts.
TEST(LogBudget, TheSummaryNamesEveryAddressWhoseLockoutItHeld) {
    struct Case {
        std::uint32_t addresses;
        std::size_t lines;
        std::uint32_t unnamed;  // addresses past what a summary names
    };
    const auto per_line = static_cast<std::uint32_t>(lb::lockoutsPerSummaryLine);
    const auto most = static_cast<std::uint32_t>(lb::mostNamedLockouts);
    const Case cases[] = {
        {1, 1, 0},  {per_line, 1, 0},           {per_line + 1, 2, 0},
        {40, 3, 0}, {most, most / per_line, 0}, {most + 3, most / per_line, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses);
        lb::LogBudget budget;
        spend(budget, lb::LineKind::AdminLocked, at_ms(0));
        budget.kinds[static_cast<std::size_t>(lb::LineKind::AdminLocked)].held = 0;
        budget.locked = {};
        // Each address twice, from two ports, and a connect line beside them.
        for (std::uint32_t n = 0; n < c.addresses; ++n) {
            for (const std::uint16_t port : {std::uint16_t{1000}, std::uint16_t{2000}}) {
                EXPECT_FALSE(
                    lb::admit(budget, lb::LineKind::AdminLocked, forged(n + 1, port), at_ms(1)));
            }
        }
        spend(budget, lb::LineKind::Connect, at_ms(1));
        const auto lines = lb::take_summary(budget, at_ms(10'001));
        ASSERT_EQ(lines.size(), c.lines);
        std::size_t named = 0;
        const auto addresses = addresses_in(lines, named);
        EXPECT_EQ(named, addresses.size()) << "each named once";
        EXPECT_EQ(addresses.size(), c.addresses - c.unnamed);
        for (std::uint32_t n = 0; n < c.addresses - c.unnamed; ++n) {
            const std::string text = qz_server_core::to_text(forged(n + 1));
            EXPECT_TRUE(addresses.contains(text.substr(0, text.rfind(':')))) << text;
        }
        for (std::size_t index = 0; index < lines.size(); ++index) {
            SCOPED_TRACE(lines[index]);
            EXPECT_TRUE(is_summary(lines[index]));
            EXPECT_EQ(number(lines[index], "secs"), 10u);
            std::size_t on_line = 0;
            addresses_in({lines[index]}, on_line);
            EXPECT_GE(on_line, 1u);
            EXPECT_LE(on_line, lb::lockoutsPerSummaryLine);
            // The counts are on the first line alone, what was not named on
            // the last.
            EXPECT_EQ(number(lines[index], "admin_locked"), index == 0 ? 2u * c.addresses : 0u);
            EXPECT_EQ(number(lines[index], "connect"), index == 0 ? 1u : 0u);
            EXPECT_EQ(number(lines[index], "admin_locked_unnamed"),
                      index + 1 == lines.size() ? 2u * c.unnamed : 0u);
        }
        EXPECT_TRUE(lb::take_summary(budget, at_ms(30'000)).empty());
    }
}

// What one run of forged traffic wrote: everything, and what came after the
// first ten seconds, when every burst is long spent.
struct Written {
    std::vector<std::string> lines;
    std::vector<std::string> later;
    std::uint64_t later_bytes = 0;
    std::uint64_t later_ms = 0;
    // The lines of `later`, second by second.
    std::vector<std::size_t> later_per_second;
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
        } else if (ms > 10'000 && ms % 1000 == 0) {
            const std::size_t before = written.later.size();
            written.later_bytes += take(written.later);
            written.later_per_second.push_back(written.later.size() - before);
            testing::internal::CaptureStderr();
        }
        cycle(n, at_ms(ms));
        if (ms % 100 == 0) {
            EXPECT_TRUE(server.tick(at_ms(ms)).has_value());
        }
    }
    const std::size_t before = written.later.size();
    written.later_bytes += take(written.later);
    written.later_per_second.push_back(written.later.size() - before);
    written.later_ms = seconds * 1000 - 10'000;
    written.lines.insert(written.lines.end(), written.later.begin(), written.later.end());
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
    // A summary's lines past its first name held lockouts and nothing else.
    std::size_t summaries = 0;
    for (const auto& line : written.later) summaries += is_summary(line) && !names_only(line);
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
    // Both lines count: the burst and refill are of lines, not changes.
    const std::uint64_t voting_ms = 48 * 250;
    EXPECT_LE(installed + restarts, lb::burstLines + voting_ms / (lb::refillPerLine.ns / 1'000'000))
        << installed << " changes written";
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

// The IPs standard error names as locked out: in a lockout line, or in the
// addresses of a summary.
std::set<std::string> named_lockouts(const Written& written) {
    std::set<std::string> named;
    for (const auto& line : written.lines) {
        if (line.starts_with("qz-server admin event=locked ")) {
            const std::string remote = field(line, "remote").value_or("");
            named.insert(remote.substr(0, remote.rfind(':')));
        } else if (is_summary(line)) {
            std::istringstream addresses(field(line, "admin_locked_addresses").value_or(""));
            for (std::string ip; std::getline(addresses, ip, ',');) named.insert(ip);
        }
    }
    return named;
}

// Four loopback addresses churn twice a second (each joins from a new port,
// guesses the administrator password five times, is locked out and leaves),
// and twenty forged addresses are locked out in the ten seconds before an
// attacker is. However many lockouts came first, every locked address
// reaches standard error, the attacker's among them, and past the bursts
// standard error keeps within ten lines a second.
TEST(StandardErrorBound, EveryLockedAddressReachesStandardErrorThroughAChurnAndForgedLockouts) {
    for (const std::uint64_t attack_ms : {20'000u, 23'350u, 27'700u}) {
        SCOPED_TRACE(attack_ms);
        Server server = ip::make_server();
        server.config.admin_password = "s3cret";
        qz_protocol::Parameters guess;
        guess.insert("arg", "guess");
        const Bytes login = cp::kind_with_block(kind::admin_login, guess);
        const auto attacker = SocketAddress::v4(203, 0, 113, 7, 27960);
        std::set<std::string> locked;
        std::uint64_t lockouts = 0;
        const auto lock_out = [&](const SocketAddress& from, Instant now) {
            if (!cp::join_and_play(server, from, now)) return;
            for (int i = 0; i < 5; ++i) server.handle_packet(login, from, now);
            const qz_server::server::client_session::AdminAttemptKey key{
                qz_server::transport::request_source_key(from)};
            const auto attempt = server.session.admin_attempts.find(key);
            if (attempt != server.session.admin_attempts.end() && attempt->second.locked_until) {
                ++lockouts;
                const std::string text = qz_server_core::to_text(from);
                locked.insert(text.substr(0, text.rfind(':')));
            }
            server.handle_packet(Bytes{kind::disconnect}, from, now);
        };
        std::vector<std::string> attacker_answers;
        std::uint32_t forgeries = 0;
        const Written written = run_flood(server, 40, [&](std::uint64_t n, Instant now) {
            const std::uint64_t ms = n * 50;
            if (ms % 500 == 0) {
                const auto churn = static_cast<std::uint16_t>(ms / 500);
                lock_out(SocketAddress::v4(127, 0, 0, static_cast<std::uint8_t>(1 + churn % 4),
                                           static_cast<std::uint16_t>(20'000 + churn)),
                         now);
            }
            if (ms + 10'000 > attack_ms && ms <= attack_ms && ms % 500 == attack_ms % 500) {
                lock_out(
                    SocketAddress::v4(198, 18, 1, static_cast<std::uint8_t>(++forgeries), 27960),
                    now);
            }
            if (ms == attack_ms) {
                ASSERT_TRUE(cp::join_and_play(server, attacker, now));
            }
            if (ms >= attack_ms + 100 && ms <= attack_ms + 600 && ms % 100 == attack_ms % 100) {
                const auto told =
                    cp::texts_to(server.handle_packet(login, attacker, now), attacker);
                attacker_answers.insert(attacker_answers.end(), told.begin(), told.end());
            }
        });
        ASSERT_EQ(forgeries, 20u);
        ASSERT_EQ(attacker_answers.size(), 6u);
        ASSERT_EQ(attacker_answers[4], "Administrator login temporarily locked.");
        // The churn and the forgeries lock out faster than a kind's lines
        // refill, and all but the first ones after its burst are held.
        ASSERT_GT(lockouts, 3 * lb::burstLines);
        locked.insert("203.0.113.7");
        ASSERT_EQ(locked.size(), 4u + 20u + 1u);

        const std::set<std::string> named = named_lockouts(written);
        EXPECT_TRUE(named.contains("203.0.113.7"));
        for (const std::string& address : locked) {
            EXPECT_TRUE(named.contains(address)) << address;
        }
        EXPECT_EQ(counted(written, "admin event=locked ", "admin_locked"), lockouts + 1);
        for (std::size_t second = 0; second < written.later_per_second.size(); ++second) {
            EXPECT_LE(written.later_per_second[second], 10u) << "second " << 10 + second;
        }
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
