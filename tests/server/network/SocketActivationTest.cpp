/*
 * Checks that a UDP socket handed over through the systemd activation variables is accepted only
 * under the exact contract, and that each refusal gives the expected error. Environment,
 * descriptor table and the record that the descriptor was consumed all belong to the process, so
 * each scenario runs in a forked child of its own. There the body clears the variables, puts a
 * socket on descriptor 3 where one is needed, sets the contract and calls take_udp_socket. The
 * result is turned into text, sent back through a pipe and compared in the parent, where gtest can
 * report it.
 */
#include "server/network/socket_activation.hpp"

#include "server/base/debug_text.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace socket_activation_test {

namespace sa = qz_server::socket_activation;
using qz_server_core::SocketAddress;
using qz_server_core::SocketAddressV6;

// Runs `body` in a forked child, whose environment and descriptors the test
// may change freely, and answers the text it produced.
std::string in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::string out = body();
        // The exit code tells the parent whether the whole text went out. Leaving through _exit
        // keeps the child from running the test program's exit handlers or flushing stdio buffers
        // copied from the parent.
        const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    ssize_t got = 0;
    // Read returns 0 only once every copy of the write end is closed, so the parent had to close
    // its own copy first or this loop would wait forever.
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died from a signal or wrote too little adds this marker, so the comparison
    // fails even if the text it sent matches.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child failed]";
    return out;
}

// Variables inherited from whatever started the tests would otherwise mix with those a case sets.
void clear_activation_environment() {
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", "LISTEN_FDS_FIRST_FD"}) {
        ::unsetenv(name);
    }
}

// Has to be called inside the child: a value computed before the fork would be the parent's pid
// and would not match the process taking the socket.
std::string own_pid() {
    return std::to_string(::getpid());
}

// The valid baseline. Cases call it first and then overwrite what they want wrong, so a refusal
// can be traced to that change.
void set_contract() {
    ::setenv("LISTEN_PID", own_pid().c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_FDNAMES", "qz-game", 1);
}

// Puts a socket of `type` on descriptor 3; an IPv4 one is bound to 127.0.0.1.
void socket_on_three(int domain, int type) {
    const int fd = ::socket(domain, type, 0);
    if (domain == AF_INET) {
        // The port stays 0, so the kernel picks a free one and parallel runs do not collide; tests
        // read it back with local_address_of_three.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    } else if (domain == AF_INET6) {
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_addr = in6addr_loopback;
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    }
    // A new socket gets the lowest free number, which may already be 3. Then dup2 would change
    // nothing and the close would destroy the socket itself.
    if (fd != 3) {
        ::dup2(fd, 3);
        ::close(fd);
    }
}

SocketAddress local_address_of_three() {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(3, reinterpret_cast<sockaddr*>(&local), &length);
    if (local.ss_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&local);
        // Only address and port are copied from the socket; flow information and scope stay as
        // initialised here, for the IPv6 test to set.
        SocketAddressV6 v6{};
        std::memcpy(v6.ip.data(), &in->sin6_addr, 16);
        v6.port = ntohs(in->sin6_port);
        return SocketAddress(v6);
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
    // The IP is written out because socket_on_three binds IPv4 sockets to loopback only; just the
    // port has to be asked for.
    return SocketAddress::v4(127, 0, 0, 1, ntohs(in->sin_port));
}

std::string outcome(const std::expected<std::optional<int>, qz_server::ServerError>& result) {
    if (!result) return qz_server::debug(result.error());
    // The first star opens the expected, the second test looks at the optional: success without a
    // descriptor means activation was not requested.
    if (!*result) return "none";
    return "descriptor " + std::to_string(**result);
}

bool descriptor_open(int fd) {
    // F_GETFD changes nothing and fails with EBADF on a closed descriptor.
    return ::fcntl(fd, F_GETFD) != -1;
}

// For cases whose expected result does not depend on the address comparison.
const SocketAddress any_address = SocketAddress::v4(0, 0, 0, 0, 15050);

TEST(SocketActivation, EnvironmentSteps) {
    struct Case {
        const char* name;
        std::function<void()> environment;
        std::string expected;
    };
    const auto invalid = [](const char* text) {
        return std::string("InvalidSocketActivation(") + qz_server::debug_text::quoted(text) + ")";
    };
    const Case cases[] = {
        {"no variables", [] {}, "none"},
        {"only LISTEN_FDS_FIRST_FD", [] { ::setenv("LISTEN_FDS_FIRST_FD", "3", 1); },
         invalid("LISTEN_FDS_FIRST_FD is not part of the supported systemd contract")},
        {"LISTEN_FDNAMES missing",
         [] {
             ::setenv("LISTEN_PID", own_pid().c_str(), 1);
             ::setenv("LISTEN_FDS", "1", 1);
         },
         invalid("LISTEN_PID, LISTEN_FDS, and LISTEN_FDNAMES must be set together")},
        {"empty LISTEN_PID is present", [] { ::setenv("LISTEN_PID", "", 1); },
         invalid("LISTEN_PID, LISTEN_FDS, and LISTEN_FDNAMES must be set together")},
        {"empty LISTEN_PID with the others",
         [] {
             set_contract();
             ::setenv("LISTEN_PID", "", 1);
         },
         invalid("LISTEN_PID does not exactly match this process")},
        {"leading zero",
         [] {
             set_contract();
             // For pid 4242 this gives "04242": equal as a number, yet refused, because the text
             // itself must match.
             const std::string padded = std::string(1, '0').append(own_pid());
             ::setenv("LISTEN_PID", padded.c_str(), 1);
         },
         invalid("LISTEN_PID does not exactly match this process")},
        {"trailing blank",
         [] {
             set_contract();
             const std::string padded = own_pid().append(1, ' ');
             ::setenv("LISTEN_PID", padded.c_str(), 1);
         },
         invalid("LISTEN_PID does not exactly match this process")},
        {"LISTEN_FDS 2",
         [] {
             set_contract();
             ::setenv("LISTEN_FDS", "2", 1);
         },
         invalid("LISTEN_FDS must be exactly 1")},
        {"LISTEN_FDS with a blank",
         [] {
             set_contract();
             ::setenv("LISTEN_FDS", " 1", 1);
         },
         invalid("LISTEN_FDS must be exactly 1")},
        {"two names",
         [] {
             set_contract();
             ::setenv("LISTEN_FDNAMES", "qz-game:qz-game", 1);
         },
         invalid("LISTEN_FDNAMES must be exactly qz-game")},
        {"capitals",
         [] {
             set_contract();
             ::setenv("LISTEN_FDNAMES", "QZ-GAME", 1);
         },
         invalid("LISTEN_FDNAMES must be exactly qz-game")},
        {"not UTF-8",
         [] {
             set_contract();
             ::setenv("LISTEN_FDS", "\xff", 1);
         },
         "NonUnicodeEnvironmentVariable { name: \"LISTEN_FDS\" }"},
        {"overlong UTF-8 in the first variable read",
         [] {
             // Two variables are malformed at once; the expected error names LISTEN_PID, which
             // fixes the order in which they are reported.
             set_contract();
             ::setenv("LISTEN_FDNAMES", "\xc0\xaf", 1);
             ::setenv("LISTEN_PID", "\xed\xa0\x80", 1);
         },
         "NonUnicodeEnvironmentVariable { name: \"LISTEN_PID\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = in_child([&c] {
            clear_activation_environment();
            c.environment();
            return outcome(sa::take_udp_socket(any_address));
        });
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SocketActivation, DescriptorChecks) {
    // A stream socket is refused by the hand-over itself.
    EXPECT_EQ(in_child([] {
                  clear_activation_environment();
                  socket_on_three(AF_INET, SOCK_STREAM);
                  set_contract();
                  return outcome(sa::take_udp_socket(any_address));
              }),
              "SocketActivationIo(\"descriptor 3 is not a datagram socket\")");
    // No descriptor 3 at all.
    EXPECT_EQ(in_child([] {
                  clear_activation_environment();
                  ::close(3);
                  set_contract();
                  return outcome(sa::take_udp_socket(any_address));
              }),
              "SocketActivationIo(\"Bad file descriptor (os error 9)\")");
    // Bound elsewhere: refused, and the descriptor closed.
    EXPECT_EQ(in_child([] {
                  clear_activation_environment();
                  socket_on_three(AF_INET, SOCK_DGRAM);
                  set_contract();
                  // Must be read before the take, since a refusal closes descriptor 3 and
                  // getsockname would then have nothing to ask.
                  const SocketAddress actual = local_address_of_three();
                  // Same port, wildcard IP: the two addresses differ in the IP alone.
                  const SocketAddress expected = SocketAddress::v4(0, 0, 0, 0, actual.port());
                  const std::string got = outcome(sa::take_udp_socket(expected));
                  // The port changes from run to run, so the wanted text is built here instead of
                  // being a literal.
                  const std::string wanted = qz_server::debug(qz_server::ServerError(
                      qz_server::server_error::SocketActivationAddress{expected, actual}));
                  return (got == wanted ? std::string("address refused") : got) +
                         (descriptor_open(3) ? ", open" : ", closed");
              }),
              "address refused, closed");
    // The contract met: the descriptor, kept from the server's children; a
    // second take refused.
    EXPECT_EQ(in_child([] {
                  clear_activation_environment();
                  socket_on_three(AF_INET, SOCK_DGRAM);
                  set_contract();
                  const auto first = sa::take_udp_socket(local_address_of_three());
                  // The socket was created without SOCK_CLOEXEC, so a set flag comes from the
                  // take.
                  const bool cloexec = (::fcntl(3, F_GETFD) & FD_CLOEXEC) != 0;
                  return outcome(first) + (cloexec ? ", close-on-exec; " : "; ") +
                         outcome(sa::take_udp_socket(local_address_of_three()));
              }),
              "descriptor 3, close-on-exec; InvalidSocketActivation(\"the activation descriptor "
              "was already consumed\")");
}

TEST(SocketActivation, Ipv6ComparesFlowInformationAndScope) {
    struct Case {
        const char* name;
        std::uint32_t flowinfo;
        std::uint32_t scope_id;
        const char* expected;
    };
    const Case cases[] = {
        {"equal", 0, 0, "descriptor 3"},
        {"other flow information", 5, 0, "SocketActivationAddress"},
        {"other scope", 0, 1, "SocketActivationAddress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = in_child([&c] {
            clear_activation_environment();
            socket_on_three(AF_INET6, SOCK_DGRAM);
            set_contract();
            // Starting from the socket's real address leaves the two fields set below as the only
            // possible difference.
            SocketAddressV6 expected = local_address_of_three().as_v6();
            expected.flowinfo = c.flowinfo;
            expected.scope_id = c.scope_id;
            const auto result = sa::take_udp_socket(SocketAddress(expected));
            // Only the error's name is compared, as its full text would contain the changing port.
            return result ? outcome(result) : std::string(result.error().name());
        });
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace socket_activation_test
