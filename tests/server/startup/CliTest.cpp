/*
 * Drives server start-up from a list of arguments, a fake environment and an optional
 * configuration file, and checks the resulting settings, the error, or the lines told about what
 * was skipped. The fixture's start() assembles the inputs and calls build_startup_config;
 * config_of() and error_of() unwrap its two outcomes. Log lines gather in one shared vector across
 * starts, so a test that compares them after several starts has to clear it in between. The plain
 * tests call the smaller functions directly: version and usage text, query forms, key recognition,
 * path and address resolution, and the process environment. Expected texts are compared whole in
 * nearly all places, so rewording a message means changing its row here.
 */
#include "server/startup/cli.hpp"

#include "server/game/game_map.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

namespace cli = qz_server::cli;
namespace config = qz_server::config;
using qz_server::ServerError;
using qz_server::config::ServerConfig;
using qz_server_core::to_text;
using Args = std::vector<std::string>;

// A command line run against a fixed environment, with the default
// configuration file looked for inside a fresh directory.
class CliStartup : public ::testing::Test {
  protected:
    // Fill this before calling start(), which looks names up while it runs. A name that is not in
    // the map counts as unset, which is different from one mapped to an empty string.
    std::map<std::string, std::string> environment;
    // GoogleTest builds a new fixture object for each test, so a server.cfg written by one test is
    // not seen by the next. Until a test writes that file, start-up finds no default
    // configuration.
    qz_test_support::TempDirectory directory;
    // Lines are appended by each start() and not removed by it. Clear this before a start whose
    // lines are compared, or those of earlier starts are counted too.
    std::vector<std::string> logged;

    // Runs start-up once and hands back the result unopened, so that a test can look at either the
    // configuration or the error. The callbacks refer to this fixture, which outlives the local
    // inputs.
    std::expected<cli::StartupConfig, ServerError> start(const Args& arguments) {
        cli::StartupInputs inputs{arguments};
        inputs.log = [this](std::string_view line) { logged.emplace_back(line); };
        // The name is copied into a string for the lookup because a map with the default
        // comparison cannot be searched by string_view.
        inputs.read_environment = [this](std::string_view name) {
            const auto found = environment.find(std::string(name));
            // A default-constructed value stands for an unset variable; start-up answers it with
            // MissingEnvironmentVariable, as the Errors test shows.
            if (found == environment.end()) return cli::EnvironmentValue{};
            return cli::EnvironmentValue{cli::EnvironmentValue::State::Text, found->second};
        };
        // Pointing the default into the temporary directory keeps a server.cfg in the working
        // directory from changing the results.
        inputs.default_config_path = directory.path() / "server.cfg";
        return cli::build_startup_config(inputs);
    }

    // For arguments that are expected to start. A fatal ASSERT cannot be used in a function that
    // returns a value, so a failure is recorded with the error's text and a default-constructed
    // configuration is returned for the caller's comparisons to go on with.
    ServerConfig config_of(const Args& arguments) {
        const auto started = start(arguments);
        EXPECT_TRUE(started.has_value()) << qz_server::debug(started.error());
        return started ? started->config : ServerConfig{};
    }

    // For arguments that are expected to be refused. If start-up succeeds after all, the word
    // "started" is returned; it equals none of the expected error texts, so the caller's
    // comparison fails as well.
    std::string error_of(const Args& arguments) {
        const auto started = start(arguments);
        EXPECT_FALSE(started.has_value());
        return started ? std::string("started") : qz_server::debug(started.error());
    }
};

// The empty text has to be turned away separately: find_first_not_of finds nothing in it and would
// report it as made of allowed characters only.
bool all_of_chars(std::string_view text, std::string_view allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// Peels the known head and tail off the line, then cuts the middle at its two labels. Only the
// form of the commit, branch and time is checked, since their values change from build to build.
TEST(CliVersion, LineCarriesTheBuildValues) {
    const std::string line = cli::version_text();
    SCOPED_TRACE(line);
    constexpr std::string_view head = "qz-server 0.1.0 protocol=2 commit=";
    constexpr std::string_view tail = " vorn_game_machine_build=qz-game-machine-build-v1";
    // Both ends must match before the sizes are subtracted below. On a line shorter than the two
    // together, the unsigned subtraction would wrap around to a huge length.
    ASSERT_TRUE(line.starts_with(head) && line.ends_with(tail));
    const std::string_view values =
        std::string_view(line).substr(head.size(), line.size() - head.size() - tail.size());
    // {commit} branch={branch} built_at={time}
    const std::size_t branch_at = values.find(" branch=");
    // The first " branch=" and the last " built_at=" are used, so whatever lies between them is
    // taken as the branch and then has to pass the character check, which allows no space.
    const std::size_t time_at = values.rfind(" built_at=");
    ASSERT_NE(branch_at, std::string_view::npos);
    ASSERT_NE(time_at, std::string_view::npos);
    const std::string_view commit = values.substr(0, branch_at);
    // The 8 and the 10 on the next line are the lengths of " branch=" and " built_at=". With a
    // 40-character commit and the branch main, branch_at is 40, the branch starts at 48, time_at
    // is 52, the length is 52 - 40 - 8 = 4, and the time starts at 62.
    const std::string_view branch = values.substr(branch_at + 8, time_at - branch_at - 8);
    const std::string_view built_at = values.substr(time_at + 10);
    // Forty lower-case hexadecimal digits are the full form of a Git SHA-1 commit id, so an
    // abbreviated id fails here.
    EXPECT_EQ(commit.size(), 40u);
    EXPECT_TRUE(all_of_chars(commit, "0123456789abcdef"));
    EXPECT_TRUE(all_of_chars(
        branch, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-"));
    // The length is asserted, not just expected, because positions 8 and 15 are read below and
    // string_view does not check its index. Eight digits, a T, six digits and a Z make 16.
    ASSERT_EQ(built_at.size(), 16u);
    EXPECT_TRUE(all_of_chars(built_at.substr(0, 8), "0123456789"));
    EXPECT_EQ(built_at[8], 'T');
    EXPECT_TRUE(all_of_chars(built_at.substr(9, 6), "0123456789"));
    EXPECT_EQ(built_at[15], 'Z');
}

// Version and help are found at any position, even where the word would otherwise be an option's
// value, as in "--name -h". Neither an unknown option nor a configuration path that does not exist
// gets in the way, so these queries still answer on a command line that could not start a server.
TEST(CliQueryForm, VersionAnywhereAndTheFloatCheckOnlyAlone) {
    using cli::QueryForm;
    // The forms that yield None mark the limits: the spelling is case-sensitive, the short form
    // takes one dash and the long form two, and the float check next to any ordinary argument is
    // no longer a query.
    const struct {
        Args arguments;
        QueryForm form;
    } cases[] = {
        {{"-V"}, QueryForm::Version},
        {{"--bogus", "--max-clients", "--version"}, QueryForm::Version},
        {{"--config", "/no/such/file", "-V"}, QueryForm::Version},
        {{"--check-float-environment", "-V"}, QueryForm::Version},
        {{"--check-float-environment"}, QueryForm::FloatEnvironment},
        {{"--check-float-environment", "--no-master"}, QueryForm::None},
        {{"-v"}, QueryForm::None},
        {{"--V"}, QueryForm::None},
        {{}, QueryForm::None},
        {{"-h"}, QueryForm::Help},
        {{"--help"}, QueryForm::Help},
        {{"27960", "--bogus", "--config", "/no/such/file", "--help"}, QueryForm::Help},
        {{"--check-float-environment", "-h"}, QueryForm::Help},
        {{"--name", "-h"}, QueryForm::Help},
        // Whichever of the two comes first is answered.
        {{"-V", "-h"}, QueryForm::Version},
        {{"--help", "--version"}, QueryForm::Help},
        {{"--bogus", "-h", "-V"}, QueryForm::Help},
        {{"-H"}, QueryForm::None},
        {{"-help"}, QueryForm::None},
        {{"--h"}, QueryForm::None},
    };
    for (const auto& c : cases) {
        // Names the row in the failure message; without it a failed comparison in the loop would
        // not tell which arguments caused it.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(cli::query_form(c.arguments), c.form);
    }
}

TEST(CliQueryForm, Answers) {
    // The version text carries no line end of its own, so the answer adds one. The usage text
    // already ends in one, which is why the next check compares it unchanged.
    EXPECT_EQ(cli::query_answer(cli::QueryForm::Version).value(), cli::version_text() + "\n");
    EXPECT_EQ(cli::query_answer(cli::QueryForm::Help).value(), cli::usage_text());
    // The test process runs in the environment the machine needs.
    EXPECT_EQ(cli::query_answer(cli::QueryForm::FloatEnvironment).value(),
              "qz-server strict-float runtime environment: supported\n");
}

// The options of the README's command-line table, each as its first column
// writes it ("--config FILE", "-V", "--version").
std::vector<std::string> readme_options() {
    // If the README cannot be opened, the first getline fails and the result is empty; the
    // caller's minimum of 20 options then reports it.
    std::ifstream in(qz_test_support::repository_file("README.md"));
    std::vector<std::string> options;
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        // Tables before the one headed "Option" are passed over, since rows count only once this
        // heading has been seen.
        if (line.starts_with("| Option |")) in_table = true;
        if (!in_table) continue;
        // A line that is no option row is skipped while nothing has been collected, which covers
        // the heading itself and the dashes under it. After the first option the same kind of line
        // ends the table, so later tables are not read.
        if (!line.starts_with("| `")) {
            if (!options.empty()) break;
            continue;
        }
        // Cuts out the first cell without its borders. In "| `--config FILE` | text |" the next "
        // |" is at 17, so 17 - 2 = 15 characters are taken: the option and its two backticks.
        const std::string first = line.substr(2, line.find(" |", 2) - 2);
        // Each step goes from an opening backtick past its closing one to the next opening one, so
        // the backticks in a cell have to come in pairs. For "`-V`, `--version`" the first pair is
        // at 0 and 3 and gives "-V"; the search resumes at 4, finds 6 and 16, and gives
        // "--version".
        for (std::size_t at = first.find('`'); at != std::string::npos;
             at = first.find('`', first.find('`', at + 1) + 1)) {
            options.push_back(first.substr(at + 1, first.find('`', at + 1) - at - 1));
        }
    }
    return options;
}

// Compares two lists that are kept by hand in different places, the usage text and the README's
// table. An option added, renamed or given another value name in only one of them fails here.
TEST(CliUsage, NamesEveryOptionOfTheReadmeWithItsValueAndWhereTheReadmeIs) {
    const std::string usage = cli::usage_text();
    SCOPED_TRACE(usage);
    EXPECT_TRUE(usage.starts_with("usage: qzsv [PORT [MASTER]] [OPTION | KEY VALUE]...\n"));
    EXPECT_TRUE(usage.ends_with("\n"));
    // The heading and the path are searched for as one string, so the README's full path has to
    // stand on the line directly after the heading.
    EXPECT_NE(usage.find("described in the README:\n" +
                         (qz_test_support::source_root() / "README.md").string() + "\n"),
              std::string::npos);
    // The option lines, "  --config FILE   meaning", as the usage lists them.
    std::vector<std::string> listed;
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        // The limit of 80 columns applies to all lines of the usage, not only to those with
        // options; getline has already removed the line end.
        EXPECT_LE(line.size(), 80u) << line;
        if (!line.starts_with("  -")) continue;
        // The option column ends at the first double space after the indentation, so a single
        // space, as in "--config FILE", stays part of the option. Without a double space the whole
        // rest of the line is taken.
        const std::string option = line.substr(2, line.find("  ", 2) - 2);
        // Two characters of indentation, two of gap and at least one of text are needed. A line
        // without a gap has an option two shorter than itself, so it falls short of this and is
        // reported as lacking its meaning.
        EXPECT_GT(line.size(), option.size() + 4) << "a meaning follows: " << line;
        std::size_t at = 0;
        // Splits spellings that share a line. In "-V, --version" the comma is at 2, so "-V" is
        // stored and the search goes on at 4; no further comma is found, "--version" is stored,
        // and the end is reached at 13.
        while (at < option.size()) {
            const std::size_t comma = option.find(", ", at);
            listed.push_back(
                option.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? option.size() : comma + 2;
        }
    }
    const std::vector<std::string> documented = readme_options();
    // Guards the comparison below: if the README's table were not recognised and the usage listed
    // nothing either, two empty sets would agree and the test would pass without checking
    // anything.
    ASSERT_GE(documented.size(), 20u);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              std::set<std::string>(documented.begin(), documented.end()));
    // Sets hide repetition, so the counts are compared as well; an option listed twice on one side
    // only shows up here.
    EXPECT_EQ(listed.size(), documented.size());
}

TEST(CliLegacyKey, Vocabulary) {
    const struct {
        const char* text;
        bool key;
    } cases[] = {
        {"net_poll_budget", true},
        {"net_master", true},
        {"net_port", true},
        {"debugmap", true},
        {"bot_", true},
        {"bot_inacc", true},
        {"g_", true},
        {"g_mode", true},
        {"sv_name", true},
        {"debugbot", false},
        {"bot", false},
        {"net_other", false},
        {"10.0.0.5", false},
        {"G_MODE", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::looks_like_legacy_param_key(c.text), c.key);
    }
}

TEST(CliConfigParent, CanonicalParentOrTheRoot) {
    const qz_test_support::TempDirectory directory;
    // The path goes through sub and back out, so the operating system can follow it only while sub
    // exists. It is there to show that the result is resolved and not just the written path with
    // its last part cut off.
    const auto file = directory.write("sub/../a.cfg", "");
    // The expected value is made canonical too, because the temporary directory may itself be
    // reached through a symbolic link.
    const auto canonical_dir = std::filesystem::canonical(directory.path());
    EXPECT_EQ(cli::config_parent(directory.path() / "sub/../a.cfg").value(), canonical_dir);
    EXPECT_EQ(cli::config_parent(file).value(), canonical_dir);
    // The root has no parent above it, so it is returned as its own parent.
    EXPECT_EQ(cli::config_parent("/").value(), std::filesystem::path("/"));
    // Resolving needs the file to exist, not only its directory: the directory is there in this
    // case and the call still fails, with an error that holds the path and the system's reason.
    const auto missing = cli::config_parent(directory.path() / "missing.cfg");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(qz_server::debug(missing.error()), "Io(\"couldn't resolve the path " +
                                                     (directory.path() / "missing.cfg").string() +
                                                     ": No such file or directory (os error 2)\")");
}

TEST(CliArguments, ProgramNameDroppedAndNonUtf8Refused) {
    // The bytes c3 a9 are a complete two-byte UTF-8 character. The byte e9 used further down
    // announces a three-byte one, and the n after it cannot continue it.
    const char* good[] = {"qzsv", "--name", "Ar\xc3\xa9na"};
    EXPECT_EQ(cli::arguments_from_process(3, good).value(), (Args{"--name", "Ar\xc3\xa9na"}));
    // The refused word has index 2 in this array, the number the error gives; the program name at
    // 0 is not counted as an argument. The -V after it does not help, since the whole list is
    // converted or none of it.
    const char* bad[] = {"qzsv", "--name", "Ar\xe9na", "-V"};
    const auto refused = cli::arguments_from_process(4, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(qz_server::debug(refused.error()),
              "Io(\"command-line argument 2 is not valid UTF-8\")");
}

// With no arguments and no server.cfg in the directory, these are the built-in values. The
// configuration directory stays "." as long as no file has been read.
TEST_F(CliStartup, DefaultsWithoutArguments) {
    const auto started = start({});
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(to_text(started->bind_address), "0.0.0.0:15050");
    EXPECT_EQ(started->config.public_port, 15050);
    EXPECT_EQ(started->config.config_dir, std::filesystem::path("."));
}

// Follows how the address to listen on and the port to announce are settled separately. The
// announced port is the one set by --public-port or net_port, otherwise the bind port if it is not
// 0, otherwise 15050.
TEST_F(CliStartup, LegacyFormAndBindRules) {
    const struct {
        Args arguments;
        const char* bind;
        std::uint16_t public_port;
        const char* master;
        const char* name;
    } cases[] = {
        {{"27960"}, "0.0.0.0:27960", 27960, "", "QZ Server"},
        {{"27960", "sv_name", "Arena"}, "0.0.0.0:27960", 27960, "", "Arena"},
        {{"27960", "127.0.0.5", "30000"}, "0.0.0.0:27960", 27960, "127.0.0.5", "QZ Server"},
        {{"27960", "127.0.0.5", "--name", "X"}, "0.0.0.0:27960", 27960, "127.0.0.5", "X"},
        // A first argument that is no port reads as a key.
        {{"70000", "sv_name", "--name", "X"}, "0.0.0.0:15050", 15050, "", "X"},
        {{"--bind", "127.0.0.1:4000"}, "127.0.0.1:4000", 4000, "", "QZ Server"},
        {{"--bind", "127.0.0.1:4000", "--public-port", "5000"},
         "127.0.0.1:4000",
         5000,
         "",
         "QZ Server"},
        {{"--bind", "127.0.0.1:4000", "net_port", "6000"}, "127.0.0.1:4000", 6000, "", "QZ Server"},
        {{"net_port", "6000"}, "0.0.0.0:6000", 6000, "", "QZ Server"},
        {{"27960", "net_port", "6000"}, "0.0.0.0:27960", 6000, "", "QZ Server"},
        {{"--public-port", "70000"}, "0.0.0.0:15050", 15050, "", "QZ Server"},
        {{"--public-port", "-5", "--bind", "127.0.0.1:4000"},
         "127.0.0.1:4000",
         4000,
         "",
         "QZ Server"},
        // A bind port of 0 leaves the public port as configured.
        {{"--bind", "127.0.0.1:0"}, "127.0.0.1:0", 15050, "", "QZ Server"},
        // A trailing value option is ignored (but --bind, see below).
        {{"--bind", "127.0.0.1:4000", "--name"}, "127.0.0.1:4000", 4000, "", "QZ Server"},
        {{"--server-id"}, "0.0.0.0:15050", 15050, "", "QZ Server"},
        {{"--master-addr", "127.0.0.5:27950", "--no-master"},
         "0.0.0.0:15050",
         15050,
         "",
         "QZ Server"},
        {{"--no-master", "--master-addr", "127.0.0.5:27950"},
         "0.0.0.0:15050",
         15050,
         "127.0.0.5:27950",
         "QZ Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto started = start(c.arguments);
        // The assertion ends the whole test at the first row that does not start, since the lines
        // below read through the result and need a value in it.
        ASSERT_TRUE(started.has_value()) << qz_server::debug(started.error());
        EXPECT_EQ(to_text(started->bind_address), c.bind);
        EXPECT_EQ(started->config.public_port, c.public_port);
        EXPECT_EQ(started->config.master_addr, c.master);
        EXPECT_EQ(started->config.server_name, c.name);
    }
}

// Two ways of reading numbers stand side by side. The player limit takes the leading number after
// blanks and is then brought into 1 to 8, so "many" counts as 0 and becomes 1. The millisecond and
// bot options need digits only, with at most a plus in front, and otherwise keep the value they
// had.
TEST_F(CliStartup, LenientNumbers) {
    using std::chrono::milliseconds;
    // Columns that a row does not concern are filled from the defaults, so changing a default
    // interval does not mean editing this table.
    const ServerConfig defaults = ServerConfig::default_();
    // The same blank shows the difference: " 3x" gives 3 players, while " 1500" leaves the timeout
    // as it was. The value 18446744073709551616 is 2 to the power 64, one more than 64 bits can
    // hold, and is treated as malformed and not wrapped to 0.
    const struct {
        Args arguments;
        std::uint32_t max_clients;
        milliseconds heartbeat;
        milliseconds timeout;
        std::uint64_t bots;
    } cases[] = {
        {{"--max-clients", "0"}, 1, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--max-clients", "99"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--max-clients", "many"}, 1, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--max-clients", " 3x"}, 3, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--heartbeat-ms", "-5"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--heartbeat-ms", "5s"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--heartbeat-ms", ""}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--heartbeat-ms", "+"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
        {{"--heartbeat-ms", "18446744073709551616"},
         8,
         defaults.heartbeat_interval,
         defaults.client_timeout,
         0},
        {{"--heartbeat-ms", "+250"}, 8, milliseconds(250), defaults.client_timeout, 0},
        {{"--client-timeout-ms", "1500"}, 8, defaults.heartbeat_interval, milliseconds(1500), 0},
        {{"--client-timeout-ms", " 1500"},
         8,
         defaults.heartbeat_interval,
         defaults.client_timeout,
         0},
        {{"--startup-bots", "3"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 3},
        {{"--startup-bots", "3", "--no-startup-bots"},
         8,
         defaults.heartbeat_interval,
         defaults.client_timeout,
         0},
        {{"--startup-bots", "-3"}, 8, defaults.heartbeat_interval, defaults.client_timeout, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ServerConfig config = config_of(c.arguments);
        EXPECT_EQ(config.max_clients, c.max_clients);
        EXPECT_EQ(config.heartbeat_interval, c.heartbeat);
        EXPECT_EQ(config.client_timeout, c.timeout);
        EXPECT_EQ(config.startup_bots, c.bots);
    }
}

// One long command line in which skipped words stand between valid ones, to show that reading
// picks up again after each of them. The name is given twice, first as Arena and then as debugbot,
// and the later one wins.
TEST_F(CliStartup, TextOptionsAndSkippedArguments) {
    const ServerConfig config =
        config_of({"--check-float-environment", "--frobnicate", "--name", "Arena", "--password",
                   "pw", "--admin-password=--not-a-flag", "--force-version", "--server-id", "abc",
                   "-x", "--name", "debugbot", "1"});
    // "-x" is an option this server does not know: "--name" after it is read
    // as an option, and "1" is a key without a value. A value that starts
    // with "--" follows its option after "=".
    EXPECT_EQ(config.server_name, "debugbot");
    EXPECT_EQ(config.password, "pw");
    EXPECT_EQ(config.admin_password, "--not-a-flag");
    EXPECT_TRUE(config.force_version);
    EXPECT_EQ(config.server_id, "abc");
    // The word debugbot was used up as the value of --name, so the setting of that name must still
    // hold its default and not the "1" that follows.
    EXPECT_EQ(config.extra_params.at("debugbot"),
              ServerConfig::default_().extra_params.at("debugbot"));

    // An empty id removes the one given before it, leaving no id at all instead of an empty text.
    EXPECT_EQ(config_of({"--server-id", "abc", "--server-id", ""}).server_id, std::nullopt);
}

// The file that is loaded and the name that is announced are separate fields. --map sets both,
// deriving the path from the name; --map-path sets the path and announces that path as the name;
// g_map, coming last, changes the announced name.
TEST_F(CliStartup, MapOptionsAdvertiseTheMapPlayed) {
    const ServerConfig by_name = config_of({"--map", "arena"});
    EXPECT_EQ(by_name.map_path, qz_server::game_map::default_map_path("arena"));
    EXPECT_EQ(by_name.map_name, "arena");
    const ServerConfig by_path = config_of({"--map", "arena", "--map-path", "maps/arena.map"});
    EXPECT_EQ(by_path.map_path, "maps/arena.map");
    EXPECT_EQ(by_path.map_name, "maps/arena.map");
    const ServerConfig by_pair = config_of({"--map-path", "maps/arena.map", "g_map", "dm2"});
    EXPECT_EQ(by_pair.map_name, "dm2");  // pairs come after the options
}

// Both command lines hold the same three pairs in a different order and must give the same list.
// Sorting by key alone would put g_fraglimit before g_mode, so the mode's first place is a rule of
// its own.
TEST_F(CliStartup, PairsInKeyOrderWithTheModeFirst) {
    const ServerConfig a = config_of({"g_preset", "x", "g_mode", "y", "g_fraglimit", "5"});
    const ServerConfig b = config_of({"g_mode", "y", "g_fraglimit", "5", "g_preset", "x"});
    const qz_server::config::StartupParams expected = {
        {"g_mode", "y"}, {"g_fraglimit", "5"}, {"g_preset", "x"}};
    EXPECT_EQ(a.startup_params, expected);
    EXPECT_EQ(b.startup_params, expected);
    // A later pair of the same key replaces the earlier one.
    EXPECT_EQ(config_of({"sv_name", "A", "sv_name", "B"}).server_name, "B");
}

// The variable and the plain option set the same field, and the one further right on the command
// line wins.
TEST_F(CliStartup, AdministratorPasswordFromTheEnvironment) {
    environment["QZ_ADMIN"] = "s3cret";
    EXPECT_EQ(config_of({"--admin-password-env", "QZ_ADMIN"}).admin_password, "s3cret");
    EXPECT_EQ(
        config_of({"--admin-password-env", "QZ_ADMIN", "--admin-password", "x"}).admin_password,
        "x");
}

// These options end start-up when their value is lacking, unlike --name or --map, which are
// skipped with a line. A variable name must not be empty, start with a digit or contain a dash;
// this is settled before any lookup, since the malformed names are not set in the environment
// either and yet are not reported as missing.
TEST_F(CliStartup, Errors) {
    const struct {
        Args arguments;
        const char* debug;
    } cases[] = {
        {{"--config"}, "MissingArgumentValue { flag: \"--config\" }"},
        {{"--name", "x", "--config"}, "MissingArgumentValue { flag: \"--config\" }"},
        {{"--admin-password"}, "MissingArgumentValue { flag: \"--admin-password\" }"},
        {{"--admin-password-env"}, "MissingArgumentValue { flag: \"--admin-password-env\" }"},
        {{"--admin-password-env", "1ADMIN"}, "InvalidEnvironmentVariableName { name: \"1ADMIN\" }"},
        {{"--admin-password-env", ""}, "InvalidEnvironmentVariableName { name: \"\" }"},
        {{"--admin-password-env", "QZ-ADMIN"},
         "InvalidEnvironmentVariableName { name: \"QZ-ADMIN\" }"},
        {{"--admin-password-env", "QZ_UNSET_FOR_TEST"},
         "MissingEnvironmentVariable { name: \"QZ_UNSET_FOR_TEST\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(error_of(c.arguments), c.debug);
    }
}

// Without its address the server would listen on every interface: a
// --bind that lost its value (an empty variable in a unit file) is an error
// wherever it stands, as a --config without one is.
TEST_F(CliStartup, ABindWithoutAValueIsAnError) {
    // The second row has a complete --bind first, which does not make up for the empty one after
    // it. In the third the option follows both another option and a key with its value.
    const Args cases[] = {{"--bind"},
                          {"--bind", "127.0.0.1:4000", "--bind"},
                          {"--name", "x", "sv_name", "y", "--bind"}};
    for (const Args& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(error_of(arguments), "MissingArgumentValue { flag: \"--bind\" }");
    }
}

// A bind address that cannot be used names itself and what is wrong with it.
TEST_F(CliStartup, BindAddressErrorsNameTheAddressAndTheFault) {
    // Each text is the inside of the error's debug form, so quotes within it carry a backslash.
    // The address is written bare where it is plain and in quotes where it contains spaces. The
    // last two rows differ in their bracket: one closes it but has no colon after it, the other
    // does not close it.
    const std::pair<const char*, std::string> cases[] = {
        {"localhost", "localhost has no port (expected HOST:PORT, such as 0.0.0.0:15050)"},
        {"127.0.0.1", "127.0.0.1 has no port (expected HOST:PORT, such as 0.0.0.0:15050)"},
        {"not an address",
         "\\\"not an address\\\" has no port (expected HOST:PORT, such as 0.0.0.0:15050)"},
        {":99999", ":99999 has a port out of range (0 to 65535)"},
        {"127.0.0.1:65536", "127.0.0.1:65536 has a port out of range (0 to 65535)"},
        {"127.0.0.1:", "127.0.0.1: has no port number after its last colon (expected HOST:PORT)"},
        {"127.0.0.1:http",
         "127.0.0.1:http has no port number after its last colon (expected HOST:PORT)"},
        {"[::1]4000",
         "[::1]4000 has no port after its IPv6 address (expected [ADDRESS]:PORT, such as "
         "[::]:15050)"},
        {"[::1:4000", "[::1:4000 has no closing ] after its IPv6 address"},
    };
    for (const auto& [address, fault] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(error_of({"--bind", address}), "Io(\"bind address " + fault + "\")");
    }
    // A host the resolver refuses is named (numeric, so no name service is
    // asked), and the resolver's reason follows.
    EXPECT_TRUE(error_of({"--bind", "[not-v6]:4000"})
                    .starts_with("Io(\"couldn't resolve the host not-v6 of the bind address: "))
        << error_of({"--bind", "[not-v6]:4000"});
}

// A timeout the machine could not add to its clock would end the server at
// the first join; start-up refuses it and names the maximum.
TEST_F(CliStartup, ClientTimeoutAboveTheMachinesClockIsRefused) {
    // The limit is taken from the configuration's own constant, so the rows for the greatest
    // accepted value and for one above it move along when it changes.
    const std::string most = std::to_string(config::maxClientTimeoutMs);
    const std::string above = std::to_string(config::maxClientTimeoutMs + 1);
    const std::string tail = ", max_ms: " + most + " }";
    // The limit itself is accepted and one more is refused. The last two rows are 2 to the power
    // 63 less one and 2 to the power 64 less one; both are read as valid numbers and must come out
    // of the comparison unchanged, not turned negative or small.
    const struct {
        std::string value;
        std::optional<std::string> debug;  // nothing: accepted
    } cases[] = {
        {"20000", std::nullopt},
        {most, std::nullopt},
        {above, "ClientTimeoutTooLong { ms: " + above + tail},
        {"18000000000000", "ClientTimeoutTooLong { ms: 18000000000000" + tail},
        {"18446744073709", "ClientTimeoutTooLong { ms: 18446744073709" + tail},
        {"9223372036854775807", "ClientTimeoutTooLong { ms: 9223372036854775807" + tail},
        {"18446744073709551615", "ClientTimeoutTooLong { ms: 18446744073709551615" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto started = start({"--client-timeout-ms", c.value});
        if (!c.debug) {
            ASSERT_TRUE(started.has_value()) << qz_server::debug(started.error());
            // Only accepted rows get here, and their values fit a signed 64-bit number. For the
            // largest refused row std::stoll would throw.
            EXPECT_EQ(started->config.client_timeout.count(), std::stoll(c.value));
            continue;
        }
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(qz_server::debug(started.error()), *c.debug);
        // The readable message is built separately from the debug form compared above, so it is
        // checked on its own for the maximum.
        EXPECT_NE(qz_server::display(started.error()).find(most), std::string::npos);
    }
}

// A timeout below a second drops every client at once; start-up refuses it
// and names the least value.
TEST_F(CliStartup, ClientTimeoutBelowASecondIsRefused) {
    const struct {
        const char* value;
        std::optional<std::string> debug;  // nothing: accepted
    } cases[] = {
        {"0", "ClientTimeoutTooShort { ms: 0, min_ms: 1000 }"},
        {"20", "ClientTimeoutTooShort { ms: 20, min_ms: 1000 }"},
        {"+999", "ClientTimeoutTooShort { ms: 999, min_ms: 1000 }"},
        {"1000", std::nullopt},
        {"1001", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto started = start({"--client-timeout-ms", c.value});
        if (!c.debug) {
            ASSERT_TRUE(started.has_value()) << qz_server::debug(started.error());
            continue;
        }
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(qz_server::debug(started.error()), *c.debug);
        // The expected number is parsed from the argument and not copied, since the message shows
        // the value and not the spelling: "+999" is reported as 999.
        EXPECT_EQ(qz_server::display(started.error()),
                  "client timeout of " + std::to_string(config::parse_strict_u64(c.value).value()) +
                      " ms is below the minimum of 1000 ms");
    }
}

// Each argument that is skipped is named on one line; what is read after it
// is read as it was.
TEST_F(CliStartup, EverySkippedArgumentIsNamedOnce) {
    const struct {
        Args arguments;
        std::vector<std::string> lines;
        const char* name;  // the server name read after them
    } cases[] = {
        {{"--max-client", "4", "--name", "A"},
         // "4" is a key without a value, since "--name" is an option; it
         // follows an unknown option, so it is named by its place.
         {"qz-server ignoring unknown option --max-client",
          "qz-server ignoring argument 2 (not shown), a key without a value"},
         "A"},
        {{"--port", "16000"},
         {"qz-server ignoring unknown option --port",
          "qz-server ignoring argument 2 (not shown), a key without a value"},
         "QZ Server"},
        {{"--check-float-environment", "--name", "A"},
         {"qz-server ignoring --check-float-environment, which is only read alone"},
         "A"},
        {{"sv_nmae", "A", "sv_name", "B", "-x", "1"},
         {"qz-server ignoring unknown option -x",
          "qz-server ignoring argument 6 (not shown), a key without a value",
          "qz-server ignoring unknown setting sv_nmae"},
         "B"},
        {{"--name", "A", "--map"}, {"qz-server ignoring --map without a value"}, "A"},
        {{"27960", "127.0.0.5", "30000"},
         {"qz-server ignoring argument 3 (not shown), a key without a value"},
         "QZ Server"},
        {{"--\x1b[2J", "--name", "A"}, {"qz-server ignoring unknown option \"--\\u{1b}[2J\""}, "A"},
        // Nothing skipped.
        {{"27960", "sv_name", "A", "--no-master", "debugbot", "1", "net_port", "7"}, {}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        logged.clear();
        EXPECT_EQ(config_of(c.arguments).server_name, c.name);
        // The whole list is compared, so an extra line, a repeated one or another order fails just
        // as a lacking one does.
        EXPECT_EQ(logged, c.lines);
    }
}

// A word that starts with "--" is read as the option it is, never as the
// value of the word before it: a stray word after a mistyped option cannot
// swallow the bind address or the password given after it, and an option
// left without its value is told, or ends start-up where it would have.
TEST_F(CliStartup, AnOptionIsNeverTakenAsTheValueOfTheWordBeforeIt) {
    // The file sets a name that differs from the default, which makes it visible whether it was
    // read. Rows that expect "QZ Server" show that the word after an unknown option was not loaded
    // as a configuration.
    const std::string file = directory.write("c.cfg", "sv_name FromFile\n").string();
    environment["QZ_CLI_ADMIN"] = "op-pw";
    const std::string bind = "127.0.0.1:16000";
    const std::string defaults_bind = ServerConfig::default_().bind_addr;
    const std::string unknown_c = "qz-server ignoring unknown option -c";
    const std::string second_alone =
        "qz-server ignoring argument 2 (not shown), a key without a value";
    // In the first row -c is unknown, the path becomes a key, and --bind right after it is not
    // taken as that key's value; the path is therefore dropped alone and the address still
    // applies. The row with "sv_name" and "-x-" marks the limit of the rule, as a word with a
    // single dash does serve as a value.
    const struct {
        Args arguments;
        std::optional<std::string> error;  // nothing: started
        std::string bind_addr;
        std::string admin_password;
        std::string server_name;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-c", file, "--bind", bind}, {}, bind, "", "QZ Server", {unknown_c, second_alone}},
        {{"-c", file, "--admin-password-env", "QZ_CLI_ADMIN", "--bind", bind},
         {},
         bind,
         "op-pw",
         "QZ Server",
         {unknown_c, second_alone}},
        {{"--conifg", file, "--bind", bind},
         {},
         bind,
         "",
         "QZ Server",
         {"qz-server ignoring unknown option --conifg", second_alone}},
        {{"-c", file, "--bind=" + bind}, {}, bind, "", "QZ Server", {unknown_c, second_alone}},
        // The first pass, which finds the file, reads the words alike.
        {{"-c", file, "--config", file},
         {},
         defaults_bind,
         "",
         "FromFile",
         {unknown_c, second_alone}},
        {{"sv_name", "--bind", bind},
         {},
         bind,
         "",
         "QZ Server",
         {"qz-server ignoring sv_name without a value"}},
        {{"--name", "--admin-password", "pw", "--bind", bind},
         {},
         bind,
         "pw",
         "QZ Server",
         {"qz-server ignoring --name without a value"}},
        // One dash is a value's, as in a negative number.
        {{"sv_name", "-x-", "--bind", bind}, {}, bind, "", "-x-", {}},
        {{"--admin-password", "--bind", bind},
         "MissingArgumentValue { flag: \"--admin-password\" }",
         "",
         "",
         "",
         {}},
        {{"--admin-password-env", "--bind", bind},
         "MissingArgumentValue { flag: \"--admin-password-env\" }",
         "",
         "",
         "",
         {}},
        {{"--config", "--bind", bind},
         "MissingArgumentValue { flag: \"--config\" }",
         "",
         "",
         "",
         {}},
        {{"--bind", "--name", "A"}, "MissingArgumentValue { flag: \"--bind\" }", "", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        logged.clear();
        // Rows that expect an error are compared by the error alone. Their remaining columns are
        // only there to complete the row, and nothing is said about lines logged before the
        // refusal.
        if (c.error) {
            EXPECT_EQ(error_of(c.arguments), *c.error);
            continue;
        }
        const ServerConfig config = config_of(c.arguments);
        EXPECT_EQ(config.bind_addr, c.bind_addr);
        EXPECT_EQ(config.admin_password, c.admin_password);
        EXPECT_EQ(config.server_name, c.server_name);
        EXPECT_EQ(logged, c.lines);
    }
}

// The configuration file's skipped commands are named with the file and line.
TEST_F(CliStartup, SkippedConfigurationCommandsNameTheFile) {
    const auto file = directory.write("game.cfg", "sv_name File\n\nsv_nme x\nexec gone.cfg\n");
    logged.clear();
    EXPECT_EQ(config_of({"--config", file.string(), "--frob"}).server_name, "File");
    // The file's lines come before the one for --frob, because its commands are run before the
    // command line's options are applied. An exec whose file does not exist is told with the
    // system's reason and does not stop start-up.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "qz-server ignoring unknown setting sv_nme at " + file.string() + ":3",
                          "qz-server ignoring exec gone.cfg at " + file.string() +
                              ":4: No such file or directory (os error 2)",
                          "qz-server ignoring unknown option --frob"}));
}

// Sets up its own inputs because the fixture's reader can only answer with a text or with unset.
// The error names the variable and says nothing of its content.
TEST_F(CliStartup, NonUnicodeVariableIsNamed) {
    cli::StartupInputs inputs{};
    const Args arguments = {"--admin-password-env", "QZ_ADMIN"};
    inputs.arguments = arguments;
    inputs.default_config_path = directory.path() / "server.cfg";
    inputs.read_environment = [](std::string_view) {
        return cli::EnvironmentValue{cli::EnvironmentValue::State::NotUnicode, {}};
    };
    const auto started = cli::build_startup_config(inputs);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(qz_server::debug(started.error()),
              "NonUnicodeEnvironmentVariable { name: \"QZ_ADMIN\" }");
}

TEST(CliEnvironment, ProcessEnvironmentStates) {
    using State = cli::EnvironmentValue::State;
    // This changes the real environment of the test process, which all tests in it share, so the
    // variable is removed at the start and again at the end.
    const char* name = "QZ_CLI_TEST_PASSWORD";
    // The reader is created before the variable is first set and still sees each later change, so
    // it looks the value up when it is called and does not keep a copy from its creation.
    const cli::EnvironmentReader read = cli::process_environment();
    ::unsetenv(name);
    EXPECT_EQ(read(name).state, State::Unset);
    ::setenv(name, "", 1);
    EXPECT_EQ(read(name).state, State::Text);  // set, though empty
    ::setenv(name, "pa ss", 1);
    EXPECT_EQ(read(name).text, "pa ss");
    ::setenv(name, "pa\xffss", 1);
    // The byte ff does not occur in UTF-8 at all, so the value exists but cannot be passed on as
    // text.
    EXPECT_EQ(read(name).state, State::NotUnicode);
    ::unsetenv(name);
}

TEST_F(CliStartup, BindAddressForms) {
    // An IPv6 address keeps its brackets when written back, and a port of 0 stays 0, since
    // resolving the address does not pick a free port.
    const struct {
        const char* bind;
        const char* resolved;
    } cases[] = {
        {"127.0.0.1:4000", "127.0.0.1:4000"},
        {"[::1]:4000", "[::1]:4000"},
        {"0.0.0.0:0", "0.0.0.0:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bind);
        const auto started = start({"--bind", c.bind});
        ASSERT_TRUE(started.has_value()) << qz_server::debug(started.error());
        EXPECT_EQ(to_text(started->bind_address), c.resolved);
    }
    const auto named = cli::resolve_bind_address("localhost:4000");
    ASSERT_TRUE(named.has_value());
    // Only the port is compared, because localhost may resolve to the IPv4 or the IPv6 loopback
    // address, depending on the machine.
    EXPECT_EQ(named->port(), 4000);
}

TEST_F(CliStartup, ExplicitConfigurationFile) {
    const auto file =
        directory.write("conf/game.cfg", "set sv_name FromFile\nset sv_password filepw\n");
    // Of two --config options the last one is used. The name shows that its settings were read,
    // and the password shows that an option replaces what the file has set.
    const ServerConfig config =
        config_of({"--config", "elsewhere.cfg", "--config", file.string(), "--password", "cli"});
    EXPECT_EQ(config.server_name, "FromFile");
    EXPECT_EQ(config.password, "cli");  // the command line comes after the file
    // The directory is the resolved parent of the file, the same result that config_parent gives,
    // and not the working directory.
    EXPECT_EQ(config.config_dir, std::filesystem::canonical(directory.path() / "conf"));
}

// The announced port set in a file counts as an explicit choice, just as net_port on the command
// line does, so the port of --bind does not replace it. The address to listen on stays as --bind
// gave it.
TEST_F(CliStartup, PortFromTheConfigurationFileOutranksTheBindPort) {
    const auto file = directory.write("port.cfg", "set net_port 7000\n");
    const auto started = start({"--config", file.string(), "--bind", "127.0.0.1:4000"});
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(to_text(started->bind_address), "127.0.0.1:4000");
    EXPECT_EQ(started->config.public_port, 7000);
}

TEST_F(CliStartup, UnreadableConfigurationFiles) {
    const std::filesystem::path fifo = directory.path() / "pipe.cfg";
    // Opening a pipe for reading normally waits until something opens it for writing, and nothing
    // does here. Start-up has to notice the file type without waiting, or this test would hang
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One byte above the limit; the content is nothing but line ends, so size is the only reason
    // to refuse it.
    const std::filesystem::path big =
        directory.write("big.cfg", std::string(cli::max_config_file_bytes + 1, '\n'));
    // The command "set sv_name Exact" is 17 characters long, so 17 plus the limit less 17 gives a
    // file of exactly the permitted size. It has to be read, as the last check of this test
    // confirms.
    const std::filesystem::path exact = directory.write(
        "exact.cfg", "set sv_name Exact" + std::string(cli::max_config_file_bytes - 17, '\n'));
    const std::filesystem::path latin1 = directory.write("latin1.cfg", "set sv_name Ar\xe9na\n");
    // Each names the file it tried.
    const struct {
        std::filesystem::path path;
        std::string debug;
    } cases[] = {
        {directory.path() / "missing.cfg", "Io(\"couldn't read the configuration file " +
                                               (directory.path() / "missing.cfg").string() +
                                               ": No such file or directory (os error 2)\")"},
        {directory.path(),
         "Io(\"configuration file " + directory.path().string() + " is not a regular file\")"},
        {fifo, "Io(\"configuration file " + fifo.string() + " is not a regular file\")"},
        {big, "Io(\"configuration file " + big.string() + " exceeds 1048576 bytes\")"},
        {latin1, "Io(\"configuration file " + latin1.string() + " is not valid UTF-8\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(error_of({"--config", c.path.string()}), c.debug);
    }
    // The size limit is inclusive: the file that fills it completely is accepted and its first
    // line takes effect.
    EXPECT_EQ(config_of({"--config", exact.string()}).server_name, "Exact");
}

// Puts conditions that are errors for a file named by --config in the place of the default file,
// where they leave start-up running on the built-in values.
TEST_F(CliStartup, DefaultConfigurationFileIsOptional) {
    const std::filesystem::path default_path = directory.path() / "server.cfg";
    // Each of these is skipped (the lines are checked below).
    for (const auto& make : std::vector<std::function<void()>>{
             [] {},
             [&] { std::filesystem::create_directory(default_path); },
             [&] { ASSERT_EQ(::mkfifo(default_path.c_str(), 0600), 0); },
             [&] {
                 directory.write("server.cfg", std::string(cli::max_config_file_bytes + 1, ' '));
             },
         }) {
        // Clears what the previous round left, which may be a directory or a pipe; remove_all
        // deals with either and does not mind when nothing is there.
        std::filesystem::remove_all(default_path);
        // A failed assertion inside one of these functions returns only from that function, so the
        // checks below still run for the round.
        make();
        const ServerConfig config = config_of({});
        EXPECT_EQ(config.server_name, "QZ Server");
        EXPECT_EQ(config.config_dir, std::filesystem::path("."));
    }
    std::filesystem::remove_all(default_path);
    directory.write("server.cfg", "set sv_name Default\n");
    const ServerConfig config = config_of({});
    EXPECT_EQ(config.server_name, "Default");
    // Once the default file has been read, its directory takes the place of ".", exactly as for a
    // file given with --config.
    EXPECT_EQ(config.config_dir, std::filesystem::canonical(directory.path()));
}

// Every option that takes a value takes it after "=" in the same argument,
// exactly as from the next argument; the value is everything after the
// first "=".
TEST_F(CliStartup, OptionsTakeTheirValueAfterAnEqualsSign) {
    environment["QZ_ADMIN"] = "from-env";
    const auto file = directory.write("eq.cfg", "sv_name FromFile\n");
    // The entries must alternate between an option and its value, because the loop below joins
    // them two by two. A flag without a value would shift all that follow it.
    const Args spaced = {"--bind",
                         "127.0.0.1:27960",
                         "--name",
                         "A=B",
                         "--password",
                         "pw",
                         "--admin-password",
                         "ad",
                         "--max-clients",
                         "3",
                         "--public-port",
                         "27961",
                         "--heartbeat-ms",
                         "30000",
                         "--startup-bots",
                         "2",
                         "--server-id",
                         "eu-1",
                         "--master-addr",
                         "192.0.2.9:27950",
                         "--client-timeout-ms",
                         "30000",
                         "--map",
                         "arena"};
    Args equals;
    // Turns 24 words into 12. The name becomes "--name=A=B", which tests that the split is made at
    // the first equals sign, as the name has to come out as "A=B".
    for (std::size_t i = 0; i < spaced.size(); i += 2)
        equals.push_back(spaced[i] + "=" + spaced[i + 1]);
    const auto a = start(spaced);
    // Drops the lines of the first start, so that the check for an empty log speaks of the joined
    // form alone.
    logged.clear();
    const auto b = start(equals);
    // The message takes the error from whichever start failed; with a valid first result it must
    // be the second. It is only evaluated when the assertion fails, so no error is read from a
    // successful result.
    ASSERT_TRUE(a && b) << (a ? qz_server::debug(b.error()) : qz_server::debug(a.error()));
    EXPECT_TRUE(logged.empty()) << testing::PrintToString(logged);
    EXPECT_EQ(to_text(b->bind_address), "127.0.0.1:27960");
    EXPECT_EQ(b->config.server_name, "A=B");
    // Both results go through the same checks, which compares the two ways of writing with fixed
    // values and not only with each other.
    for (const auto* started : {&*a, &*b}) {
        const ServerConfig& c = started->config;
        EXPECT_EQ(to_text(started->bind_address), "127.0.0.1:27960");
        EXPECT_EQ(c.server_name, "A=B");
        EXPECT_EQ(c.password, "pw");
        EXPECT_EQ(c.admin_password, "ad");
        EXPECT_EQ(c.max_clients, 3u);
        EXPECT_EQ(c.public_port, 27961);
        EXPECT_EQ(c.heartbeat_interval, std::chrono::milliseconds(30000));
        EXPECT_EQ(c.startup_bots, 2u);
        EXPECT_EQ(c.server_id, "eu-1");
        EXPECT_EQ(c.master_addr, "192.0.2.9:27950");
        EXPECT_EQ(c.client_timeout, std::chrono::milliseconds(30000));
        EXPECT_EQ(c.map_name, "arena");
    }
    // The value never reaches into the next argument, even when it is empty.
    const ServerConfig next = config_of({"--admin-password=", "sv_name", "X"});
    // An empty text after the equals sign is a value in its own right, so sv_name is left to form
    // a pair with X. The same option with nothing after it and no equals sign is an error instead.
    EXPECT_EQ(next.admin_password, "");
    EXPECT_EQ(next.server_name, "X");
    EXPECT_EQ(config_of({"--admin-password-env=QZ_ADMIN"}).admin_password, "from-env");
    EXPECT_EQ(config_of({"--map-path=maps/x.map"}).map_path, "maps/x.map");
    // The configuration file is found in the first pass in the same form.
    const ServerConfig configured = config_of({"--config=" + file.string()});
    EXPECT_EQ(configured.server_name, "FromFile");
    EXPECT_EQ(configured.config_dir, std::filesystem::canonical(directory.path()));
    // The joined form must fail with the same texts as the spaced one, both for a file that does
    // not exist and for a malformed variable name.
    EXPECT_EQ(error_of({"--config=" + (directory.path() / "none.cfg").string()}),
              "Io(\"couldn't read the configuration file " +
                  (directory.path() / "none.cfg").string() +
                  ": No such file or directory (os error 2)\")");
    EXPECT_EQ(error_of({"--admin-password-env=1X"}),
              "InvalidEnvironmentVariableName { name: \"1X\" }");
}

// A skipped argument is named without what may be a secret: the part after
// "=" of an option, a key that followed an unrecognised option (most likely
// that option's value), and a key without the shape of a setting's name.
TEST_F(CliStartup, SkippedArgumentsNeverShowWhatMayBeASecret) {
    // Part of this word, "Secret" with its capital letter, is searched for in the logged lines
    // below. The row that uses "g_secret" in small letters escapes that search and relies on the
    // comparison of whole lines.
    const std::string secret = "Sup3r-Secret";
    // What is shown depends on what came before and on the form of the word. After an unknown
    // option, g_fps is withheld though it is a real setting, and its value is described only as
    // not a number. For a setting or an option joined to a value, the part up to the equals sign
    // is shown and the rest replaced.
    const struct {
        Args arguments;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--admin-pasword", secret},
         {"qz-server ignoring unknown option --admin-pasword",
          "qz-server ignoring argument 2 (not shown), a key without a value"}},
        {{"--admin-pasword=" + secret},
         {"qz-server ignoring unknown option --admin-pasword=(not shown)"}},
        {{"--pasword=" + secret, "--name", "A"},
         {"qz-server ignoring unknown option --pasword=(not shown)"}},
        {{"--admin-pasword", secret, "--password", "Join-" + secret},
         {"qz-server ignoring unknown option --admin-pasword",
          "qz-server ignoring argument 2 (not shown), a key without a value"}},
        // Even a key with a setting's shape is not shown after an unknown option.
        {{"--frob", "g_" + std::string("secret")},
         {"qz-server ignoring unknown option --frob",
          "qz-server ignoring argument 2 (not shown), a key without a value"}},
        {{"--frob", "g_fps", secret},
         {"qz-server ignoring unknown option --frob",
          "qz-server ignoring argument 2 (not shown): not a number"}},
        // A password of two words, unquoted.
        {{"--password", "my", secret},
         {"qz-server ignoring argument 3 (not shown), a key without a value"}},
        {{"sv_adminpass=" + secret},
         {"qz-server ignoring sv_adminpass=(not shown) without a value"}},
        {{"sv_adminpass=" + secret, "x"},
         {"qz-server ignoring unknown setting sv_adminpass=(not shown)"}},
        {{"--no-master=" + secret},
         {"qz-server ignoring --no-master=(not shown), which takes no value"}},
        {{"--force-version=" + secret},
         {"qz-server ignoring --force-version=(not shown), which takes no value"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        logged.clear();
        const ServerConfig config = config_of(c.arguments);
        EXPECT_EQ(logged, c.lines);
        for (const std::string& line : logged) EXPECT_EQ(line.find("Secret"), std::string::npos);
        // For the row that writes --force-version with a value this proves that the flag was not
        // switched on; in the others it simply keeps its default.
        EXPECT_FALSE(config.force_version);
    }
    // A known flag written with a value is skipped, not half applied.
    EXPECT_EQ(config_of({"--master-addr", "192.0.2.9", "--no-master=1"}).master_addr, "192.0.2.9");
}

// Malformed values of known options are never errors: each falls back as
// it always has, and one line names the option and what was used instead.
TEST_F(CliStartup, MalformedOptionValuesAreToldWithWhatWasUsed) {
    using std::chrono::milliseconds;
    // The wording tells what happened to the value: "using" names a number taken from the text or
    // from the nearest limit, while "keeping" names what was in force before, which is 30000 and
    // not the default when an earlier option had set it. A port out of range falls back to the
    // bind port even when --bind comes later. Short heartbeats are used as written and only
    // remarked on.
    const struct {
        Args arguments;
        std::vector<std::string> lines;
        std::uint32_t max_clients;
        std::uint16_t public_port;
        milliseconds heartbeat;
        milliseconds timeout;
    } cases[] = {
        {{"--max-clients", "eight"},
         {"qz-server --max-clients \"eight\" is not a number from 1 to 8; using 1"},
         1,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--max-clients", "99"},
         {"qz-server --max-clients \"99\" is not a number from 1 to 8; using 8"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--max-clients", " 3x"},
         {"qz-server --max-clients \" 3x\" is not a number from 1 to 8; using 3"},
         3,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--client-timeout-ms", "5s"},
         {"qz-server --client-timeout-ms \"5s\" is not a whole number; keeping 20000 ms"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--client-timeout-ms", "18446744073709551616"},
         {"qz-server --client-timeout-ms \"18446744073709551616\" is more than 64 bits hold; "
          "keeping "
          "20000 ms"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--client-timeout-ms", "30000", "--client-timeout-ms", "-1"},
         {"qz-server --client-timeout-ms \"-1\" is not a whole number; keeping 30000 ms"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(30000)},
        {{"--public-port", "70000"},
         {"qz-server --public-port \"70000\" is not a port from 0 to 65535; announcing 15050"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--public-port", "70000", "--bind", "127.0.0.1:4000"},
         {"qz-server --public-port \"70000\" is not a port from 0 to 65535; announcing 4000"},
         8,
         4000,
         milliseconds(15000),
         milliseconds(20000)},
        // A value taken by its leading number is told as such, never as a
        // port out of range.
        {{"--public-port", "5000x"},
         {"qz-server --public-port \"5000x\" holds more than a port number; using 5000"},
         8,
         5000,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--public-port", "27999 "},
         {"qz-server --public-port \"27999 \" holds more than a port number; using 27999"},
         8,
         27999,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--heartbeat-ms", "5s"},
         {"qz-server --heartbeat-ms \"5s\" is not a whole number; keeping 15000 ms"},
         8,
         15050,
         milliseconds(15000),
         milliseconds(20000)},
        {{"--heartbeat-ms", "0"},
         {"qz-server --heartbeat-ms \"0\" is below one second: the master server hears from this "
          "server more than once a second"},
         8,
         15050,
         milliseconds(0),
         milliseconds(20000)},
        {{"--heartbeat-ms", "999"},
         {"qz-server --heartbeat-ms \"999\" is below one second: the master server hears from this "
          "server more than once a second"},
         8,
         15050,
         milliseconds(999),
         milliseconds(20000)},
        // What is used as written says nothing.
        {{"--max-clients", "4", "--public-port", "27960", "--heartbeat-ms", "1000",
          "--client-timeout-ms", "+30000", "--startup-bots", "2"},
         {},
         4,
         27960,
         milliseconds(1000),
         milliseconds(30000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        logged.clear();
        const ServerConfig config = config_of(c.arguments);
        EXPECT_EQ(logged, c.lines);
        EXPECT_EQ(config.max_clients, c.max_clients);
        EXPECT_EQ(config.public_port, c.public_port);
        EXPECT_EQ(config.heartbeat_interval, c.heartbeat);
        EXPECT_EQ(config.client_timeout, c.timeout);
    }
    logged.clear();
    // Kept outside the table, which has no column for bots. With nothing set before it, the number
    // that is kept is the default of 0.
    EXPECT_EQ(config_of({"--startup-bots", "two"}).startup_bots, 0u);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "qz-server --startup-bots \"two\" is not a whole number; keeping 0"}));
}

TEST_F(CliStartup, AnEmptyAdministratorPasswordVariableIsTold) {
    environment["QZ_ADMIN"] = "";
    // A variable that is set but empty is accepted and replaces the "x" given earlier, whereas an
    // unset one ends start-up with an error. The line is needed because the result would otherwise
    // look like a password that was never given.
    const ServerConfig config =
        config_of({"--admin-password", "x", "--admin-password-env", "QZ_ADMIN"});
    EXPECT_EQ(config.admin_password, "");
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "qz-server --admin-password-env QZ_ADMIN: the variable is set but empty, "
                          "so the administrator password is empty"}));
    logged.clear();
    environment["QZ_ADMIN"] = "set";
    EXPECT_EQ(config_of({"--admin-password-env", "QZ_ADMIN"}).admin_password, "set");
    EXPECT_TRUE(logged.empty());
}

// A master address that can never be used turns heartbeats off; start-up
// says so, whichever way it was given.
TEST_F(CliStartup, AnUnusableMasterAddressIsTold) {
    // The address is checked in the same way whether it comes from the option, the net_master pair
    // or the second word after a port. For ":99999" the empty host is reported and not the port,
    // so the host is looked at first. A later --no-master clears the address, and with no address
    // there is nothing to tell.
    const struct {
        Args arguments;
        std::optional<std::string> line;
    } cases[] = {
        {{"--master-addr", "a:b:c"},
         "qz-server master address \"a:b:c\" cannot be used: there is no port number after its "
         "last "
         "\":\"; no heartbeats are sent"},
        {{"--master-addr", "127.0.0.1:0"},
         "qz-server master address \"127.0.0.1:0\" cannot be used: the port 0 is not from 1 to "
         "65535; no heartbeats are sent"},
        {{"net_master", ":99999"},
         "qz-server master address \":99999\" cannot be used: there is no host before the port; no "
         "heartbeats are sent"},
        {{"27960", "master.example.org:99999"},
         "qz-server master address \"master.example.org:99999\" cannot be used: the port 99999 is "
         "not from 1 to 65535; no heartbeats are sent"},
        {{"--master-addr", "127.0.0.1:27950"}, std::nullopt},
        {{"--master-addr", "master.example.org"}, std::nullopt},
        {{"--master-addr", "a:b:c", "--no-master"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        logged.clear();
        config_of(c.arguments);
        // A row without a text expects an empty log, so a remark about a usable address would fail
        // as well.
        EXPECT_EQ(logged, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

// The file's values are checked as each line is read, so what is told
// names the file and the line, in the file's order; the command line's
// pairs are told as they are applied.
TEST_F(CliStartup, GameParameterValuesAreToldWhereTheyStand) {
    const auto file =
        directory.write("game.cfg",
                        "sv_name A\ng_fps 1000\ng_gravity abc\nsv_nme x\nset g_noitem 70000\n"
                        "g_itemradius -99999\ng_fps 125\n");
    // These pairs are told in key order, so g_armorabsorb comes before g_fps although it was given
    // after it. At 5 frames a second a frame lasts 200 ms; 16 is the lowest whole rate within 64
    // ms, as 1000 / 16 is 62.5 and 1000 / 15 is about 66.7.
    const ServerConfig config = config_of(
        {"--config", file.string(), "g_fps", "5", "g_armorabsorb", "2", "g_knockback", "x"});
    const std::string at = " at " + file.string() + ":";
    EXPECT_EQ(logged,
              (std::vector<std::string>{
                  "qz-server g_fps \"1000\"" + at + "2 is above 500; using 500",
                  "qz-server ignoring g_gravity \"abc\"" + at + "3: not a number",
                  "qz-server ignoring unknown setting sv_nme" + at + "4",
                  "qz-server g_noitem \"70000\"" + at + "5 is above 32767; using 32767",
                  "qz-server g_itemradius \"-99999\"" + at + "6 is below -32768; using -32768",
                  "qz-server g_armorabsorb \"2\" is above 1; using 1",
                  "qz-server g_fps \"5\" would make frames longer than 64 ms; using 16",
                  "qz-server ignoring g_knockback \"x\": not a number",
              }));
    // What is stored is what the game uses, so nothing is told twice later.
    const qz_server::config::StartupParams expected = {
        {"g_fps", "500"}, {"g_noitem", "32767"},  {"g_itemradius", "-32768"},
        {"g_fps", "125"}, {"g_armorabsorb", "1"}, {"g_fps", "16"}};
    // The file's values come first, in the order of its lines and with both g_fps entries kept,
    // and the command line's follow. Values that were not numbers have no entry.
    EXPECT_EQ(config.startup_params, expected);
}

// A default server.cfg that is there but cannot be read is skipped with
// one line that names it and why; a missing one stays silent.
TEST_F(CliStartup, ASkippedDefaultConfigurationFileIsNamed) {
    const std::filesystem::path default_path = directory.path() / "server.cfg";
    const std::string named =
        "qz-server ignoring the configuration file " + default_path.string() + ": ";
    // The same conditions that the optional-file test goes through, now with the reason expected
    // for each. The reasons are worded differently from the errors for --config, where the file is
    // the subject of the sentence.
    const struct {
        std::function<void()> make;
        std::optional<std::string> why;
    } cases[] = {
        {[] {}, std::nullopt},
        {[&] { std::filesystem::create_directory(default_path); }, "it is not a regular file"},
        {[&] { ASSERT_EQ(::mkfifo(default_path.c_str(), 0600), 0); }, "it is not a regular file"},
        {[&] { directory.write("server.cfg", std::string(cli::max_config_file_bytes + 1, ' ')); },
         "it exceeds 1048576 bytes"},
        {[&] { directory.write("server.cfg", "set sv_adminpass caf\xe9\n"); },
         "it is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.value_or("missing"));
        std::filesystem::remove_all(default_path);
        c.make();
        logged.clear();
        const ServerConfig config = config_of({});
        // The file that is not valid UTF-8 tries to set this very password, so an empty one shows
        // that no part of a skipped file takes effect. The expected line does not repeat the
        // file's content either.
        EXPECT_EQ(config.admin_password, "");
        EXPECT_EQ(logged,
                  c.why ? std::vector<std::string>{named + *c.why} : std::vector<std::string>{});
    }
    // The superuser may read a file whatever its permission bits say, so for that user the file
    // would be loaded and the expected line would not appear.
    if (::geteuid() != 0) {
        std::filesystem::remove_all(default_path);
        directory.write("server.cfg", "set sv_adminpass x\n");
        // Asserted because the check below depends on it: were the bits left as they are, the file
        // would be read and nothing would be logged.
        ASSERT_EQ(::chmod(default_path.c_str(), 0), 0);
        logged.clear();
        config_of({});
        EXPECT_EQ(logged, (std::vector<std::string>{named + "Permission denied (os error 13)"}));
    }
}

}  // namespace cli_test
