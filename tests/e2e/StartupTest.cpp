// Start-up as the built binary does it: the query forms, the lines on
// standard error, the exit statuses and the map a client is told to load.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/startup/cli.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_startup_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

const std::string float_line = std::string(qz_server::cli::float_environment_supported) + "\n";

// Waits until standard error holds the text; false at the deadline.
bool wait_for_stderr(const ServerProcess& server, std::string_view text,
                     qz_test_support::Deadline deadline) {
    while (server.standard_error().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A loopback UDP port held for the test's life, so a server cannot bind it.
class HeldPort {
  public:
    HeldPort() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            port_ = ntohs(local.sin_port);
        }
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool ok() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

ServerProcess::Options only(std::vector<std::string> arguments) {
    ServerProcess::Options options;
    options.arguments = std::move(arguments);
    options.replace_defaults = true;
    return options;
}

TEST(Startup, VersionAnywherePrintsOnlyTheVersionLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"-V"},
        {"--version"},
        {"--frobnicate", "--config", "/nonexistent/qz-startup-test.cfg", "-V", "--admin-password"},
    };
    std::vector<std::unique_ptr<ServerProcess>> processes;
    for (const auto& arguments : cases)
        processes.push_back(std::make_unique<ServerProcess>(only(arguments)));
    const std::regex line(
        "qz-server 0\\.1\\.0 protocol=2 commit=[0-9a-f]{40} branch=[^ ]+ "
        "built_at=[0-9]{8}T[0-9]{6}Z vorn_game_machine_build=qz-game-machine-build-v1\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i]));
        ServerProcess& process = *processes[i];
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait_for_exit(deadline_after(10000ms)), 0);
        EXPECT_TRUE(std::regex_match(process.standard_output(), line)) << process.standard_output();
        EXPECT_EQ(process.standard_output(), qz_server::cli::version_text() + "\n");
        EXPECT_EQ(process.standard_error(), "");
    }
}

// "-h" and "--help" anywhere answer with the usage on standard output and
// exit at once: nothing is read, checked or bound (the defaults would bind
// 0.0.0.0:15050), and standard error stays empty.
TEST(Startup, HelpAnywherePrintsOnlyTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},
        {"-h"},
        {"--frobnicate", "--config", "/nonexistent/qz-startup-test.cfg", "-h", "--admin-password"},
    };
    std::vector<std::unique_ptr<ServerProcess>> processes;
    for (const auto& arguments : cases)
        processes.push_back(std::make_unique<ServerProcess>(only(arguments)));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i]));
        ServerProcess& process = *processes[i];
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait_for_exit(deadline_after(10000ms)), 0);
        EXPECT_EQ(process.standard_output(), qz_server::cli::usage_text());
        EXPECT_TRUE(process.standard_output().starts_with("usage: qzsv [PORT [MASTER]]"));
        EXPECT_EQ(process.standard_error(), "");
    }
}

// An option this server does not have is named, and the server starts with
// what it did read: there is no --port.
TEST(Startup, AnUnknownOptionIsNamedBeforeTheServerStarts) {
    ServerProcess process(std::vector<std::string>{"--port", "16000"});
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
        << process.standard_error();
    EXPECT_TRUE(process.standard_error().starts_with(float_line +
                                                     "qz-server ignoring unknown option --port\n"
                                                     "qz-server ignoring argument 7 (not shown), "
                                                     "a key without a value\n"))
        << process.standard_error();
    EXPECT_NE(process.standard_error().find(" listening on 127.0.0.1:" +
                                            std::to_string(process.port()) + " via process bind"),
              std::string::npos)
        << process.standard_error();
}

TEST(Startup, TheFloatCheckAloneAnswersOnStandardOutput) {
    ServerProcess process(only({"--check-float-environment"}));
    ASSERT_TRUE(process.started());
    EXPECT_EQ(process.wait_for_exit(deadline_after(10000ms)), 0);
    EXPECT_EQ(process.standard_output(), float_line);
    EXPECT_EQ(process.standard_error(), "");
}

// With another argument the float check is a skipped flag and the server
// starts: the check's line comes first on standard error, then the skipped
// flag, the installed machine, and last the start-up line.
TEST(Startup, AStartWritesTheFloatLineFirstAndTheStartupLineOnceInstalled) {
    ServerProcess process(std::vector<std::string>{"--check-float-environment"});
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
        << process.standard_error();
    const qz_server::config::ServerConfig defaults = qz_server::config::ServerConfig::default_();
    const std::string startup_line = qz_server::cli::version_text() +
                                     " listening on 127.0.0.1:" + std::to_string(process.port()) +
                                     " via process bind, map " + defaults.map_name + " (" +
                                     defaults.map_path + ")\n";
    const std::string log = process.standard_error();
    EXPECT_TRUE(
        log.starts_with(float_line +
                        "qz-server ignoring --check-float-environment, which is only read alone\n"
                        "qz-server Vorn game machine installed: epoch=1, "))
        << log;
    const std::size_t installed_end = log.find('\n', log.find(" machine installed: "));
    ASSERT_NE(installed_end, std::string::npos) << log;
    EXPECT_EQ(log.substr(installed_end + 1, startup_line.size()), startup_line) << log;
    EXPECT_EQ(process.standard_output(), "");
    EXPECT_FALSE(process.wait_for_exit(deadline_after(0ms)).has_value()) << "it keeps running";
}

TEST(Startup, EveryErrorExitsOneAfterOneErrorLine) {
    const qz_test_support::TempDirectory directory;
    const std::filesystem::path pipe = directory.path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const HeldPort taken;
    ASSERT_TRUE(taken.ok());
    const std::filesystem::path missing_map = directory.path() / "missing.map";
    const std::filesystem::path missing_config = directory.path() / "server.cfg";
    // The bundled map without its flag bases.
    std::string no_bases = qz_test_support::map_texts::bundled_text("maps/qzmap1.map");
    for (std::size_t at = no_bases.find("<flagbase>"); at != std::string::npos;
         at = no_bases.find("<flagbase>")) {
        no_bases.erase(at, no_bases.find('\n', at) - at);
    }
    const std::filesystem::path no_bases_map = directory.write("nobases.map", no_bases);
    const std::string bundled_maps = qz_test_support::repository_file("maps").string();

    struct Case {
        std::vector<std::string> arguments;  // after the defaults
        std::string before;                  // what precedes the error line
        std::string error_line;
    };
    const std::vector<Case> cases = {
        {{"--admin-password"},
         float_line,
         "Error: MissingArgumentValue { flag: \"--admin-password\" }\n"},
        {{"--admin-password-env", "1ADMIN"},
         float_line,
         "Error: InvalidEnvironmentVariableName { name: \"1ADMIN\" }\n"},
        {{"--admin-password-env", "QZ_STARTUP_TEST_UNSET"},
         float_line,
         "Error: MissingEnvironmentVariable { name: \"QZ_STARTUP_TEST_UNSET\" }\n"},
        // Neither a pipe nor a directory is waited on or read.
        {{"--config", pipe.string()},
         float_line,
         "Error: Io(\"configuration file " + pipe.string() + " is not a regular file\")\n"},
        {{"--config", directory.path().string()},
         float_line,
         "Error: Io(\"configuration file " + directory.path().string() +
             " is not a regular file\")\n"},
        // The arguments are checked before anything else; the five defaults
        // come first.
        {{"sv_name", "Ar\xe9na"},
         "",
         "Error: Io(\"command-line argument 7 is not valid UTF-8\")\n"},
        // A start that fails says only what failed, naming what it tried; it
        // never says it is listening.
        {{"--bind", "127.0.0.1:" + std::to_string(taken.port())},
         float_line,
         "Error: Io(\"couldn't bind the UDP socket to 127.0.0.1:" + std::to_string(taken.port()) +
             ": Address already in use (os error 98)\")\n"},
        {{"--map-path", missing_map.string()},
         float_line,
         "Error: GameMap(Map(Io(\"couldn't read the map file " + missing_map.string() +
             ": No such file or directory\")))\n"},
        {{"--config", missing_config.string()},
         float_line,
         "Error: Io(\"couldn't read the configuration file " + missing_config.string() +
             ": No such file or directory (os error 2)\")\n"},
        {{"--client-timeout-ms", "0"},
         float_line,
         "Error: ClientTimeoutTooShort { ms: 0, min_ms: 1000 }\n"},
        // Each error names what the operator wrote and what is wrong with it.
        {{"--bind", "127.0.0.1"},
         float_line,
         "Error: Io(\"bind address 127.0.0.1 has no port (expected HOST:PORT, such as "
         "0.0.0.0:15050)\")\n"},
        {{"--bind", ":99999"},
         float_line,
         "Error: Io(\"bind address :99999 has a port out of range (0 to 65535)\")\n"},
        {{"g_gravity", "-5"},
         float_line,
         "Error: GameMachineExecution(\"machine init failed: the game refuses g_gravity -5\")\n"},
        {{"g_gravity", "-5", "g_start_health", "100", "g_fraglimit", "99999999999999"},
         float_line,
         "Error: GameMachineExecution(\"machine init failed: the game refuses g_fraglimit "
         "99999999999999, g_gravity -5\")\n"},
        {{"--map", "qz-e2e-nosuch"},
         float_line,
         "Error: GameMap(Map(Io(\"couldn't find the map qz-e2e-nosuch; tried qz-e2e-nosuch, "
         "qz-e2e-nosuch.map, map/qz-e2e-nosuch, map/qz-e2e-nosuch.map, " +
             bundled_maps + "/qz-e2e-nosuch.map: No such file or directory\")))\n"},
        {{"--map-path", no_bases_map.string(), "g_mode", "ctf"},
         float_line,
         "Error: InvalidCtfMap { cyan: 0, gold: 0, invalid: 0 }: CTF maps require exactly one cyan "
         "and one gold flag base (found cyan=0, gold=0, invalid=0)\n"},
    };
    std::vector<std::unique_ptr<ServerProcess>> processes;
    for (const Case& c : cases) processes.push_back(std::make_unique<ServerProcess>(c.arguments));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ServerProcess& process = *processes[i];
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 1);
        const std::string log = process.standard_error();
        const std::size_t error_at = log.find("Error: ");
        ASSERT_NE(error_at, std::string::npos) << log;
        EXPECT_EQ(log.find("Error: ", error_at + 1), std::string::npos) << log;
        EXPECT_EQ(log, c.before + c.error_line);
        EXPECT_EQ(process.standard_output(), "");
    }
}

// Connects, logs in as administrator and sends `quit`; false when a step
// got no answer by the deadline.
bool quit_as_administrator(TestClient& client, std::string_view password,
                           qz_test_support::Deadline deadline,
                           std::optional<std::string> join_password = std::nullopt) {
    qz_test_support::ConnectRequest request;
    request.name = "operator";
    request.password = std::move(join_password);
    std::optional<qz_test_support::ServerPacket> init;
    while (!init && std::chrono::steady_clock::now() < deadline) {
        if (!client.send_connect(request)) return false;
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    if (!init) return false;
    qz_protocol::Parameters login;
    login.insert("arg", password);
    if (!client.send_kind(qz_test_support::client_kind::admin_login, login)) return false;
    if (!client.wait_for_text("'operator' has become an admin.", deadline)) return false;
    qz_protocol::Parameters command;
    command.insert("cmd", "quit");
    return client.send_kind(qz_test_support::client_kind::admin_command, command);
}

TEST(Startup, AnAdministratorsQuitOnAnOwnSocketExitsZero) {
    ServerProcess::Options options;
    options.arguments = {"--admin-password-env", "QZ_STARTUP_TEST_ADMIN"};
    options.environment = {"QZ_STARTUP_TEST_ADMIN=op-secret-7"};
    ServerProcess process(options);
    ASSERT_TRUE(process.started());
    TestClient client(process.port());
    ASSERT_TRUE(quit_as_administrator(client, "op-secret-7", deadline_after(20000ms)))
        << process.standard_error();
    EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 0) << process.standard_error();
    EXPECT_EQ(process.standard_error().find("op-secret-7"), std::string::npos);
}

// A stray word after a mistyped option never takes the option after it as
// its value: each of these binds the address given (a server meant to be
// private is not served on every interface), and the one with a password
// takes it.
TEST(Startup, AMistypedOptionSwallowsNeitherTheAddressNorThePassword) {
    const qz_test_support::TempDirectory directory;
    const std::string file = directory.write("c.cfg", "sv_name FromFile\n").string();
    const std::vector<std::vector<std::string>> cases = {
        {"-c", file, "--bind"},
        {"-c", file, "--admin-password-env", "QZ_STARTUP_TEST_ADMIN", "--bind"},
        {"--conifg", file, "--bind"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const std::uint16_t port = qz_test_support::free_udp_port();
        ServerProcess::Options options = only(arguments);
        options.arguments.insert(options.arguments.end(),
                                 {"127.0.0.1:" + std::to_string(port), "--no-master"});
        options.environment = {"QZ_STARTUP_TEST_ADMIN=op-secret-9"};
        options.working_directory = directory.path();
        ServerProcess process(options);
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
            << process.standard_error();
        EXPECT_NE(process.standard_error().find(" listening on 127.0.0.1:" + std::to_string(port) +
                                                " via process bind"),
                  std::string::npos)
            << process.standard_error();
        if (arguments.size() < 5) continue;
        TestClient client(port);
        ASSERT_TRUE(quit_as_administrator(client, "op-secret-9", deadline_after(20000ms)))
            << process.standard_error();
        EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 0) << process.standard_error();
    }
}

// A map given by path is advertised by its own name, so a client is told to
// load the map that is played.
TEST(Startup, AMapGivenByPathIsTheOneAdvertised) {
    const qz_test_support::TempDirectory directory;
    const std::filesystem::path map = directory.path() / "arena.map";
    std::filesystem::copy_file(qz_test_support::repository_file("maps/qzmap1.map"), map);

    ServerProcess process(std::vector<std::string>{"--map-path", map.string()});
    ASSERT_TRUE(process.started());
    TestClient client(process.port());
    qz_test_support::ConnectRequest request;
    request.name = "mapper";
    std::optional<qz_test_support::ServerPacket> init;
    const auto deadline = deadline_after(20000ms);
    while (!init && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(client.send_connect(request));
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    ASSERT_TRUE(init.has_value()) << process.standard_error();
    EXPECT_EQ(init->text("g_map"), "arena.map");
    EXPECT_NE(process.standard_error().find(", map arena.map (" + map.string() + ")\n"),
              std::string::npos)
        << process.standard_error();
}

// Every option written as --option=value: the server binds the address
// given so (a server meant to be private is not served on every interface),
// reads the file, and takes both passwords.
TEST(Startup, OptionsWrittenWithAnEqualsSignTakeEffect) {
    const qz_test_support::TempDirectory directory;
    const std::filesystem::path config = directory.path() / "eq.cfg";
    std::ofstream(config) << "sv_name FromEquals\n";
    const std::uint16_t port = qz_test_support::free_udp_port();
    ServerProcess process(
        only({"--bind=127.0.0.1:" + std::to_string(port), "--no-master",
              "--config=" + config.string(), "--password=Join=Pw", "--admin-password=Admin-Pw"}));
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
        << process.standard_error();
    EXPECT_NE(process.standard_error().find(" listening on 127.0.0.1:" + std::to_string(port) +
                                            " via process bind"),
              std::string::npos)
        << process.standard_error();
    EXPECT_EQ(process.standard_error().find("ignoring"), std::string::npos)
        << process.standard_error();
    TestClient client(port);
    ASSERT_TRUE(quit_as_administrator(client, "Admin-Pw", deadline_after(20000ms), "Join=Pw"))
        << process.standard_error();
    EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 0) << process.standard_error();
}

// What start-up falls back to is told, one line each, in the order the
// settings were read: a default server.cfg that cannot be read, malformed
// option values, a heartbeat period below a second and a master address
// that cannot be used.
TEST(Startup, EveryFallbackIsNamedOnStandardError) {
    const qz_test_support::TempDirectory directory;
    std::ofstream(directory.path() / "server.cfg") << "set sv_adminpass caf\xe9\n";
    const std::uint16_t port = qz_test_support::free_udp_port();
    ServerProcess::Options options =
        only({"--bind", "127.0.0.1:" + std::to_string(port), "--max-clients", "eight",
              "--client-timeout-ms", "18446744073709551616", "--public-port", "70000",
              "--heartbeat-ms", "0", "--master-addr", "a:b:c", "g_fps", "1000"});
    options.working_directory = directory.path();
    ServerProcess process(options);
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
        << process.standard_error();
    EXPECT_TRUE(process.standard_error().starts_with(
        float_line +
        "qz-server ignoring the configuration file server.cfg: it is not valid UTF-8\n"
        "qz-server --max-clients \"eight\" is not a number from 1 to 8; using 1\n"
        "qz-server --client-timeout-ms \"18446744073709551616\" is more than 64 bits hold; "
        "keeping 20000 ms\n"
        "qz-server --heartbeat-ms \"0\" is below one second: the master server hears from this "
        "server more than once a second\n"
        "qz-server g_fps \"1000\" is above 500; using 500\n"
        "qz-server master address \"a:b:c\" cannot be used: there is no port number after its "
        "last \":\"; no heartbeats are sent\n"
        "qz-server --public-port \"70000\" is not a port from 0 to 65535; announcing " +
        std::to_string(port) +
        "\n"
        "qz-server Vorn game machine installed: epoch=1, map qzmap1, "))
        << process.standard_error();
}

// A setting the operator gives is refused with a line that names it, never
// taken in a way that ends the server later or changes what it is unseen;
// a value taken from a password stays hidden whatever becomes of it.
TEST(Startup, SettingsThatCannotBeTakenAsGivenAreToldAndPasswordsStayHidden) {
    const std::string secret = "Sekrit-71";
    const std::string image = ": the game state sent to clients holds at most 32767";
    struct Case {
        ServerProcess::Options options;
        std::string error_line;
    };
    const auto with_file = [](std::string text, std::vector<std::string> arguments = {}) {
        ServerProcess::Options options;
        options.config_text = std::move(text);
        options.arguments = std::move(arguments);
        return options;
    };
    std::vector<Case> cases;
    cases.push_back({only({"--bind"}), "Error: MissingArgumentValue { flag: \"--bind\" }\n"});
    cases.push_back(
        {only({"--name", "x", "--bind"}), "Error: MissingArgumentValue { flag: \"--bind\" }\n"});
    cases.push_back(
        {with_file("", {"g_gravity", "32768"}),
         "Error: GameMachineExecution(\"Couldn't set g_gravity to 32768" + image + "\")\n"});
    cases.push_back({with_file("g_timelimit 32768\ng_railreload 40000x\n"),
                     "Error: GameMachineExecution(\"Couldn't set g_railreload to 40000x, "
                     "g_timelimit to 32768" +
                         image + "\")\n"});
    std::vector<std::unique_ptr<ServerProcess>> processes;
    for (const Case& c : cases) processes.push_back(std::make_unique<ServerProcess>(c.options));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].options.arguments) + " " +
                     cases[i].options.config_text);
        ServerProcess& process = *processes[i];
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 1);
        EXPECT_EQ(process.standard_error(), float_line + cases[i].error_line);
    }

    // No setting but the passwords takes a password's value: the command is
    // skipped by its place, and the server starts as if it were not there.
    const std::string fromPassword =
        ": only sv_password and sv_adminpass take a value from a password\n";
    const std::string skipped[] = {
        "set sv_adminpass " + secret + "\ng_mode $sv_adminpass\n",
        "set sv_adminpass " + secret + "\nset x $sv_adminpass\ng_preset $x\n",
        "set sv_adminpass " + secret + "\ng_map $sv_adminpass\n",
        "set sv_adminpass 40961\nset x $sv_adminpass\ng_jumpspeed $x\n",
    };
    std::vector<std::unique_ptr<ServerProcess>> starting;
    for (const std::string& text : skipped) {
        starting.push_back(std::make_unique<ServerProcess>(with_file(text)));
    }
    for (std::size_t i = 0; i < starting.size(); ++i) {
        SCOPED_TRACE(skipped[i]);
        ServerProcess& process = *starting[i];
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
            << process.standard_error();
        const std::string file = (process.directory() / "empty.cfg").string();
        const std::size_t line = i == 0 || i == 2 ? 2 : 3;
        EXPECT_TRUE(process.standard_error().starts_with(
            float_line + "qz-server ignoring a command that reads a password (not shown) at " +
            file + ":" + std::to_string(line) + fromPassword +
            "qz-server Vorn game machine installed: "))
            << process.standard_error();
        // Up to the address listened on, whose port may hold any digits.
        const std::string told =
            process.standard_error().substr(0, process.standard_error().find(" listening on "));
        EXPECT_EQ(told.find(secret), std::string::npos);
        EXPECT_EQ(told.find("40961"), std::string::npos);
    }

    // Taken, each with a line that says what was used.
    ServerProcess::Options options =
        with_file("sv_maxclients abc\nset sv_adminpass " + secret +
                      "\nset x $sv_adminpass\ng_fps $x\nset y \"g_fps $x\"\ndo y\n",
                  {"g_timelimit", "-5", "sv_maxclients", "99"});
    ServerProcess process(options);
    ASSERT_TRUE(process.started());
    ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
        << process.standard_error();
    const std::string file = (process.directory() / "empty.cfg").string();
    EXPECT_TRUE(process.standard_error().starts_with(
        float_line + "qz-server sv_maxclients \"abc\" at " + file +
        ":1 is not a number from 1 to 8; using 1\n"
        "qz-server ignoring a command that reads a password (not shown) at " +
        file + ":4" + fromPassword +
        "qz-server ignoring a command that reads a password (not shown) at " + file + ":6" +
        fromPassword +
        "qz-server sv_maxclients \"99\" is not a number from 1 to 8; using 8\n"
        "qz-server g_timelimit \"-5\" is below 0; the game uses 0\n"
        "qz-server Vorn game machine installed: "))
        << process.standard_error();
    EXPECT_EQ(process.standard_error().find(secret), std::string::npos);
}

// Texts of start-up that must say what was taken: a byte-order mark is no
// part of the file's first setting, a word with one dash is an unknown
// option, and of a name or server id the information reply cannot carry it
// carries what fits, with a line, so that the server still answers every
// browser.
TEST(Startup, EveryStartupTextSaysWhatWasTaken) {
    const std::string long_name(5000, 'n');
    const std::string long_id = "id-" + std::string(4997, 'i');
    struct Case {
        std::vector<std::string> arguments;  // after the defaults
        std::string config_text;
        std::string lines;     // what follows the float line, up to the cut line
        std::string cut_line;  // the start of a line that names a cut, or empty
        std::string name;      // the information reply's name: its start
        std::string server_id;
    };
    const std::vector<Case> cases = {
        {{}, "\xEF\xBB\xBFsv_name Marked\n", "", "", "Marked", ""},
        // The word after an unknown option may be its value: a password.
        {{"-c", "secret.cfg"},
         "",
         "qz-server ignoring unknown option -c\n"
         "qz-server ignoring argument 7 (not shown), a key without a value\n",
         "",
         "QZ Server",
         ""},
        {{"-c=secret", "--name", "Dashed"},
         "",
         "qz-server ignoring unknown option -c=(not shown)\n",
         "",
         "Dashed",
         ""},
        {{"--name", long_name},
         "",
         "",
         "qz-server the server name is 5000 bytes, more than the information reply has room "
         "for; ",
         "nnnn",
         ""},
        {{"--server-id", long_id},
         "",
         "",
         "qz-server the server id is 5000 bytes, more than the information reply has room for; ",
         "QZ Server",
         "id-i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.empty() ? c.config_text : c.arguments.front()).substr(0, 40));
        ServerProcess::Options options;
        options.arguments = c.arguments;
        options.config_text = c.config_text;
        ServerProcess process(options);
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(wait_for_stderr(process, " listening on ", deadline_after(20000ms)))
            << process.standard_error();
        const std::string log = process.standard_error();
        EXPECT_TRUE(log.starts_with(float_line + c.lines + c.cut_line)) << log;
        EXPECT_EQ(log.find("ignoring", (float_line + c.lines).size()), std::string::npos) << log;
        TestClient asker(process.port());
        const auto info = asker.query_info(deadline_after(5000ms));
        ASSERT_TRUE(info.has_value()) << log;
        const auto block = info->parameters();
        ASSERT_TRUE(block.has_value());
        const std::string name = block->get("name").value_or("<none>");
        const std::string id = block->get("server_id").value_or("");
        EXPECT_TRUE(name.starts_with(c.name)) << name;
        EXPECT_TRUE(id.starts_with(c.server_id)) << id;
        if (c.cut_line.empty()) continue;
        // "...; server lists are sent its first N": what the reply carries.
        const std::smatch used = [&] {
            std::smatch match;
            std::regex_search(log, match,
                              std::regex("; server lists are sent its first ([0-9]+)\n"));
            return match;
        }();
        ASSERT_EQ(used.size(), 2u) << log;
        const std::size_t kept = std::stoul(used[1].str());
        EXPECT_EQ((c.server_id.empty() ? name : id).size(), kept);
        EXPECT_GT(kept, 3000u);
        EXPECT_LT(info->bytes.size(), 4097u);
    }
}

// A map found nowhere names every path it was looked up as, an empty name,
// a name with folders and an absolute one included.
TEST(Startup, AMapFoundNowhereNamesEveryPathTried) {
    const std::string root = qz_test_support::repository_file("").string();
    const std::string base = root.ends_with('/') ? root : root + "/";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--map="}, "couldn't find the map \\\"\\\"; tried .map, " + base + ".map"},
        {{"--map", "../qz-e2e-x"},
         "couldn't find the map ../qz-e2e-x; tried ../qz-e2e-x, ../qz-e2e-x.map, " + base +
             "../qz-e2e-x.map"},
        // An absolute name is a name with folders too.
        {{"--map", "/qz-e2e-none/flat"},
         "couldn't find the map /qz-e2e-none/flat; tried /qz-e2e-none/flat, "
         "/qz-e2e-none/flat.map"},
    };
    for (const auto& [arguments, tried] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ServerProcess process(arguments);
        ASSERT_TRUE(process.started());
        EXPECT_EQ(process.wait_for_exit(deadline_after(20000ms)), 1);
        EXPECT_EQ(process.standard_error(), float_line + "Error: GameMap(Map(Io(\"" + tried +
                                                ": No such file or directory\")))\n");
    }
}

}  // namespace end_to_end_startup_test
