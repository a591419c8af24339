// One round of a full server of moving humans, eight inputs through the
// packet entry and the tick after them, each round started with the caches
// emptied: a server that sleeps between datagrams wakes to caches that hold
// little of it, so what a round costs there depends on the memory it
// touches as much as on its instructions.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/MovingHumans.hpp"

namespace cold_round_bench {

// Larger than the last cache level of the machines the server runs on.
constexpr std::size_t eviction_bytes = std::size_t{128} << 20;

void evict(std::vector<std::uint64_t>& block) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block.size(); i += 8) {
        block[i] += 1;
        sum += block[i];
    }
    benchmark::DoNotOptimize(sum);
}

// Apart from the timed loop, so that a cache simulation can be limited to it
// (callgrind --cache-sim=yes --toggle-collect='*measured_round*').
[[gnu::noinline]] void measured_round(qz_test_support::moving_humans::MovingHumans& bench) {
    bench.send_inputs();
    benchmark::DoNotOptimize(bench.tick());
}

void BM_ColdRoundMovingHumans(benchmark::State& state) {
    auto bench = qz_test_support::moving_humans::make(static_cast<int>(state.range(0)));
    const bool cold = state.range(1) != 0;
    std::vector<std::uint64_t> block(cold ? eviction_bytes / sizeof(std::uint64_t) : 0, 1);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evict(block);
            state.ResumeTiming();
        }
        measured_round(bench);
    }
    if (bench.server.driver.failed()) state.SkipWithError("driver failed");
}
// Eight humans, with the caches emptied before each round and without.
BENCHMARK(BM_ColdRoundMovingHumans)
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace cold_round_bench
