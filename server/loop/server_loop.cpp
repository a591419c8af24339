//
#include "server/loop/server_loop.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "server/config/config.hpp"
#include "server/network/posix_socket.hpp"
#include "server/packets/wire.hpp"
#include "server/state/client_name.hpp"

namespace qz_server::server_loop {

namespace detail {

// One result slot. The sender writes the value before it publishes Full, and
// the receiver reads it only after seeing Full, so no lock is needed.
struct MasterResultSlot {
    // A slot goes from Empty to Full to Taken when a result is sent and read, or from Empty to
    // Closed when the sender goes without one. Only Empty can become Full or Closed, and those two
    // moves belong to the sender; the move to Taken belongs to the receiver.
    enum State : std::uint8_t { Empty, Full, Closed, Taken };
    std::atomic<std::uint8_t> state{Empty};
    // Cleared when the receiving end goes; send reads it to tell its caller whether someone could
    // still collect the result.
    std::atomic<bool> receiver_alive{true};
    // Belongs to the sender until Full is published and to the receiver from then on, so the two
    // threads do not touch it at the same time.
    std::optional<MasterResolutionResult> value;
};

}  // namespace detail

void sleep_one_millisecond() {
    sleep_for(Duration::from_millis(1));
}

void sleep_for(Duration duration) {
    // nanosleep refuses a nanosecond part of a full second or more, hence the split: 1,500,000,000
    // ns becomes 1 s and 500,000,000 ns.
    timespec delay{static_cast<time_t>(duration.ns / 1'000'000'000),
                   static_cast<long>(duration.ns % 1'000'000'000)};
    // An interrupted nanosleep writes the time left back into delay, so the next round sleeps the
    // rest and not the whole duration again. Another error ends the sleep early.
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

namespace {

using Slot = detail::MasterResultSlot;

// The kernel keeps 15 bytes of a thread's name.
constexpr char resolver_thread_name[] = "qz-master-resol";
// A longer name would make pthread_setname_np fail, and run_resolver_job discards that result, so
// the length is checked at compile time. The present name uses exactly 15 bytes.
static_assert(sizeof resolver_thread_name - 1 <= 15);

std::string format_retry_line(std::string_view host, std::string_view error) {
    std::string line = "qz-server couldn't resolve configured master '";
    line.append(host).append("': ").append(error).append("; retrying in ");
    line.append(std::to_string(master_retry_delay.ns / 1000000000u)).append(" seconds");
    return line;
}

// What the lookup thread needs, held by value, so that it reads nothing belonging to the loop and
// may outlive it.
struct ResolverJob {
    std::string host;
    MasterResultSender sender;
};

// Thread entry point. It takes ownership of the heap job passed as the argument; the job's end
// destroys the sender, which closes the channel only if no result was sent.
void* run_resolver_job(void* argument) {
    std::unique_ptr<ResolverJob> job(static_cast<ResolverJob*>(argument));
    (void)::pthread_setname_np(::pthread_self(), resolver_thread_name);  // cosmetic
    // The lookup runs here so that the loop does not wait for it; the loop sees the outcome by
    // polling the channel.
    auto found = server::wire::heartbeat_master_addr(job->host);
    MasterResolutionResult result =
        found ? MasterResolutionResult(*found)
              : MasterResolutionResult(std::unexpected(display(found.error())));
    (void)job->sender.send(std::move(result));  // the loop may have moved on
    return nullptr;
}

}  // namespace

// ---- The channel ------------------------------------------------------------

MasterResultSender::MasterResultSender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

MasterResultSender& MasterResultSender::operator=(MasterResultSender&& other) noexcept {
    // Without this check a self-move would close the slot and then have nothing left to move.
    if (this != &other) {
        // The old channel is closed first, or its receiver would go on reading Empty with nobody
        // left to fill it.
        close();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

MasterResultSender::~MasterResultSender() {
    close();
}

void MasterResultSender::close() {
    if (!slot_) return;
    // Only a slot still Empty is marked Closed. Overwriting Full would lose a result the receiver
    // has not read yet. A relaxed load is enough, because no other thread moves the state out of
    // Empty.
    if (slot_->state.load(std::memory_order_relaxed) == Slot::Empty) {
        slot_->state.store(Slot::Closed, std::memory_order_release);
    }
    slot_.reset();
}

bool MasterResultSender::send(MasterResolutionResult result) {
    // A moved-from or closed sender has no slot, and a state other than Empty means the one result
    // was already sent.
    if (!slot_ || slot_->state.load(std::memory_order_relaxed) != Slot::Empty) return false;
    slot_->value.emplace(std::move(result));
    // This release store pairs with the acquire load in try_receive, which makes the finished
    // value visible to the receiving thread.
    slot_->state.store(Slot::Full, std::memory_order_release);
    // True means the receiver still existed at this moment, not that it will read the result. When
    // it is gone, the value stays in the slot and is freed with it.
    return slot_->receiver_alive.load(std::memory_order_acquire);
}

MasterResultReceiver::MasterResultReceiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

MasterResultReceiver& MasterResultReceiver::operator=(MasterResultReceiver&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

MasterResultReceiver::~MasterResultReceiver() {
    release();
}

void MasterResultReceiver::release() {
    if (!slot_) return;
    // The sender has its own share of the slot, so a lookup still running can write its result
    // after the receiver has gone.
    slot_->receiver_alive.store(false, std::memory_order_release);
    slot_.reset();
}

MasterResultReceiver::Polled MasterResultReceiver::try_receive() {
    if (!slot_) return {Status::Closed, std::nullopt};
    switch (slot_->state.load(std::memory_order_acquire)) {
        case Slot::Empty:
            return {Status::Empty, std::nullopt};
        case Slot::Full: {
            // The value is moved out before the state changes. Moving from an optional leaves it
            // engaged with an emptied result, hence the reset that follows.
            Polled polled{Status::Ready, std::move(slot_->value)};
            slot_->value.reset();
            // Relaxed is enough here: after Full the sender no longer touches the value, and both
            // send and close leave a state other than Empty alone.
            slot_->state.store(Slot::Taken, std::memory_order_relaxed);
            return polled;
        }
        // Closed and Taken both land here, so a second poll after a result reads the same as a
        // sender that went without one.
        default:
            return {Status::Closed, std::nullopt};
    }
}

std::pair<MasterResultSender, MasterResultReceiver> master_result_channel() {
    // Both ends share ownership, and whichever goes last frees the slot.
    auto slot = std::make_shared<Slot>();
    return {MasterResultSender(slot), MasterResultReceiver(slot)};
}

// ---- The resolver -----------------------------------------------------------

std::expected<MasterResultReceiver, std::string> production_master_resolver(std::string host) {
    auto [sender, receiver] = master_result_channel();
    auto job = std::make_unique<ResolverJob>(ResolverJob{std::move(host), std::move(sender)});
    pthread_t thread{};
    // The job is lent with get and not released yet, so a failed start still frees it here.
    // pthread_create returns its error number instead of setting errno, so the text is made from
    // status.
    const int status = ::pthread_create(&thread, nullptr, run_resolver_job, job.get());
    if (status != 0) {
        // The job, and with it the sender, goes here: the channel closes unused.
        return std::unexpected("couldn't start master resolver: " +
                               posix_socket::os_error_text(status));
    }
    // The thread may already have finished and deleted the job. That does no harm, since release
    // just forgets the pointer without following it.
    job.release();  // the thread owns it now
    (void)::pthread_detach(thread);
    // A structured binding is not moved implicitly on return, and the receiver cannot be copied,
    // so the move has to be written out.
    return std::move(receiver);
}

// The three steps run in this order so that one call can drop a stale result and start the next
// lookup. Say the host changes from a to b while a is being looked up: b is scheduled for now, a's
// result is later dropped for its host, and b's lookup starts in that same call.
void MasterResolution::maintain_master_resolution(Instant now, std::string_view configured_host,
                                                  std::optional<SocketAddress>& master) {
    // True on the first call, when no host has been seen yet, and after that only when the
    // configured text changes.
    if (!last_seen_host || *last_seen_host != configured_host) {
        last_seen_host = std::string(configured_host);
        const auto plan = server::wire::master_addr_resolution_plan(configured_host);
        switch (plan.kind) {
            case server::wire::MasterAddrPlan::Kind::None:
                // No address and no schedule remain. A lookup still running is left to finish, and
                // its result is dropped below because its host no longer matches.
                master.reset();
                next_resolution.reset();
                break;
            case server::wire::MasterAddrPlan::Kind::Literal:
                // A literal address needs no lookup, so no refresh is scheduled either.
                master = plan.address;
                next_resolution.reset();
                break;
            case server::wire::MasterAddrPlan::Kind::Resolve:
                // The previous address stays until the new name resolves.
                next_resolution = now;
                break;
        }
    }

    if (pending) {
        auto polled = pending->receiver.try_receive();
        // Empty means the lookup is still running, and the next call polls again. Closed is turned
        // into an error, so a thread that ended without a result goes the same retry way as a
        // failed lookup.
        if (polled.status != MasterResultReceiver::Status::Empty) {
            MasterResolutionResult result =
                polled.status == MasterResultReceiver::Status::Ready
                    ? std::move(*polled.result)
                    : MasterResolutionResult(
                          std::unexpected(std::string("master resolver stopped without a result")));
            // The host is moved out before the reset destroys it. Clearing pending also lets the
            // last step start another lookup in this call.
            const std::string host = std::move(pending->host);
            pending.reset();
            // A result for another host changes neither the address nor the schedule, so the time
            // set for the new host stands.
            if (host == *last_seen_host) {
                // A failed lookup leaves master as it was: an address found earlier stays in use
                // while the lookup is retried after 30 seconds.
                if (!result) {
                    log(format_retry_line(host, result.error()));
                    next_resolution = now.plus(master_retry_delay);
                } else if (*result) {
                    master = **result;
                    // A found address is looked up again after 300 seconds, so a name that has
                    // moved is noticed without a configuration change.
                    next_resolution = now.plus(master_refresh_delay);
                } else {
                    // The lookup succeeded but gave no address. The old one is cleared and nothing
                    // is scheduled until the host changes.
                    master.reset();
                    next_resolution.reset();
                }
            }
        }
    }

    if (!pending && next_resolution && *next_resolution <= now && last_seen_host) {
        auto started = resolver(*last_seen_host);
        if (started) {
            pending.emplace(PendingMasterResolution{std::move(*started), *last_seen_host});
            // Nothing is scheduled while the lookup runs; its result sets the next time.
            next_resolution.reset();
        } else {
            log("qz-server " + started.error() + "; retrying master resolution in " +
                std::to_string(master_retry_delay.ns / 1000000000u) + " seconds");
            // Without this delay the due time would stay in the past and each pass would try to
            // start a thread again.
            next_resolution = now.plus(master_retry_delay);
        }
    }
}

// ---- Queueing framed groups -------------------------------------------------

std::expected<void, ServerError> enqueue_framed_groups(outbound_queue::OutboundDatagramQueue& queue,
                                                       outbound_queue::DatagramSocket& socket,
                                                       std::vector<transport::DatagramGroup> groups,
                                                       outbound_queue::DatagramErrors& errors,
                                                       const LineSink& log) {
    // The totals are taken before anything is queued or sent, so a failure here leaves the queue
    // and the socket untouched.
    const auto totals = outbound_queue::OutboundDatagramQueue::group_totals(groups);
    if (!totals) return std::unexpected(totals.error());
    const auto [count, bytes] = *totals;
    std::size_t queued_count = 0;
    std::size_t queued_bytes = 0;
    // The additions are checked for overflow because a wrapped sum would look small and pass the
    // limits. The batch fits when both totals stay at or below their bounds.
    const bool fits = !__builtin_add_overflow(queue.size(), count, &queued_count) &&
                      !__builtin_add_overflow(queue.byte_size(), bytes, &queued_bytes) &&
                      queued_count <= outbound_queue::max_queued_datagrams &&
                      queued_bytes <= outbound_queue::max_queued_bytes;
    if (fits) return queue.enqueue_groups(std::move(groups));
    // Sending directly is possible only with an empty queue; otherwise this batch would overtake
    // datagrams queued before it.
    if (queue.size() != 0) return std::unexpected(ServerError(server_error::OutboundQueueFull{}));

    log("qz-server outbound batch exceeds queue bound; synchronously draining " +
        std::to_string(count) + " datagrams (" + std::to_string(bytes) + " bytes)");
    // This blocks the loop's thread until the batch is through, with no limit on the retries for a
    // full socket.
    for (const auto& group : groups) {
        for (const auto& datagram : group) {
            for (;;) {
                const auto sent = socket.send_to(datagram.bytes, datagram.destination);
                if (sent) {
                    // A datagram goes out whole or not at all, so a shorter count is an error and
                    // not a reason to send the rest.
                    if (*sent != datagram.bytes.size()) {
                        return std::unexpected(ServerError(
                            server_error::ShortDatagramSend{datagram.bytes.size(), *sent}));
                    }
                    break;
                }
                const int error = sent.error();
                const auto scope = outbound_queue::socket_error_scope(error);
                if (scope == outbound_queue::SocketErrorScope::Retry) {
                    sleep_one_millisecond();
                    continue;
                }
                // The socket itself has failed: the drain stops here, and what is left of the
                // batch is dropped with the groups.
                if (scope == outbound_queue::SocketErrorScope::Socket) {
                    return std::unexpected(
                        ServerError(server_error::Io{posix_socket::os_error_text(error)}));
                }
                errors.note(outbound_queue::SocketDirection::Send, error);  // that peer's loss
                break;
            }
        }
    }
    return {};
}

// ---- The pass's schedule ----------------------------------------------------

namespace {

// Zero and negative values become 1 ms, and 8 stays 8 ms. A zero period would make the deadline
// equal to now and so due at once, and a negative count would turn into a huge unsigned one.
Duration at_least_one_millisecond(std::chrono::milliseconds value) {
    const auto count = value.count();
    return Duration::from_millis(count <= 1 ? 1u : static_cast<std::uint64_t>(count));
}

// With a deadline of 100 and a period of 10, a run at 103 gives 110 and keeps the rhythm. A run at
// 125 finds 110 already past and gives 135, so the missed deadlines are skipped instead of run in
// a row.
Instant next_instant(Instant scheduled, Instant now, Duration period) {
    const Instant next = scheduled.plus(period);
    return next > now ? next : now.plus(period);
}

}  // namespace

Duration tick_period(std::chrono::milliseconds step_msec) {
    return at_least_one_millisecond(step_msec);
}

Duration heartbeat_period(std::chrono::milliseconds interval) {
    return at_least_one_millisecond(interval);
}

Instant next_tick_instant(Instant scheduled, Instant t, std::chrono::milliseconds step_msec) {
    return next_instant(scheduled, t, tick_period(step_msec));
}

Instant next_heartbeat_instant(Instant scheduled, Instant h, std::chrono::milliseconds interval) {
    return next_instant(scheduled, h, heartbeat_period(interval));
}

Duration wait_bound(Instant next_tick, Instant next_heartbeat, std::optional<Instant> other_due,
                    Instant w) {
    Instant wake = next_tick < next_heartbeat ? next_tick : next_heartbeat;
    // With the tick at 20, the heartbeat at 50 and a lookup at 12, a call at 10 gives a wait of 2.
    if (other_due && *other_due < wake) wake = *other_due;
    return wake.since(w);
}

Duration gather_pause(Instant next_tick, Instant next_heartbeat, std::optional<Instant> other_due,
                      std::optional<Instant> last_read, Instant r) {
    // A datagram read 0.4 ms ago gives no pause. If the last one is 5 ms old, the pause is 1 ms
    // with the next deadline 8 ms away, but 0.3 ms with it 0.3 ms away.
    if (last_read && r.since(*last_read) < gather_window) return Duration{};
    const Duration left = wait_bound(next_tick, next_heartbeat, other_due, r);
    return left < gather_window ? left : gather_window;
}

// ---- The passes -------------------------------------------------------------
// The main loop's passes over the socket, the transport, the server and the
// outbound queue.

namespace {

// Larger than the largest UDP payload, since UDP's length field ends at 65,535, so no datagram is
// cut short.
constexpr std::size_t receive_buffer_bytes = 65536;
constexpr Duration clock_restart_retry_delay = Duration::from_secs(60);

}  // namespace

// Members are initialized in the order the class declares them: server_ comes before next_tick_,
// which reads its parameters, and hooks_ comes last, so the socket hook is read before hooks is
// moved from. The first tick is due one period from now, the first heartbeat at once.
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
    // The hooks are copied and not moved, because the loop itself goes on logging through
    // hooks_.log.
    master_.resolver = hooks_.resolver;
    master_.log = hooks_.log;
    server_.wall_clock_ns = [] {
        return client_name::wall_clock_nanoseconds(std::chrono::system_clock::now());
    };
    if (hooks_.heartbeat == nullptr) {
        hooks_.heartbeat = [](const server::Server& owner) { return owner.heartbeat_packet(); };
    }
    // Best effort: a small buffer only loses more of a flood.
    if (fd_ >= 0) (void)posix_socket::enlarge_receive_buffer(fd_, receive_buffer_request_bytes);
    // Run before the first pass so that a literal master address is already set, or a name's
    // lookup started, when the first heartbeat falls due.
    master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);
}

ServerLoop::~ServerLoop() {
    // A negative descriptor means there is none to close. One that was given is closed even when a
    // hook supplies the socket in use.
    if (fd_ >= 0) ::close(fd_);
}

std::expected<bool, ServerError> ServerLoop::flush() {
    auto blocked = queue_.flush(*socket_, socket_errors_);
    // The step is reported whether the flush succeeded, would block or failed.
    observe(PassStep::Flush);
    return blocked;
}

std::expected<void, ServerError> ServerLoop::queue_groups(
    std::vector<transport::DatagramGroup> groups) {
    if (hooks_.before_enqueue) hooks_.before_enqueue(queue_.size());
    return enqueue_framed_groups(queue_, *socket_, std::move(groups), socket_errors_, hooks_.log);
}

std::expected<void, ServerError> ServerLoop::queue_packets(const server::Packets& packets) {
    // An empty batch reaches neither the framer nor the before_enqueue hook.
    if (packets.empty()) return {};
    return queue_groups(transport_.frame_outgoing_packet_groups(packets));
}

std::expected<void, ServerError> ServerLoop::replace_machine_near_clock_limit(Instant t) {
    if (!server_.running() || server_.driver.failed()) return {};
    if (clock_restart_retry_at_ && t < *clock_restart_retry_at_) return {};
    const auto& heads = server_.driver.snapshot_heads();
    // Without snapshot heads there is no game time to judge.
    if (!heads) return {};
    const std::uint64_t game_ms = heads->game_now_ms;
    constexpr std::uint8_t match_active = 1;
    // With the default limits the thresholds are 2,061,083,647 and 2,143,883,647 ms. At
    // 2,100,000,000 ms a restart waits until the phase is no longer match_active; at 2,144,000,000
    // ms it is due in any phase.
    const bool due =
        game_ms >= limits_.restart_always_ms || (game_ms >= limits_.restart_between_matches_ms &&
                                                 server_.driver.match_phase() != match_active);
    if (!due) return {};
    hooks_.log("qz-server game time " + std::to_string(game_ms) +
               " ms nears its limit; restarting the map");
    // Not through `finish_output`: the restart is the server's own doing, not
    // an answer to anyone, so neither the earned nor the unconfirmed budget
    // holds its packets, and they are not counted as uploaded.
    auto restarted = server_.map_restart(t);
    if (restarted) {
        clock_restart_retry_at_.reset();
        return queue_packets(*restarted);
    }
    // As a console restart: the running world stays unless the machine
    // failed closed on the way, and the failure's packets still go out. A
    // refused world is not asked for again at every tick.
    hooks_.log("qz-server map restart failed: " + display(restarted.error().error));
    // Ticks in the next 60 seconds return early above; after that the restart is tried again if it
    // is still due.
    clock_restart_retry_at_ = t.plus(clock_restart_retry_delay);
    return queue_packets(restarted.error().packets);
}

std::expected<ServerLoop::BurstEnd, ServerError> ServerLoop::receive_burst() {
    const std::uint32_t budget = server_.config.net_poll_budget;
    // Receive errors that cost one datagram use up the budget too, so a run of them cannot hold
    // the loop here. A budget of zero reads nothing.
    for (std::uint32_t received = 0; received < budget; ++received) {
        const auto got = socket_->receive_from(receive_buffer_);
        if (!got) {
            const int error = got.error();
            switch (outbound_queue::socket_error_scope(error)) {
                case outbound_queue::SocketErrorScope::Retry:
                    // Nothing can be read right now, which is the normal end of a burst.
                    return BurstEnd::Done;
                case outbound_queue::SocketErrorScope::Datagram:
                    // A peer's ICMP error or a passing shortage: that datagram's loss.
                    socket_errors_.note(outbound_queue::SocketDirection::Receive, error);
                    continue;
                case outbound_queue::SocketErrorScope::Socket:
                    return std::unexpected(server_error::Io{"couldn't receive: " +
                                                            posix_socket::os_error_text(error)});
            }
        }
        observe(PassStep::Receive);
        // The clock is read anew for each datagram, since handling the earlier ones took time.
        const Instant t = hooks_.clock();
        // Noted before the sender check, so that a datagram without a sender still counts as
        // recent traffic for gather_pause.
        last_datagram_at_ = t;
        if (!got->sender) continue;
        // A view into the shared buffer, which the next receive overwrites.
        const std::span<const std::uint8_t> bytes(receive_buffer_.data(), got->length);
        auto handled = receive_datagram(
            transport_, server_, bytes, *got->sender, t,
            [this](const server::Packets& packets) { return queue_packets(packets); });
        if (!handled) return std::unexpected(handled.error());
        // Answers go out after each datagram instead of collecting until the burst ends. Flushing
        // before the running check also gives the last answers of a stopping server their chance.
        auto flushed = flush();
        if (!flushed) return std::unexpected(flushed.error());
        if (*flushed) return BurstEnd::Blocked;
        if (!server_.running()) return BurstEnd::Stopped;
        // The tick comes first; what is left waits in the socket's buffer.
        if (!(hooks_.clock() < next_tick_)) return BurstEnd::Done;
    }
    return BurstEnd::Done;
}

std::expected<bool, ServerError> ServerLoop::tick_when_due(Instant t) {
    // False covers both a tick not yet due and a flush that went through; in either case the pass
    // can go on.
    if (t < next_tick_) return false;
    auto packets = server_.tick(t);
    if (!packets) return std::unexpected(packets.error());
    auto queued = queue_packets(*packets);
    if (!queued) return std::unexpected(queued.error());
    // After the tick's packets are queued, so that those of a map restart follow them.
    auto replaced = replace_machine_near_clock_limit(t);
    if (!replaced) return std::unexpected(replaced.error());
    // The step is read after the tick, so a value changed during it already shapes the next
    // deadline.
    next_tick_ = next_tick_instant(next_tick_, t, config::step_msec(server_.parameters));
    observe(PassStep::Tick);
    return flush();
}

std::expected<bool, ServerError> ServerLoop::heartbeat_when_due() {
    const Instant h = hooks_.clock();
    if (h < next_heartbeat_) return false;
    auto heartbeat = hooks_.heartbeat(server_);
    // A heartbeat that cannot be built is logged and does not end the loop; the next attempt comes
    // at the next deadline.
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
    // Reached whether a heartbeat was queued, there was none to send or building it failed.
    // Otherwise it would stay due and be tried again in each pass.
    next_heartbeat_ = next_heartbeat_instant(next_heartbeat_, h, server_.config.heartbeat_interval);
    observe(PassStep::Heartbeat);
    return flush();
}

std::expected<bool, ServerError> ServerLoop::run() {
    // Evaluated at the point of return, so it sees the run state as it is then.
    const auto failed = [this] { return server_.run_state == server::RunState::Failed; };
    for (;;) {
        const Instant now = hooks_.clock();
        observe(PassStep::Start);
        master_.maintain_master_resolution(now, server_.config.master_addr, server_.master_addr);
        socket_errors_.report(now, hooks_.log);

        auto blocked = flush();
        if (!blocked) return std::unexpected(blocked.error());
        // While the socket is full the pass goes no further: it reads nothing and runs no tick, so
        // no new answers are added to the backlog.
        if (*blocked) {
            sleep_one_millisecond();
            continue;
        }
        // Checked after the flush, so packets queued by a stopping server leave before the loop
        // returns, however many passes that takes.
        if (!server_.running()) return failed();

        const auto burst = receive_burst();
        if (!burst) return std::unexpected(burst.error());
        if (*burst == BurstEnd::Blocked) {
            sleep_one_millisecond();
            continue;
        }
        if (*burst == BurstEnd::Stopped || !server_.running()) return failed();

        // A fresh reading, as the burst may have lasted until the tick fell due. Expiry uses the
        // same instant and comes before the tick.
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
        // A host changed under a running lookup leaves a due time in the past that cannot be acted
        // on until that lookup ends. Counting it would make the wait zero and the loop would spin,
        // so it is ignored while a lookup is pending.
        const std::optional<Instant> lookup_due =
            master_.pending ? std::nullopt : master_.next_resolution;
        const Duration wait = wait_bound(next_tick_, next_heartbeat_, lookup_due, w);
        // A zero wait goes straight to the next pass. The gathering pause applies only when the
        // wait ended with something to read, and it reads the clock again because the wait itself
        // took time.
        if (wait.ns > 0 && socket_->wait_readable(wait)) {
            const Duration pause = gather_pause(next_tick_, next_heartbeat_, lookup_due,
                                                last_datagram_at_, hooks_.clock());
            if (pause.ns > 0) hooks_.pause(pause);
        }
    }
}

}  // namespace qz_server::server_loop
