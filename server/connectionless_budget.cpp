// One budget for every reply to a sender that holds no slot. A forged
// source address costs nothing and an information reply is about ten times
// its request, so the replies themselves are bounded: what the server sends
// to strangers stays under about 1 Mbit/s however many addresses ask.
#include <cstddef>
#include <cstdint>

#include "protocol/net_datagram.hpp"
#include "server/server.hpp"

namespace qz_server::server {

namespace {

constexpr std::uint32_t repliesPerWindow = 100;
constexpr std::uint64_t datagramBytesPerWindow = 131'072;
constexpr qz_server_core::Duration windowLength = qz_server_core::Duration::from_secs(1);

// The bytes the packet takes on the wire: a header per datagram, and one
// datagram per started fragment above the payload size.
std::uint64_t framed_size(const OutboundPacket& packet) {
    const std::size_t length = packet.bytes.size();
    const std::size_t piece = qz_protocol::net_datagram_payload_size;
    const std::size_t datagrams = length <= piece ? 1 : (length + piece - 1) / piece;
    return static_cast<std::uint64_t>(length) +
           static_cast<std::uint64_t>(datagrams) * qz_protocol::net_datagram_header_size;
}

}  // namespace

bool Server::connectionless_reply_allowed(const OutboundPacket& packet,
                                          qz_server_core::Instant now) {
    auto& window = connectionless_window;
    if (!window.start || now.since(*window.start) >= windowLength) {
        window.start = now;
        window.replies = 0;
        window.datagram_bytes = 0;
    }
    const std::uint64_t size = framed_size(packet);
    if (window.replies >= repliesPerWindow ||
        size > datagramBytesPerWindow - window.datagram_bytes) {
        return false;
    }
    ++window.replies;
    window.datagram_bytes += size;
    return true;
}

}  // namespace qz_server::server
