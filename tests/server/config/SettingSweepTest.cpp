// Every setting lv lists at the edges of what its readers take, in every form
// it is given in: on the console, in the configuration file, on the command
// line and in a vote. No value may end the server, and no value of a setting
// with a range may be used as another value, or not at all, without a word.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
#include "server/config/settings.hpp"
#include "server/rules/votes.hpp"
#include "server/server.hpp"
#include "server/startup/cli.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/InProcessServer.hpp"

namespace setting_sweep_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace config = qz_server::config;
using qz_server_core::Duration;
using Lines = std::vector<std::string>;

// From below -2^31 to 2^32, the decimal forms, the words a float reader
// knows, nothing at all, and what no bounded reader holds.
const std::vector<std::string>& edge_values() {
    static const std::vector<std::string> values = {"-2147483649",
                                                    "-2147483648",
                                                    "-32769",
                                                    "-32768",
                                                    "-1",
                                                    "0",
                                                    "1",
                                                    "32767",
                                                    "32768",
                                                    "65535",
                                                    "65536",
                                                    "2147483647",
                                                    "2147483648",
                                                    "4294967295",
                                                    "4294967296",
                                                    "1e9",
                                                    "1.5",
                                                    "nan",
                                                    "inf",
                                                    "",
                                                    std::string(5000, '9'),
                                                    std::string(5000, 'x')};
    return values;
}

enum class Outcome {
    Taken,     // used as written (the same text, or the same number)
    Refused,   // not used, and said so
    Replaced,  // another value used, and said so
    Silent,    // not used as written, and not a word
    Ended,     // the server stopped serving
};
constexpr std::array<const char*, 5> outcomeNames = {"taken", "refused", "replaced", "silent",
                                                     "ended"};

bool same_value(const std::string& written, const std::optional<std::string>& read) {
    if (!read) return false;
    if (written == *read) return true;
    const auto a = config::parse_strict_f64(written);
    const auto b = config::parse_strict_f64(*read);
    return a && b && *a == *b;
}

Outcome judged(bool ended, const std::string& written, const std::optional<std::string>& before,
               const std::optional<std::string>& after, bool told) {
    if (ended) return Outcome::Ended;
    if (same_value(written, after)) return Outcome::Taken;
    if (!told) return Outcome::Silent;
    return after == before ? Outcome::Refused : Outcome::Replaced;
}

// The names lv lists on a fresh server.
std::vector<std::string> listed_names() {
    cb::ConsoleBench bench;
    std::istringstream words(bench.server.console_variable_list());
    std::string word;
    words >> word >> word;  // "Variables (61):"
    std::vector<std::string> names;
    while (words >> word) names.push_back(word);
    return names;
}

// The settings a value can be told about: the game parameters and the
// host's ranged numbers. The rest are texts, names or the console's own.
bool ranged(std::string_view name) {
    static const std::vector<std::string_view> host = {
        "sv_maxclients", "net_poll_budget",  "sv_latency_report_secs", "g_antilag",
        "sv_antilag",    "g_antilag_max_ms", "sv_antilag_max_ms"};
    return config::find_game_param(name) != nullptr || std::ranges::find(host, name) != host.end();
}

struct Tally {
    std::map<Outcome, std::size_t> counts;
    std::vector<std::string> unsaid;  // ranged settings not used as written without a word

    void count(const std::string& name, const std::string& value, Outcome outcome) {
        ++counts[outcome];
        if (ranged(name) && (outcome == Outcome::Silent || outcome == Outcome::Ended)) {
            unsaid.push_back(name + " " + value.substr(0, 24) + " " +
                             outcomeNames[static_cast<std::size_t>(outcome)]);
        }
    }
    std::string summary(std::string_view form) const {
        std::size_t tried = 0;
        std::string text = std::string(form) + ":";
        for (const auto& [outcome, count] : counts) tried += count;
        text += " tried " + std::to_string(tried);
        for (std::size_t i = 0; i < outcomeNames.size(); ++i) {
            const auto found = counts.find(static_cast<Outcome>(i));
            text += std::string(", ") + outcomeNames[i] + " " +
                    std::to_string(found == counts.end() ? 0 : found->second);
        }
        return text;
    }
};

std::string command(const std::string& name, const std::string& value) {
    return name + " " + (value.empty() ? std::string("\"\"") : value);
}

TEST(SettingSweep, OnTheConsole) {
    Tally tally;
    for (const std::string& name : listed_names()) {
        for (const std::string& value : edge_values()) {
            cb::ConsoleBench bench;
            const auto before = bench.server.console_variable_value(name);
            testing::internal::CaptureStderr();
            const qs::Packets packets = bench.run(command(name, value));
            const auto ticked = bench.server.tick(cb::benchStart.plus(Duration::from_millis(50)));
            testing::internal::GetCapturedStderr();
            const bool ended = !ticked || !bench.server.running() || bench.server.driver.failed();
            const bool told = !cp::texts_to(packets, bench.admin_address).empty();
            tally.count(
                name, value,
                judged(ended, value, before, bench.server.console_variable_value(name), told));
        }
    }
    std::printf("%s\n", tally.summary("console").c_str());
    EXPECT_EQ(tally.unsaid, Lines{});
}

// A started server's reading of a setting: its console's, or the
// configuration's for what the console keeps as its own.
std::optional<std::string> started_value(const qs::Server& server, const std::string& name) {
    if (const auto value = server.console_variable_value(name)) return value;
    return server.config.legacy_config_variable_value(name);
}

// The keys the start-up configuration knows.
std::vector<std::string> startup_names() {
    std::vector<std::string> names;
    for (const std::string& name : listed_names()) {
        config::ServerConfig probe = config::ServerConfig::default_();
        if (name == "net_port" || probe.apply_legacy_param(name, "1")) names.push_back(name);
    }
    return names;
}

struct Started {
    std::optional<std::string> value;
    bool told = false;
    bool ended = false;
    bool refused = false;  // start-up ended with an error that names it
};

// Start-up from the configuration, with what it was told: the lines about
// the settings, and an error that ends it.
Started start_with(config::ServerConfig startup, const std::string& name, Lines lines) {
    testing::internal::CaptureStderr();
    auto server = qs::Server::create_with_map(std::move(startup), ip::bundled_map(), std::nullopt,
                                              ip::startedAt);
    std::istringstream written(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(written, line);) {
        if (line.find(name) != std::string::npos) lines.push_back(line);
    }
    Started started;
    if (!server) {
        started.refused = true;
        return started;
    }
    started.value = started_value(*server, name);
    started.told = !lines.empty();
    started.ended = server->driver.failed() || !server->driver.snapshot_heads();
    return started;
}

std::optional<std::string> default_value(const std::string& name) {
    testing::internal::CaptureStderr();
    const auto server = qs::Server::create_with_map(config::ServerConfig::default_(),
                                                    ip::bundled_map(), std::nullopt, ip::startedAt);
    testing::internal::GetCapturedStderr();
    return server ? started_value(*server, name) : std::nullopt;
}

TEST(SettingSweep, InTheConfigurationFile) {
    Tally tally;
    for (const std::string& name : startup_names()) {
        const auto before = default_value(name);
        for (const std::string& value : edge_values()) {
            config::ServerConfig startup = config::ServerConfig::default_();
            Lines lines;
            config::ConfigTextReading reading;
            reading.log = [&lines](std::string_view line) { lines.emplace_back(line); };
            reading.source = "server.cfg";
            startup.apply_legacy_config_text_with_depth(command(name, value) + "\n", 0, reading);
            const Started started = start_with(std::move(startup), name, std::move(lines));
            tally.count(name, value,
                        started.refused
                            ? Outcome::Refused
                            : judged(started.ended, value, before, started.value, started.told));
        }
    }
    std::printf("%s\n", tally.summary("configuration file").c_str());
    EXPECT_EQ(tally.unsaid, Lines{});
}

TEST(SettingSweep, OnTheCommandLine) {
    Tally tally;
    for (const std::string& name : startup_names()) {
        const auto before = default_value(name);
        for (const std::string& value : edge_values()) {
            const std::vector<std::string> arguments = {name, value};
            Lines lines;
            qz_server::cli::StartupInputs inputs;
            inputs.arguments = arguments;
            inputs.default_config_path = "no-such-directory/server.cfg";
            inputs.read_environment = [](std::string_view) {
                return qz_server::cli::EnvironmentValue{};
            };
            inputs.log = [&lines](std::string_view line) { lines.emplace_back(line); };
            auto startup = qz_server::cli::build_startup_config(inputs);
            if (!startup) {
                tally.count(name, value, Outcome::Refused);
                continue;
            }
            const Started started = start_with(std::move(startup->config), name, std::move(lines));
            tally.count(name, value,
                        started.refused
                            ? Outcome::Refused
                            : judged(started.ended, value, before, started.value, started.told));
        }
    }
    std::printf("%s\n", tally.summary("command line").c_str());
    EXPECT_EQ(tally.unsaid, Lines{});
}

std::vector<std::uint8_t> ballot(std::string_view key, std::string_view value) {
    qz_protocol::Parameters block;
    block.insert("key", key);
    block.insert("value", value);
    return block.encode();
}

// What a voter hears beyond the ballots and the pass announced.
bool told_beyond_the_vote(const Lines& texts) {
    for (const std::string& text : texts) {
        const bool announced = (text.starts_with("'") && text.find("' voted '") != text.npos) ||
                               (text.starts_with("Vote '") && text.ends_with("' passed."));
        if (!announced) return true;
    }
    return false;
}

// The subjects that set a game parameter: a vote is carried out as the
// parameter g_ and the subject.
TEST(SettingSweep, InVotes) {
    Tally tally;
    std::size_t limited = 0;
    for (const std::string_view subject : qs::vote::vote_subjects) {
        const std::string name = "g_" + std::string(subject);
        if (config::find_game_param(name) == nullptr) continue;
        for (const std::string& value : edge_values()) {
            cb::ConsoleBench bench;
            const auto before = bench.server.console_variable_value(name);
            testing::internal::CaptureStderr();
            qs::Packets packets =
                bench.server.handle_vote(bench.admin_slot, ballot(subject, value), cb::benchStart);
            const qs::Packets second =
                bench.server.handle_vote(bench.player_slot, ballot(subject, value), cb::benchStart);
            packets.insert(packets.end(), second.begin(), second.end());
            const auto ticked = bench.server.tick(cb::benchStart.plus(Duration::from_millis(50)));
            testing::internal::GetCapturedStderr();
            const bool ended = !ticked || !bench.server.running() || bench.server.driver.failed();
            const auto after = bench.server.console_variable_value(name);
            const bool told = told_beyond_the_vote(cp::texts_to(packets, bench.admin_address));
            const Outcome outcome = judged(ended, value, before, after, told);
            // A vote's number is taken within the subject's range (0 to
            // 32767 for the limits, 1 to 999 for the start values), as the
            // README's table of subjects says, without a word.
            const bool start = subject.starts_with("start_");
            const double least = start ? 1 : 0;
            const double most = start ? 999 : 32767;
            const auto number = config::parse_strict_f64(value);
            const bool beyond = number && (*number < least || *number > most);
            const auto bound = std::to_string(number && *number < least ? static_cast<int>(least)
                                                                        : static_cast<int>(most));
            if (outcome == Outcome::Silent && beyond && after == bound) {
                ++limited;
                ++tally.counts[Outcome::Replaced];
                continue;
            }
            tally.count(name, value, outcome);
        }
    }
    std::printf("%s (of them %zu limited to the subject's range)\n", tally.summary("votes").c_str(),
                limited);
    EXPECT_EQ(tally.unsaid, Lines{});
}

// The pair the table bounds together: each counted from the 200 pickups
// give, the two at most 32767; either alone beyond 32767 is the game's own
// range to refuse.
TEST(SettingTable, ASumBoundCountsEachValueFromWhatTheGameRaisesItTo) {
    ASSERT_EQ(config::sum_bounds().size(), 1u);
    const config::SumBound& bound = config::sum_bounds().front();
    EXPECT_EQ(bound.keys[0], "g_start_health");
    EXPECT_EQ(bound.keys[1], "g_start_armor");
    struct Case {
        std::uint64_t health, armor;
        bool breaks;
    };
    for (const Case c : {Case{100, 50, false}, Case{32567, 50, false}, Case{32568, 50, true},
                         Case{50, 32567, false}, Case{50, 32568, true}, Case{16384, 16383, false},
                         Case{16384, 16384, true}, Case{32767, 0, true}, Case{32768, 0, false},
                         Case{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.health) + " + " + std::to_string(c.armor));
        EXPECT_EQ(config::breaks(bound, c.health, c.armor), c.breaks);
    }
    for (const std::string_view key : bound.keys) EXPECT_NE(config::find_game_param(key), nullptr);
}

}  // namespace setting_sweep_test
