// The built server binary as a child process of a test: its standard error
// captured in a file, killed when the test ends unless it has exited.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TempDirectory.hpp"

extern char** environ;

namespace qz_test_support {

// A loopback UDP port nobody held a moment ago.
inline std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

class ServerProcess {
  public:
    struct Options {
        // Appended after the defaults ("--bind 127.0.0.1:{port} --no-master
        // --config {empty file}"), or the whole argument list after the
        // program when `replace_defaults` is set.
        std::vector<std::string> arguments;
        bool replace_defaults = false;
        // Extra "NAME=value" entries on top of the test's environment.
        std::vector<std::string> environment;
        // The program to run instead of the server (a supervisor that starts
        // it); the server's path is then for the caller to pass.
        std::optional<std::string> program;
        // The text of the default configuration file (empty by default).
        std::string config_text;
        // The working directory of the process; the test's own when empty.
        std::filesystem::path working_directory;
    };

    ServerProcess() : ServerProcess(Options{}) {}
    explicit ServerProcess(std::vector<std::string> extra)
        : ServerProcess(with_arguments(std::move(extra))) {}
    // With the default arguments, returns once the server is listening or
    // has exited. The port it was given was free a moment before; when
    // another process took it in between (a busy machine running tests side
    // by side), the server is started again on another.
    explicit ServerProcess(Options options) : port_(free_udp_port()) {
        const std::filesystem::path config = directory_.path() / "empty.cfg";
        std::ofstream(config) << options.config_text;
        stderr_path_ = directory_.path() / "stderr.txt";
        stdout_path_ = directory_.path() / "stdout.txt";
        spawn(options, config);
        if (options.replace_defaults || options.program) return;
        for (int attempt = 1; attempt < 5 && lost_its_port(); ++attempt) {
            status_.reset();
            port_ = free_udp_port();
            spawn(options, config);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    static std::string server_path() { return QZ_QZSV_PATH; }

    // How long the server may take to start: a loaded machine may be slow.
    static constexpr std::chrono::seconds startup_wait{90};

    std::uint16_t port() const { return port_; }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& directory() const { return directory_.path(); }

  private:
    void spawn(const Options& options, const std::filesystem::path& config) {
        std::vector<std::string> arguments{options.program.value_or(server_path())};
        if (!options.replace_defaults) {
            arguments.insert(arguments.end(), {"--bind", "127.0.0.1:" + std::to_string(port_),
                                               "--no-master", "--config", config.string()});
        }
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.insert(environment.end(), options.environment.begin(),
                           options.environment.end());
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!options.working_directory.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
        }
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    // Waits until the server listens or exits; true when it exited because
    // the port it was given was taken.
    bool lost_its_port() {
        if (pid_ <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + startup_wait;
        while (standard_error().find(" listening on ") == std::string::npos) {
            if (wait_for_exit(std::chrono::steady_clock::now())) {
                return standard_error().find(
                           "couldn't bind the UDP socket to 127.0.0.1:" + std::to_string(port_) +
                           ": Address already in use") != std::string::npos;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  public:
    std::string standard_error() const { return read_file(stderr_path_); }
    std::string standard_output() const { return read_file(stdout_path_); }

    // Whether standard error holds the text by the deadline.
    bool wait_for_log(std::string_view text, std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            if (standard_error().find(text) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The process's resident memory in KiB from /proc; none once it is gone.
    std::optional<std::uint64_t> resident_kib() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("VmRSS:")) continue;
            std::uint64_t kib = 0;
            for (const char c : line) {
                if (c >= '0' && c <= '9') kib = kib * 10 + static_cast<std::uint64_t>(c - '0');
            }
            return kib;
        }
        return std::nullopt;
    }

    // The exit status once the process has exited by the deadline; -1 for a
    // process ended by a signal.
    std::optional<int> wait_for_exit(std::chrono::steady_clock::time_point deadline) {
        while (!status_) {
            int raw = 0;
            const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }

  private:
    static Options with_arguments(std::vector<std::string> extra) {
        Options options;
        options.arguments = std::move(extra);
        return options;
    }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDirectory directory_;
    std::uint16_t port_;
    std::filesystem::path stderr_path_;
    std::filesystem::path stdout_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace qz_test_support
