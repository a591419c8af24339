// Many loopback sockets, each its own request source, sending one datagram
// after another to a server as fast as they can and taking whatever comes
// back: the load of the flood tests and benchmarks. It sends to 127.0.0.1
// alone, and every run ends at a deadline.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qz_test_support {

class RequestFlood {
  public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        Clock::time_point at;
        std::size_t bytes = 0;  // the whole datagram, header included
        std::size_t socket = 0;
    };
    // Replies beyond this many are counted but not kept.
    static constexpr std::size_t max_kept_replies = 1'000'000;

    RequestFlood(std::uint16_t server_port, std::size_t sockets) : server_port_(server_port) {
        fds_.reserve(sockets);
        for (std::size_t i = 0; i < sockets; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~RequestFlood() {
        for (const int fd : fds_) ::close(fd);
    }
    RequestFlood(const RequestFlood&) = delete;
    RequestFlood& operator=(const RequestFlood&) = delete;

    std::size_t sockets() const { return fds_.size(); }

    // Until the deadline: every socket in turn sends the datagram that
    // `next` gives for it (socket index, running count), then every socket's
    // replies are taken.
    void run_until(
        Clock::time_point deadline,
        const std::function<std::vector<std::uint8_t>(std::size_t, std::uint64_t)>& next) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never anywhere else
        to.sin_port = htons(server_port_);
        std::vector<std::uint8_t> buffer(65536);
        while (Clock::now() < deadline) {
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                const auto datagram = next(i, sent_);
                if (::sendto(fds_[i], datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
                    ++sent_;
                }
            }
            for (std::size_t i = 0; i < fds_.size(); ++i) take_replies(i, buffer);
        }
    }
    // The replies still arriving until the deadline.
    void drain_until(Clock::time_point deadline) {
        std::vector<std::uint8_t> buffer(65536);
        while (Clock::now() < deadline) {
            for (std::size_t i = 0; i < fds_.size(); ++i) take_replies(i, buffer);
            ::usleep(1000);
        }
    }

    std::uint64_t sent() const { return sent_; }
    std::uint64_t reply_count() const { return reply_count_; }
    const std::vector<Reply>& replies() const { return replies_; }

  private:
    void take_replies(std::size_t socket, std::span<std::uint8_t> buffer) {
        for (;;) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t got = ::recvfrom(fds_[socket], buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ntohs(from.sin_port) != server_port_) continue;
            ++reply_count_;
            if (replies_.size() < max_kept_replies) {
                replies_.push_back(Reply{Clock::now(), static_cast<std::size_t>(got), socket});
            }
        }
    }

    std::uint16_t server_port_;
    std::vector<int> fds_;
    std::uint64_t sent_ = 0;
    std::uint64_t reply_count_ = 0;
    std::vector<Reply> replies_;
};

}  // namespace qz_test_support
