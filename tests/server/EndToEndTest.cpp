// The built server binary on a loopback port, played against as a client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the server
// inherits the test's environment.
extern char** environ;

namespace end_to_end_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::TestClient;

// A loopback port nobody held a moment ago.
std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    // The port stays zero from the initialisation, which makes bind pick a free one; getsockname
    // then reads back which.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

// One server process, killed when the test ends.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extra = {}) : port_(free_udp_port()) {
        const std::filesystem::path config = directory_.path() / "empty.cfg";
        // Opening the stream creates the file, so the server is given a configuration that exists
        // and sets nothing.
        std::ofstream(config).flush();
        stderr_path_ = directory_.path() / "stderr.txt";
        std::vector<std::string> arguments{QZ_QZSV_PATH, "--bind",
                                           "127.0.0.1:" + std::to_string(port_), "--no-master",
                                           "--config", config.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The pointers lead into the strings of arguments, so they are taken only once that vector
        // is complete; growing it later could move the strings. The list must end with a null
        // pointer.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
        // reset to -1, which started and the destructor test for.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServerProcess() {
        // The check matters because kill with -1 would signal every process the user may signal.
        // Waiting reaps the child, so it is gone before directory_ is destroyed.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t port() const { return port_; }
    // True once the process is spawned, which does not yet mean that it is listening.
    bool started() const { return pid_ > 0; }
    // Reads the file afresh on each call, so it returns what the server has written up to now.
    std::string standard_error() const {
        std::ifstream in(stderr_path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    qz_test_support::TempDirectory directory_;
    std::uint16_t port_;
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
};

TEST(EndToEnd, AClientConnectsAndReceivesItsSlotAndTheWorld) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient client(server.port());
    qz_test_support::ConnectRequest request;
    request.name = "alice";
    // The server may still be starting: ask again until it answers.
    std::optional<qz_test_support::ServerPacket> init;
    const auto deadline = deadline_after(20000ms);
    while (!init && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(client.send_connect(request));
        // A datagram sent before the server has bound its port is lost, so each request gets 250
        // ms before the next, about 80 tries within the 20 seconds.
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    ASSERT_TRUE(init.has_value()) << server.standard_error();
    EXPECT_EQ(init->text("g_map"), "qzmap1");
    EXPECT_EQ(init->text("localid"), "0");
    EXPECT_TRUE(client.wait_for_state(deadline_after(5000ms)).has_value())
        << server.standard_error();
    // Read only after the client has been answered, by which time both the listening line and the
    // connect line are expected in it.
    const std::string log = server.standard_error();
    EXPECT_NE(log.find("listening on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("qz-server client event=connect index=0"), std::string::npos) << log;
}

}  // namespace end_to_end_test
