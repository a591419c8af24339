/*
 * Takes over a UDP socket that systemd opened before the process started. The environment
 * variables are checked first, and only when they match exactly is the descriptor touched. It must
 * then prove to be a UDP socket bound to the expected address. With none of the variables set the
 * result is empty and not an error, whereas a partial or different set is refused. The descriptor
 * can be claimed once per process, and that claim is the only state shared between calls.
 */
#include "server/network/socket_activation.hpp"

#include "server/network/posix_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <variant>
#include <vector>

namespace qz_server::socket_activation {

namespace {

using qz_server_core::SocketAddress;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // The smallest code point that needs a sequence of this length; a smaller result means an
        // overlong form.
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07u, least = 0x10000;
        } else {
            // Reached by a continuation byte with no lead before it and by bytes from 0xF8 up.
            return false;
        }
        // The lead and its `extra` bytes must all be present: a three-byte lead with only 2 bytes
        // left gives 2 <= 2 and is refused.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The bytes C0 80, for example, decode to 0, which is below 0x80, and are refused.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

ServerError invalid(const char* text) {
    return ServerError(server_error::InvalidSocketActivation{text});
}

// The platform's side of the hand-over: descriptors numbered from 3, as many
// as LISTEN_FDS says, each taken at most once per process.
namespace handover {

// Descriptors 0 to 2 are standard input, output and error; systemd passes its sockets from 3 on.
constexpr int first_descriptor = 3;

// Set once and never cleared: a descriptor is handed over once per process.
bool consumed = false;

// "2" yields 3 and 4. Text that is empty, longer than four characters or not all digits yields an
// empty list, and the length limit keeps the count at 9999 or less, so the sum can't overflow.
std::vector<int> listed(std::string_view count_text) {
    std::vector<int> out;
    if (count_text.empty() || count_text.size() > 4) return out;
    int count = 0;
    for (const char c : count_text) {
        if (c < '0' || c > '9') return {};
        count = count * 10 + (c - '0');
    }
    for (int i = 0; i < count; ++i) out.push_back(first_descriptor + i);
    return out;
}

struct AlreadyTaken {};
struct IoFailure {
    std::string text;
};
using Taken = std::variant<int, AlreadyTaken, IoFailure>;

Taken take_udp(int descriptor) {
    if (consumed) return AlreadyTaken{};
    // Set before the checks, so a descriptor that fails one of them still uses up the only
    // attempt. The flag is a plain bool, so calls must not overlap between threads.
    consumed = true;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return IoFailure{posix_socket::os_error_text(errno)};
    }
    if (type != SOCK_DGRAM) {
        return IoFailure{"descriptor " + std::to_string(descriptor) + " is not a datagram socket"};
    }
    int domain = 0;
    length = sizeof domain;
    int protocol = 0;
    socklen_t protocol_length = sizeof protocol;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocol_length) != 0) {
        return IoFailure{posix_socket::os_error_text(errno)};
    }
    // The type alone isn't enough, since a Unix socket can also be a datagram socket.
    if ((domain != AF_INET && domain != AF_INET6) || protocol != IPPROTO_UDP) {
        return IoFailure{"descriptor " + std::to_string(descriptor) + " is not a UDP socket"};
    }
    // The server's own children must not inherit it.
    const int flags = ::fcntl(descriptor, F_GETFD);
    // The flag is added to those already set, so the others are kept.
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) != 0) {
        return IoFailure{posix_socket::os_error_text(errno)};
    }
    return descriptor;
}

}  // namespace handover

}  // namespace

namespace read_activation_environment {

// An unset variable gives an empty optional, while one set to an empty string counts as present.
// The name is copied first because `getenv` needs a terminated string and a view doesn't promise
// one.
std::expected<std::optional<std::string>, ServerError> read(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::optional<std::string>{};
    std::string text(value);
    if (!is_utf8(text)) {
        return std::unexpected(ServerError(server_error::NonUnicodeEnvironmentVariable{key}));
    }
    return std::optional<std::string>{std::move(text)};
}

}  // namespace read_activation_environment

std::expected<std::optional<int>, ServerError> take_udp_socket(const SocketAddress& expected) {
    const auto pid = read_activation_environment::read("LISTEN_PID");
    if (!pid) return std::unexpected(pid.error());
    const auto fds = read_activation_environment::read("LISTEN_FDS");
    if (!fds) return std::unexpected(fds.error());
    const auto names = read_activation_environment::read("LISTEN_FDNAMES");
    if (!names) return std::unexpected(names.error());
    // Only its presence matters, so the value is neither read nor checked as UTF-8.
    const bool first_fd = std::getenv("LISTEN_FDS_FIRST_FD") != nullptr;

    // No activation was asked for, which is a normal start.
    if (!*pid && !*fds && !*names && !first_fd) return std::optional<int>{};
    if (first_fd) {
        return std::unexpected(
            invalid("LISTEN_FDS_FIRST_FD is not part of the supported systemd contract"));
    }
    if (!*pid || !*fds || !*names) {
        return std::unexpected(
            invalid("LISTEN_PID, LISTEN_FDS, and LISTEN_FDNAMES must be set together"));
    }
    // Variables inherited from another process carry that process's number and are refused here.
    // Comparing text also refuses other spellings of the right number, such as one with a leading
    // zero.
    if (**pid != std::to_string(::getpid())) {
        return std::unexpected(invalid("LISTEN_PID does not exactly match this process"));
    }
    if (**fds != "1") return std::unexpected(invalid("LISTEN_FDS must be exactly 1"));
    if (**names != "qz-game") {
        return std::unexpected(invalid("LISTEN_FDNAMES must be exactly qz-game"));
    }

    const std::vector<int> descriptors = handover::listed(**fds);
    if (descriptors.size() != 1) {
        return std::unexpected(
            invalid("the activation environment did not yield exactly one descriptor"));
    }
    const auto taken = handover::take_udp(descriptors[0]);
    if (std::holds_alternative<handover::AlreadyTaken>(taken)) {
        return std::unexpected(invalid("the activation descriptor was already consumed"));
    }
    if (const auto* failure = std::get_if<handover::IoFailure>(&taken)) {
        return std::unexpected(ServerError(server_error::SocketActivationIo{failure->text}));
    }
    const int descriptor = std::get<int>(taken);

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // Saved first, because `close` may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return std::unexpected(
            ServerError(server_error::SocketActivationIo{posix_socket::os_error_text(error)}));
    }
    const auto actual = posix_socket::from_sockaddr(local, length);
    if (!actual) {
        ::close(descriptor);
        return std::unexpected(ServerError(
            server_error::SocketActivationIo{"the activation socket has no IP address"}));
    }
    // The bound address is compared as the kernel reports it, without undoing an IPv4 mapping. On
    // a mismatch the descriptor is closed, and the error carries both addresses.
    if (!(*actual == expected)) {
        ::close(descriptor);
        return std::unexpected(
            ServerError(server_error::SocketActivationAddress{expected, *actual}));
    }
    // From here the caller owns the descriptor and has to close it.
    return std::optional<int>{descriptor};
}

}  // namespace qz_server::socket_activation
