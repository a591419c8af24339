// The main loop's passes over the socket, the transport, the server and the
// outbound queue.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "server/config.hpp"
#include "server/posix_socket.hpp"
#include "server/server_loop.hpp"
#include "server/wire.hpp"

namespace qz_server::server_loop {

namespace {

// A UDP length field has 16 bits, so a datagram of any size fits and recvfrom cuts none short.
constexpr std::size_t receive_buffer_bytes = 65536;

}  // namespace

// The tick period is read from server_, because the parameter has been moved from by then; server_
// must therefore be declared before next_tick_. The first tick falls one period after `now`, while
// the first heartbeat is due at once.
ServerLoop::ServerLoop(server::Server server, int fd, Instant now)
    : server_(std::move(server)),
      fd_(fd),
      socket_(fd),
      next_tick_(now.plus(tick_period(config::step_msec(server_.parameters)))),
      next_heartbeat_(now),
      receive_buffer_(receive_buffer_bytes, 0) {
    master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);
}

// The loop owns the descriptor and closes it here; a negative one is left alone.
ServerLoop::~ServerLoop() {
    if (fd_ >= 0) ::close(fd_);
}

// The value is true when the socket blocked with output still queued; run() then retries before it
// does new work.
std::expected<bool, ServerError> ServerLoop::flush() { return queue_.flush(socket_); }

std::expected<void, ServerError> ServerLoop::queue_packets(const server::Packets& packets) {
    if (packets.empty()) return {};
    return enqueue_framed_groups(queue_, socket_, transport_.frame_outgoing_packet_groups(packets));
}

// Returns true when the server stopped in the Failed state and false when it stopped otherwise; an
// error means that the socket, the queue or a tick failed.
std::expected<bool, ServerError> ServerLoop::run() {
    const auto failed = [this] { return server_.run_state == server::RunState::Failed; };
    for (;;) {
        const Instant now = qz_server_core::monotonic_now();
        master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);

        // The queue is emptied before the running check, so the last packets of a stopping server
        // go out before the loop returns. While output is blocked, nothing is received and no tick
        // runs.
        auto blocked = flush();
        if (!blocked) return std::unexpected(blocked.error());
        if (*blocked) {
            sleep_one_millisecond();
            continue;
        }
        if (!server_.running()) return failed();

        bool pass_over = false;
        const std::uint32_t budget = server_.config.net_poll_budget;
        // The budget keeps a busy socket from holding up the tick. Datagrams that are skipped or
        // do not decode count against it too.
        for (std::uint32_t received = 0; received < budget; ++received) {
            sockaddr_storage from{};
            socklen_t from_length = sizeof from;
            const ssize_t length =
                ::recvfrom(fd_, receive_buffer_.data(), receive_buffer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_length);
            if (length < 0) {
                // Nothing left to read ends only the receiving part of the pass; the tick and the
                // heartbeat still get their turn.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                // On a UDP socket these can report an earlier send that one peer refused, which is
                // no reason to stop serving the others.
                if (errno == ECONNREFUSED || errno == ECONNRESET) continue;
                return std::unexpected(server_error::Io{
                    "couldn't receive: " + posix_socket::os_error_text(errno)});
            }
            const auto sender = posix_socket::from_sockaddr(from, from_length);
            if (!sender) continue;
            const Instant t = qz_server_core::monotonic_now();
            const std::span<const std::uint8_t> bytes(receive_buffer_.data(),
                                                      static_cast<std::size_t>(length));
            if (auto packet = transport_.decode_incoming(bytes, *sender, t)) {
                auto queued = queue_packets(server_.handle_packet(*packet, *sender, t));
                if (!queued) return std::unexpected(queued.error());
            }
            auto flushed = flush();
            if (!flushed) return std::unexpected(flushed.error());
            if (*flushed) {
                // The break leaves only the inner loop, so the flag carries the blocked state out
                // to skip the tick as well.
                pass_over = true;
                break;
            }
            if (!server_.running()) return failed();
        }
        if (pass_over) {
            sleep_one_millisecond();
            continue;
        }
        if (!server_.running()) return failed();

        Instant t = qz_server_core::monotonic_now();
        transport_.expire(t);
        if (!(t < next_tick_)) {
            auto packets = server_.tick(t);
            if (!packets) return std::unexpected(packets.error());
            auto queued = queue_packets(*packets);
            if (!queued) return std::unexpected(queued.error());
            // The next tick is set before the flush. Otherwise a blocked flush would start the
            // pass again with the same tick still due, and it would run twice.
            next_tick_ = next_tick_instant(next_tick_, t, config::step_msec(server_.parameters));
            auto flushed = flush();
            if (!flushed) return std::unexpected(flushed.error());
            if (*flushed) {
                sleep_one_millisecond();
                continue;
            }
        }

        const Instant h = qz_server_core::monotonic_now();
        if (!(h < next_heartbeat_)) {
            auto master = server::wire::heartbeat_packet(server_.master_addr, server_.config.public_port);
            if (master) {
                // The heartbeat goes straight to the queue as one group of one datagram, without
                // the framing that the transport gives to the packets of clients.
                std::vector<transport::DatagramGroup> groups(1);
                groups[0].push_back(
                    transport::OutboundDatagram{std::move(master->bytes), master->address});
                auto queued = enqueue_framed_groups(queue_, socket_, std::move(groups));
                if (!queued) return std::unexpected(queued.error());
            }
            // The time moves on even when no packet could be built, so the next attempt waits for
            // its turn instead of coming on every pass.
            next_heartbeat_ =
                next_heartbeat_instant(next_heartbeat_, h, server_.config.heartbeat_interval);
            auto flushed = flush();
            if (!flushed) return std::unexpected(flushed.error());
            if (*flushed) {
                sleep_one_millisecond();
                continue;
            }
        }

        // The clock is read again because the work above took time. The sleep does not end early
        // for a datagram; one that arrives meanwhile waits in the socket for the next pass.
        const Instant w = qz_server_core::monotonic_now();
        const Duration pause = sleep_bound(next_tick_, next_heartbeat_, w);
        if (pause.ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(pause.ns));
    }
}

}  // namespace qz_server::server_loop
