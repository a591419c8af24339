/*
 * Exercises the building blocks of the server loop without running the loop: the one-slot channel
 * that carries a master lookup's result, the state machine that decides when to look up, the path
 * that queues framed datagrams or sends them directly, and the arithmetic of due times. Time is
 * passed in as offsets from one fixed instant, so a five-minute refresh needs no real waiting.
 * Fixtures put recorders in place of the resolver, the log and the socket; a test alternates
 * scripted answers with passes, then checks calls, lines and state. The lookup-thread test
 * differs: it runs real lookups and polls against the steady clock.
 */
#include "server/loop/server_loop.hpp"

#include "protocol/net_datagram.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>

namespace server_loop_parts_test {

using qz_server::ServerError;
using qz_server::outbound_queue::OutboundDatagramQueue;
using qz_server::server_loop::Duration;
using qz_server::server_loop::Instant;
using qz_server::server_loop::MasterResolution;
using qz_server::server_loop::MasterResolutionResult;
using qz_server::server_loop::MasterResultReceiver;
using qz_server::server_loop::MasterResultSender;
using qz_server::server_loop::SocketAddress;
using qz_server::transport::Bytes;
using qz_server::transport::DatagramGroup;
using qz_server::transport::OutboundDatagram;
using std::chrono::milliseconds;
namespace loop = qz_server::server_loop;

// Common origin of the test instants, 1000 seconds above zero. The values handed to the loop
// functions are offsets from it, and the tick test subtracts it again to get back to plain
// milliseconds.
const Instant start = Instant::from_nanos(1'000'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return start.plus(Duration::from_millis(ms));
}
Instant at_s(std::uint64_t s) {
    return start.plus(Duration::from_secs(s));
}

const SocketAddress named_master = SocketAddress::v4(192, 0, 2, 7, 15049);
const SocketAddress other_master = SocketAddress::v4(192, 0, 2, 8, 15049);

// ---- The channel ------------------------------------------------------------

TEST(ServerLoopMasterChannel, HandsOutOneResultAndReportsAClosedSender) {
    {
        // The order of the polls matters here: Empty before the send, Ready once, then Closed
        // although the sender is still in scope. Taking the one result therefore ends the channel,
        // and a poller must keep what it took.
        auto [sender, receiver] = loop::master_result_channel();
        EXPECT_EQ(receiver.try_receive().status, MasterResultReceiver::Status::Empty);
        EXPECT_TRUE(sender.send(std::optional<SocketAddress>(named_master)));
        EXPECT_FALSE(sender.send(std::optional<SocketAddress>()));  // capacity one
        auto polled = receiver.try_receive();
        ASSERT_EQ(polled.status, MasterResultReceiver::Status::Ready);
        ASSERT_TRUE(polled.result.has_value() && polled.result->has_value());
        EXPECT_EQ(**polled.result, named_master);
        EXPECT_EQ(receiver.try_receive().status, MasterResultReceiver::Status::Closed);
    }
    {
        auto [sender, receiver] = loop::master_result_channel();
        {
            // Moving the sender into an inner scope destroys it there without a send. The
            // moved-from binding that remains outside must not count as a live sender, or the poll
            // below would stay Empty and a dead lookup would look pending.
            MasterResultSender gone = std::move(sender);
        }
        EXPECT_EQ(receiver.try_receive().status, MasterResultReceiver::Status::Closed);
    }
    {
        auto [sender, receiver] = loop::master_result_channel();
        {
            MasterResultReceiver gone = std::move(receiver);
        }
        // A send returns false here because nobody is left to receive, whereas above it did so
        // because the slot was full. A sender can't tell the two apart by the return value.
        EXPECT_FALSE(sender.send(std::optional<SocketAddress>()));
    }
}

// ---- The state machine with a resolver the test answers ------------------------

struct ScriptedResolver {
    // Hosts in the order they were asked for, including a call that is then refused, so the size
    // counts attempts and not successful starts.
    std::vector<std::string> calls;
    // Keeps the sending half of each started lookup alive until the test answers it. Destroying
    // one unanswered makes its receiver report Closed, which the state machine treats as a failed
    // lookup.
    std::deque<MasterResultSender> senders;
    std::optional<std::string> refusal;  // the next call fails with it

    // The returned function holds a pointer to this object, so the object must stay at its address
    // for as long as the function may be called.
    loop::MasterResolver function() {
        return [this](std::string host) -> std::expected<MasterResultReceiver, std::string> {
            calls.push_back(host);
            if (refusal) {
                std::string text = std::move(*refusal);
                // Moving the text out leaves the optional engaged, so it has to be reset for the
                // refusal to hit one call and let the retry succeed.
                refusal.reset();
                return std::unexpected(text);
            }
            auto [sender, receiver] = loop::master_result_channel();
            senders.push_back(std::move(sender));
            // A structured binding isn't moved implicitly on return, so the explicit move is
            // needed to hand over the receiver instead of trying to copy it.
            return std::move(receiver);
        };
    }

    // Answers the oldest unanswered lookup and then destroys its sender. The result is read by a
    // later pass, so it has to outlive the sender that delivered it. The return type must be void
    // because ASSERT_FALSE returns from the function on failure.
    void answer(MasterResolutionResult result) {
        ASSERT_FALSE(senders.empty());
        EXPECT_TRUE(senders.front().send(std::move(result)));
        senders.pop_front();
    }
};

// Binds one state machine to the scripted resolver and a line recorder. Both callbacks capture
// addresses inside the fixture, so it is built in place and not copied. The master lives outside
// the state and is passed by reference on each pass, which lets a test preset an earlier address.
struct MasterFixture {
    ScriptedResolver resolver;
    MasterResolution state;
    std::vector<std::string> lines;
    std::optional<SocketAddress> master;

    MasterFixture() {
        state.resolver = resolver.function();
        state.log = [this](std::string_view line) { lines.emplace_back(line); };
    }
    void pass(Instant now, std::string_view host) {
        state.maintain_master_resolution(now, host, master);
    }
};

TEST(ServerLoopMasterResolution, PlansWithoutLookupApplyAtOnce) {
    MasterFixture f;
    f.pass(at_ms(0), "127.0.0.5:27950");
    EXPECT_EQ(f.master, SocketAddress::v4(127, 0, 0, 5, 27950));
    f.pass(at_ms(1), "127.0.0.6");
    // A literal without a port gets 15049, the same default that the localhost lookup further down
    // expects.
    EXPECT_EQ(f.master, SocketAddress::v4(127, 0, 0, 6, 15049));
    for (const char* none : {"", "127.0.0.6:0", "127.0.0.6:99999"}) {
        SCOPED_TRACE(none);
        f.pass(at_ms(2), "127.0.0.7");
        ASSERT_TRUE(f.master.has_value());
        f.pass(at_ms(3), none);
        EXPECT_FALSE(f.master.has_value());
    }
    // Even 1000 seconds later, past both the 30-second and the five-minute delay, nothing has been
    // looked up, logged or scheduled.
    f.pass(at_s(1000), "");
    EXPECT_TRUE(f.resolver.calls.empty());
    EXPECT_TRUE(f.lines.empty());
    EXPECT_FALSE(f.state.next_resolution.has_value());
}

TEST(ServerLoopMasterResolution, SuccessIsKeptAndLookedUpAgainAfterFiveMinutes) {
    MasterFixture f;
    f.master = other_master;  // an earlier address stays until the name resolves
    f.pass(at_ms(0), "master.test");
    ASSERT_EQ(f.resolver.calls, std::vector<std::string>{"master.test"});
    EXPECT_EQ(f.master, other_master);
    f.pass(at_ms(5), "master.test");  // nothing yet: still pending, no second lookup
    EXPECT_EQ(f.resolver.calls.size(), 1u);
    ASSERT_TRUE(f.state.pending.has_value());

    f.resolver.answer(std::optional<SocketAddress>(named_master));
    f.pass(at_ms(10), "master.test");
    EXPECT_EQ(f.master, named_master);
    EXPECT_FALSE(f.state.pending.has_value());
    // The five minutes run from the pass that took the answer, at 10 ms, and not from the start of
    // the lookup at 0. At 300,009 ms the refresh is one millisecond short of due; at 300,010 ms it
    // starts.
    f.pass(at_ms(10 + 299'999), "master.test");
    EXPECT_EQ(f.resolver.calls.size(), 1u);
    f.pass(at_ms(10 + 300'000), "master.test");
    EXPECT_EQ(f.resolver.calls.size(), 2u);
    EXPECT_EQ(f.master, named_master);  // kept while the refresh runs
    EXPECT_TRUE(f.lines.empty());
}

TEST(ServerLoopMasterResolution, FailuresAreWrittenAndRetriedAfterThirtySeconds) {
    struct Case {
        const char* name;
        // Selects how the lookup fails: true destroys the sender without a result, false sends an
        // error text. Both must end in the same retry and differ only in the logged reason.
        bool close_unsent;
        const char* line;
    };
    const Case cases[] = {
        {"error text", false,
         "qz-server couldn't resolve configured master 'master.test': lookup failed; retrying in "
         "30 seconds"},
        {"closed channel", true,
         "qz-server couldn't resolve configured master 'master.test': master resolver stopped "
         "without a result; retrying in 30 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MasterFixture f;
        f.master = other_master;
        f.pass(at_ms(0), "master.test");
        if (c.close_unsent) {
            f.resolver.senders.clear();
        } else {
            f.resolver.answer(std::unexpected(std::string("lookup failed")));
        }
        f.pass(at_ms(20), "master.test");
        EXPECT_EQ(f.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(f.master, other_master);  // a failure does not clear it
        // The failure was noticed at 20 ms, so the retry is due at 30,020 ms. The pass at 30,019
        // ms must not start it.
        f.pass(at_ms(20 + 29'999), "master.test");
        EXPECT_EQ(f.resolver.calls.size(), 1u);
        f.pass(at_ms(20 + 30'000), "master.test");
        EXPECT_EQ(f.resolver.calls.size(), 2u);
    }
}

TEST(ServerLoopMasterResolution, NoAddressClearsTheMasterAndStopsLooking) {
    MasterFixture f;
    f.master = other_master;
    f.pass(at_ms(0), "master.test");
    // A lookup that succeeds with no address isn't a failure: it clears the earlier master, writes
    // no line and schedules no retry. Even at 10,000 seconds the count of lookups is still one.
    f.resolver.answer(std::optional<SocketAddress>());
    f.pass(at_ms(1), "master.test");
    EXPECT_FALSE(f.master.has_value());
    f.pass(at_s(10'000), "master.test");
    EXPECT_EQ(f.resolver.calls.size(), 1u);
    EXPECT_TRUE(f.lines.empty());
}

TEST(ServerLoopMasterResolution, AResolverThatCannotStartIsRetriedAfterThirtySeconds) {
    MasterFixture f;
    f.resolver.refusal = "couldn't start master resolver: Resource temporarily unavailable";
    f.pass(at_ms(0), "master.test");
    EXPECT_EQ(f.lines, std::vector<std::string>{"qz-server couldn't start master resolver: "
                                                "Resource temporarily unavailable; retrying "
                                                "master resolution in 30 seconds"});
    // A refused start leaves no receiver to poll, so nothing may be pending. The retry then
    // depends on the time alone: refused at 0, not yet repeated at 29,999 ms, repeated at 30,000
    // ms.
    EXPECT_FALSE(f.state.pending.has_value());
    f.pass(at_ms(29'999), "master.test");
    EXPECT_EQ(f.resolver.calls.size(), 1u);
    f.pass(at_ms(30'000), "master.test");
    EXPECT_EQ(f.resolver.calls.size(), 2u);
    EXPECT_TRUE(f.state.pending.has_value());
}

TEST(ServerLoopMasterResolution, AHostChangedDuringALookupWaitsForItAndDropsItsResult) {
    MasterFixture f;
    f.pass(at_ms(0), "old.test");
    f.pass(at_ms(1), "new.test");
    f.pass(at_ms(2), "new.test");
    EXPECT_EQ(f.resolver.calls, std::vector<std::string>{"old.test"});  // one lookup in flight

    f.resolver.answer(std::optional<SocketAddress>(other_master));
    f.pass(at_ms(3), "new.test");
    EXPECT_FALSE(f.master.has_value());  // the old host's answer is dropped
    // The same pass that drops the old answer also starts the lookup for the new host, so the
    // change costs no extra pass and no retry delay.
    EXPECT_EQ(f.resolver.calls, (std::vector<std::string>{"old.test", "new.test"}));
    ASSERT_TRUE(f.state.pending.has_value());
    EXPECT_EQ(f.state.pending->host, "new.test");

    f.resolver.answer(std::optional<SocketAddress>(named_master));
    f.pass(at_ms(4), "new.test");
    EXPECT_EQ(f.master, named_master);

    // A change to a literal while a lookup runs: the literal holds, and the
    // late answer neither overrides it nor starts another lookup.
    f.pass(at_ms(300'004), "new.test");
    // The answer for new.test was taken at 4 ms, so its five-minute refresh falls due at exactly
    // 300,004 ms and becomes the third lookup.
    ASSERT_EQ(f.resolver.calls.size(), 3u);
    f.pass(at_ms(300'005), "127.0.0.9:27950");
    // An error is the harder late answer: if it were still tied to the current host, it would
    // write a failure line and schedule a retry. The checks at 5000 seconds rule out both.
    f.resolver.answer(std::unexpected(std::string("late")));
    f.pass(at_ms(300'006), "127.0.0.9:27950");
    EXPECT_EQ(f.master, SocketAddress::v4(127, 0, 0, 9, 27950));
    f.pass(at_s(5000), "127.0.0.9:27950");
    EXPECT_EQ(f.resolver.calls.size(), 3u);
    EXPECT_TRUE(f.lines.empty());
}

// ---- The production resolver ----------------------------------------------------

MasterResultReceiver::Polled wait_for_result(MasterResultReceiver& receiver) {
    // Real time is needed here because the result comes from another thread. After ten seconds the
    // last poll is returned even if Empty, so a stuck lookup fails the caller's status check
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto polled = receiver.try_receive();
        if (polled.status != MasterResultReceiver::Status::Empty ||
            std::chrono::steady_clock::now() > deadline) {
            // The poll itself is handed back because a Ready result can be taken just once;
            // polling again in the caller would give Closed.
            return polled;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

TEST(ServerLoopMasterResolver, TheLookupThreadSendsOneResult) {
    struct Case {
        const char* host;
        std::optional<SocketAddress> expected;
    };
    const Case cases[] = {
        {"127.0.0.5:27950", SocketAddress::v4(127, 0, 0, 5, 27950)},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A literal and an empty host go through the channel as well. The empty host yields a
        // successful result without an address, which differs from an error.
        auto receiver = loop::production_master_resolver(c.host);
        ASSERT_TRUE(receiver.has_value()) << receiver.error();
        auto polled = wait_for_result(*receiver);
        ASSERT_EQ(polled.status, MasterResultReceiver::Status::Ready);
        ASSERT_TRUE(polled.result->has_value());
        EXPECT_EQ(**polled.result, c.expected);
    }

    // A real lookup of the local name, through the state machine itself.
    MasterResolution state;
    std::optional<SocketAddress> master;
    std::vector<std::string> lines;
    state.log = [&lines](std::string_view line) { lines.emplace_back(line); };
    // No resolver was assigned to this state, so the pass starts the lookup with the one it has by
    // default.
    state.maintain_master_resolution(at_ms(0), "localhost", master);
    ASSERT_TRUE(state.pending.has_value());
    // Polls the pending receiver directly and so takes the result away from the state machine.
    // That is why the checks below read the polled value and not the master variable, which no
    // later pass fills in.
    auto polled = wait_for_result(state.pending->receiver);
    ASSERT_EQ(polled.status, MasterResultReceiver::Status::Ready);
    ASSERT_TRUE(polled.result->has_value()) << polled.result->error();
    ASSERT_TRUE(polled.result->value().has_value());
    const SocketAddress found = *polled.result->value();
    EXPECT_EQ(found.port(), 15049);
    if (found.is_v6()) {
        std::array<std::uint8_t, 16> loopback{};
        loopback[15] = 1;
        EXPECT_EQ(found.as_v6().ip, loopback);
    } else {
        EXPECT_EQ(found.as_v4().ip[0], 127);
    }
}

// ---- Queueing framed groups -------------------------------------------------------

const SocketAddress peer = SocketAddress::v4(127, 0, 0, 1, 27960);

OutboundDatagram numbered_datagram(std::uint32_t sequence, std::size_t payload_length) {
    return {qz_protocol::encode_net_datagram({sequence, std::nullopt}, Bytes(payload_length, 7)),
            peer};
}

// Datagrams numbered 0..count-1 in two groups, and an empty group.
std::vector<DatagramGroup> numbered_batch(std::uint32_t count, std::size_t payload_length) {
    std::vector<DatagramGroup> groups(3);
    for (std::uint32_t i = 0; i < count; ++i) {
        // For 4097 datagrams the first group gets 0 to 2047 and the second 2048 to 4096. With a
        // count of 1 the half is 0, so the single datagram lands in the second group and the first
        // is empty too.
        groups[i < count / 2 ? 0 : 1].push_back(numbered_datagram(i, payload_length));
    }
    return groups;
}

// For bytes that decode as a datagram: the decoded value is dereferenced without a check.
std::uint32_t sequence_of(std::span<const std::uint8_t> bytes) {
    return qz_protocol::decode_net_datagram(bytes)->header.sequence;
}

// Answers each send from its script (by the send's position) and full length
// otherwise; records what it was asked to send.
struct ScriptedSocket final : qz_server::outbound_queue::DatagramSocket {
    // Pairs of attempt position and answer. Positions count every call, so a retry of the same
    // datagram uses up a position of its own.
    std::vector<std::pair<std::size_t, std::expected<std::size_t, int>>> script;
    std::vector<std::uint32_t> attempts;

    std::expected<std::size_t, int> send_to(std::span<const std::uint8_t> bytes,
                                            const SocketAddress& destination) override {
        EXPECT_EQ(destination, peer);
        // Taken before the attempt is recorded, so the first call has position 0.
        const std::size_t position = attempts.size();
        attempts.push_back(sequence_of(bytes));
        for (const auto& [at, answer] : script) {
            if (at == position) return answer;
        }
        return bytes.size();
    }
};

// Queue, socket and error counters persist between calls of enqueue, so a test can fill the queue
// with one batch and offer a second one to what remains.
struct EnqueueFixture {
    OutboundDatagramQueue queue;
    ScriptedSocket socket;
    qz_server::outbound_queue::DatagramErrors errors;
    std::vector<std::string> lines;

    std::expected<void, ServerError> enqueue(std::vector<DatagramGroup> groups) {
        return loop::enqueue_framed_groups(
            queue, socket, std::move(groups), errors,
            [this](std::string_view line) { lines.emplace_back(line); });
    }
};

const char* result_name(const std::expected<void, ServerError>& result) {
    return result ? "ok" : result.error().name();
}

TEST(ServerLoopEnqueue, ABatchThatFitsIsQueuedUntouched) {
    EnqueueFixture f;
    ASSERT_TRUE(f.enqueue(numbered_batch(4000, 1)).has_value());
    ASSERT_TRUE(f.enqueue(numbered_batch(96, 1)).has_value());  // exactly 4096
    EXPECT_EQ(f.queue.size(), 4096u);
    EXPECT_TRUE(f.socket.attempts.empty());
    EXPECT_TRUE(f.lines.empty());
    // One more no longer fits beside them, and the queue keeps what it had.
    EXPECT_STREQ(result_name(f.enqueue(numbered_batch(1, 1))), "OutboundQueueFull");
    EXPECT_EQ(f.queue.size(), 4096u);
    EXPECT_TRUE(f.socket.attempts.empty());
}

TEST(ServerLoopEnqueue, AnOversizedBatchIsDrainedAtOnceOnlyOnAnEmptyQueue) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::size_t payload;
        const char* line;
    };
    const Case cases[] = {
        {"count over 4096", 4097, 1,
         "qz-server outbound batch exceeds queue bound; synchronously draining 4097 datagrams "
         "(249917 bytes)"},
        {"bytes over 4 MiB", 3870, 1024,
         "qz-server outbound batch exceeds queue bound; synchronously draining 3870 datagrams "
         "(4195080 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            EnqueueFixture f;
            ASSERT_TRUE(f.enqueue({{numbered_datagram(99999, 1)}}).has_value());
            // With a single datagram already waiting, the oversized batch is refused as a whole.
            // Draining it at once would send it ahead of the queued one, so neither a line nor a
            // send may happen.
            EXPECT_STREQ(result_name(f.enqueue(numbered_batch(c.count, c.payload))),
                         "OutboundQueueFull");
            EXPECT_EQ(f.queue.size(), 1u);
            EXPECT_TRUE(f.socket.attempts.empty());
            EXPECT_TRUE(f.lines.empty());
        }
        EnqueueFixture f;
        const auto batch = numbered_batch(c.count, c.payload);
        // The expected wire order is the groups in sequence and the datagrams in sequence within
        // each group.
        std::vector<std::uint32_t> order;
        for (const auto& group : batch) {
            for (const auto& datagram : group) order.push_back(sequence_of(datagram.bytes));
        }
        // A full socket and an interruption retry the same datagram; an
        // error of one peer or one datagram skips that datagram.
        f.socket.script = {{0, std::unexpected(EAGAIN)},       {1, std::unexpected(EINTR)},
                           {5, std::unexpected(ECONNREFUSED)}, {8, std::unexpected(ECONNRESET)},
                           {9, std::unexpected(EPERM)},        {12, std::unexpected(ENETUNREACH)}};
        ASSERT_TRUE(f.enqueue(batch).has_value());
        using qz_server::outbound_queue::SocketDirection;
        for (const int error : {ECONNREFUSED, ECONNRESET, EPERM, ENETUNREACH}) {
            // Each skipped error is counted once for the send direction.
            EXPECT_EQ(f.errors.total(SocketDirection::Send, error), 1u) << error;
        }
        EXPECT_EQ(f.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(f.queue.size(), 0u);
        // Attempts 0 and 1 fail with EAGAIN and EINTR, so the first datagram appears three times:
        // twice here and once more in the full order. From then on attempt p carries order[p - 2];
        // the refused connection at 5 hits order[3], which isn't tried again.
        std::vector<std::uint32_t> expected{order[0], order[0]};
        expected.insert(expected.end(), order.begin(), order.end());
        EXPECT_EQ(f.socket.attempts, expected);
    }
}

TEST(ServerLoopEnqueue, TheSynchronousDrainStopsAtAShortSendOrAnotherError) {
    struct Case {
        std::expected<std::size_t, int> answer;
        const char* error;
        // Left empty where the error name is enough. The other texts carry the Linux error
        // numbers, 9 for EBADF and 88 for ENOTSOCK.
        std::string display;
    };
    const Case cases[] = {
        {std::size_t{30}, "ShortDatagramSend", ""},
        {std::unexpected(EBADF), "Io", "Bad file descriptor (os error 9)"},
        {std::unexpected(ENOTSOCK), "Io", "Socket operation on non-socket (os error 88)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EnqueueFixture f;
        // Attempts 0 to 2 succeed and attempt 3 gets the answer under test. The drain must end
        // there, so 4 attempts are recorded out of 4100, and the one line was written before
        // sending began.
        f.socket.script = {{3, c.answer}};
        const auto result = f.enqueue(numbered_batch(4100, 1));
        ASSERT_STREQ(result_name(result), c.error);
        if (!c.display.empty()) {
            EXPECT_NE(display(result.error()).find(c.display), std::string::npos)
                << display(result.error());
        }
        EXPECT_EQ(f.socket.attempts.size(), 4u);
        EXPECT_EQ(f.lines.size(), 1u);
    }
    // A batch the framer never makes is refused before any line or send.
    EnqueueFixture f;
    auto batch = numbered_batch(4100, 1);
    // The damaged datagram sits behind 17 good ones, so the absence of any send shows that the
    // whole batch is checked first and not each datagram as its turn comes.
    batch[0][17].bytes.resize(20);
    EXPECT_STREQ(result_name(f.enqueue(std::move(batch))), "InvalidOutboundDatagram");
    EXPECT_TRUE(f.socket.attempts.empty());
    EXPECT_TRUE(f.lines.empty());
}

// ---- The pass's schedule ------------------------------------------------------------

TEST(ServerLoopSchedule, ALateTickIsNotCaughtUp) {
    // Passes one millisecond apart, with one 500 ms stall: exactly one tick
    // runs after the stall, and the next is due one period after it.
    const milliseconds step{33};
    Instant next_tick = at_ms(33);
    std::vector<std::uint64_t> ticks;
    Instant t = at_ms(0);
    while (t < at_ms(700)) {
        // Steps by one millisecond except at 100, where it jumps to 600. The tick due at 132 then
        // runs at 600 and the next is due at 633; the periods missed in between are dropped.
        t = t == at_ms(100) ? at_ms(600) : t.plus(Duration::from_millis(1));
        if (t >= next_tick) {
            ticks.push_back(t.since(start).ns / 1'000'000);
            next_tick = loop::next_tick_instant(next_tick, t, step);
        }
    }
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{33, 66, 99, 600, 633, 666, 699}));

    // A period of zero or less still advances.
    EXPECT_EQ(loop::next_tick_instant(at_ms(10), at_ms(10), milliseconds{0}), at_ms(11));
    EXPECT_EQ(loop::next_tick_instant(at_ms(10), at_ms(10), milliseconds{-4}), at_ms(11));
}

TEST(ServerLoopSchedule, HeartbeatIntervalsOfOneMillisecondOrLessCountAsOne) {
    struct Case {
        std::int64_t interval_ms;
        // The next heartbeat is one interval after the scheduled instant, so a small delay doesn't
        // shift the rhythm: scheduled at 0 and sent at 3 gives 250, not 253. Once that sum is no
        // longer after the send, the interval runs from the send instead: sent at 900 gives 1150.
        Instant scheduled;
        Instant sent;
        Instant next;
    };
    const Case cases[] = {
        {0, at_ms(5), at_ms(5), at_ms(6)},        {1, at_ms(5), at_ms(5), at_ms(6)},
        {-5, at_ms(5), at_ms(5), at_ms(6)},       {250, at_ms(0), at_ms(3), at_ms(250)},
        {250, at_ms(0), at_ms(250), at_ms(500)},  // exactly due again: no catching up
        {250, at_ms(0), at_ms(900), at_ms(1150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval_ms);
        EXPECT_EQ(loop::next_heartbeat_instant(c.scheduled, c.sent, milliseconds{c.interval_ms}),
                  c.next);
    }
}

TEST(ServerLoopSchedule, TheWaitEndsAtTheEarliestDueInstant) {
    struct Case {
        Instant tick;
        Instant heartbeat;
        // The next lookup takes part in the minimum when there is one; without a value, the tick
        // and heartbeat alone bound the wait.
        std::optional<Instant> lookup;
        Instant now;
        // Kept in nanoseconds because a due instant 0.4 ms away must give 400,000 and not round to
        // zero or a full millisecond. An instant already past gives 0: a tick at 5 ms seen from 9
        // ms must not become a negative or wrapped-around wait.
        std::uint64_t wait_ns;
    };
    const Case cases[] = {
        {at_ms(33), at_ms(1000), std::nullopt, at_ms(0), 33'000'000},
        {start.plus(Duration::from_nanos(400'000)), at_ms(1000), std::nullopt, at_ms(0), 400'000},
        {at_ms(1000), start.plus(Duration::from_nanos(250'000)), std::nullopt, at_ms(0), 250'000},
        {at_ms(33), at_ms(1000), at_ms(7), at_ms(0), 7'000'000},
        {at_ms(33), at_ms(20), at_ms(700), at_ms(0), 20'000'000},
        {at_ms(5), at_ms(1000), std::nullopt, at_ms(5), 0},
        {at_ms(5), at_ms(1000), std::nullopt, at_ms(9), 0},
        {at_ms(50), at_ms(1000), at_ms(3), at_ms(9), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loop::wait_bound(c.tick, c.heartbeat, c.lookup, c.now).ns, c.wait_ns);
    }
}

}  // namespace server_loop_parts_test
