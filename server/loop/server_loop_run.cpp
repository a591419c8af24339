// The main loop's passes over the socket, the transport, the server and the
// outbound queue.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "server/config/config.hpp"
#include "server/loop/server_loop.hpp"
#include "server/network/posix_socket.hpp"
#include "server/packets/wire.hpp"

namespace qz_server::server_loop {

namespace {

// No UDP datagram is longer than 65535 bytes, so one receive into this buffer can't cut one short.
constexpr std::size_t receive_buffer_bytes = 65536;
constexpr Duration clock_restart_retry_delay = Duration::from_secs(60);

}  // namespace

// The loop takes over `fd` and closes it in the destructor. Without a socket in the hooks,
// `socket_` points at the `own_socket_` member, so a built loop must stay at its address. The
// first tick is due one period after `now`, while the first heartbeat is due at once. The period
// is read from `server_`, not from the moved-from parameter, so `server_` has to be declared ahead
// of `next_tick_`.
ServerLoop::ServerLoop(server::Server server, int fd, Instant now, GameClockLimits limits,
                       LoopHooks hooks)
    : server_(std::move(server)),
      fd_(fd),
      own_socket_(fd),
      socket_(hooks.socket != nullptr ? hooks.socket : &own_socket_),
      next_tick_(now.plus(tick_period(config::step_msec(server_.parameters)))),
      next_heartbeat_(now),
      receive_buffer_(receive_buffer_bytes, 0),
      limits_(limits),
      hooks_(std::move(hooks)) {
    // Read from `hooks_`, since the parameter `hooks` has been moved from by now.
    master_.resolver = hooks_.resolver;
    master_.log = hooks_.log;
    if (hooks_.heartbeat == nullptr) {
        hooks_.heartbeat = [](const server::Server& owner) { return owner.heartbeat_packet(); };
    }
    // Best effort: a small buffer only loses more of a flood.
    if (fd_ >= 0) (void)posix_socket::enlarge_receive_buffer(fd_, receive_buffer_request_bytes);
    master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);
}

ServerLoop::~ServerLoop() {
    if (fd_ >= 0) ::close(fd_);
}

// True means output is still queued because the socket would not take it. The step is observed
// whatever the result, an error included.
std::expected<bool, ServerError> ServerLoop::flush() {
    auto blocked = queue_.flush(*socket_, socket_errors_);
    observe(PassStep::Flush);
    return blocked;
}

// The hook sees the queue's size before the batch joins it. Nothing is sent here; that waits for
// `flush`.
std::expected<void, ServerError> ServerLoop::queue_groups(
    std::vector<transport::DatagramGroup> groups) {
    if (hooks_.before_enqueue) hooks_.before_enqueue(queue_.size());
    return enqueue_framed_groups(queue_, *socket_, std::move(groups), socket_errors_, hooks_.log);
}

// An empty batch returns before the framer and the `before_enqueue` hook are reached.
std::expected<void, ServerError> ServerLoop::queue_packets(const server::Packets& packets) {
    if (packets.empty()) return {};
    return queue_groups(transport_.frame_outgoing_packet_groups(packets));
}

// Runs after each tick and restarts the map by game time. With limits of 1000 ms between matches
// and 2000 ms always, a game time of 1500 restarts only while the match phase is not 1, and 2000
// restarts in any phase. A server that isn't running, a failed driver or absent snapshot heads
// leave everything as it is.
std::expected<void, ServerError> ServerLoop::replace_machine_near_clock_limit(Instant t) {
    if (!server_.running() || server_.driver.failed()) return {};
    if (clock_restart_retry_at_ && t < *clock_restart_retry_at_) return {};
    const auto& heads = server_.driver.snapshot_heads();
    if (!heads) return {};
    const std::uint64_t game_ms = heads->game_now_ms;
    constexpr std::uint8_t match_active = 1;
    const bool due =
        game_ms >= limits_.restart_always_ms || (game_ms >= limits_.restart_between_matches_ms &&
                                                 server_.driver.match_phase() != match_active);
    if (!due) return {};
    hooks_.log("qz-server game time " + std::to_string(game_ms) +
               " ms nears its limit; restarting the map");
    // Not through `finish_output`: the restart is the server's own doing, not
    // an answer to anyone, so neither the earned nor the unconfirmed budget
    // holds its packets, and they are not counted as uploaded.
    auto restarted = server_.map_restart();
    if (restarted) {
        clock_restart_retry_at_.reset();
        return queue_packets(*restarted);
    }
    // As a console restart: the running world stays unless the machine
    // failed closed on the way, and the failure's packets still go out. A
    // refused world is not asked for again at every tick.
    hooks_.log("qz-server map restart failed: " + display(restarted.error().error));
    clock_restart_retry_at_ = t.plus(clock_restart_retry_delay);
    return queue_packets(restarted.error().packets);
}

// Each datagram is handled and its answers flushed before the next is read. Every receive attempt
// spends one unit of the budget, lost datagrams and unknown senders included, so a stream of
// errors can't hold the loop here.
std::expected<ServerLoop::BurstEnd, ServerError> ServerLoop::receive_burst() {
    const std::uint32_t budget = server_.config.net_poll_budget;
    for (std::uint32_t received = 0; received < budget; ++received) {
        const auto got = socket_->receive_from(receive_buffer_);
        if (!got) {
            const int error = got.error();
            switch (transport::socket_error_scope(error)) {
                case transport::SocketErrorScope::Retry:
                    return BurstEnd::Done;
                case transport::SocketErrorScope::Datagram:
                    // A peer's ICMP error or a passing shortage: that datagram's loss.
                    socket_errors_.note(transport::SocketDirection::Receive, error);
                    continue;
                case transport::SocketErrorScope::Socket:
                    return std::unexpected(server_error::Io{"couldn't receive: " +
                                                            posix_socket::os_error_text(error)});
            }
        }
        observe(PassStep::Receive);
        const Instant t = hooks_.clock();
        // Noted even for a sender that is then ignored; `run` passes it to `gather_pause`.
        last_datagram_at_ = t;
        if (!got->sender) continue;
        // A view into the shared buffer, which the next receive overwrites.
        const std::span<const std::uint8_t> bytes(receive_buffer_.data(), got->length);
        auto handled = receive_datagram(
            transport_, server_, bytes, *got->sender, t,
            [this](const server::Packets& packets) { return queue_packets(packets); });
        if (!handled) return std::unexpected(handled.error());
        auto flushed = flush();
        if (!flushed) return std::unexpected(flushed.error());
        // Tested before the stopped state: if the server stops with answers still unsent, `run`
        // keeps flushing them and returns only when the queue is empty.
        if (*flushed) return BurstEnd::Blocked;
        if (!server_.running()) return BurstEnd::Stopped;
        // The tick comes first; what is left waits in the socket's buffer.
        if (!(hooks_.clock() < next_tick_)) return BurstEnd::Done;
    }
    return BurstEnd::Done;
}

// False covers both a tick that wasn't due and one whose output went out whole; true means output
// is left over.
std::expected<bool, ServerError> ServerLoop::tick_when_due(Instant t) {
    if (t < next_tick_) return false;
    auto packets = server_.tick(t);
    if (!packets) return std::unexpected(packets.error());
    auto queued = queue_packets(*packets);
    if (!queued) return std::unexpected(queued.error());
    // Called after the tick's own packets are queued, so that a restart's packets follow them in
    // the first-in first-out queue.
    auto replaced = replace_machine_near_clock_limit(t);
    if (!replaced) return std::unexpected(replaced.error());
    // The step length is read again at every tick, so a changed parameter takes effect from the
    // next one.
    next_tick_ = next_tick_instant(next_tick_, t, config::step_msec(server_.parameters));
    observe(PassStep::Tick);
    return flush();
}

// Reads the clock anew, since the tick before it may have taken time.
std::expected<bool, ServerError> ServerLoop::heartbeat_when_due() {
    const Instant h = hooks_.clock();
    if (h < next_heartbeat_) return false;
    // An error is logged, an empty result sends nothing, and a datagram is queued. All three move
    // the next heartbeat on, so a failed build is not repeated at every pass.
    auto heartbeat = hooks_.heartbeat(server_);
    if (!heartbeat) {
        hooks_.log("qz-server couldn't build heartbeat for master: " + display(heartbeat.error()));
    } else if (*heartbeat) {
        // Already a framed datagram: it does not pass through the framer.
        std::vector<transport::DatagramGroup> groups(1);
        groups[0].push_back(
            transport::OutboundDatagram{std::move((*heartbeat)->bytes), (*heartbeat)->destination});
        auto queued = queue_groups(std::move(groups));
        if (!queued) return std::unexpected(queued.error());
    }
    next_heartbeat_ = next_heartbeat_instant(next_heartbeat_, h, server_.config.heartbeat_interval);
    observe(PassStep::Heartbeat);
    return flush();
}

// A pass flushes old output, receives, expires transport state, ticks, sends the heartbeat and
// then waits. Whenever a flush blocks, the loop sleeps a millisecond and starts over, so no new
// work adds output while old output is stuck. Returns true if the server ended in the failed state
// and false for any other stop.
std::expected<bool, ServerError> ServerLoop::run() {
    const auto failed = [this] { return server_.run_state == server::RunState::Failed; };
    for (;;) {
        const Instant now = hooks_.clock();
        observe(PassStep::Start);
        master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);
        socket_errors_.report(now, hooks_.log);

        auto blocked = flush();
        if (!blocked) return std::unexpected(blocked.error());
        if (*blocked) {
            sleep_one_millisecond();
            continue;
        }
        // Placed after the flush, so a stopped server's last packets leave before the loop
        // returns.
        if (!server_.running()) return failed();

        const auto burst = receive_burst();
        if (!burst) return std::unexpected(burst.error());
        if (*burst == BurstEnd::Blocked) {
            sleep_one_millisecond();
            continue;
        }
        if (*burst == BurstEnd::Stopped || !server_.running()) return failed();

        // The burst may have taken a while, so the tick is judged by a fresh reading.
        const Instant t = hooks_.clock();
        transport_.expire(t);
        auto ticked = tick_when_due(t);
        if (!ticked) return std::unexpected(ticked.error());
        if (*ticked) {
            sleep_one_millisecond();
            continue;
        }
        auto beat = heartbeat_when_due();
        if (!beat) return std::unexpected(beat.error());
        if (*beat) {
            sleep_one_millisecond();
            continue;
        }

        const Instant w = hooks_.clock();
        observe(PassStep::Wait);
        // While a lookup is pending, its next due time doesn't limit the wait.
        const std::optional<Instant> lookup_due =
            master_.pending ? std::nullopt : master_.next_resolution;
        const Duration wait = wait_bound(next_tick_, next_heartbeat_, lookup_due, w);
        // A zero wait means something is already due, so the socket isn't polled. The pause
        // follows only a wait that found the socket readable, and is worked out from a new clock
        // reading because the wait used up time.
        if (wait.ns > 0 && socket_->wait_readable(wait)) {
            const Duration pause = gather_pause(next_tick_, next_heartbeat_, lookup_due,
                                                last_datagram_at_, hooks_.clock());
            if (pause.ns > 0) hooks_.pause(pause);
        }
    }
}

}  // namespace qz_server::server_loop
