// The host's socket addresses in and out of the POSIX socket structures, the
// receive buffer's size, and the display text of an operating-system error.
#pragma once

#include "server-core/socket_address.hpp"

#include <sys/socket.h>
#include <optional>
#include <string>

namespace qz_server::posix_socket {

// The structure and its length for sendto, bind and connect.
socklen_t to_sockaddr(const qz_server_core::SocketAddress& address, sockaddr_storage& out);

// Absent for a family other than IPv4 and IPv6.
std::optional<qz_server_core::SocketAddress> from_sockaddr(const sockaddr_storage& address,
                                                           socklen_t length);

// An IPv4 peer as an IPv6 socket reports it (::ffff:a.b.c.d) is that IPv4
// peer: its IPv4 address and port. Any other address as it is.
qz_server_core::SocketAddress without_v4_mapping(const qz_server_core::SocketAddress& address);

// An IPv4 peer in the form an IPv6 socket sends to (::ffff:a.b.c.d).
qz_server_core::SocketAddress v4_mapped(const qz_server_core::SocketAddressV4& address);

// Asks for a receive buffer of at least `bytes`: beyond the system's cap
// where the process may raise it (SO_RCVBUFFORCE), else up to the cap. Best
// effort; answers the size the system reports afterwards (Linux reports
// twice what it grants), or -1 when it cannot be read.
int enlarge_receive_buffer(int descriptor, int bytes);

// "Connection refused (os error 111)".
std::string os_error_text(int error_number);

}  // namespace qz_server::posix_socket
