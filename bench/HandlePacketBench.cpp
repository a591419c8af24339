// One input packet through the packet entry on a full server (eight occupied
// slots): the traffic update, the activity note and the latch, each machine
// step with its report parse. Once on a server that does not tick, once in a
// running game of eight moving humans who acknowledge every image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/MovingHumans.hpp"
#include "tests/support/TestClient.hpp"

namespace {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;

void BM_HandleInputPacketFullServer(benchmark::State& state) {
    auto server = ip::make_server();
    const auto start = qz_server_core::Instant::from_nanos(2'000'000'000);
    for (std::uint8_t host = 1; host <= 8; ++host) {
        if (!cp::join(server, ip::test_address(host), start)) {
            state.SkipWithError("join failed");
            return;
        }
    }
    const auto sender = ip::test_address(1);
    qz_protocol::legacy_wire::ClientInput input;
    input.forward = true;
    std::int32_t sequence = 0;
    std::uint64_t step = 0;
    for (auto _ : state) {
        input.sequence = ++sequence;
        input.yaw = static_cast<std::int16_t>(sequence & 0x7fff);
        const auto packet = qz_test_support::input_packet(input);
        auto out = server.handle_packet(
            packet, sender, start.plus(qz_server_core::Duration::from_nanos(1000 * ++step)));
        benchmark::DoNotOptimize(out);
    }
    if (server.driver.failed()) state.SkipWithError("driver failed");
}
BENCHMARK(BM_HandleInputPacketFullServer);

// Apart from the timed loop, so that an instruction count can be limited to
// it (callgrind --toggle-collect='*measured_input_packet*').
[[gnu::noinline]] qz_server::server::Packets measured_input_packet(
    qz_test_support::moving_humans::MovingHumans& bench,
    qz_test_support::moving_humans::Human& human, const std::vector<std::uint8_t>& packet) {
    return bench.server.handle_packet(packet, human.address, bench.now);
}

// Each human's input of a tick in turn; the tick after every round is not
// timed.
void BM_HandleInputPacketMovingHumans(benchmark::State& state) {
    auto bench = qz_test_support::moving_humans::make(static_cast<int>(state.range(0)));
    std::size_t next = 0;
    for (auto _ : state) {
        auto& human = bench.humans[next];
        const auto packet = bench.next_input(human);
        auto out = measured_input_packet(bench, human, packet);
        benchmark::DoNotOptimize(out);
        if (++next == bench.humans.size()) {
            state.PauseTiming();
            next = 0;
            bench.tick();
            state.ResumeTiming();
        }
    }
    if (bench.server.driver.failed()) state.SkipWithError("driver failed");
}
BENCHMARK(BM_HandleInputPacketMovingHumans)->Arg(8)->Unit(benchmark::kMicrosecond);
// A fixed count, for instruction counts under callgrind.
BENCHMARK(BM_HandleInputPacketMovingHumans)
    ->Arg(8)
    ->Iterations(2400)
    ->Unit(benchmark::kMicrosecond);
// The same for fewer humans, 2400 inputs each.
BENCHMARK(BM_HandleInputPacketMovingHumans)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(2400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
