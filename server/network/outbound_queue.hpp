// The bounded first-in first-out queue in which framed datagrams wait for the
// socket, the small socket interfaces the queue and the main loop use, and
// what a send or receive error means for the loop.
#pragma once

#include "server/base/server_error.hpp"
#include "server/network/transport.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_server::outbound_queue {

using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using transport::Bytes;
using transport::DatagramGroup;
using transport::OutboundDatagram;
using transport::OutboundPacket;

inline constexpr std::size_t max_queued_datagrams = 4096;
inline constexpr std::size_t max_queued_bytes = 4194304;

// What `flush` needs of a socket: the bytes sent, or the errno value.
class DatagramSocket {
  public:
    virtual ~DatagramSocket() = default;
    virtual std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                                    const SocketAddress& destination) = 0;
};

// What the main loop needs of its socket besides sending.
class LoopSocket : public DatagramSocket {
  public:
    struct Received {
        std::size_t length = 0;
        std::optional<SocketAddress> sender;  // none for a family the server does not speak
    };
    // One datagram into the buffer, or the errno value.
    virtual std::expected<Received, int> receive_from(std::span<std::uint8_t> buffer) = 0;
    // Returns once a datagram may be read, the timeout has passed, or a
    // signal came; the caller reads the clock again. True when the socket
    // became readable (or reported an error, which the next receive names).
    virtual bool wait_readable(Duration timeout) = 0;
};

// sendto, recvfrom and ppoll on a descriptor the caller owns. On an IPv6
// socket an IPv4 peer arrives as its IPv4 address, as on an IPv4 socket, so
// every rule and key sees one address for it; it is sent to in the mapped
// form that socket needs.
class PosixDatagramSocket final : public LoopSocket {
  public:
    explicit PosixDatagramSocket(int descriptor);
    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const SocketAddress& destination) override;
    std::expected<Received, int> receive_from(std::span<std::uint8_t> buffer) override;
    bool wait_readable(Duration timeout) override;

  private:
    int descriptor_;
    bool v6_socket_ = false;
};

// What a send or receive error means for the loop.
enum class SocketErrorScope : std::uint8_t {
    Retry,     // would block or interrupted: the same datagram later
    Datagram,  // one destination's or one datagram's: that datagram is lost
    Socket,    // the socket itself is unusable: the loop ends
};

// Errors a peer can provoke (an unreachable or forbidden destination, an
// ICMP error from a peer, a full buffer) concern one datagram; only errors
// that show a broken descriptor end the loop. An errno this list does not
// know counts as one datagram's: a stranger must not be able to stop the
// server with it.
SocketErrorScope socket_error_scope(int error);

enum class SocketDirection : std::uint8_t { Send, Receive };

// The datagrams lost to send and receive errors, counted per direction and
// errno, and written at most once per ten seconds per kind with the count
// since the kind's last line. Kinds are bounded: errno values outside
// 1..4095 count as 0.
class DatagramErrors {
  public:
    static constexpr Duration report_interval = Duration::from_secs(10);

    void note(SocketDirection direction, int error);
    // One line per kind with datagrams not yet written whose last line is
    // at least ten seconds old (or that has none yet).
    void report(Instant now, const std::function<void(std::string_view)>& log);
    std::uint64_t total(SocketDirection direction, int error) const;

  private:
    struct Tally {
        std::uint64_t total = 0;
        std::uint64_t unreported = 0;
        std::optional<Instant> last_line_at;
    };
    std::map<std::pair<SocketDirection, int>, Tally> tallies_;
};

class OutboundDatagramQueue {
  public:
    // The datagram and byte counts of a batch, each datagram checked to be
    // one the framer makes.
    static std::expected<std::pair<std::size_t, std::size_t>, ServerError> group_totals(
        std::span<const DatagramGroup> groups);

    // All of the batch or, on an error, none of it.
    std::expected<void, ServerError> enqueue_groups(std::vector<DatagramGroup> groups);

    // True when the socket would block (or was interrupted), false once empty.
    // A datagram an error refused is dropped and counted; only a socket
    // error stops the flush with Io (the datagram stays at the front).
    std::expected<bool, ServerError> flush(DatagramSocket& socket, DatagramErrors& errors);

    std::size_t size() const { return datagrams_.size(); }
    std::size_t byte_size() const { return bytes_; }
    const std::deque<OutboundDatagram>& datagrams() const { return datagrams_; }

  private:
    std::deque<OutboundDatagram> datagrams_;
    std::size_t bytes_ = 0;
};

}  // namespace qz_server::outbound_queue
