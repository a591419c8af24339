/*
 * Checks the outbound datagram queue from validation through to real UDP sockets. The first tests
 * build encoded datagrams in groups and check which the queue takes, that a refused batch leaves
 * it unchanged, and how its counts and bytes add up. A scripted socket then gives flush chosen
 * send results, while the error counter is driven with made-up instants. The last tests use
 * loopback sockets to carry packets through framing, queue, kernel and reassembly, and to check
 * waiting and address handling. The tests share only the fixed peer address and the helpers; each
 * builds its own queues, sockets and counters.
 */
#include "server/network/outbound_queue.hpp"

#include "protocol/net_datagram.hpp"
#include "server/network/posix_socket.hpp"
#include "server/network/transport.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <deque>

namespace outbound_queue_test {

using namespace qz_server::transport;
using namespace qz_server::outbound_queue;
using qz_protocol::NetDatagramHeader;
using qz_protocol::NetFragmentFields;
using qz_server::ServerError;

// Only queued datagrams that meet the scripted socket, or are never flushed, carry this address,
// so nothing is really sent to it.
const SocketAddress peer = SocketAddress::v4(127, 0, 0, 1, 27960);

// The encoding adds 60 bytes to the payload, with or without fragment fields, and the sizes
// expected below rest on that: a payload of 1 makes 61 bytes and one of 1024 makes 1084.
OutboundDatagram datagram(NetDatagramHeader header, std::size_t payload_length) {
    return {qz_protocol::encode_net_datagram(header, Bytes(payload_length, 9)), peer};
}

OutboundDatagram whole_datagram(std::size_t payload_length) {
    return datagram(NetDatagramHeader{0, std::nullopt}, payload_length);
}

// Gives success a name too, so a comparison that fails prints "ok" or the actual error instead of
// an opaque value.
const char* error_name(const std::expected<void, ServerError>& result) {
    return result ? "ok" : result.error().name();
}

// Each bad datagram breaks one rule, and both group_totals and enqueue_groups must refuse it with
// the same error.
TEST(OutboundQueue, GroupTotalsRefusesWhatTheFramerNeverMakes) {
    struct Case {
        const char* name;
        OutboundDatagram datagram;
    };
    // A payload of 1024 encodes to 1084 bytes, which is accepted further down, so one extra byte
    // makes the smallest datagram that is too long.
    Bytes long_datagram = whole_datagram(1024).bytes;
    long_datagram.push_back(0);
    // The fragment fields end with the index and the count: {0, 2, 2} is index 2 where only 0 and
    // 1 exist. The 59 zero bytes are one short of the 60 that the encoding needs before any
    // payload. A piece of 1023 bytes is refused at index 0 of 2 because only the last piece may be
    // shorter than 1024.
    const Case cases[] = {
        {"1085 bytes", {long_datagram, peer}},
        {"does not decode", {Bytes(59, 0), peer}},
        {"empty payload", whole_datagram(0)},
        {"count 1", datagram({0, NetFragmentFields{0, 0, 1}}, 1024)},
        {"count 65", datagram({0, NetFragmentFields{0, 0, 65}}, 1024)},
        {"index at the count", datagram({0, NetFragmentFields{0, 2, 2}}, 1)},
        {"short piece not last", datagram({0, NetFragmentFields{0, 0, 2}}, 1023)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid group comes first on purpose: a queue that checked groups while adding them
        // would keep that datagram, and the size of 0 expected below would fail.
        const std::vector<DatagramGroup> groups{{whole_datagram(5)}, {c.datagram}};
        const auto totals = OutboundDatagramQueue::group_totals(groups);
        ASSERT_FALSE(totals.has_value());
        EXPECT_STREQ(totals.error().name(), "InvalidOutboundDatagram");
        OutboundDatagramQueue queue;
        EXPECT_STREQ(error_name(queue.enqueue_groups(groups)), "InvalidOutboundDatagram");
        EXPECT_EQ(queue.size(), 0u);
    }
    // An empty group is legal and adds nothing, and a last fragment may be as short as one byte.
    // The totals are 1 + 0 + 2 = 3 datagrams and 61 + 1084 + 61 = 1206 bytes.
    const std::vector<DatagramGroup> good{{whole_datagram(1)},
                                          {},
                                          {datagram({0, NetFragmentFields{3, 0, 2}}, 1024),
                                           datagram({0, NetFragmentFields{3, 1, 2}}, 1)}};
    const auto totals = OutboundDatagramQueue::group_totals(good);
    ASSERT_TRUE(totals.has_value());
    EXPECT_EQ(totals->first, 3u);
    EXPECT_EQ(totals->second, 61u + 1084u + 61u);
}

TEST(OutboundQueue, EnqueueIsAllOrNothingWithinTheLimits) {
    OutboundDatagramQueue queue;
    std::vector<DatagramGroup> batch(1);
    // One below the limit of 4096 datagrams. At 61 bytes each they stay far under the byte limit,
    // so only the count can cause the refusal that follows.
    for (int i = 0; i < 4095; ++i) batch[0].push_back(whole_datagram(1));
    ASSERT_TRUE(queue.enqueue_groups(batch).has_value());
    EXPECT_EQ(queue.size(), 4095u);
    // One of these two would still fit, but 4095 + 2 = 4097, so neither is taken. The single
    // datagram afterwards fills the queue exactly.
    EXPECT_STREQ(error_name(queue.enqueue_groups({{whole_datagram(1), whole_datagram(1)}})),
                 "OutboundQueueFull");
    EXPECT_EQ(queue.size(), 4095u);
    EXPECT_TRUE(queue.enqueue_groups({{whole_datagram(1)}}).has_value());
    EXPECT_EQ(queue.byte_size(), 4096u * 61u);

    // The byte limit: 3872 datagrams of 1084 bytes are 4,197,248 bytes.
    OutboundDatagramQueue bytes_queue;
    std::vector<DatagramGroup> big(1);
    // 3869 datagrams are well under the count limit, so here only the byte limit can refuse.
    // Payloads of 249 and 248 encode to 309 and 308 bytes, one on each side of the room that is
    // left.
    for (int i = 0; i < 3869; ++i) big[0].push_back(whole_datagram(1024));
    ASSERT_TRUE(bytes_queue.enqueue_groups(big).has_value());
    EXPECT_EQ(bytes_queue.byte_size(), 3869u * 1084u);
    // 4,193,996 queued: 308 more bytes fit, 309 do not.
    EXPECT_STREQ(error_name(bytes_queue.enqueue_groups({{whole_datagram(249)}})),
                 "OutboundQueueFull");
    EXPECT_TRUE(bytes_queue.enqueue_groups({{whole_datagram(248)}}).has_value());
    EXPECT_EQ(bytes_queue.byte_size(), max_queued_bytes);
}

// Answers from a script, then sends everything; records what it was given.
class ScriptedSocket final : public DatagramSocket {
  public:
    // Each entry answers one send: a value is the number of bytes reported as sent, an error is an
    // errno. Entries are used from the front, and once they run out each send reports its full
    // length.
    std::deque<std::expected<std::size_t, int>> script;
    std::vector<Bytes> sent;

    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const SocketAddress&) override {
        // Recorded before the answer is chosen, so sent counts attempts, including those that
        // fail.
        sent.emplace_back(bytes.begin(), bytes.end());
        if (script.empty()) return bytes.size();
        const auto answer = script.front();
        script.pop_front();
        return answer;
    }
};

// Every error a peer's address or a forged source can provoke costs that
// one datagram; only a broken descriptor stops the flush.
TEST(OutboundQueue, FlushAnswers) {
    struct Case {
        const char* name;
        std::expected<std::size_t, int> answer;
        // The flush's result: "true", "false" or an error's name.
        const char* result;
        // Datagrams still queued after the flush: 3 when it stops at the first one, 0 when it goes
        // through them all.
        std::size_t left;
    };
    // A result of "true" means datagrams are still waiting for a later flush, "false" that the
    // queue is empty, even if a datagram was lost on the way. A short send and a broken descriptor
    // are errors, and the datagram being sent stays queued with those behind it.
    const Case cases[] = {
        {"would block", std::unexpected(EAGAIN), "true", 3},
        {"interrupted", std::unexpected(EINTR), "true", 3},
        {"refused", std::unexpected(ECONNREFUSED), "false", 0},
        {"reset", std::unexpected(ECONNRESET), "false", 0},
        {"network unreachable", std::unexpected(ENETUNREACH), "false", 0},
        {"host unreachable", std::unexpected(EHOSTUNREACH), "false", 0},
        {"host down", std::unexpected(EHOSTDOWN), "false", 0},
        {"network down", std::unexpected(ENETDOWN), "false", 0},
        {"prohibited route", std::unexpected(EACCES), "false", 0},
        {"not permitted", std::unexpected(EPERM), "false", 0},
        {"address not available", std::unexpected(EADDRNOTAVAIL), "false", 0},
        {"invalid for the address", std::unexpected(EINVAL), "false", 0},
        {"too long", std::unexpected(EMSGSIZE), "false", 0},
        {"no buffers", std::unexpected(ENOBUFS), "false", 0},
        {"no memory", std::unexpected(ENOMEM), "false", 0},
        {"family", std::unexpected(EAFNOSUPPORT), "false", 0},
        {"unknown errno", std::unexpected(9999), "false", 0},
        {"short", std::size_t{10}, "ShortDatagramSend", 3},
        {"bad descriptor", std::unexpected(EBADF), "Io", 3},
        {"not a socket", std::unexpected(ENOTSOCK), "Io", 3},
        {"bad buffer", std::unexpected(EFAULT), "Io", 3},
        {"unsupported", std::unexpected(EOPNOTSUPP), "Io", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutboundDatagramQueue queue;
        // The three sizes differ (61, 62 and 63 bytes), so the byte count checked below has to
        // follow the datagrams themselves: 186 when all stay and 0 when none do.
        ASSERT_TRUE(
            queue.enqueue_groups({{whole_datagram(1), whole_datagram(2), whole_datagram(3)}}));
        ScriptedSocket socket;
        // Only the first send gets the scripted answer; the other two succeed if the flush reaches
        // them.
        socket.script.push_back(c.answer);
        DatagramErrors errors;
        const auto result = queue.flush(socket, errors);
        const std::string got = result ? (*result ? "true" : "false") : result.error().name();
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(queue.size(), c.left);
        EXPECT_EQ(queue.byte_size(), c.left == 0 ? 0u : 61u + 62u + 63u);
        // Three attempts for three datagrams: the failed one was tried once and dropped, and the
        // two behind it still went out.
        if (c.left == 0) {
            EXPECT_EQ(socket.sent.size(), 3u);
        }
        // The short send carries a byte count instead of an errno, so there is no error total to
        // look up.
        if (c.answer.has_value()) continue;
        // A lost datagram is counted; a retry or a stop is not.
        EXPECT_EQ(errors.total(SocketDirection::Send, c.answer.error()),
                  c.result == std::string("false") ? 1u : 0u);
    }
    OutboundDatagramQueue queue;
    ASSERT_TRUE(queue.enqueue_groups({{whole_datagram(1)}}));
    ScriptedSocket socket;
    DatagramErrors errors;
    // The same single datagram meets a short send, then a bad descriptor, then a full send. Both
    // failures must leave it queued, or the last flush would have nothing to send.
    socket.script.push_back(std::size_t{10});
    const auto short_send = queue.flush(socket, errors);
    ASSERT_FALSE(short_send.has_value());
    EXPECT_EQ(qz_server::display(short_send.error()),
              "short UDP datagram send: wrote 10 of 61 bytes");
    socket.script.push_back(std::unexpected(EBADF));
    EXPECT_EQ(qz_server::display(queue.flush(socket, errors).error()),
              "io error: Bad file descriptor (os error 9)");
    // The datagram that stayed goes out with the next flush.
    EXPECT_EQ(queue.flush(socket, errors), false);
    EXPECT_EQ(socket.sent.back(), whole_datagram(1).bytes);
    // Flushing an empty queue is not an error and gives the same answer as a queue just drained.
    EXPECT_EQ(queue.flush(socket, errors), false);
}

TEST(OutboundQueue, DatagramErrorsAreWrittenOncePerTenSecondsPerKind) {
    DatagramErrors errors;
    std::vector<std::string> lines;
    const auto log = [&lines](std::string_view line) { lines.emplace_back(line); };
    const Instant start = Instant::from_nanos(5'000'000'000);
    const auto at_s = [start](std::uint64_t s) { return start.plus(Duration::from_secs(s)); };

    // A report with nothing to tell writes no line and doesn't start the ten seconds, since the
    // next report at the same instant does write.
    errors.report(start, log);
    EXPECT_TRUE(lines.empty());
    errors.note(SocketDirection::Send, ENETUNREACH);
    errors.report(start, log);
    errors.note(SocketDirection::Send, ENETUNREACH);
    errors.note(SocketDirection::Send, ENETUNREACH);
    errors.note(SocketDirection::Receive, ENETUNREACH);
    errors.note(SocketDirection::Send, EACCES);
    // Nine seconds after its first line, the send ENETUNREACH is held back with its count of 2.
    // The receive ENETUNREACH and the send EACCES are kinds of their own, not yet written, so they
    // appear at once.
    errors.report(at_s(9), log);
    errors.note(SocketDirection::Send, ENETUNREACH);
    // Exactly ten seconds is enough. The line counts the two held back plus the new one, hence "3
    // datagrams".
    errors.report(at_s(10), log);
    errors.report(at_s(30), log);  // nothing new: no line
    // Neither -3 nor 0 is a usable errno, so both fall into one shared kind and make a single line
    // for 2 datagrams.
    errors.note(SocketDirection::Send, -3);
    errors.note(SocketDirection::Send, 0);
    errors.report(at_s(31), log);
    // The whole list is compared, so the order within one report counts too: EACCES on send comes
    // before ENETUNREACH on receive, although it was noted later.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "qz-server couldn't send 1 datagram: Network is unreachable (os error 101)",
                  "qz-server couldn't send 1 datagram: Permission denied (os error 13)",
                  "qz-server couldn't receive 1 datagram: Network is unreachable (os error "
                  "101)",
                  "qz-server couldn't send 3 datagrams: Network is unreachable (os error "
                  "101)",
                  "qz-server couldn't send 2 datagrams: unknown error",
              }));
    // Totals run on across reports and are not reset by a written line: 1 + 2 + 1 = 4.
    EXPECT_EQ(errors.total(SocketDirection::Send, ENETUNREACH), 4u);
    EXPECT_EQ(errors.total(SocketDirection::Receive, ENETUNREACH), 1u);
    EXPECT_EQ(errors.total(SocketDirection::Send, 5000), 2u) << "outside 1..4095 counts as 0";
}

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class LoopbackUdp {
  public:
    LoopbackUdp() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port asks the system for a free one. A constructor can't use the fatal gtest
        // assertions, so a failed setup ends the whole test program.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) std::abort();
        // Two seconds, so that a datagram that never arrives fails the test instead of hanging it.
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Asks for 4 MiB because the round trip sends 36 datagrams before it reads the first;
        // those that don't fit in the receive buffer would be dropped.
        int buffer = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~LoopbackUdp() { ::close(fd_); }
    int fd() const { return fd_; }
    // Asks the kernel, since the port is known only after the bind.
    SocketAddress address() const {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return *qz_server::posix_socket::from_sockaddr(local, length);
    }
    // Blocks up to the receive timeout.
    std::optional<std::pair<Bytes, SocketAddress>> receive() {
        // Larger than the 1084 bytes of the longest datagram, so recvfrom doesn't cut one short.
        Bytes buffer(2048);
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(got));
        return std::pair{buffer, *qz_server::posix_socket::from_sockaddr(from, length)};
    }

  private:
    int fd_ = -1;
};

// The request has to go first: the server's transport takes the 7 from it and puts it at the front
// of its answers.
TEST(OutboundQueue, LoopbackRoundTrip) {
    LoopbackUdp server;
    LoopbackUdp client;
    NetTransport server_side;
    NetTransport client_side;
    // One fixed instant serves every decode, so no transport time passes between fragments.
    const Instant now = Instant::from_nanos(1);

    // The client's init request reaches the server's transport.
    OutboundDatagramQueue client_queue;
    ASSERT_TRUE(client_queue.enqueue_groups({{OutboundDatagram{
        qz_protocol::encode_net_datagram({7, std::nullopt}, Bytes{1, 'x'}), server.address()}}}));
    PosixDatagramSocket client_socket(client.fd());
    DatagramErrors errors;
    // Comparing with false checks two things at once: the flush gave no error, and nothing is left
    // waiting.
    ASSERT_EQ(client_queue.flush(client_socket, errors), false);
    const auto request = server.receive();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->second, client.address());
    ASSERT_EQ(server_side.decode_incoming(request->first, request->second, now), (Bytes{1, 'x'}));

    // The server's answers, one of them fragmented, reach the client whole.
    Bytes state(33924, 0);
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<std::uint8_t>(i);
    state[0] = 13;
    const std::vector<OutboundPacket> packets{{Bytes{2, 1, 2}, client.address()},
                                              {state, client.address()},
                                              {Bytes{15, 'h', 'i'}, client.address()}};
    OutboundDatagramQueue queue;
    ASSERT_TRUE(queue.enqueue_groups(server_side.frame_outgoing_packet_groups(packets)));
    EXPECT_EQ(queue.size(), 36u);
    PosixDatagramSocket server_socket(server.fd());
    ASSERT_EQ(queue.flush(server_socket, errors), false);
    EXPECT_EQ(queue.byte_size(), 0u);
    std::vector<Bytes> received;
    for (int i = 0; i < 36; ++i) {
        const auto datagram = client.receive();
        ASSERT_TRUE(datagram.has_value());
        // The 7 from the client's request, as four bytes with the lowest first.
        EXPECT_EQ(Bytes(datagram->first.begin(), datagram->first.begin() + 4), (Bytes{7, 0, 0, 0}));
        // Decoding gives a packet only when it is complete: of the 36 datagrams, 33 are fragments
        // that yield nothing yet, and the other three each finish a packet.
        if (auto packet = client_side.decode_incoming(datagram->first, datagram->second, now)) {
            received.push_back(std::move(*packet));
        }
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], packets[0].bytes);
    EXPECT_EQ(received[1], state);
    EXPECT_EQ(received[2], packets[2].bytes);
}

// The wait tells a datagram that ended it from a timeout, so that the loop
// gathers only after the first.
TEST(OutboundQueue, TheWaitSaysWhetherADatagramEndedIt) {
    LoopbackUdp server;
    LoopbackUdp client;
    PosixDatagramSocket server_socket(server.fd());
    EXPECT_FALSE(server_socket.wait_readable(Duration::from_millis(2)));
    const Bytes hello{1, 2, 3};
    ASSERT_EQ(PosixDatagramSocket(client.fd()).send_to(hello, server.address()), 3u);
    EXPECT_TRUE(server_socket.wait_readable(Duration::from_millis(2000)));
    Bytes buffer(64);
    // The wait leaves the datagram in the socket; reading it here is what makes the next wait time
    // out again.
    ASSERT_TRUE(server_socket.receive_from(buffer).has_value());
    EXPECT_FALSE(server_socket.wait_readable(Duration::from_millis(2)));
}

// A server bound to [::] hears an IPv4 peer as that IPv4 address, as one
// bound to 0.0.0.0 does (so the loopback rules and every per-source key
// apply to it), and still reaches it with what it sends there.
TEST(OutboundQueue, AnIpv6SocketSeesAnIpv4PeerAsItsIpv4Address) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Turned off explicitly because the system's default may be on, and the socket would then get
    // no IPv4 traffic.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    // Overwrites the wildcard address with the bound one, to learn the port the system picked.
    socklen_t length = sizeof any;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    PosixDatagramSocket server(fd);

    LoopbackUdp client;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Copied without conversion, as both fields hold the port in network byte order.
    to.sin_port = any.sin6_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Bytes hello{1, 2, 3};
    ASSERT_EQ(::sendto(client.fd(), hello.data(), hello.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              3);
    Bytes buffer(64);
    const auto received = server.receive_from(buffer);
    ASSERT_TRUE(received.has_value());
    ASSERT_TRUE(received->sender.has_value());
    // The kernel reports this sender in the mapped form ::ffff:127.0.0.1. The equality holds only
    // if receive_from turns that back into plain IPv4 and keeps the port.
    EXPECT_EQ(*received->sender, client.address());
    EXPECT_FALSE(received->sender->is_v6());
    // A loopback peer's key keeps its port.
    EXPECT_EQ(qz_server::transport::request_source_key(*received->sender), client.address());

    // The way back: the socket is IPv6 but the address given is IPv4, so send_to has to make it
    // one that the socket can use.
    EXPECT_EQ(server.send_to(Bytes{4, 5}, *received->sender), 2u);
    const auto answer = client.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, (Bytes{4, 5}));
    // Only the mapped form is taken for IPv4: ::1 stays what it is.
    qz_server_core::SocketAddressV6 one{};
    one.ip[15] = 1;
    one.port = 5;
    EXPECT_EQ(qz_server::posix_socket::without_v4_mapping(SocketAddress(one)), SocketAddress(one));
    ::close(fd);
}

}  // namespace outbound_queue_test
