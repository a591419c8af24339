// A socket for the main loop's tests: it answers scripted errno values
// first, then forwards to a real descriptor when it has one (or reads
// nothing and sends everything when it has none), and never waits, since
// the tests own the loop's clock. Header-only, over the server library.
#pragma once

#include "server/network/outbound_queue.hpp"

#include <cerrno>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace qz_test_support {

class StandInSocket final : public qz_server::outbound_queue::LoopSocket {
  public:
    using Duration = qz_server_core::Duration;

    // Forwards to the descriptor (not owned) when it is not negative.
    explicit StandInSocket(int forward_to = -1) : forward_to_(forward_to), real_(forward_to) {}

    // Each is answered once, in order, before anything is read or sent.
    std::deque<int> receive_errors;
    std::deque<int> send_errors;
    // The waits the loop asked for.
    std::vector<Duration> waits;
    std::size_t sends = 0;

    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const qz_server_core::SocketAddress& to) override {
        ++sends;
        if (!send_errors.empty()) {
            const int error = send_errors.front();
            send_errors.pop_front();
            return std::unexpected(error);
        }
        if (forward_to_ < 0) return bytes.size();
        return real_.send_to(bytes, to);
    }
    std::expected<Received, int> receive_from(std::span<std::uint8_t> buffer) override {
        if (!receive_errors.empty()) {
            const int error = receive_errors.front();
            receive_errors.pop_front();
            return std::unexpected(error);
        }
        if (forward_to_ < 0) return std::unexpected(EAGAIN);
        return real_.receive_from(buffer);
    }
    bool wait_readable(Duration timeout) override {
        waits.push_back(timeout);
        return wakes_readable;
    }
    // What every wait answers: whether a datagram ended it.
    bool wakes_readable = false;

  private:
    int forward_to_;
    qz_server::outbound_queue::PosixDatagramSocket real_;
};

}  // namespace qz_test_support
