// Console variables: the lenient writes of the server's settings, what each
// reading shows, the user variables, what clients may read, and the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "server/config/config.hpp"
#include "server/game/game_mode.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

namespace console_variables_test {

namespace cb = qz_test_support::console_bench;
namespace qs = qz_server::server;
using Lines = std::vector<std::string>;

// A row writes value to name and then reads read_as, which may be a second name of the same
// setting: writing sv_antilag_max_ms and reading g_antilag_max_ms shows that both reach one value.
// A row that leaves replies out expects silence.
struct SettingWrite {
    const char* name;
    const char* value;
    const char* read_as;  // the variable read back
    const char* expected;
    // What the administrator hears: nothing for a value used as written.
    Lines replies = {};
};

TEST(ConsoleVariables, SettingWritesAreLenientClampedAndToldWhenNotUsedAsWritten) {
    // Out-of-range numbers move to the nearer bound and text that is no number to the lower one,
    // each with a reply, but some rows differ. A bad net_port (70000, -1, abc) reads 15050 and
    // says nothing. g_antilag 6 gives 2, not the bound 3: 6 is 110 in binary and its low two bits
    // are 10. g_antilag -1 gives 0. 1e3 is read as 1000, and 1.5 loses its fraction, which counts
    // as not used as written.
    const std::vector<SettingWrite> cases = {
        // sv_maxclients is told when clamped: SettingLimitsTest.
        {"sv_maxclients", "7", "sv_maxclients", "7"},
        {"net_poll_budget",
         "100000",
         "net_poll_budget",
         "65536",
         {"net_poll_budget 100000 is not a number from 1 to 65536; using 65536."}},
        {"net_poll_budget",
         "abc",
         "net_poll_budget",
         "1",
         {"net_poll_budget abc is not a number from 1 to 65536; using 1."}},
        {"net_poll_budget", "64", "net_poll_budget", "64"},
        {"net_port", "70000", "net_port", "15050"},
        {"net_port", "-1", "net_port", "15050"},
        {"net_port", "abc", "net_port", "15050"},
        {"net_port", "27961", "net_port", "27961"},
        {"sv_antilag_max_ms",
         "5000",
         "g_antilag_max_ms",
         "1000",
         {"sv_antilag_max_ms 5000 is not a number from 0 to 1000; using 1000."}},
        {"g_antilag_max_ms",
         "-5",
         "sv_antilag_max_ms",
         "0",
         {"g_antilag_max_ms -5 is not a number from 0 to 1000; using 0."}},
        {"g_antilag_max_ms",
         "abc",
         "g_antilag_max_ms",
         "0",
         {"g_antilag_max_ms abc is not a number from 0 to 1000; using 0."}},
        {"g_antilag_max_ms",
         "1e3",
         "g_antilag_max_ms",
         "1000",
         {"g_antilag_max_ms 1e3 is not a number from 0 to 1000; using 1000."}},
        {"g_antilag_max_ms",
         "1.5",
         "g_antilag_max_ms",
         "1",
         {"g_antilag_max_ms 1.5 is not a number from 0 to 1000; using 1."}},
        {"g_antilag_max_ms", "150", "g_antilag_max_ms", "150"},
        {"g_antilag", "yes", "sv_antilag", "1"},
        {"g_antilag",
         "6",
         "sv_antilag",
         "2",
         {"g_antilag 6 is not a number from 0 to 3; using 2."}},
        {"g_antilag",
         "-1",
         "sv_antilag",
         "0",
         {"g_antilag -1 is not a number from 0 to 3; using 0."}},
        {"g_antilag", "3", "sv_antilag", "3"},
        {"sv_antilag", "off", "g_antilag", "0"},
        {"sv_latency_report_secs",
         "99999",
         "sv_latency_report_secs",
         "3600",
         {"sv_latency_report_secs 99999 is not a number from 0 to 3600; using 3600."}},
        {"sv_latency_report_secs",
         "abc",
         "sv_latency_report_secs",
         "0",
         {"sv_latency_report_secs abc is not a number from 0 to 3600; using 0."}},
        {"sv_latency_report_secs", "60", "sv_latency_report_secs", "60"},
        {"sv_forceversion", "yes", "sv_forceversion", "1"},
        {"sv_bots_yield_to_humans", "true", "sv_bots_yield_to_humans", "1"},
        {"sv_bots_yield_to_humans", "0", "sv_bots_yield_to_humans", "0"},
        {"sv_name", "  My  Server ", "sv_name", "  My  Server "},
        {"sv_password", "hunter2", "sv_password", "hunter2"},
        {"sv_adminpass", "s3cret", "sv_adminpass", "s3cret"},
    };
    for (const SettingWrite& write : cases) {
        SCOPED_TRACE(std::string(write.name) + " " + write.value);
        // A new server for each row keeps one write from deciding what the next row reads.
        cb::ConsoleBench bench;
        // Name and value are passed apart, with no command line to split, so the blanks in "  My
        // Server " reach the setting unchanged.
        const qs::Packets packets = bench.server.apply_console_variable(
            bench.admin_slot, write.name, write.value, cb::benchStart);
        EXPECT_EQ(qz_test_support::client_packets::texts_to(packets, bench.admin_address),
                  write.replies);
        // Only the issuer hears it.
        EXPECT_EQ(packets.size(), write.replies.size());
        EXPECT_EQ(bench.value(write.read_as), write.expected);
        // The write must land in the setting itself. A copy among the user variables would be a
        // second value under the same name.
        EXPECT_FALSE(bench.server.user_variables.contains(write.name));
    }
}

// Checks the typed configuration fields instead of the text read back, so a write that only stored
// its text would fail here.
TEST(ConsoleVariables, SettingsReachTheConfigurationTheServerRunsOn) {
    cb::ConsoleBench bench;
    // One command line carries all seven writes, parted by semicolons. The values lie within their
    // ranges, so the fields must hold them exactly.
    bench.run(
        "sv_maxclients 3;net_port 27999;g_antilag 1;sv_antilag_max_ms 150;"
        "net_poll_budget 7;sv_latency_report_secs 60;sv_forceversion 1");
    const auto& config = bench.server.config;
    EXPECT_EQ(config.max_clients, 3u);
    EXPECT_EQ(config.public_port, 27999);
    EXPECT_EQ(config.antilag_mask, 1u);
    EXPECT_EQ(config.antilag_max_ms, 150);
    EXPECT_EQ(config.net_poll_budget, 7u);
    EXPECT_EQ(config.latency_report_interval, std::chrono::seconds(60));
    EXPECT_TRUE(config.force_version);
}

// Each statistic starts at a value other than zero, so the zeros expected afterwards can only come
// from the reset that the write makes.
TEST(ConsoleVariables, EveryLatencyIntervalWriteStartsAFreshReport) {
    cb::ConsoleBench bench;
    for (auto& record : bench.server.session.slots) {
        record.latency_samples = 4;
        record.latency_mean = 30.0;
        record.latency_deviation = 2.5;
        record.latency_range_samples = 4;
        record.latency_min = 20;
        record.latency_max = 40;
    }
    bench.server.last_latency_report_at = cb::benchStart;
    // Set to the interval that is about to be written, so a write that acted only on a change of
    // value would leave the statistics standing and fail.
    bench.server.config.latency_report_interval = std::chrono::seconds(10);

    // The same interval again still restarts the report.
    bench.run("sv_latency_report_secs 10");
    for (const auto& record : bench.server.session.slots) {
        EXPECT_EQ(record.latency_samples, 0u);
        EXPECT_EQ(record.latency_mean, 0.0);
        EXPECT_EQ(record.latency_deviation, 0.0);
        EXPECT_EQ(record.latency_range_samples, 0u);
        EXPECT_EQ(record.latency_min, 0);
        EXPECT_EQ(record.latency_max, 0);
    }
    // The time of the last report is cleared, not set to the present: an empty optional means that
    // no report has been made yet.
    EXPECT_FALSE(bench.server.last_latency_report_at.has_value());
}

TEST(ConsoleVariables, BandwidthReadsTheSessionRatesWhateverIsWrittenToIt) {
    cb::ConsoleBench bench;
    // Above 2^64, so a 64-bit rendering would show.
    bench.server.session.upload_rate = static_cast<unsigned __int128>(1) << 70;
    bench.server.session.download_rate = 12345;
    const std::string rates = "1180591620717411303424 up, 12345 down";
    EXPECT_EQ(bench.value("bandwidth"), rates);
    EXPECT_EQ(bench.replies("set bandwidth 5"),
              std::vector<std::string>{"bandwidth shows the session's rates; it cannot be set."});
    EXPECT_EQ(bench.value("bandwidth"), rates);
    // The refused write still leaves 5 among the user variables. Reading bandwidth must go on
    // showing the rates, so the session's value has to be looked up before the user variable of
    // that name.
    EXPECT_EQ(bench.server.user_variables.at("bandwidth"), "5");
    EXPECT_EQ(bench.replies("bandwidth"),
              std::vector<std::string>{"'bandwidth' -> '" + rates + "'"});
}

// The address lives in two places: the text in the configuration and the parsed socket address on
// the server. A write has to renew both.
TEST(ConsoleVariables, MasterWritesApplyTheAddressAgain) {
    cb::ConsoleBench bench;
    bench.run("net_master 192.0.2.77:27950");
    EXPECT_EQ(bench.server.config.master_addr, "192.0.2.77:27950");
    ASSERT_TRUE(bench.server.master_addr.has_value());
    EXPECT_EQ(*bench.server.master_addr, qz_server_core::SocketAddress::v4(192, 0, 2, 77, 27950));
    // An empty value is a valid write. It must also drop the parsed address, or the server would
    // keep the one set above.
    bench.server.apply_console_variable(bench.admin_slot, "net_master", "", cb::benchStart);
    EXPECT_FALSE(bench.server.master_addr.has_value());
    EXPECT_EQ(bench.value("net_master"), "");
}

TEST(ConsoleVariables, ExistenceCoversSettingsGameParametersAndUserVariables) {
    cb::ConsoleBench bench;
    for (const char* name :
         {"g_map", "g_mode", "g_preset", "bandwidth", "sv_antilag", "g_antilag_max_ms",
          "sv_adminpass", "sv_latency_report_secs", "g_airaccel", "g_weakfactor", "g_fps"}) {
        EXPECT_TRUE(bench.server.console_variable_exists(name)) << name;
    }
    // G_FPS fails although g_fps exists, so names are matched by case. The empty name is no
    // variable either.
    for (const char* name : {"zz", "G_FPS", ""}) {
        EXPECT_FALSE(bench.server.console_variable_exists(name)) << name;
    }
    // The configuration names lv lists read what start-up took, and are not
    // written while the server runs.
    for (const char* name : {"bot_inacc", "debugbot", "debugmap"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(bench.server.console_variable_exists(name));
        // Copied before the write below, so that the later comparison is with the start-up value.
        // The at() call throws if the configuration has no entry of that name.
        const std::string started = bench.server.config.extra_params.at(name);
        EXPECT_EQ(bench.value(name), started);
        // Tried with new, which would empty an ordinary user variable. Here it must neither change
        // the reading nor leave a user variable behind.
        bench.run(std::string("new ") + name);
        EXPECT_EQ(bench.value(name), started);
        EXPECT_FALSE(bench.server.user_variables.contains(name));
    }
}

// The value comes from the stored table at each reading. With the entry gone the result is an
// empty optional, not an empty string, and typing the name is answered like any unknown command.
TEST(ConsoleVariables, GameParametersReadTheStoredTableAndNothingWithoutAnEntry) {
    cb::ConsoleBench bench;
    bench.server.parameters.set_param("g_gravity", "800");
    EXPECT_EQ(bench.value("g_gravity"), "800");
    bench.server.parameters.values.erase("g_gravity");
    EXPECT_FALSE(bench.server.console_variable_value("g_gravity").has_value());
    EXPECT_EQ(bench.replies("g_gravity"), std::vector<std::string>{"Unknown command 'g_gravity'."});
}

// The console's own reading shows both passwords, while the public one returns an empty optional
// for them. A user variable and a name that does not exist give that same result, so the answer
// does not tell a client that mine is set.
TEST(ConsoleVariables, ClientsReadNeitherPasswordsNorUserVariables) {
    cb::ConsoleBench bench;
    bench.run("sv_password pw;sv_adminpass apw;sv_name Arena;set mine 1");
    EXPECT_EQ(bench.value("sv_password"), "pw");
    EXPECT_EQ(bench.value("sv_adminpass"), "apw");
    const qs::Server& server = bench.server;
    EXPECT_FALSE(server.public_console_variable_value("sv_password").has_value());
    EXPECT_FALSE(server.public_console_variable_value("sv_adminpass").has_value());
    EXPECT_FALSE(server.public_console_variable_value("mine").has_value());
    EXPECT_FALSE(server.public_console_variable_value("nosuch").has_value());
    EXPECT_EQ(server.public_console_variable_value("sv_name"), "Arena");
    // For a setting that clients may read, the public value is the same text as the console's own,
    // not a separate rendering.
    EXPECT_EQ(server.public_console_variable_value("g_fps"),
              server.console_variable_value("g_fps"));
    EXPECT_EQ(server.public_console_variable_value("g_mode"), "0");
    EXPECT_EQ(server.public_console_variable_value("bandwidth"), "0 up, 0 down");
}

TEST(ConsoleVariables, UserVariablesComeAfterSettingsBeforeGameParameters) {
    cb::ConsoleBench bench;
    // set takes the rest of the command as the value, blanks included, so foo holds "bar baz". new
    // creates a with an empty value, and the b after it is not stored.
    bench.run("set foo bar baz;new a b");
    EXPECT_EQ(bench.value("foo"), "bar baz");
    EXPECT_EQ(bench.value("a"), "");
    // new on a name already in use empties it instead of keeping the old value.
    bench.run("new foo");
    EXPECT_EQ(bench.value("foo"), "");
    // A game-parameter name never becomes a user variable.
    bench.run("set g_gravity 700");
    EXPECT_FALSE(bench.server.user_variables.contains("g_gravity"));
}

TEST(ConsoleVariables, ModeReadsTheDriversDigitAndPresetIsClassified) {
    // The mode is chosen when the bench is built, not by a console write, so the digit 3 must come
    // from the running game.
    cb::ConsoleBench ctf(
        qz_test_support::in_process::in_mode(qz_server::game_mode::GameModeKind::Ctf));
    EXPECT_EQ(ctf.value("g_mode"), "3");
    cb::ConsoleBench ffa;
    EXPECT_EQ(ffa.value("g_mode"), "0");
    // The first projection is taken at construction; the table defaults
    // are no preset's values.
    ASSERT_TRUE(ffa.server.driver.snapshot_heads().has_value());
    EXPECT_EQ(ffa.value("g_preset"), "custom");
}

TEST(ConsoleVariables, PresetAndGameParameterWritesReplyTheirOwnErrors) {
    cb::ConsoleBench bench;
    const auto replies = bench.replies("g_preset nosuchpreset");
    // Stops the test here if the count is wrong, because the lines below index the first reply.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].starts_with("Couldn't set g_preset: ")) << replies[0];
    // A reply longer than the bare prefix shows that a reason follows, without fixing its wording.
    EXPECT_GT(replies[0].size(), std::string("Couldn't set g_preset: ").size());
}

TEST(ConsoleVariables, FrameRatesBelowTheFloorAreAnsweredWithTheClamp) {
    struct Case {
        const char* value;
        std::vector<std::string> replies;
    };
    // At 16 frames a second a frame lasts 1000 / 16 = 62.5 ms, within the 64 ms limit. At 15 it
    // would last about 66.7 ms, so 16 is the lowest whole rate allowed. The text 0x is answered
    // with the clamp, unlike abc.
    const std::vector<Case> cases = {
        {"10", {"g_fps 10 would make frames longer than 64 ms; using 16."}},
        {"-3", {"g_fps -3 would make frames longer than 64 ms; using 16."}},
        {"0x", {"g_fps 0x would make frames longer than 64 ms; using 16."}},
        {"16", {}},
        {"60", {}},
        {"abc", {}},  // refused as no number, not clamped
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value);
        cb::ConsoleBench bench;
        const auto packets = bench.server.apply_console_variable(bench.admin_slot, "g_fps",
                                                                 test.value, cb::benchStart);
        std::vector<std::string> clamp_replies;
        for (const auto& text :
             qz_test_support::client_packets::texts_to(packets, bench.admin_address)) {
            // Keeps only texts that open with the setting's name, as the clamp does. An answer of
            // another form, such as one to abc, therefore does not fail the row.
            if (text.starts_with("g_fps ")) clamp_replies.push_back(text);
        }
        EXPECT_EQ(clamp_replies, test.replies);
    }
}

// A game parameter out of its range reads back as the value the game uses,
// and only the issuer hears the clamp, once.
TEST(ConsoleVariables, GameParametersOutOfRangeReadBackAsUsedAndAreToldOnce) {
    struct Case {
        const char* name;
        const char* value;
        const char* read_back;
        std::vector<std::string> replies;
    };
    // The ranges differ by parameter: g_fps ends at 500, g_armorabsorb at 1, and the item and
    // weapon values at the bounds of a signed 16-bit number, -32768 and 32767. So -1 is in range
    // for g_noitem and passes without a reply, as does g_fps at exactly 500.
    const std::vector<Case> cases = {
        {"g_fps", "1000", "500", {"g_fps 1000 is above 500; using 500."}},
        {"g_itemradius", "99999", "32767", {"g_itemradius 99999 is above 32767; using 32767."}},
        {"g_noitem", "70000", "32767", {"g_noitem 70000 is above 32767; using 32767."}},
        {"g_noweapon", "-70000", "-32768", {"g_noweapon -70000 is below -32768; using -32768."}},
        {"g_armorabsorb", "1.5", "1", {"g_armorabsorb 1.5 is above 1; using 1."}},
        {"g_noitem", "-1", "-1", {}},
        {"g_itemradius", "700", "700", {}},
        {"g_fps", "500", "500", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.name) + " " + test.value);
        cb::ConsoleBench bench;
        const auto packets = bench.server.apply_console_variable(bench.admin_slot, test.name,
                                                                 test.value, cb::benchStart);
        std::vector<std::string> told;
        for (const auto& text :
             qz_test_support::client_packets::texts_to(packets, bench.admin_address)) {
            if (text.starts_with(std::string(test.name) + " ")) told.push_back(text);
        }
        // Comparing whole lists also catches a clamp that is told twice.
        EXPECT_EQ(told, test.replies);
        EXPECT_EQ(bench.value(test.name), test.read_back);
        // The game was given the same value.
        if (std::string_view(test.name) == "g_itemradius") {
            // A correct reading could still hide a game running on the raw value, so the radius is
            // taken from the projected rules too: 99999 must arrive there as 32767. The assertion
            // guards the dereference that follows.
            ASSERT_TRUE(bench.server.driver.snapshot_heads());
            EXPECT_EQ(std::to_string(bench.server.driver.snapshot_heads()->rules.item_radius),
                      test.read_back);
        }
    }
}

// A master address that can never be used turns heartbeats off: the issuer
// and standard error are told.
TEST(ConsoleVariables, AnUnusableMasterAddressIsTold) {
    const struct {
        const char* value;
        // Empty means that the address is accepted, or cleared by an empty value, with nothing
        // said in either place.
        std::optional<std::string> told;
    } cases[] = {
        {"a:b:c",
         "master address \"a:b:c\" cannot be used: there is no port number after its last \":\"; "
         "no "
         "heartbeats are sent"},
        {"127.0.0.1:0",
         "master address \"127.0.0.1:0\" cannot be used: the port 0 is not from 1 to 65535; no "
         "heartbeats are sent"},
        {":99999",
         "master address \":99999\" cannot be used: there is no host before the port; no "
         "heartbeats "
         "are sent"},
        {"192.0.2.77:27950", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        cb::ConsoleBench bench;
        // Starts from a usable address, so that finding none at the end proves the bad write
        // removed it. It runs before the capture, which keeps its own output out of the log
        // compared below.
        bench.run("net_master 192.0.2.77:27950");
        testing::internal::CaptureStderr();
        const auto packets = bench.server.apply_console_variable(bench.admin_slot, "net_master",
                                                                 c.value, cb::benchStart);
        const std::string log = testing::internal::GetCapturedStderr();
        const auto replies =
            qz_test_support::client_packets::texts_to(packets, bench.admin_address);
        if (!c.told) {
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(log, "");
            continue;
        }
        // Reply and log share one sentence: the reply adds a full stop, the log line a program
        // prefix and a newline.
        EXPECT_EQ(replies, std::vector<std::string>{*c.told + "."});
        EXPECT_EQ(log, "qz-server " + *c.told + "\n");
        EXPECT_FALSE(bench.server.master_addr.has_value());
    }
}

// The README's table of the limits each mode starts with, read back from a
// server started in that mode on the bundled map.
TEST(ConsoleVariables, EachModeStartsWithTheLimitsTheReadmeNames) {
    std::ifstream in(qz_test_support::repository_file("README.md"));
    std::string line;
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        // A cheap first filter: the line must open with a cell in backquotes and hold two such
        // cells side by side.
        if (!line.starts_with("| `") || line.find("` | `") == std::string::npos) continue;
        // | `ffa` | `50` | `10` | `0` |
        std::vector<std::string> cells;
        // Collects the text between backquotes, cell by cell. In "| `ffa` | `50` |" the first pair
        // gives ffa; the search then finds the next "| `" and steps two characters on, to the
        // backquote that opens 50.
        for (std::size_t at = line.find('`'); at != std::string::npos;) {
            const std::size_t end = line.find('`', at + 1);
            cells.push_back(line.substr(at + 1, end - at - 1));
            at = line.find("| `", end);
            // npos has to be kept as it is. Adding 2 would wrap it round to 1 and the loop would
            // start over near the front of the line.
            at = at == std::string::npos ? at : at + 2;
        }
        // Drops rows of other tables: only four cells with a mode name in the first make a limits
        // row.
        if (cells.size() != 4 || !qz_server::game_mode::parse(cells[0])) continue;
        ++rows;
        SCOPED_TRACE(line);
        qz_server::config::ServerConfig config = qz_server::config::ServerConfig::default_();
        // The mode goes in as a start-up parameter, so the limits read below are those the server
        // starts with, not the result of a later mode change.
        config.startup_params = {{"g_mode", cells[0]}};
        testing::internal::CaptureStderr();
        auto server = qs::Server::create(std::move(config), cb::benchStart);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(server.has_value()) << qz_server::debug(server.error());
        EXPECT_EQ(server->console_variable_value("g_fraglimit"), cells[1]);
        EXPECT_EQ(server->console_variable_value("g_timelimit"), cells[2]);
        EXPECT_EQ(server->console_variable_value("g_capturelimit"), cells[3]);
    }
    // Without this count, a README whose table changed its form would match no row and the test
    // would pass having checked nothing.
    EXPECT_EQ(rows, 8u);
}

// Splits the text after the first ": " at single blanks; the text must hold that mark. In
// "Variables (2): a b" reading starts at index 15, takes a, then b, whose end is the end of the
// text, and stops once the index passes it.
std::vector<std::string> listed_names(const std::string& list) {
    std::vector<std::string> names;
    const std::size_t colon = list.find(": ");
    std::size_t at = colon + 2;
    // The bound includes the end of the text, so a trailing blank yields an empty name, which the
    // callers' checks can then notice, instead of vanishing.
    while (at <= list.size()) {
        const std::size_t blank = std::min(list.find(' ', at), list.size());
        names.push_back(list.substr(at, blank - at));
        at = blank + 1;
    }
    return names;
}

TEST(ConsoleVariables, TheListHoldsEveryNameOnceSortedByBytes) {
    cb::ConsoleBench bench;
    const std::string fresh = bench.server.console_variable_list();
    ASSERT_TRUE(
        fresh.starts_with("Variables (61): bandwidth bot_inacc debugbot debugmap g_airaccel "))
        << fresh;
    const auto names = listed_names(fresh);
    ASSERT_EQ(names.size(), 61u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Comparing neighbours is enough to find a repeated name only because the list has just been
    // shown to be sorted.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.back(), "sv_password");
    for (const auto& row : qz_server::config::game_param_table()) {
        EXPECT_NE(std::find(names.begin(), names.end(), row.key), names.end()) << row.key;
    }

    // A user variable of a listed name appears once; a new one sorts in.
    bench.run("set bandwidth 5;set debugbot 1;set zz 1;set Z 1");
    const auto after = listed_names(bench.server.console_variable_list());
    EXPECT_TRUE(bench.server.console_variable_list().starts_with("Variables (63): Z bandwidth "));
    EXPECT_EQ(after.back(), "zz");
    EXPECT_EQ(bench.replies("lv"), std::vector<std::string>{bench.server.console_variable_list()});
}

}  // namespace console_variables_test

namespace console_variables_test {

// The refusal depends on the connected clients: both lack ctf-v1, so the mode stays 0. Once their
// records carry the flag, the same command succeeds. The last write shows that a digit is taken as
// well as a name.
TEST(ConsoleVariables, ModeWritesGoThroughTheMatchFlowAndReplyItsErrors) {
    cb::ConsoleBench bench;
    EXPECT_EQ(bench.replies("g_mode ctf"),
              Lines{"Couldn't set g_mode: cannot enable ctf while 2 connected client(s) lack "
                    "ctf-v1 support"});
    EXPECT_EQ(bench.value("g_mode"), "0");
    for (auto& record : bench.server.session.slots) record.ctf_v1 = true;
    bench.run("g_mode ctf");
    EXPECT_EQ(bench.value("g_mode"), "3");
    bench.run("g_mode 2");
    EXPECT_EQ(bench.value("g_mode"), "2");
}

TEST(ConsoleVariables, PresetReadsTheLatestProjectionsRules) {
    cb::ConsoleBench bench;
    EXPECT_EQ(bench.value("g_preset"), "custom");  // the table defaults are no preset
    bench.run("g_preset heavyweight");
    EXPECT_EQ(bench.value("g_preset"), "heavyweight");
    // Two kinds of refusal follow, a known preset that does not suit the current mode and a name
    // that is no preset. Neither may disturb the heavyweight rules already in use.
    EXPECT_EQ(bench.replies("g_preset dmm4"),
              Lines{"Couldn't set g_preset: the DMM4 preset does not apply to free for all"});
    EXPECT_EQ(bench.replies("g_preset nosuch"),
              Lines{"Couldn't set g_preset: unknown preset 'nosuch' (known presets: standard, "
                    "heavyweight, dmm4)"});
    EXPECT_EQ(bench.value("g_preset"), "heavyweight");
}

TEST(ConsoleVariables, MapWritesTakeALastPresetWordOff) {
    qz_test_support::TempDirectory directory;
    // The bundled map is copied under three names, so each map change below loads valid content
    // and only the handling of the name is under test.
    std::ifstream in(qz_test_support::repository_file("maps/qzmap1.map"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (const char* name : {"qzmap1.map", "arena.map", "my arena.map"})
        directory.write(name, bytes);

    cb::ConsoleBench bench;
    // Puts the current map in the temporary directory, where the bare names arena and my arena
    // have their copies.
    bench.server.config.map_path = (directory.path() / "qzmap1.map").string();
    testing::internal::CaptureStderr();  // the restarts' lines
    const Lines preset = bench.replies("g_map arena heavyweight");
    EXPECT_EQ(bench.value("g_map"), "arena");
    // Searched for among the replies because the map change may bring other texts before or after
    // it.
    EXPECT_NE(std::find_if(preset.begin(), preset.end(),
                           [](const std::string& text) {
                               return text.starts_with("Preset changed to 'Heavyweight'");
                           }),
              preset.end());
    // The last word, arena, names no preset, so the whole text is the map's name and no preset
    // change may be announced.
    const Lines plain = bench.replies("g_map my arena");
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(bench.value("g_map"), "my arena");
    for (const std::string& text : plain) EXPECT_FALSE(text.starts_with("Preset changed")) << text;

    const Lines missing = bench.replies("g_map nosuch heavyweight");
    // Exactly one reply means that the failed map change also held back the preset named after it.
    // The assertion protects the indexing below.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(missing[0].starts_with("Couldn't change map: ")) << missing[0];
    EXPECT_EQ(bench.value("g_map"), "my arena");
}

}  // namespace console_variables_test
