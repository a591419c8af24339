// The parts of the main loop that stand on their own: the master-address
// state machine with its lookup thread, queueing framed datagram groups with
// the synchronous drain of an oversized batch, and the pass's schedule.
#pragma once

#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/base/server_error.hpp"
#include "server/network/outbound_queue.hpp"
#include "server/network/transport.hpp"
#include "server/rules/world_rules.hpp"
#include "server/server.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_server::server_loop {

using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using server::world_rules::LineSink;

// ---- Master resolution ----------------------------------------------------

// An address, no address, or the lookup's error text.
using MasterResolutionResult = std::expected<std::optional<SocketAddress>, std::string>;

namespace detail {
struct MasterResultSlot;
}

// The sending end of a one-result channel. Dropping it unsent closes the
// channel, which the receiving end reads as closed.
class MasterResultSender {
  public:
    explicit MasterResultSender(std::shared_ptr<detail::MasterResultSlot> slot);
    MasterResultSender(MasterResultSender&&) noexcept = default;
    MasterResultSender& operator=(MasterResultSender&&) noexcept;
    MasterResultSender(const MasterResultSender&) = delete;
    MasterResultSender& operator=(const MasterResultSender&) = delete;
    ~MasterResultSender();

    // False when the receiving end is gone or a result was already sent.
    bool send(MasterResolutionResult result);

  private:
    void close();
    std::shared_ptr<detail::MasterResultSlot> slot_;
};

// The receiving end; polled, never waited on.
class MasterResultReceiver {
  public:
    enum class Status : std::uint8_t { Empty, Closed, Ready };
    struct Polled {
        Status status = Status::Empty;
        std::optional<MasterResolutionResult> result;  // Ready only
    };

    explicit MasterResultReceiver(std::shared_ptr<detail::MasterResultSlot> slot);
    MasterResultReceiver(MasterResultReceiver&&) noexcept = default;
    MasterResultReceiver& operator=(MasterResultReceiver&&) noexcept;
    MasterResultReceiver(const MasterResultReceiver&) = delete;
    MasterResultReceiver& operator=(const MasterResultReceiver&) = delete;
    ~MasterResultReceiver();

    // A result is handed out once; after it the channel reads as closed.
    Polled try_receive();

  private:
    void release();
    std::shared_ptr<detail::MasterResultSlot> slot_;
};

// A channel of capacity one, shared by nothing but its two ends.
std::pair<MasterResultSender, MasterResultReceiver> master_result_channel();

// Takes the host text and returns the receiving end of the lookup's channel,
// or an error text when the lookup could not be started.
using MasterResolver =
    std::function<std::expected<MasterResultReceiver, std::string>(std::string host)>;

// Starts one short-lived lookup thread for the host.
std::expected<MasterResultReceiver, std::string> production_master_resolver(std::string host);

inline constexpr Duration master_retry_delay = Duration::from_secs(30);
inline constexpr Duration master_refresh_delay = Duration::from_secs(300);

struct PendingMasterResolution {
    MasterResultReceiver receiver;
    std::string host;  // the host the lookup was started for
};

// What the loop keeps for the master address between passes.
struct MasterResolution {
    MasterResolver resolver = production_master_resolver;
    std::optional<PendingMasterResolution> pending;
    std::optional<Instant> next_resolution;
    std::optional<std::string> last_seen_host;
    LineSink log = server::world_rules::write_stderr_line;

    // One step: notice a changed host, collect a finished lookup without
    // waiting, start the next lookup when it is due. At most one lookup runs;
    // a host changed under a running lookup waits for it, drops its result and
    // then starts its own.
    void maintain_master_resolution(Instant now, std::string_view configured_host,
                                    std::optional<SocketAddress>& master);
};

// ---- Queueing framed groups -----------------------------------------------

// Queues the batch when it fits beside what is queued. A batch too large for
// the queue on its own is sent at once, in order, waiting out a full socket
// and counting a datagram an error refused; the same batch beside queued
// datagrams fails with OutboundQueueFull.
std::expected<void, ServerError> enqueue_framed_groups(
    outbound_queue::OutboundDatagramQueue& queue, outbound_queue::DatagramSocket& socket,
    std::vector<transport::DatagramGroup> groups, outbound_queue::DatagramErrors& errors,
    const LineSink& log = server::world_rules::write_stderr_line);

// ---- One received datagram ------------------------------------------------

// One received datagram through the transport and the server, the answers
// handed to `send` (which frames and queues a batch of packets and answers
// like ServerLoop::queue_packets) batch by batch. A connection request under
// another sequence value than its address's connection may replace that
// connection when it has gone silent: the departure goes out first, so that
// framing its drop makes the transport forget the old value, and the request
// is then taken as any stranger's join. A template: std::function over this
// result type trips one standard library's constraint checks.
template <class Send>
std::expected<void, ServerError> receive_datagram(transport::NetTransport& transport,
                                                  server::Server& server,
                                                  std::span<const std::uint8_t> bytes,
                                                  const SocketAddress& from, Instant now,
                                                  Send&& send) {
    auto packet = transport.decode_incoming(bytes, from, now);
    if (!packet) {
        const auto rival = transport.rival_connection_request(bytes, from, now);
        if (!rival) return {};
        auto departure = server.replace_silent_connection(*rival, from, now);
        if (!departure) return {};
        if (auto sent = send(*departure); !sent) return std::unexpected(sent.error());
        packet = transport.take_rival_connection_request(bytes, from, now);
        if (!packet) return {};
    }
    return send(server.handle_packet(*packet, from, now));
}

// ---- The pass's schedule --------------------------------------------------

// The tick period from step_msec: at least 1 ms.
Duration tick_period(std::chrono::milliseconds step_msec);

// The heartbeat interval: 1 ms or less counts as 1 ms.
Duration heartbeat_period(std::chrono::milliseconds interval);

// After a tick at t that was due at `scheduled`: one period on, or t + p when
// that is not later than t (a late tick is not caught up).
Instant next_tick_instant(Instant scheduled, Instant t, std::chrono::milliseconds step_msec);

// The same rule for the heartbeat sent at h.
Instant next_heartbeat_instant(Instant scheduled, Instant h, std::chrono::milliseconds interval);

// How long the pass may wait for the socket at w: until the earliest due
// instant (the tick, the heartbeat, a scheduled master lookup); zero when one
// has come.
Duration wait_bound(Instant next_tick, Instant next_heartbeat, std::optional<Instant> other_due,
                    Instant w);

// What the loop asks of the system for its socket's receive buffer, so that
// a burst of datagrams between two passes is not lost in the kernel.
inline constexpr int receive_buffer_request_bytes = 4 << 20;

// Sleeps one millisecond, through interruptions.
void sleep_one_millisecond();

// Sleeps for the duration, through interruptions.
void sleep_for(Duration duration);

// How long a datagram that ends a quiet spell lets more arrive before the
// burst reads them: the clients' inputs of a tick come within a fraction of
// a millisecond of each other, and every wake of a sleeping server costs
// more than the datagrams it reads then.
inline constexpr Duration gather_window = Duration::from_millis(1);

// The pause after a wait that a datagram ended at r: the gathering window,
// cut short by the earliest due instant; none when a datagram was read less
// than a window before (`last_read`), since steady traffic, a flood among
// it, is read at once and would only pile up in the socket's buffer.
Duration gather_pause(Instant next_tick, Instant next_heartbeat, std::optional<Instant> other_due,
                      std::optional<Instant> last_read, Instant r);

// ---- The loop -------------------------------------------------------------

// A machine's game clock stops at 2^31 - 1 ms (the image's time field), and a
// countdown due past it fails every frame. The loop replaces a long-running
// machine by a map restart before then: between matches from the first
// threshold on, whatever the phase from the second.
struct GameClockLimits {
    std::uint64_t restart_between_matches_ms = 2147483647u - 86400000u;  // a day before
    std::uint64_t restart_always_ms = 2147483647u - 3600000u;            // an hour before
};

// The steps of a pass, as an observer sees them.
enum class PassStep : std::uint8_t {
    Start,      // the clock was read, the master address not yet maintained
    Flush,      // the queue was flushed (or the socket would block)
    Receive,    // one datagram was read
    Tick,       // the tick ran and its packets were queued
    Heartbeat,  // the heartbeat was due and handled
    Wait,       // the pass ends; the loop waits for the socket or the next due instant
};

class ServerLoop;

// A plain function: std::function over this result type trips one standard
// library's constraint checks.
using HeartbeatBuilder =
    std::expected<std::optional<transport::OutboundPacket>, ServerError> (*)(const server::Server&);

// What the loop reads and calls besides the server and its socket. Start-up
// takes the defaults; tests replace them.
struct LoopHooks {
    MasterResolver resolver = production_master_resolver;
    std::function<Instant()> clock = qz_server_core::monotonic_now;
    LineSink log = server::world_rules::write_stderr_line;
    // The server's own builder when null.
    HeartbeatBuilder heartbeat = nullptr;
    // Called on the loop's thread at each step; it may change the server.
    std::function<void(PassStep, ServerLoop&)> observe;
    // Called before each batch is queued with the datagrams already queued.
    std::function<void(std::size_t)> before_enqueue;
    // The socket the loop sends, receives and waits on instead of its own
    // over the descriptor; not owned.
    outbound_queue::LoopSocket* socket = nullptr;
    // How the loop sleeps while datagrams gather.
    std::function<void(Duration)> pause = sleep_for;
};

// One thread, one non-blocking UDP socket: each pass keeps the master address
// resolved, drains the outbound queue, reads a burst bounded by the budget
// and by the next tick, ticks when due, sends the heartbeat when due and
// waits for the socket or the next due instant.
class ServerLoop {
  public:
    // Takes the socket; it is closed when the loop is dropped.
    ServerLoop(server::Server server, int fd, Instant now, GameClockLimits limits = {},
               LoopHooks hooks = {});
    ~ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // True when the run state ended as failed, false when it ended as stopped.
    std::expected<bool, ServerError> run();

    server::Server& server() { return server_; }
    Instant next_tick() const { return next_tick_; }
    Instant next_heartbeat() const { return next_heartbeat_; }

  private:
    enum class BurstEnd : std::uint8_t { Done, Blocked, Stopped };

    // Flushes the queue: true when the socket would block.
    std::expected<bool, ServerError> flush();
    // Reads until the socket is empty, the budget is spent or a tick is due.
    std::expected<BurstEnd, ServerError> receive_burst();
    // The tick when due at t; true when the flush after it would block.
    std::expected<bool, ServerError> tick_when_due(Instant t);
    // The heartbeat when due; true when the flush after it would block.
    std::expected<bool, ServerError> heartbeat_when_due();
    std::expected<void, ServerError> queue_packets(const server::Packets& packets);
    std::expected<void, ServerError> queue_groups(std::vector<transport::DatagramGroup> groups);
    // After a tick: replaces the machine when its clock nears the limit.
    std::expected<void, ServerError> replace_machine_near_clock_limit(Instant t);
    void observe(PassStep step) {
        if (hooks_.observe) hooks_.observe(step, *this);
    }

    server::Server server_;
    int fd_;
    outbound_queue::PosixDatagramSocket own_socket_;
    outbound_queue::LoopSocket* socket_;  // own_socket_ unless a hook replaces it
    outbound_queue::DatagramErrors socket_errors_;
    Instant next_tick_;
    Instant next_heartbeat_;
    std::optional<Instant> last_datagram_at_;  // when the newest datagram was read
    transport::NetTransport transport_;
    std::vector<std::uint8_t> receive_buffer_;
    outbound_queue::OutboundDatagramQueue queue_;
    MasterResolution master_;
    GameClockLimits limits_;
    std::optional<Instant> clock_restart_retry_at_;
    LoopHooks hooks_;
};

}  // namespace qz_server::server_loop
