// The bounded first-in first-out queue in which framed datagrams wait for the
// socket, and the small socket interface it sends through.
#pragma once

#include "server/server_error.hpp"
#include "server/transport.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <span>
#include <utility>
#include <vector>

namespace qz_server::transport {

inline constexpr std::size_t max_queued_datagrams = 4096;
inline constexpr std::size_t max_queued_bytes = 4194304;

// What `flush` needs of a socket: the bytes sent, or the errno value.
class DatagramSocket {
  public:
    virtual ~DatagramSocket() = default;
    virtual std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                                    const SocketAddress& destination) = 0;
};

// sendto on a descriptor the caller owns.
class PosixDatagramSocket final : public DatagramSocket {
  public:
    explicit PosixDatagramSocket(int descriptor) : descriptor_(descriptor) {}
    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const SocketAddress& destination) override;

  private:
    int descriptor_;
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
    std::expected<bool, ServerError> flush(DatagramSocket& socket);

    std::size_t size() const { return datagrams_.size(); }
    std::size_t byte_size() const { return bytes_; }
    const std::deque<OutboundDatagram>& datagrams() const { return datagrams_; }

  private:
    std::deque<OutboundDatagram> datagrams_;
    std::size_t bytes_ = 0;
};

}  // namespace qz_server::transport
