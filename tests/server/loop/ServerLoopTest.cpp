// The main loop as a whole, in process: a real server on a real loopback
// socket, a clock the test moves, and a resolver and heartbeat builder the
// test controls. The loop's observer records each pass's steps and ends the
// run after a set number of passes.
#include "server/loop/server_loop.hpp"

#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "server/network/posix_socket.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StandInSocket.hpp"
#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace server_loop_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace loop = qz_server::server_loop;
using loop::Duration;
using loop::Instant;
using loop::PassStep;
using loop::SocketAddress;
using std::chrono::milliseconds;

// A loopback UDP socket on a port of its own, non-blocking.
struct LoopbackSocket {
    // Stays -1 when the socket could not be set up, and becomes -1 again after release(); the
    // destructor closes nothing in either state.
    int fd = -1;
    // In host byte order. It outlives release(), so a test can still address the socket once the
    // loop owns the descriptor.
    std::uint16_t port = 0;

    LoopbackSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the room available and writes back the size used, so it has to
        // be set beforehand.
        socklen_t length = sizeof local;
        // The order matters: the port exists only after bind, and getsockname then overwrites the
        // zero port in `local` with the one chosen.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            return;
        }
        port = ntohs(local.sin_port);
    }
    ~LoopbackSocket() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time. This also makes LoopRig impossible to
    // copy or move, which its hooks rely on because they capture `this`.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Hands the descriptor over (the loop closes it).
    int release() { return std::exchange(fd, -1); }
    std::string text() const { return "127.0.0.1:" + std::to_string(port); }

    // Every datagram waiting now.
    std::vector<std::vector<std::uint8_t>> drain() const {
        std::vector<std::vector<std::uint8_t>> out;
        // Larger than the largest UDP payload, so no datagram is cut short and the sizes the tests
        // compare are the sizes sent.
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            // The socket is non-blocking, so an empty queue shows up as -1 and ends the loop. A
            // datagram of no bytes gives 0 and is kept as an empty vector.
            if (got < 0) break;
            out.emplace_back(buffer.begin(), buffer.begin() + got);
        }
        return out;
    }
};

// The exact bytes a heartbeat should have on the wire for this public port. It takes the first
// datagram of the encoding, so it suits a packet that fits in one.
std::vector<std::uint8_t> expected_heartbeat(std::uint16_t public_port) {
    return qz_protocol::encode_net_datagrams(1, 0,
                                             qz_protocol::encode_heartbeat_packet(public_port))
        .front();
}

// A server and its socket, the test's clock and what the loop did, pass by
// pass. The clock moves on by `step` at the end of every pass.
struct LoopRig {
    // The clock starts one millisecond after the server's own start, so the loop's first pass is
    // later than anything stamped at construction.
    explicit LoopRig(const ip::ServerOptions& options = {})
        : server(ip::make_server(options)), now(options.started.plus(Duration::from_millis(1))) {
        // No master by default: a test that wants heartbeats to leave has to set an address before
        // run().
        server.config.master_addr.clear();
    }

    // Can be called once per rig, because it moves the server into the loop and gives the socket
    // away. Settings must be made before it, and whatever a test needs from `server` has to be
    // read before it; during the run, hooks reach the live server through running.server(). The
    // loop is a local, so it is gone by the time this returns. The result is an error, true for a
    // run that ended failed, or false for a plain stop.
    std::expected<bool, qz_server::ServerError> run(loop::GameClockLimits limits = {}) {
        loop::LoopHooks hooks;
        // Reads the rig's `now` each time, so time stands still inside a pass unless a hook moves
        // it. This is what makes exact pass numbers possible in the tests.
        hooks.clock = [this] { return now; };
        hooks.log = [this](std::string_view line) { lines.emplace_back(line); };
        hooks.resolver =
            [this](std::string host) -> std::expected<loop::MasterResultReceiver, std::string> {
            resolved_hosts.push_back(host);
            auto [sender, receiver] = loop::master_result_channel();
            // The sending half is kept here so that a test can answer the lookup on a pass of its
            // choice; until then the loop holds a receiver with nothing in it.
            senders.push_back(std::move(sender));
            return std::move(receiver);
        };
        // Null unless the test sets one. Tests that leave it null still see ordinary heartbeats
        // reach their master socket.
        hooks.heartbeat = heartbeat;
        hooks.observe = [this](PassStep step, loop::ServerLoop& running) {
            observe(step, running);
        };
        hooks.before_enqueue = [this](std::size_t queued) {
            queued_before_enqueue.push_back(queued);
        };
        hooks.socket = &stand_in;
        // Records the pause without sleeping or moving the clock, so pauses cannot shift the
        // instants at which later passes start.
        hooks.pause = [this](Duration pause) { pauses.push_back(pause); };
        // The start instant handed over is the same `now` the clock hook returns, so the loop's
        // first pass begins at 0 ms of its own schedule and a tick period of 33 ms ends 33 ms
        // after it.
        loop::ServerLoop server_loop(std::move(server), socket.release(), now, limits,
                                     std::move(hooks));
        return server_loop.run();
    }

    // Called by the loop at each step. Start opens a new record, the steps that follow are added
    // to it, and Wait closes the pass by moving the clock.
    void observe(PassStep step, loop::ServerLoop& running) {
        if (step == PassStep::Start) {
            // Checked before the new record is added, so the stopping pass is recorded too: with a
            // limit of 3, passes 0 to 2 run in full and `passes` ends with 4 entries, the last one
            // cut short.
            if (passes.size() == pass_limit) running.server().run_state = qs::RunState::Stopped;
            passes.emplace_back();
            pass_started.push_back(now);
        }
        passes.back().push_back(step);
        // One entry per tick, not per pass, so index 1 belongs to the second tick.
        if (step == PassStep::Tick) next_tick_after.push_back(running.next_tick());
        // Runs after the step is recorded, so a callback sees passes.size() == 1 throughout the
        // first pass.
        if (on_step) on_step(step, running);
        if (step == PassStep::Wait) {
            // Runs before the clock moves, so time added by the callback comes on top of
            // step_length. The stopping pass has no Wait and does not get here, which keeps the
            // index below pass_limit and lets tests use it on arrays of that size.
            if (at_pass_end) at_pass_end(passes.size() - 1, running);
            now = now.plus(step_length);
        }
    }

    // Passes (from 0) that contain the step.
    std::vector<std::size_t> passes_with(PassStep wanted) const {
        // A pass is listed once even if the step occurred several times in it; count_of() counts
        // each occurrence.
        std::vector<std::size_t> out;
        for (std::size_t pass = 0; pass < passes.size(); ++pass) {
            if (std::ranges::find(passes[pass], wanted) != passes[pass].end()) out.push_back(pass);
        }
        return out;
    }
    std::size_t count_of(PassStep wanted) const {
        std::size_t total = 0;
        for (const auto& steps : passes) {
            total += static_cast<std::size_t>(std::ranges::count(steps, wanted));
        }
        return total;
    }

    // Holds the real server only until run() moves it out.
    qs::Server server;
    LoopbackSocket socket;
    // Over the socket above; its waits return at once.
    qz_test_support::StandInSocket stand_in{socket.fd};
    Instant now;
    // How far apart passes start on the test's clock. Together with the 33 ms tick period it
    // decides which pass a tick falls on: at 10 ms, the first pass at or after 33 ms is pass 4.
    Duration step_length = Duration::from_millis(1);
    std::size_t pass_limit = 50;  // the pass after these ends the run
    std::function<void(std::size_t pass, loop::ServerLoop&)> at_pass_end;
    std::function<void(PassStep, loop::ServerLoop&)> on_step;
    loop::HeartbeatBuilder heartbeat = nullptr;

    // The steps of each pass in the order they were observed, including the stopping pass.
    std::vector<std::vector<PassStep>> passes;
    std::vector<Duration> pauses;
    // The clock at each pass's Start, with the same index as `passes`.
    std::vector<Instant> pass_started;
    std::vector<Instant> next_tick_after;
    std::vector<std::size_t> queued_before_enqueue;
    std::vector<std::string> lines;
    std::vector<std::string> resolved_hosts;
    // Dropping a sender would end its channel, so they live as long as the rig.
    std::vector<loop::MasterResultSender> senders;
};

// Sends a datagram to the rig's socket from the client's.
void send_probe(const qz_test_support::TestClient& client) {
    // The tests count the Receive step this causes and do not look at any answer. A failed ASSERT
    // here leaves only this helper, so the calling test is marked failed but carries on.
    const std::vector<std::uint8_t> bytes{0xff, 0xff, 0xff, 0xff};
    ASSERT_TRUE(client.send_raw(bytes));
}

TEST(ServerLoopRun, OnePassFlushesReceivesTicksSendsTheHeartbeatThenWaits) {
    LoopRig rig;
    LoopbackSocket master;
    rig.server.config.master_addr = master.text();
    // Far longer than the 120 ms this run covers, so the heartbeat due at once is the only one.
    rig.server.config.heartbeat_interval = milliseconds(15000);
    rig.step_length = Duration::from_millis(40);  // every pass is a tick's
    rig.pass_limit = 3;
    qz_test_support::TestClient client(rig.socket.port);
    send_probe(client);

    const auto result = rig.run();
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
    EXPECT_FALSE(*result);
    // Three full passes and the one in which the server is stopped.
    ASSERT_EQ(rig.passes.size(), 4u);
    using enum PassStep;
    // The waiting datagram and the heartbeat due at once, but no tick yet.
    EXPECT_EQ(rig.passes[0],
              (std::vector<PassStep>{Start, Flush, Receive, Flush, Heartbeat, Flush, Wait}));
    // The tick's packets are sent before the heartbeat's turn.
    EXPECT_EQ(rig.passes[1], (std::vector<PassStep>{Start, Flush, Tick, Flush, Wait}));
    EXPECT_EQ(rig.passes[2], (std::vector<PassStep>{Start, Flush, Tick, Flush, Wait}));
    // A stopped server ends the pass after its first flush.
    EXPECT_EQ(rig.passes[3], (std::vector<PassStep>{Start, Flush}));
    // Read after the run: the datagram has been waiting in the master's own socket, which the rig
    // does not own.
    EXPECT_EQ(master.drain().size(), 1u);
}

TEST(ServerLoopRun, ABudgetOfOneReadsOneDatagramAPassAndKeepsTheSchedule) {
    LoopRig rig;
    LoopbackSocket master;
    // One datagram per pass, so the six probes sent below take passes 0 to 5 and overlap the first
    // tick and several heartbeats.
    rig.server.config.net_poll_budget = 1;
    rig.server.config.master_addr = master.text();
    rig.server.config.heartbeat_interval = milliseconds(20);
    rig.step_length = Duration::from_millis(10);
    rig.pass_limit = 11;
    qz_test_support::TestClient client(rig.socket.port);
    for (int i = 0; i < 6; ++i) send_probe(client);

    ASSERT_TRUE(rig.run().has_value());
    // The stopping pass, number 11, is left out.
    for (std::size_t pass = 0; pass < rig.pass_limit; ++pass) {
        EXPECT_EQ(std::ranges::count(rig.passes[pass], PassStep::Receive), pass < 6 ? 1 : 0)
            << "pass " << pass;
    }
    // Ticks due every 33 ms and heartbeats every 20 ms, on a clock at 10 ms a pass.
    EXPECT_EQ(rig.passes_with(PassStep::Tick), (std::vector<std::size_t>{4, 7, 10}));
    EXPECT_EQ(rig.passes_with(PassStep::Heartbeat), (std::vector<std::size_t>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(master.drain().size(), 6u);
}

TEST(ServerLoopRun, AStallGivesOneTickAndTheNextOnePeriodAfterIt) {
    LoopRig rig;
    rig.step_length = Duration::from_millis(1);
    rig.pass_limit = 140;
    const Duration stall = Duration::from_millis(500);
    // The 500 ms are added before the usual 1 ms step, so pass 41 starts at 541 ms.
    rig.at_pass_end = [&rig, stall](std::size_t pass, loop::ServerLoop&) {
        if (pass == 40) rig.now = rig.now.plus(stall);
    };

    ASSERT_TRUE(rig.run().has_value());
    const auto ticks = rig.passes_with(PassStep::Tick);
    // Pass n starts n ms in; the stall lands at the end of pass 40, before the
    // second tick was due (66 ms).
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], 33u);
    EXPECT_EQ(ticks[1], 41u) << "the late tick runs on the first pass after the stall";
    EXPECT_EQ(ticks[2], 41u + 33u) << "and nothing is caught up";
    const Instant late = rig.pass_started[41];
    // More than a whole period behind, the schedule starts again from the late tick: 541 + 33 =
    // 574 ms, which is pass 74. The ticks missed between 66 and 541 ms are dropped.
    EXPECT_EQ(rig.next_tick_after[1], late.plus(Duration::from_millis(33)));
    // The fourth falls at 607 ms, on pass 107. The one after it would be on pass 140, where the
    // run has already stopped.
    EXPECT_EQ(ticks.size(), 4u);
}

TEST(ServerLoopRun, HeartbeatIntervalsOfOneMillisecondOrLessCountAsOne) {
    struct Case {
        milliseconds interval;
        std::size_t heartbeats;  // over 40 passes of a quarter millisecond
    };
    // Forty passes of 0.25 ms start between 0 and 9.75 ms. An interval of 1 ms is due at 0, 1, up
    // to 9 ms, which makes 10; 2 ms is due at 0, 2, 4, 6 and 8 ms, which makes 5. Zero and
    // negative intervals must match the first count, not send on each of the 40 passes.
    for (const Case c : {Case{milliseconds(0), 10}, Case{milliseconds(1), 10},
                         Case{milliseconds(-5), 10}, Case{milliseconds(2), 5}}) {
        SCOPED_TRACE(c.interval.count());
        LoopRig rig;
        LoopbackSocket master;
        rig.server.config.master_addr = master.text();
        rig.server.config.heartbeat_interval = c.interval;
        rig.step_length = Duration::from_nanos(250'000);
        rig.pass_limit = 40;
        // Read now because run() moves the server out of the rig.
        const std::uint16_t public_port = rig.server.config.public_port;
        ASSERT_TRUE(rig.run().has_value());
        EXPECT_EQ(rig.count_of(PassStep::Heartbeat), c.heartbeats);
        const auto received = master.drain();
        EXPECT_EQ(received.size(), c.heartbeats);
        for (const auto& datagram : received) {
            EXPECT_EQ(datagram.size(), 63u);
            EXPECT_EQ(datagram, expected_heartbeat(public_port));
        }
    }
}

TEST(ServerLoopRun, AChangedMasterTakesEffectOnTheNextPassAndEmptyStopsHeartbeats) {
    LoopRig rig;
    LoopbackSocket first;
    LoopbackSocket second;
    rig.server.config.master_addr = first.text();
    rig.server.config.heartbeat_interval = milliseconds(1);
    // Equal to the interval, so a heartbeat is due on each pass and the arrays below show directly
    // where it went.
    rig.step_length = Duration::from_millis(1);
    rig.pass_limit = 10;
    std::vector<std::size_t> at_first(10);
    std::vector<std::size_t> at_second(10);
    // Both sockets are emptied at the end of each pass, so an entry holds what that pass alone
    // sent. The address is changed after the counts are taken, so the change made in pass 3 first
    // shows in pass 4.
    rig.at_pass_end = [&](std::size_t pass, loop::ServerLoop& running) {
        at_first[pass] = first.drain().size();
        at_second[pass] = second.drain().size();
        if (pass == 3) running.server().config.master_addr = second.text();
        if (pass == 6) running.server().config.master_addr.clear();
    };

    ASSERT_TRUE(rig.run().has_value());
    EXPECT_EQ(at_first, (std::vector<std::size_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(at_second, (std::vector<std::size_t>{0, 0, 0, 0, 1, 1, 1, 0, 0, 0}));
    // The heartbeat's turn still comes; it only has nowhere to go.
    EXPECT_EQ(rig.count_of(PassStep::Heartbeat), 10u);
}

TEST(ServerLoopRun, AHostNameGetsHeartbeatsOnlyAfterItsLookup) {
    LoopRig rig;
    LoopbackSocket master;
    // A host name, not an address, so the loop has to go through the resolver hook, which receives
    // the text whole, port included.
    rig.server.config.master_addr = "master.invalid:15049";
    rig.server.config.heartbeat_interval = milliseconds(2);
    rig.pass_limit = 8;
    std::vector<std::size_t> received(8);
    rig.at_pass_end = [&](std::size_t pass, loop::ServerLoop&) {
        received[pass] = master.drain().size();
        // By now the heartbeats of passes 0 and 2 have come due without an address. The expected
        // counts show that they are dropped, not kept for later.
        if (pass == 2) {
            ASSERT_EQ(rig.senders.size(), 1u);
            rig.senders.front().send(
                std::optional<SocketAddress>(SocketAddress::v4(127, 0, 0, 1, master.port)));
        }
    };

    ASSERT_TRUE(rig.run().has_value());
    // One entry: the loop does not ask again while the lookup is pending or after it is answered.
    EXPECT_EQ(rig.resolved_hosts, (std::vector<std::string>{"master.invalid:15049"}));
    // Heartbeats are due at passes 0, 2, 4, 6; the address arrives at pass 3.
    EXPECT_EQ(received, (std::vector<std::size_t>{0, 0, 0, 0, 1, 0, 1, 0}));
}

TEST(ServerLoopRun, AHeartbeatThatCannotBeBuiltIsWrittenAndTheLoopGoesOn) {
    LoopRig rig;
    rig.server.config.heartbeat_interval = milliseconds(10);
    rig.step_length = Duration::from_millis(5);
    rig.pass_limit = 20;
    // Fails each time it is called. The rig's master address is still empty here, so the failures
    // counted below also show that the builder is asked without a destination.
    rig.heartbeat =
        [](const qs::Server&) -> std::expected<std::optional<qz_server::transport::OutboundPacket>,
                                               qz_server::ServerError> {
        return std::unexpected(
            qz_server::ServerError(qz_server::server_error::InvalidMasterAddr{}));
    };

    const auto result = rig.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    const auto failures = std::ranges::count(
        rig.lines,
        std::string("qz-server couldn't build heartbeat for master: invalid master address"));
    // Twenty passes of 5 ms cover 0 to 95 ms, and a heartbeat is due at 0, 10, up to 90 ms. The
    // failure is written each time and the next attempt keeps to the interval.
    EXPECT_EQ(failures, 10);
    // The ticks due at 33 and 66 ms run on passes 7 and 14, so the failures do not hold up the
    // game.
    EXPECT_GE(rig.count_of(PassStep::Tick), 2u);
}

// Every batch the loop queues meets an empty queue, so a batch larger than the
// queue's bound is drained at once instead of failing the run.
TEST(ServerLoopRun, EveryBatchMeetsAnEmptyQueue) {
    LoopRig rig;
    qz_test_support::TestClient first(rig.socket.port);
    qz_test_support::TestClient second(rig.socket.port);
    const Instant joined = rig.now;
    // Joins through the server directly, without a handshake over the socket, and so has to happen
    // before run() takes the server.
    ASSERT_TRUE(ip::connect_human_at(rig.server, first.address(), joined, "first").slot);
    ASSERT_TRUE(ip::connect_human_at(rig.server, second.address(), joined, "second").slot);
    // Three steps make one 33 ms period exactly, so ticks run on passes 3, 6, up to 27: nine in
    // thirty passes.
    rig.step_length = Duration::from_millis(11);
    rig.pass_limit = 30;
    // Gives the receiving part of the passes work as well, so ticks are not the loop's sole
    // activity.
    rig.at_pass_end = [&](std::size_t, loop::ServerLoop&) { send_probe(first); };

    ASSERT_TRUE(rig.run().has_value());
    ASSERT_GE(rig.count_of(PassStep::Tick), 9u);
    // Guards the loop below, which would pass without checking anything if the hook had not been
    // called.
    ASSERT_GE(rig.queued_before_enqueue.size(), 9u);
    for (const std::size_t queued : rig.queued_before_enqueue) EXPECT_EQ(queued, 0u);
    // The loop has ended by now, so this reads what already waits in the client's socket; the
    // deadline merely bounds a failure.
    EXPECT_TRUE(first.wait_for_state(qz_test_support::deadline_after(milliseconds(100))));
    EXPECT_TRUE(second.wait_for_state(qz_test_support::deadline_after(milliseconds(100))));
}

TEST(ServerLoopRun, AMachineFailingInATickReachesTheClientsBeforeTheLoopEnds) {
    // Declared before the rig, so it is in place when the server is made and is destroyed after
    // it.
    qz_test_support::ExportStandIn stand_in(true);
    LoopRig rig;
    qz_test_support::TestClient client(rig.socket.port);
    ASSERT_TRUE(ip::connect_human_at(rig.server, client.address(), rig.now, "victim").slot);
    rig.step_length = Duration::from_millis(5);
    // Scripted before the run and met by the first tick, which at 5 ms a pass is pass 7: 35 ms is
    // the first start at or after 33 ms.
    stand_in.push(qz_test_support::Export::RunFrame, qz_test_support::ScriptedReply(4));

    // Keeps the failure's own output out of the test log. It has to be paired with
    // GetCapturedStderr before the next capture.
    testing::internal::CaptureStderr();
    const auto result = rig.run();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
    EXPECT_TRUE(*result) << "the run ends failed";
    ASSERT_EQ(rig.passes_with(PassStep::Tick), (std::vector<std::size_t>{7}));
    EXPECT_LT(rig.passes.size(), rig.pass_limit) << "the failure, not the test, ended the run";
    // The loop and its socket are gone, so a drop found here must have been sent before run()
    // returned.
    const auto drop = client.wait_for_type(qz_protocol::S2CType::Drop,
                                           qz_test_support::deadline_after(milliseconds(200)));
    ASSERT_TRUE(drop.has_value());
    EXPECT_EQ(drop->text("msg"), "Error.");
}

// ---- Socket errors and the loop's waits ---------------------------------------

// What a peer can provoke (a forged source address on an unreachable or
// forbidden network, an ICMP error, a passing shortage) costs one datagram,
// which is counted and written; only a broken descriptor ends the loop.
TEST(ServerLoopRun, DatagramErrorsAreCountedAndOnlySocketErrorsEndTheLoop) {
    struct Case {
        // True puts the error on a send, false on a receive.
        bool send;
        int error;
        // Whether run() must return an error instead of carrying on.
        bool ends;
    };
    std::vector<Case> cases;
    // The receiving side. The sending list below adds the errors that depend on a datagram's
    // address or size.
    for (const int error : {ECONNREFUSED, ECONNRESET, ENETUNREACH, EHOSTUNREACH, EHOSTDOWN,
                            ENETDOWN, EACCES, EPERM, ENOMEM, ENOBUFS}) {
        cases.push_back({false, error, false});
    }
    for (const int error :
         {ENETUNREACH, EHOSTUNREACH, EHOSTDOWN, ENETDOWN, EACCES, EPERM, EADDRNOTAVAIL, EINVAL,
          EMSGSIZE, ENOBUFS, ENOMEM, ECONNREFUSED, ECONNRESET}) {
        cases.push_back({true, error, false});
    }
    for (const int error : {EBADF, ENOTSOCK, EFAULT}) {
        cases.push_back({false, error, true});
        cases.push_back({true, error, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.send ? "send " : "receive ") + std::to_string(c.error));
        LoopRig rig;
        LoopbackSocket master;  // the heartbeat, due on the first pass, is the datagram sent
        rig.server.config.master_addr = master.text();
        // One heartbeat in the whole run, so exactly one send is there to meet the scripted error.
        rig.server.config.heartbeat_interval = milliseconds(15000);
        rig.step_length = Duration::from_millis(10);
        // Pass starts reach 50 ms, enough for the tick due at 33 ms to run on pass 4 and show that
        // the loop still works after the error.
        rig.pass_limit = 6;
        (c.send ? rig.stand_in.send_errors : rig.stand_in.receive_errors).push_back(c.error);

        const auto result = rig.run();
        const std::string text = qz_server::posix_socket::os_error_text(c.error);
        if (c.ends) {
            ASSERT_FALSE(result.has_value());
            // A receive error carries an extra prefix and a send error does not, so the text tells
            // which side broke.
            EXPECT_EQ(qz_server::display(result.error()),
                      "io error: " + std::string(c.send ? "" : "couldn't receive: ") + text);
            // The error comes in the first pass, and the loop ends there without waiting or
            // starting another.
            EXPECT_EQ(rig.passes.size(), 1u);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
        EXPECT_FALSE(*result);
        EXPECT_EQ(rig.passes.size(), rig.pass_limit + 1) << "the test, not the error, ended it";
        EXPECT_GE(rig.count_of(PassStep::Tick), 1u);
        const std::string line = std::string("qz-server couldn't ") +
                                 (c.send ? "send" : "receive") + " 1 datagram: " + text;
        // The whole log is compared, so a second line about the same datagram would fail the test
        // as well.
        EXPECT_EQ(rig.lines, std::vector<std::string>{line});
        // A refused heartbeat is not sent again.
        EXPECT_EQ(master.drain().size(), c.send ? 0u : 1u);
    }
}

TEST(ServerLoopRun, ABurstEndsWhenTheTickIsDue) {
    LoopRig rig;
    rig.pass_limit = 2;
    qz_test_support::TestClient client(rig.socket.port);
    for (int i = 0; i < 10; ++i) send_probe(client);
    // In the first pass each datagram takes 10 ms of the test's clock; the
    // tick is due 33 ms in.
    rig.on_step = [&rig](PassStep step, loop::ServerLoop&) {
        // The clock moves during the first pass only. In the second pass time stands still, no
        // tick falls due in the middle of the burst, and the rest is read in one go.
        if (step == PassStep::Receive && rig.passes.size() == 1) {
            rig.now = rig.now.plus(Duration::from_millis(10));
        }
    };

    ASSERT_TRUE(rig.run().has_value());
    ASSERT_EQ(rig.passes.size(), 3u);
    // The clock reads 10, 20, 30 and 40 ms after the reads. At 30 the tick is not yet due, so a
    // fourth datagram is taken; at 40 it is, and the burst stops with six left for the next pass.
    EXPECT_EQ(std::ranges::count(rig.passes[0], PassStep::Receive), 4);
    EXPECT_EQ(rig.passes_with(PassStep::Tick), (std::vector<std::size_t>{0}));
    EXPECT_EQ(std::ranges::count(rig.passes[1], PassStep::Receive), 6);
}

TEST(ServerLoopRun, AnIdleLoopWaitsForTheSocketUntilTheNextDueInstant) {
    LoopRig rig;
    LoopbackSocket master;
    rig.server.config.master_addr = master.text();
    rig.server.config.heartbeat_interval = milliseconds(50);
    rig.step_length = Duration::from_millis(5);
    rig.pass_limit = 12;

    ASSERT_TRUE(rig.run().has_value());
    std::vector<std::uint64_t> waits_ms;
    // Whole milliseconds are enough, since the steps and due instants in this test all fall on
    // them.
    for (const Duration wait : rig.stand_in.waits) waits_ms.push_back(wait.ns / 1'000'000);
    // Ticks fall due at 33 and 66 ms, heartbeats at 0 and 50 ms; a pass every 5 ms.
    EXPECT_EQ(waits_ms, (std::vector<std::uint64_t>{33, 28, 23, 18, 13, 8, 3, 15, 10, 5, 16, 11}));
    EXPECT_EQ(rig.passes_with(PassStep::Tick), (std::vector<std::size_t>{7}));
}

// A datagram that ends a quiet spell lets the others of its group arrive
// for a millisecond before the burst reads them, never past the next tick
// or heartbeat; a wait that timed out, or one a datagram ends less than a
// millisecond after the one read before (steady traffic, a flood), reads at
// once.
TEST(ServerLoopRun, ADatagramAfterAQuietSpellGathersForAMillisecondAtMostAndNeverPastADueInstant) {
    struct Case {
        // Whether a wait ends because the socket has something to read, or by running out.
        bool readable;
        std::uint64_t wait_ns;  // how long each wait lasts on the test's clock
        bool datagram_each_pass;
    };
    for (const Case c : {Case{false, 2'300'000, false}, Case{true, 999'999, true},
                         Case{true, 2'300'000, false}, Case{true, 2'300'000, true}}) {
        SCOPED_TRACE(testing::Message()
                     << c.readable << " " << c.wait_ns << " " << c.datagram_each_pass);
        LoopRig rig;
        LoopbackSocket master;
        rig.server.config.master_addr = master.text();
        rig.server.config.heartbeat_interval = milliseconds(40);
        // The rig moves the clock at the Wait step, so to the loop each wait appears to last this
        // long.
        rig.step_length = Duration::from_nanos(c.wait_ns);
        rig.pass_limit = 40;
        rig.stand_in.wakes_readable = c.readable;
        qz_test_support::TestClient client(rig.socket.port);
        // Without this the socket reports itself readable but holds nothing. The same pauses are
        // expected either way, so the gathering follows from the wake and the quiet before it, not
        // from what is read.
        if (c.datagram_each_pass) {
            send_probe(client);
            rig.at_pass_end = [&client](std::size_t, loop::ServerLoop&) { send_probe(client); };
        }

        ASSERT_TRUE(rig.run().has_value());
        // The two kinds of wait that read at once: one that timed out, and one that ends 1 ns
        // short of a millisecond after the last read.
        if (!c.readable || c.wait_ns < 1'000'000) {
            EXPECT_TRUE(rig.pauses.empty());
            continue;
        }
        std::vector<std::uint64_t> pauses_us;
        for (const Duration pause : rig.pauses) pauses_us.push_back(pause.ns / 1000);
        // Each wait ends 2.3 ms on: a whole pause while a millisecond is left
        // before the tick (33 ms) or the heartbeat (40 ms), 0.8 and 0.9 ms
        // just before them, and none for the waits that end past them.
        ASSERT_GE(pauses_us.size(), 16u);
        // Waits end at multiples of 2.3 ms. The first 13 end by 29.9 ms with over a millisecond
        // left; the 14th ends at 32.2, 0.8 ms before the tick. The 15th ends at 34.5, past it, and
        // gives no pause. The 16th, at 36.8, has room again, and the 17th, at 39.1, is 0.9 ms
        // short of the heartbeat.
        std::vector<std::uint64_t> expected(13, 1000);
        expected.insert(expected.end(), {800, 1000, 900});
        EXPECT_EQ(std::vector(pauses_us.begin(), pauses_us.begin() + 16), expected);
        // At least the waits that ended past a due instant went without a pause.
        EXPECT_LT(pauses_us.size(), rig.stand_in.waits.size());
        for (const std::uint64_t pause : pauses_us) EXPECT_LE(pause, 1000u);
    }
}

// Best effort: as much of 4 MiB as the system grants (root may pass its cap).
TEST(ServerLoopRun, TheLoopAsksForAReceiveBufferOfAFewMebibytes) {
    LoopRig rig;
    rig.pass_limit = 1;
    // Noted before run() releases the socket; the number stays valid inside the run, because the
    // loop uses the same descriptor.
    const int fd = rig.socket.fd;
    int before = 0;
    socklen_t length = sizeof before;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &before, &length), 0);
    long cap = 0;
    // Linux keeps its cap for ordinary processes here. If the file cannot be read, cap stays 0 and
    // the test asks merely that the buffer did not shrink.
    std::ifstream("/proc/sys/net/core/rmem_max") >> cap;
    int during = 0;
    // Measured during the run, because the loop closes the descriptor when it ends.
    rig.at_pass_end = [&](std::size_t, loop::ServerLoop&) {
        socklen_t size = sizeof during;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &during, &size);
    };
    ASSERT_TRUE(rig.run().has_value());
    // The system reports twice what it grants.
    const long wanted = std::min<long>(loop::receive_buffer_request_bytes, cap > 0 ? cap : 0);
    // With a cap of 212992 bytes, for example, the system grants that much and reports 425984. The
    // size from before the run is the lower bound if it was already larger.
    EXPECT_GE(during, std::max<long>(before, 2 * wanted)) << "cap " << cap;
}

// A client joins, falls silent and asks to join again from its port under a
// new sequence value, as after a crash: the loop ends the old connection with
// a drop that still carries the old value, then answers the join under the
// new one.
TEST(ServerLoopRun, AJoinUnderANewValueFromASilentClientsPortReplacesItsConnection) {
    constexpr std::uint32_t before_crash = 0x1111;
    constexpr std::uint32_t after_restart = 0x2222;
    LoopRig rig;
    rig.pass_limit = 12;
    qz_test_support::TestClient client(rig.socket.port, before_crash);
    // Sent before the loop exists; it waits in the rig's socket and is read in the first pass.
    ASSERT_TRUE(client.send_connect());
    rig.at_pass_end = [&](std::size_t pass, loop::ServerLoop&) {
        // Pass 5 leaves time for the first join to be answered, and the limit of 12 leaves six
        // passes for the second.
        if (pass != 5) return;
        // Silent for more than half the client timeout.
        rig.now = rig.now.plus(Duration::from_secs(11));
        // Sent through the same client socket, so address and port match the old connection and
        // the sequence value alone tells the two apart.
        client.send_packet_with_sequence(
            after_restart, qz_protocol::encode_tagged(qz_test_support::client_kind::connect,
                                                      qz_test_support::ConnectRequest{}.block()));
    };
    testing::internal::CaptureStderr();
    const auto result = rig.run();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());

    std::vector<std::pair<std::string, std::uint32_t>> seen;  // init or drop text, and value
    // Reads until nothing comes for 100 ms. Other packet types are skipped; what counts is the
    // order of joins and drops and the value each one carries.
    while (auto packet = client.receive(qz_test_support::deadline_after(milliseconds(100)))) {
        if (packet->is(qz_protocol::S2CType::Init))
            seen.emplace_back("init", packet->datagram_sequence);
        // A drop without a text is kept as an empty one, so it shows up as a difference instead of
        // vanishing.
        if (packet->is(qz_protocol::S2CType::Drop))
            seen.emplace_back(packet->text("msg").value_or(""), packet->datagram_sequence);
    }
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"init", before_crash}, {"Good bye.", before_crash}, {"init", after_restart}};
    EXPECT_EQ(seen, expected);
}

// ---- Replacing a machine before its clock runs out ----------------------------

// Every packet that reached the client by now.
std::vector<qz_test_support::ServerPacket> take_packets(qz_test_support::TestClient& client) {
    // A deadline of 0 ms takes what has already arrived and does not wait for more.
    std::vector<qz_test_support::ServerPacket> out;
    while (auto packet = client.receive(qz_test_support::deadline_after(milliseconds(0)))) {
        out.push_back(std::move(*packet));
    }
    return out;
}

// Two clients that keep talking, what they received pass by pass, and the
// machine's state after each pass.
struct ClockRig {
    struct Pass {
        // Stays 0 while the driver has no snapshot heads.
        std::uint64_t game_ms = 0;
        std::uint8_t phase = 0;
        // Changes when the map restarts; restart_passes() finds restarts by comparing neighbouring
        // passes.
        std::uint64_t epoch = 0;
        std::size_t humans = 0;
        std::vector<std::uint8_t> first_types;  // packet types the first client got
        std::size_t second_states = 0;
    };

    // The clients take their port from the rig's socket, so `rig` has to be declared before them.
    ClockRig() : first(rig.socket.port), second(rig.socket.port) {
        rig.step_length = Duration::from_millis(33);  // a tick every pass
        EXPECT_TRUE(ip::connect_human_at(rig.server, first.address(), rig.now, "first").slot);
        EXPECT_TRUE(ip::connect_human_at(rig.server, second.address(), rig.now, "second").slot);
        rig.at_pass_end = [this](std::size_t pass, loop::ServerLoop& running) {
            qs::Server& server = running.server();
            // Runs before the readings are taken, so a change it makes can already show in this
            // pass's record.
            if (on_pass) on_pass(pass, server);
            Pass seen;
            const auto& heads = server.driver.snapshot_heads();
            seen.game_ms = heads ? heads->game_now_ms : 0;
            seen.phase = server.driver.match_phase();
            seen.epoch = server.driver.epoch();
            seen.humans = server.session.clients.human_count();
            // Taking the packets empties the client's socket, so each record holds what arrived
            // since the previous one.
            for (const auto& packet : take_packets(first))
                seen.first_types.push_back(packet.type());
            for (const auto& packet : take_packets(second))
                seen.second_states += packet.is(qz_protocol::S2CType::GameState) ? 1 : 0;
            passes.push_back(std::move(seen));
            // Silence would time them out.
            first.send_kind(qz_test_support::client_kind::none, {});
            second.send_kind(qz_test_support::client_kind::none, {});
            // The move above took the packet list, but a plain number such as the epoch keeps its
            // value. The pass that reaches the epoch and five more are recorded before the server
            // is stopped, so tests can see play go on after the restart.
            if (seen.epoch >= stop_at_epoch && ++passes_at_last_epoch > 5) {
                server.run_state = qs::RunState::Stopped;
            }
        };
    }

    std::vector<std::size_t> restart_passes() const {
        std::vector<std::size_t> out;
        // Starts at 1 because each pass is compared with the one before it. The index returned is
        // the first pass recorded under the new epoch.
        for (std::size_t i = 1; i < passes.size(); ++i) {
            if (passes[i].epoch != passes[i - 1].epoch) out.push_back(i);
        }
        return out;
    }
    std::size_t restart_lines() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(rig.lines, [](const std::string& line) {
                // Matches both ends of the line and leaves the game time in the middle free.
                return line.starts_with("qz-server game time ") &&
                       line.ends_with(" ms nears its limit; restarting the map");
            }));
    }

    LoopRig rig;
    qz_test_support::TestClient first;
    qz_test_support::TestClient second;
    std::function<void(std::size_t, qs::Server&)> on_pass;
    // The first epoch is 1, so 2 means one restart.
    std::uint64_t stop_at_epoch = 2;
    std::size_t passes_at_last_epoch = 0;
    // Filled at each pass's end, so unlike rig.passes it has no entry for the stopping pass.
    std::vector<Pass> passes;
};

TEST(ServerLoopGameClock, BetweenMatchesTheMapRestartsOnceTheFirstLimitIsPassed) {
    ClockRig clock;
    clock.stop_at_epoch = 3;
    // A bound in case the restarts do not come; normally the epoch ends the run long before it.
    clock.rig.pass_limit = 100;
    // The first limit applies between matches, the second to a running one. No match is started
    // here, so the second is set out of reach.
    const auto result = clock.rig.run({300, 100000});
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
    EXPECT_FALSE(*result);
    const auto restarts = clock.restart_passes();
    ASSERT_EQ(restarts.size(), 2u);
    for (const std::size_t pass : restarts) {
        SCOPED_TRACE(pass);
        // Game time moves 33 ms a tick. It stands at 297 after the last ordinary tick, and the
        // next would take it to 330, past 300, which is the figure in the logged line. The restart
        // comes in place of that tick, so no record shows 300 or more.
        EXPECT_GE(clock.passes[pass - 1].game_ms, 300u - 33u) << "due on the restarting tick";
        EXPECT_LT(clock.passes[pass - 1].game_ms, 300u);
        EXPECT_LT(clock.passes[pass].game_ms, 300u) << "a fresh clock";
    }
    EXPECT_EQ(clock.restart_lines(), 2u);
    EXPECT_EQ(clock.rig.lines.front(),
              "qz-server game time 330 ms nears its limit; restarting the map");
    for (const auto& pass : clock.passes) {
        // The clients are carried over the restart: both still count as joined, and the first
        // receives no drop.
        EXPECT_EQ(pass.humans, 2u);
        EXPECT_EQ(std::ranges::count(pass.first_types,
                                     static_cast<std::uint8_t>(qz_protocol::S2CType::Drop)),
                  0);
    }
    // State packets go on after each restart.
    for (std::size_t pass = restarts.front() + 1; pass < clock.passes.size(); ++pass) {
        EXPECT_EQ(clock.passes[pass].second_states, 1u) << pass;
    }
}

TEST(ServerLoopGameClock, ARestartThatFailsTheMachineStillTellsTheClients) {
    // Has to exist before the ClockRig, whose server is made in its constructor.
    qz_test_support::ExportStandIn stand_in(true);
    ClockRig clock;
    clock.rig.pass_limit = 30;
    // Spoils the answer about the roster, so the restart fails after it has been announced: the
    // log must hold both the restart line and the failure line.
    stand_in.corrupt(qz_test_support::Export::MigrateRoster, 1, "not a report");
    testing::internal::CaptureStderr();
    const auto result = clock.rig.run({100, 100000});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
    EXPECT_TRUE(*result) << "the run ends failed";
    // The failure ended the run; the limit did not.
    EXPECT_LT(clock.passes.size(), clock.rig.pass_limit);
    EXPECT_EQ(clock.restart_lines(), 1u);
    EXPECT_NE(std::ranges::find(clock.rig.lines,
                                "qz-server map restart failed: Vorn game machine executor failed "
                                "closed: Vorn game machine could not start a fresh map epoch"),
              clock.rig.lines.end());
    // The drops went out before the loop ended.
    take_packets(clock.second);
    EXPECT_TRUE(clock.first.has_received_text("Error."));
    EXPECT_TRUE(clock.second.has_received_text("Error."));
}

TEST(ServerLoopGameClock, ARunningMatchWaitsUntilTheSecondLimit) {
    ClockRig clock;
    // At 33 ms a pass, 7000 ms takes about 213 passes, so the limit leaves ample room.
    clock.rig.pass_limit = 400;
    clock.on_pass = [](std::size_t pass, qs::Server& server) {
        // Readies both players a few passes in, so that a match is under way when the first limit
        // is passed.
        if (pass == 3) (void)server.ready_all();
    };
    const auto result = clock.rig.run({6000, 7000});
    ASSERT_TRUE(result.has_value()) << qz_server::display(result.error());
    const auto restarts = clock.restart_passes();
    ASSERT_EQ(restarts.size(), 1u);
    // The last record before the restart. It must lie past the first limit, which between matches
    // would have restarted the map.
    const auto& before = clock.passes[restarts.front() - 1];
    EXPECT_EQ(before.phase, 1u) << "the match was running";
    EXPECT_GE(before.game_ms, 6000u) << "past the first limit, it waited";
    EXPECT_EQ(clock.restart_lines(), 1u);
    const auto& after = clock.passes[restarts.front()];
    EXPECT_NE(after.phase, 1u) << "the restart ended the match";
    EXPECT_EQ(after.humans, 2u);
    // The restart's own packets (the end of the match) and the state go out.
    EXPECT_GE(std::ranges::count(after.first_types,
                                 static_cast<std::uint8_t>(qz_protocol::S2CType::Message)),
              1);
    EXPECT_GE(std::ranges::count(after.first_types,
                                 static_cast<std::uint8_t>(qz_protocol::S2CType::GameState)),
              1);
    for (std::size_t pass = restarts.front() + 1; pass < clock.passes.size(); ++pass) {
        EXPECT_EQ(clock.passes[pass].second_states, 1u) << pass;
    }
}

// ---- Construction -------------------------------------------------------------

qz_server::config::ServerConfig bundled_config() {
    // The base for the construction tests: defaults with the repository's map and no master, so
    // each test changes just the setting it is about.
    auto config = qz_server::config::ServerConfig::default_();
    config.map_path = qz_test_support::repository_file("maps/qzmap1.map").string();
    config.master_addr.clear();
    return config;
}

TEST(ServerConstruction, AntiLagSettingsAreNormalised) {
    // Of the mask only the two lowest bits are kept, so 7 becomes 3 and 4 becomes 0. The time is
    // held between 0 and 1000 ms, so -5 becomes 0 and 5000 becomes 1000.
    const struct {
        std::uint32_t mask;
        std::int32_t max_ms;
        std::uint32_t kept_mask;
        std::int32_t kept_max_ms;
    } cases[] = {{7, -5, 3, 0}, {2, 5000, 2, 1000}, {1, 1000, 1, 1000}, {4, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + " " + std::to_string(c.max_ms));
        auto config = bundled_config();
        config.antilag_mask = c.mask;
        config.antilag_max_ms = c.max_ms;
        testing::internal::CaptureStderr();
        auto server = qs::Server::create_with_map(std::move(config), ip::bundled_map(),
                                                  std::nullopt, ip::startedAt);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(server.has_value()) << qz_server::display(server.error());
        EXPECT_EQ(server->config.antilag_mask, c.kept_mask);
        EXPECT_EQ(server->config.antilag_max_ms, c.kept_max_ms);
    }
}

TEST(ServerConstruction, ABadMapOrPolicyStopsBeforeAnyMachineExists) {
    const qz_test_support::TempDirectory directory;
    // Read in binary so that the copy is byte for byte the bundled map, and the policy beside it
    // is the one thing wrong in the second case.
    const std::string map_bytes = [] {
        std::ifstream in(qz_test_support::repository_file("maps/qzmap1.map"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto broken_map = directory.write("broken.map", "this is not a map\n");
    const auto good_map = directory.write("sided.map", map_bytes);
    // Shares the stem of sided.map and lies in the same directory, which is how the server finds
    // it.
    directory.write("sided.qz.toml", "[[[ not a policy\n");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {broken_map, "GameMap("}, {good_map, "InvalidMapSidecar {"}};
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.string());
        qz_test_support::ExportStandIn stand_in(true);
        auto config = bundled_config();
        config.map_path = path.string();
        // create() loads the map from the configured path, which create_with_map() would skip.
        const auto server = qs::Server::create(std::move(config), ip::startedAt);
        ASSERT_FALSE(server.has_value());
        // Compares just the start of the text, because what follows depends on the details of the
        // error.
        EXPECT_TRUE(qz_server::debug(server.error()).starts_with(error))
            << qz_server::debug(server.error());
        EXPECT_EQ(stand_in.calls(qz_test_support::Export::New), 0u);
    }
}

TEST(ServerConstruction, ALiteralMasterIsInEffectAtOnceAndAHostNameAwaitsItsLookup) {
    const struct {
        const char* master;
        // Empty while there is no address to send to yet.
        std::optional<SocketAddress> address;
    } cases[] = {
        {"127.0.0.5:27950", SocketAddress::v4(127, 0, 0, 5, 27950)},
        {"master.invalid:27950", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.master);
        auto config = bundled_config();
        config.master_addr = c.master;
        testing::internal::CaptureStderr();
        auto server = qs::Server::create_with_map(std::move(config), ip::bundled_map(),
                                                  std::nullopt, ip::startedAt);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(server.has_value()) << qz_server::display(server.error());
        EXPECT_EQ(server->master_addr, c.address);
    }
}

TEST(ServerConstruction, TheStartupModeComesFromTheConfiguredParameters) {
    auto config = bundled_config();
    config.startup_params = {{"g_mode", "tdm"}};
    testing::internal::CaptureStderr();
    auto server = qs::Server::create(std::move(config), ip::startedAt);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(server.has_value()) << qz_server::display(server.error());
    // Compared as a number, since the driver reports its mode that way.
    EXPECT_EQ(server->driver.mode(), qz_server::game_mode::number(ip::GameModeKind::Tdm));
}

TEST(ServerConstruction, StartupBotsAreBoundByTheClientsAndEight) {
    // The smallest of the bots asked for, the client limit and 8: 4 bots with room for 2 give 2,
    // 20 with room for 8 give 8, and 3 with room for 8 give 3.
    const struct {
        std::uint64_t bots;
        std::uint32_t max_clients;
        long added;
    } cases[] = {{4, 2, 2}, {20, 8, 8}, {3, 8, 3}, {0, 8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bots * 100 + c.max_clients);
        auto config = bundled_config();
        config.startup_bots = c.bots;
        config.max_clients = c.max_clients;
        testing::internal::CaptureStderr();
        auto server = qs::Server::create_with_map(std::move(config), ip::bundled_map(),
                                                  std::nullopt, ip::startedAt);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(server.has_value()) << qz_server::display(server.error());
        EXPECT_TRUE(server->running());
        // Bots are counted in the driver's own slots, so the test sees those that really joined,
        // not the number configured.
        EXPECT_EQ(std::ranges::count_if(server->driver.projection(),
                                        [](const auto& slot) { return slot.bot.has_value(); }),
                  c.added);
    }
}

}  // namespace server_loop_test
