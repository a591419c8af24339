#include "server/loop/server_loop.hpp"

#include "server/network/posix_socket.hpp"
#include "server/packets/wire.hpp"

#include <pthread.h>
#include <time.h>
#include <atomic>
#include <cerrno>

namespace qz_server::server_loop {

namespace detail {

// One result slot. The sender writes the value before it publishes Full, and
// the receiver reads it only after seeing Full, so no lock is needed.
struct MasterResultSlot {
    enum State : std::uint8_t { Empty, Full, Closed, Taken };
    std::atomic<std::uint8_t> state{Empty};
    std::atomic<bool> receiver_alive{true};
    std::optional<MasterResolutionResult> value;
};

}  // namespace detail

void sleep_one_millisecond() {
    sleep_for(Duration::from_millis(1));
}

void sleep_for(Duration duration) {
    timespec delay{static_cast<time_t>(duration.ns / 1'000'000'000),
                   static_cast<long>(duration.ns % 1'000'000'000)};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

namespace {

using Slot = detail::MasterResultSlot;

// The kernel keeps 15 bytes of a thread's name.
constexpr char resolver_thread_name[] = "qz-master-resol";
static_assert(sizeof resolver_thread_name - 1 <= 15);

std::string format_retry_line(std::string_view host, std::string_view error) {
    std::string line = "qz-server couldn't resolve configured master '";
    line.append(host).append("': ").append(error).append("; retrying in ");
    line.append(std::to_string(master_retry_delay.ns / 1000000000u)).append(" seconds");
    return line;
}

struct ResolverJob {
    std::string host;
    MasterResultSender sender;
};

void* run_resolver_job(void* argument) {
    std::unique_ptr<ResolverJob> job(static_cast<ResolverJob*>(argument));
    (void)::pthread_setname_np(::pthread_self(), resolver_thread_name);  // cosmetic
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
    if (this != &other) {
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
    if (slot_->state.load(std::memory_order_relaxed) == Slot::Empty) {
        slot_->state.store(Slot::Closed, std::memory_order_release);
    }
    slot_.reset();
}

bool MasterResultSender::send(MasterResolutionResult result) {
    if (!slot_ || slot_->state.load(std::memory_order_relaxed) != Slot::Empty) return false;
    slot_->value.emplace(std::move(result));
    slot_->state.store(Slot::Full, std::memory_order_release);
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
    slot_->receiver_alive.store(false, std::memory_order_release);
    slot_.reset();
}

MasterResultReceiver::Polled MasterResultReceiver::try_receive() {
    if (!slot_) return {Status::Closed, std::nullopt};
    switch (slot_->state.load(std::memory_order_acquire)) {
        case Slot::Empty:
            return {Status::Empty, std::nullopt};
        case Slot::Full: {
            Polled polled{Status::Ready, std::move(slot_->value)};
            slot_->value.reset();
            slot_->state.store(Slot::Taken, std::memory_order_relaxed);
            return polled;
        }
        default:
            return {Status::Closed, std::nullopt};
    }
}

std::pair<MasterResultSender, MasterResultReceiver> master_result_channel() {
    auto slot = std::make_shared<Slot>();
    return {MasterResultSender(slot), MasterResultReceiver(slot)};
}

// ---- The resolver -----------------------------------------------------------

std::expected<MasterResultReceiver, std::string> production_master_resolver(std::string host) {
    auto [sender, receiver] = master_result_channel();
    auto job = std::make_unique<ResolverJob>(ResolverJob{std::move(host), std::move(sender)});
    pthread_t thread{};
    const int status = ::pthread_create(&thread, nullptr, run_resolver_job, job.get());
    if (status != 0) {
        // The job, and with it the sender, goes here: the channel closes unused.
        return std::unexpected("couldn't start master resolver: " +
                               posix_socket::os_error_text(status));
    }
    job.release();  // the thread owns it now
    (void)::pthread_detach(thread);
    return std::move(receiver);
}

void MasterResolution::maintain_master_resolution(Instant now, std::string_view configured_host,
                                                  std::optional<SocketAddress>& master) {
    if (!last_seen_host || *last_seen_host != configured_host) {
        last_seen_host = std::string(configured_host);
        const auto plan = server::wire::master_addr_resolution_plan(configured_host);
        switch (plan.kind) {
            case server::wire::MasterAddrPlan::Kind::None:
                master.reset();
                next_resolution.reset();
                break;
            case server::wire::MasterAddrPlan::Kind::Literal:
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
        if (polled.status != MasterResultReceiver::Status::Empty) {
            MasterResolutionResult result =
                polled.status == MasterResultReceiver::Status::Ready
                    ? std::move(*polled.result)
                    : MasterResolutionResult(
                          std::unexpected(std::string("master resolver stopped without a result")));
            const std::string host = std::move(pending->host);
            pending.reset();
            if (host == *last_seen_host) {
                if (!result) {
                    log(format_retry_line(host, result.error()));
                    next_resolution = now.plus(master_retry_delay);
                } else if (*result) {
                    master = **result;
                    next_resolution = now.plus(master_refresh_delay);
                } else {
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
            next_resolution.reset();
        } else {
            log("qz-server " + started.error() + "; retrying master resolution in " +
                std::to_string(master_retry_delay.ns / 1000000000u) + " seconds");
            next_resolution = now.plus(master_retry_delay);
        }
    }
}

// ---- Queueing framed groups ---------------------------------------------------

std::expected<void, ServerError> enqueue_framed_groups(transport::OutboundDatagramQueue& queue,
                                                       transport::DatagramSocket& socket,
                                                       std::vector<transport::DatagramGroup> groups,
                                                       transport::DatagramErrors& errors,
                                                       const LineSink& log) {
    const auto totals = transport::OutboundDatagramQueue::group_totals(groups);
    if (!totals) return std::unexpected(totals.error());
    const auto [count, bytes] = *totals;
    std::size_t queued_count = 0;
    std::size_t queued_bytes = 0;
    const bool fits = !__builtin_add_overflow(queue.size(), count, &queued_count) &&
                      !__builtin_add_overflow(queue.byte_size(), bytes, &queued_bytes) &&
                      queued_count <= transport::max_queued_datagrams &&
                      queued_bytes <= transport::max_queued_bytes;
    if (fits) return queue.enqueue_groups(std::move(groups));
    if (queue.size() != 0) return std::unexpected(ServerError(server_error::OutboundQueueFull{}));

    log("qz-server outbound batch exceeds queue bound; synchronously draining " +
        std::to_string(count) + " datagrams (" + std::to_string(bytes) + " bytes)");
    for (const auto& group : groups) {
        for (const auto& datagram : group) {
            for (;;) {
                const auto sent = socket.send_to(datagram.bytes, datagram.destination);
                if (sent) {
                    if (*sent != datagram.bytes.size()) {
                        return std::unexpected(ServerError(
                            server_error::ShortDatagramSend{datagram.bytes.size(), *sent}));
                    }
                    break;
                }
                const int error = sent.error();
                const auto scope = transport::socket_error_scope(error);
                if (scope == transport::SocketErrorScope::Retry) {
                    sleep_one_millisecond();
                    continue;
                }
                if (scope == transport::SocketErrorScope::Socket) {
                    return std::unexpected(
                        ServerError(server_error::Io{posix_socket::os_error_text(error)}));
                }
                errors.note(transport::SocketDirection::Send, error);  // that peer's loss
                break;
            }
        }
    }
    return {};
}

// ---- The pass's schedule --------------------------------------------------------

namespace {

Duration at_least_one_millisecond(std::chrono::milliseconds value) {
    const auto count = value.count();
    return Duration::from_millis(count <= 1 ? 1u : static_cast<std::uint64_t>(count));
}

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
    if (other_due && *other_due < wake) wake = *other_due;
    return wake.since(w);
}

Duration gather_pause(Instant next_tick, Instant next_heartbeat, std::optional<Instant> other_due,
                      std::optional<Instant> last_read, Instant r) {
    if (last_read && r.since(*last_read) < gather_window) return Duration{};
    const Duration left = wait_bound(next_tick, next_heartbeat, other_due, r);
    return left < gather_window ? left : gather_window;
}

}  // namespace qz_server::server_loop
