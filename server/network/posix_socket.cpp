/*
 * Translates between the server's address type and the kernel's socket structures, in both
 * directions. A second pair of functions moves IPv4 addresses in and out of the mapped form an
 * IPv6 socket uses. The rest sizes a socket's receive buffer and turns an errno value into text.
 * Nothing here keeps state between calls.
 */
#include "server/network/posix_socket.hpp"

#include <netinet/in.h>
#include <algorithm>
#include <array>
#include <cstring>

namespace qz_server::posix_socket {

using qz_server_core::SocketAddress;

// Ports and flow information are converted to network byte order, while the address bytes are
// copied as they stand. The length returned is that of the family's own structure, not of the
// larger storage.
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (address.is_v6()) {
        const auto& v6 = address.as_v6();
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(v6.port);
        in.sin6_flowinfo = htonl(v6.flowinfo);
        in.sin6_scope_id = v6.scope_id;
        std::memcpy(&in.sin6_addr, v6.ip.data(), 16);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    const auto& v4 = address.as_v4();
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(v4.port);
    std::memcpy(&in.sin_addr, v4.ip.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
}

std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& address, socklen_t length) {
    // The length is tested along with the family, so a structure too short for its family is
    // answered with nothing instead of being read past what was filled in.
    if (address.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        qz_server_core::SocketAddressV4 v4{};
        std::memcpy(v4.ip.data(), &in.sin_addr, 4);
        v4.port = ntohs(in.sin_port);
        return SocketAddress(v4);
    }
    if (address.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in{};
        std::memcpy(&in, &address, sizeof in);
        qz_server_core::SocketAddressV6 v6{};
        std::memcpy(v6.ip.data(), &in.sin6_addr, 16);
        v6.port = ntohs(in.sin6_port);
        v6.flowinfo = ntohl(in.sin6_flowinfo);
        v6.scope_id = in.sin6_scope_id;
        return SocketAddress(v6);
    }
    return std::nullopt;
}

namespace {

constexpr std::array<std::uint8_t, 12> v4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

SocketAddress without_v4_mapping(const SocketAddress& address) {
    if (!address.is_v6()) return address;
    const auto& v6 = address.as_v6();
    // Only an address whose first 12 bytes match the prefix is converted; bytes 12 to 15 are then
    // the IPv4 address. Flow information and scope are dropped, so the result equals what an IPv4
    // socket would report.
    if (!std::equal(v4MappedPrefix.begin(), v4MappedPrefix.end(), v6.ip.begin())) return address;
    qz_server_core::SocketAddressV4 v4{};
    std::copy(v6.ip.begin() + 12, v6.ip.end(), v4.ip.begin());
    v4.port = v6.port;
    return SocketAddress(v4);
}

SocketAddress v4_mapped(const qz_server_core::SocketAddressV4& address) {
    qz_server_core::SocketAddressV6 v6{};
    std::copy(v4MappedPrefix.begin(), v4MappedPrefix.end(), v6.ip.begin());
    std::copy(address.ip.begin(), address.ip.end(), v6.ip.begin() + 12);
    v6.port = address.port;
    return SocketAddress(v6);
}

int enlarge_receive_buffer(int descriptor, int bytes) {
    const auto current = [descriptor] {
        int size = 0;
        socklen_t length = sizeof size;
        return ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
    };
    // A buffer that is already large enough is never shrunk. If the size can't be read, -1 falls
    // below any positive request and the resize is still tried.
    if (current() >= bytes) return current();
    // Going past the system's cap takes a privilege; without it this call fails and the ordinary,
    // capped request follows.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    return current();
}

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    // The GNU form returns the text, which need not be the buffer.
    const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace qz_server::posix_socket
