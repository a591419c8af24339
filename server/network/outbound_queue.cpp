/*
 * Keeps framed datagrams in order until the socket accepts them, and decides what each failure
 * means. A batch is checked in full against the framer's rules and the queue's limits before any
 * of it is appended. Flushing then sends from the front, and the errno's scope decides whether a
 * datagram is kept, dropped and counted, or ends the flush with an error. Counted losses gather in
 * a tally per direction and errno until a report writes them to the log. The POSIX socket below
 * supplies the real send, receive and wait calls and translates addresses for IPv6 sockets.
 */
#include "server/network/outbound_queue.hpp"

#include "protocol/net_datagram.hpp"
#include "server/network/posix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <ctime>
#include <string>

namespace qz_server::outbound_queue {

namespace {

// Decodes the bytes again and checks them against the fragment rules. A payload must not be empty,
// and every fragment but the last must be full: with a count of 3, indexes 0 and 1 carry the
// maximum payload and index 2 may be shorter. A fragment count of 1 is refused, since a whole
// packet has no fragment header.
bool framer_made(const Bytes& bytes) {
    if (bytes.size() > qz_protocol::net_datagram_max_size) return false;
    const auto decoded = qz_protocol::decode_net_datagram(bytes);
    if (!decoded) return false;
    const std::size_t length = decoded->payload.size();
    if (length == 0 || length > qz_protocol::net_datagram_payload_size) return false;
    if (!decoded->header.fragment) return true;
    const auto& fields = *decoded->header.fragment;
    if (fields.count < 2 || fields.count > transport::max_fragments_per_packet) return false;
    if (fields.index >= fields.count) return false;
    const bool last = fields.index == fields.count - 1;
    return last || length == qz_protocol::net_datagram_payload_size;
}

}  // namespace

// A negative descriptor or a failed `getsockname` leaves `v6_socket_` false, and addresses are
// then sent to unmapped.
PosixDatagramSocket::PosixDatagramSocket(int descriptor) : descriptor_(descriptor) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    v6_socket_ = descriptor >= 0 &&
                 ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                 local.ss_family == AF_INET6;
}

std::expected<std::size_t, int> PosixDatagramSocket::send_to(std::span<const std::uint8_t> bytes,
                                                             const SocketAddress& destination) {
    sockaddr_storage address{};
    const socklen_t length = posix_socket::to_sockaddr(
        v6_socket_ && !destination.is_v6() ? posix_socket::v4_mapped(destination.as_v4())
                                           : destination,
        address);
    // MSG_DONTWAIT keeps this call from blocking whatever the descriptor's mode; a full send
    // buffer comes back as EAGAIN, which the queue treats as a retry.
    const ssize_t sent = ::sendto(descriptor_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    if (sent < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(sent);
}

std::expected<LoopSocket::Received, int> PosixDatagramSocket::receive_from(
    std::span<std::uint8_t> buffer) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    // No flags are passed, so an empty socket answers EAGAIN only if the descriptor is in
    // non-blocking mode. A datagram longer than the buffer is cut to fit, and the length returned
    // is that of the part kept.
    const ssize_t length = ::recvfrom(descriptor_, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &from_length);
    if (length < 0) return std::unexpected(errno);
    auto sender = posix_socket::from_sockaddr(from, from_length);
    if (sender) sender = posix_socket::without_v4_mapping(*sender);
    return Received{static_cast<std::size_t>(length), sender};
}

bool PosixDatagramSocket::wait_readable(Duration timeout) {
    // Whole seconds beyond one are never asked for: a tick is always due sooner.
    const std::uint64_t capped_ns = timeout.ns < 1'000'000'000u ? timeout.ns : 999'999'999u;
    const timespec wait{0, static_cast<long>(capped_ns)};
    pollfd entry{descriptor_, POLLIN, 0};
    // An error or a signal ends the wait early; the next receive tells which.
    return ::ppoll(&entry, 1, &wait, nullptr) > 0;
}

SocketErrorScope socket_error_scope(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, because equal case labels are an error.
        case EWOULDBLOCK:
#endif
        case EINTR:
            return SocketErrorScope::Retry;
        case EBADF:
        case ENOTSOCK:
        case EFAULT:
        case EOPNOTSUPP:
        case EDESTADDRREQ:
        case ENOTCONN:
        case EISCONN:
            return SocketErrorScope::Socket;
        // ECONNREFUSED, for one, lands here: a single peer's refusal costs one datagram.
        default:
            return SocketErrorScope::Datagram;
    }
}

namespace {

constexpr int highest_errno = 4095;

// Both `note` and `total` use this mapping, so they agree on the key: -1 and 5000 are both counted
// under 0.
int errno_kind(int error) {
    return error >= 1 && error <= highest_errno ? error : 0;
}

}  // namespace

void DatagramErrors::note(SocketDirection direction, int error) {
    // The first error of a kind creates its tally with zero counts.
    Tally& tally = tallies_[{direction, errno_kind(error)}];
    ++tally.total;
    ++tally.unreported;
}

void DatagramErrors::report(Instant now, const std::function<void(std::string_view)>& log) {
    for (auto& [kind, tally] : tallies_) {
        if (tally.unreported == 0) continue;
        // The count is kept, not lost, while a kind is held back. With a line written at 0 s and
        // three losses at 4 s, a report at 5 s writes nothing and one at 10 s writes all three.
        if (tally.last_line_at && now.since(*tally.last_line_at) < report_interval) continue;
        const char* verb = kind.first == SocketDirection::Send ? "send" : "receive";
        log("qz-server couldn't " + std::string(verb) + " " + std::to_string(tally.unreported) +
            (tally.unreported == 1 ? " datagram: " : " datagrams: ") +
            (kind.second == 0 ? std::string("unknown error")
                              : posix_socket::os_error_text(kind.second)));
        tally.unreported = 0;
        tally.last_line_at = now;
    }
}

std::uint64_t DatagramErrors::total(SocketDirection direction, int error) const {
    // Looks up without inserting, so asking about an unseen kind adds no entry.
    const auto found = tallies_.find({direction, errno_kind(error)});
    return found == tallies_.end() ? 0 : found->second.total;
}

// The first datagram that fails the check refuses the whole batch.
std::expected<std::pair<std::size_t, std::size_t>, ServerError> OutboundDatagramQueue::group_totals(
    std::span<const DatagramGroup> groups) {
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto& group : groups) {
        for (const auto& datagram : group) {
            if (!framer_made(datagram.bytes)) {
                return std::unexpected(ServerError(server_error::InvalidOutboundDatagram{}));
            }
            if (__builtin_add_overflow(count, std::size_t{1}, &count) ||
                __builtin_add_overflow(total, datagram.bytes.size(), &total)) {
                return std::unexpected(ServerError(server_error::OutboundQueueSizeOverflow{}));
            }
        }
    }
    return std::pair{count, total};
}

std::expected<void, ServerError> OutboundDatagramQueue::enqueue_groups(
    std::vector<DatagramGroup> groups) {
    const auto totals = group_totals(groups);
    if (!totals) return std::unexpected(totals.error());
    std::size_t count = 0;
    std::size_t total = 0;
    // Checked before the first append, which makes the batch all or nothing. With 4090 datagrams
    // queued, 6 more reach the limit of 4096 and are accepted, while 7 more are refused.
    if (__builtin_add_overflow(datagrams_.size(), totals->first, &count) ||
        __builtin_add_overflow(bytes_, totals->second, &total) || count > max_queued_datagrams ||
        total > max_queued_bytes) {
        return std::unexpected(ServerError(server_error::OutboundQueueFull{}));
    }
    // Group boundaries end here, but a group's datagrams stay next to each other and in order.
    for (auto& group : groups) {
        for (auto& datagram : group) datagrams_.push_back(std::move(datagram));
    }
    // `bytes_` must equal the summed sizes of the queued datagrams; `flush` keeps this by
    // subtracting each one it removes.
    bytes_ = total;
    return {};
}

std::expected<bool, ServerError> OutboundDatagramQueue::flush(DatagramSocket& socket,
                                                              DatagramErrors& errors) {
    while (!datagrams_.empty()) {
        const OutboundDatagram& front = datagrams_.front();
        const auto sent = socket.send_to(front.bytes, front.destination);
        if (!sent) {
            const int error = sent.error();
            switch (socket_error_scope(error)) {
                case SocketErrorScope::Retry:
                    // The datagram stays at the front, so a later flush resumes with it and the
                    // order holds.
                    return true;
                case SocketErrorScope::Socket:
                    return std::unexpected(
                        ServerError(server_error::Io{posix_socket::os_error_text(error)}));
                case SocketErrorScope::Datagram:
                    errors.note(SocketDirection::Send, error);
                    // Leaves only the switch; the lost datagram is then removed below just like a
                    // sent one.
                    break;
            }
        } else if (*sent != front.bytes.size()) {
            return std::unexpected(
                ServerError(server_error::ShortDatagramSend{front.bytes.size(), *sent}));
        }
        // `front` refers into the deque, so its size has to be read before the pop.
        bytes_ -= front.bytes.size();
        datagrams_.pop_front();
    }
    return false;
}

}  // namespace qz_server::outbound_queue
