// The server started by the supervisor's own socket-activation program, which
// listens on a loopback UDP port and starts the server on the first datagram,
// handing the socket over. Skipped where the program is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/startup/cli.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_socket_activation_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;

// Tries the directories of PATH in their order and returns the first that holds the program as
// executable: with "/opt/bin:/usr/bin" it looks in /opt/bin first. An empty result is what makes
// the tests skip.
std::optional<std::string> activation_program() {
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a string cannot be built from null, so the two
    // usual directories stand in.
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::filesystem::path candidate =
            std::filesystem::path(directory) / "systemd-socket-activate";
        // X_OK asks for execute permission, so an entry that exists but may not be run is passed
        // over and the search goes on.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// The supervisor listening on `listen` (one or more ports of 127.0.0.1) with
// the server behind it bound to `bind_port`.
struct Activation {
    std::vector<std::uint16_t> listen;
    // Passed to the server as its own --bind port. It is kept apart from `listen` so that a case
    // can make the two disagree.
    std::uint16_t bind_port = 0;
    // The value of --fdname; nullopt leaves the option out altogether. With several sockets it
    // holds one name for each, joined by colons, as in "qz-game:qz-game".
    std::optional<std::string> names = "qz-game";
};

class ActivatedServer {
  public:
    // The process starts in the initializer list, so options() runs while the object is still
    // being built and may read only members declared before process_.
    ActivatedServer(const std::string& program, const Activation& activation,
                    std::vector<std::string> extra = {})
        : config_(directory_.write("empty.cfg", "")),
          process_(options(program, activation, std::move(extra))) {}

    ServerProcess& process() { return process_; }

    // The supervisor's own line, written once its socket is bound.
    bool wait_until_listening(qz_test_support::Deadline deadline) {
        // The search is case-sensitive: the capital L matches the supervisor's line and not the
        // server's own " listening on ".
        while (process_.standard_error().find("Listening on ") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Knocks until the supervisor has started the server and it wrote the text.
    bool wait_for_stderr(TestClient& knocker, std::string_view text,
                         qz_test_support::Deadline deadline) {
        // The text is looked for before the clock, so a text already written counts even when the
        // deadline has passed.
        while (process_.standard_error().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // A deadline of zero makes this a poll: no status means the process still runs.
            // Knocking is repeated because a datagram sent before the supervisor has bound its
            // socket is lost, and it stops once the process has ended.
            if (!process_.wait_for_exit(deadline_after(0ms))) knocker.send_info_query();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

  private:
    ServerProcess::Options options(const std::string& program, const Activation& activation,
                                   std::vector<std::string> extra) const {
        ServerProcess::Options out;
        out.program = program;
        out.replace_defaults = true;
        out.arguments.push_back("--datagram");
        for (const std::uint16_t port : activation.listen) {
            out.arguments.push_back("--listen=127.0.0.1:" + std::to_string(port));
        }
        if (activation.names) out.arguments.push_back("--fdname=" + *activation.names);
        // Order matters from here on: the options before the server's path belong to the
        // supervisor, and what follows the path is handed to the server as its arguments.
        out.arguments.insert(out.arguments.end(),
                             {ServerProcess::server_path(), "--bind",
                              "127.0.0.1:" + std::to_string(activation.bind_port), "--no-master",
                              "--config", config_.string()});
        // Last, so that extras such as --admin-password reach the server and not the supervisor.
        out.arguments.insert(out.arguments.end(), extra.begin(), extra.end());
        return out;
    }

    // These three depend on their order: the directory must exist before the config file is
    // written into it, and the file before the process is given its path. Destruction runs the
    // other way, so the process goes before its directory.
    qz_test_support::TempDirectory directory_;
    std::filesystem::path config_;
    ServerProcess process_;
};

// Connects, logs in as administrator and sends `quit`; false when a step got
// no answer by the deadline.
bool quit_as_administrator(TestClient& client, std::string_view password,
                           qz_test_support::Deadline deadline) {
    qz_test_support::ConnectRequest request;
    request.name = "operator";
    std::optional<qz_test_support::ServerPacket> init;
    // A connect request may go unanswered, so it is sent again every 250 ms until Init comes; a
    // deadline of 20 seconds allows about 80 tries.
    while (!init && std::chrono::steady_clock::now() < deadline) {
        if (!client.send_connect(request)) return false;
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    if (!init) return false;
    qz_protocol::Parameters login;
    login.insert("arg", password);
    if (!client.send_kind(qz_test_support::client_kind::admin_login, login)) return false;
    // The command waits for this announcement, so that it cannot overtake the login. The name in
    // it must match request.name above.
    if (!client.wait_for_text("'operator' has become an admin.", deadline)) return false;
    qz_protocol::Parameters command;
    command.insert("cmd", "quit");
    // True says only that the command was sent; the caller has to watch for the exit itself.
    return client.send_kind(qz_test_support::client_kind::admin_command, command);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which
// must be the test itself. It also declares the variable in the test's scope.
#define QZ_NEED_ACTIVATION_PROGRAM(program)                          \
    const std::optional<std::string> program = activation_program(); \
    if (!program) GTEST_SKIP() << "systemd-socket-activate is not installed"

TEST(SocketActivation, TheServerAnswersOnTheHandedOverSocketAndQuitExitsFortyTwo) {
    QZ_NEED_ACTIVATION_PROGRAM(program);
    const std::uint16_t port = qz_test_support::free_udp_port();
    // The same port is given to the supervisor to listen on and to the server to bind, which the
    // hand-over requires.
    ActivatedServer server(*program, Activation{{port}, port},
                           {"--admin-password", "activation-secret"});
    // The query that wakes the supervisor is the first thing the server reads.
    TestClient client(port);
    // The query below is sent just once, so the socket has to be bound before it goes out.
    ASSERT_TRUE(server.wait_until_listening(deadline_after(20000ms)))
        << server.process().standard_error();
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(client.send_info_query(nonce));
    const auto info = client.wait_for_type(qz_protocol::S2CType::Info, deadline_after(20000ms));
    ASSERT_TRUE(info.has_value()) << server.process().standard_error();
    // The echoed nonce ties the answer to this very query, the one that woke the supervisor.
    EXPECT_EQ(info->text("probe_nonce"), nonce);
    const std::string startup = qz_server::cli::version_text() +
                                " listening on 127.0.0.1:" + std::to_string(port) +
                                " via systemd socket, map ";
    EXPECT_NE(server.process().standard_error().find(startup), std::string::npos)
        << server.process().standard_error();

    ASSERT_TRUE(quit_as_administrator(client, "activation-secret", deadline_after(20000ms)))
        << server.process().standard_error();
    // The process watched is the one started as the supervisor, so the server's status has to show
    // there.
    EXPECT_EQ(server.process().wait_for_exit(deadline_after(20000ms)), 42)
        << server.process().standard_error();
}

TEST(SocketActivation, RefusedHandOversEndStartUpWithStatusOne) {
    QZ_NEED_ACTIVATION_PROGRAM(program);
    const std::uint16_t port = qz_test_support::free_udp_port();
    const std::uint16_t other = qz_test_support::free_udp_port();
    // The third case listens on both ports at once, so they must differ.
    std::uint16_t second = qz_test_support::free_udp_port();
    while (second == port) second = qz_test_support::free_udp_port();
    struct Case {
        Activation activation;
        std::string error_line;
    };
    // Each case spoils one condition: the address handed over is not the one to bind, the names
    // are left out, or two sockets come where one is expected.
    const std::vector<Case> cases = {
        {Activation{{port}, other},
         "Error: SocketActivationAddress { expected: 127.0.0.1:" + std::to_string(other) +
             ", actual: 127.0.0.1:" + std::to_string(port) + " }\n"},
        {Activation{{port}, port, std::nullopt},
         "Error: InvalidSocketActivation(\"LISTEN_PID, LISTEN_FDS, and LISTEN_FDNAMES must be set "
         "together\")\n"},
        {Activation{{port, second}, port, "qz-game:qz-game"},
         "Error: InvalidSocketActivation(\"LISTEN_FDS must be exactly 1\")\n"},
    };
    // One at a time: they listen on the same port.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error_line);
        ActivatedServer server(*program, c.activation);
        TestClient client(port);
        // The server starts only on a datagram, so this wait knocks as well as reads.
        ASSERT_TRUE(server.wait_for_stderr(client, "Error: ", deadline_after(20000ms)))
            << server.process().standard_error();
        // Waiting for the exit before the log is read lets the error line be complete when it is
        // compared.
        EXPECT_EQ(server.process().wait_for_exit(deadline_after(20000ms)), 1);
        const std::string log = server.process().standard_error();
        // Matching the end, newline included, shows that nothing was written after the error.
        EXPECT_TRUE(log.ends_with(c.error_line)) << log;
        EXPECT_EQ(log.find(" listening on "), std::string::npos) << log;
    }
}

}  // namespace end_to_end_socket_activation_test
