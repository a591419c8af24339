/*
 * Checks batches of framed datagrams, holds them in order and writes them to a socket without
 * waiting. enqueue_groups has group_totals check and add up the whole batch first, and appends
 * only when both limits hold. flush then sends from the front until the queue is empty or an error
 * stops it. Both keep bytes_ equal to the summed sizes of the queued datagrams, which the byte
 * limit relies on.
 */
#include "server/outbound_queue.hpp"

#include "protocol/net_datagram.hpp"
#include "server/posix_socket.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace qz_server::transport {

namespace {

// Only the last fragment may be short. With a count of 3, indexes 0 and 1 must carry exactly
// net_datagram_payload_size bytes, and index 2 anything from one byte up to that.
bool framer_made(const Bytes& bytes) {
    if (bytes.size() > qz_protocol::net_datagram_max_size) return false;
    const auto decoded = qz_protocol::decode_net_datagram(bytes);
    if (!decoded) return false;
    const std::size_t length = decoded->payload.size();
    if (length == 0 || length > qz_protocol::net_datagram_payload_size) return false;
    if (!decoded->header.fragment) return true;
    const auto& fields = *decoded->header.fragment;
    if (fields.count < 2 || fields.count > max_fragments_per_packet) return false;
    if (fields.index >= fields.count) return false;
    const bool last = fields.index == fields.count - 1;
    return last || length == qz_protocol::net_datagram_payload_size;
}

}  // namespace

std::expected<std::size_t, int> PosixDatagramSocket::send_to(std::span<const std::uint8_t> bytes,
                                                             const SocketAddress& destination) {
    sockaddr_storage address{};
    const socklen_t length = posix_socket::to_sockaddr(destination, address);
    // MSG_DONTWAIT makes this one call fail with EAGAIN when the send buffer is full, whatever
    // mode the descriptor is in.
    const ssize_t sent = ::sendto(descriptor_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    if (sent < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(sent);
}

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
    // The sums go to locals, so a refused batch leaves the queue as it was. With 4090 datagrams
    // queued, a batch of 6 still passes and one of 7 is refused whole.
    if (__builtin_add_overflow(datagrams_.size(), totals->first, &count) ||
        __builtin_add_overflow(bytes_, totals->second, &total) || count > max_queued_datagrams ||
        total > max_queued_bytes) {
        return std::unexpected(ServerError(server_error::OutboundQueueFull{}));
    }
    for (auto& group : groups) {
        for (auto& datagram : group) datagrams_.push_back(std::move(datagram));
    }
    bytes_ = total;
    return {};
}

std::expected<bool, ServerError> OutboundDatagramQueue::flush(DatagramSocket& socket) {
    while (!datagrams_.empty()) {
        const OutboundDatagram& front = datagrams_.front();
        const auto sent = socket.send_to(front.bytes, front.destination);
        if (!sent) {
            const int error = sent.error();
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
            // These two can report an earlier datagram's fate, so the front one is dropped and the
            // loop goes on.
            if (error != ECONNREFUSED && error != ECONNRESET) {
                return std::unexpected(
                    ServerError(server_error::Io{posix_socket::os_error_text(error)}));
            }
        } else if (*sent != front.bytes.size()) {
            return std::unexpected(
                ServerError(server_error::ShortDatagramSend{front.bytes.size(), *sent}));
        }
        // The size must be read before pop_front destroys the datagram that front refers to.
        bytes_ -= front.bytes.size();
        datagrams_.pop_front();
    }
    return false;
}

}  // namespace qz_server::transport
