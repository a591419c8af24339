// How a built server runs: on a socket it binds, or on one the supervisor
// handed over.
#include "server/startup/server_start.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "server/loop/server_loop.hpp"
#include "server/network/posix_socket.hpp"

namespace qz_server::server {

namespace {

// The error number is a parameter, not read from errno here, so a caller can save it before a
// cleanup call changes it.
ServerError io_error(std::string_view what, int error_number) {
    return server_error::Io{std::string(what) + ": " + posix_socket::os_error_text(error_number)};
}

}  // namespace

// On success the caller owns the returned descriptor, which is still in blocking mode;
// run_with_socket changes that. On failure nothing stays open.
std::expected<int, ServerError> bind_udp_socket(const qz_server_core::SocketAddress& bind_address) {
    sockaddr_storage storage{};
    // Must come before the socket call, which takes its address family from the filled storage.
    const socklen_t length = posix_socket::to_sockaddr(bind_address, storage);
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string address = qz_server_core::to_text(bind_address);
    if (fd < 0)
        return std::unexpected(io_error("couldn't open the UDP socket for " + address, errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        // Saved first because close may overwrite errno, and the message must give the reason bind
        // failed.
        const int error_number = errno;
        ::close(fd);
        return std::unexpected(
            io_error("couldn't bind the UDP socket to " + address, error_number));
    }
    return fd;
}

std::expected<bool, ServerError> run(Server server,
                                     const qz_server_core::SocketAddress& bind_address) {
    const auto fd = bind_udp_socket(bind_address);
    if (!fd) return std::unexpected(fd.error());
    return run_with_socket(std::move(server), *fd);
}

// Takes over fd from the call on: a failure here closes it, so the caller must not. The process
// entry turns a true result into exit status 1.
std::expected<bool, ServerError> run_with_socket(Server server, int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the whole set of status flags, so O_NONBLOCK is added to those just read.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error_number = errno;
        ::close(fd);
        return std::unexpected(io_error("couldn't make the UDP socket non-blocking", error_number));
    }
    server_loop::ServerLoop loop(std::move(server), fd, qz_server_core::monotonic_now());
    return loop.run();
}

}  // namespace qz_server::server
