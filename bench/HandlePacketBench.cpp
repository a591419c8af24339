// One input packet through the packet entry on a full server (eight occupied
// slots): the traffic update, the activity note and the latch, each machine
// step with its report parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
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
        auto out = server.handle_packet(packet, sender,
                                        start.plus(qz_server_core::Duration::from_nanos(1000 * ++step)));
        benchmark::DoNotOptimize(out);
    }
    if (server.driver.failed()) state.SkipWithError("driver failed");
}
BENCHMARK(BM_HandleInputPacketFullServer);

}  // namespace
