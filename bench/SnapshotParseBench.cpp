// The host's reading of the snapshot projection, once per tick: a busy
// capture-the-flag projection, with the allocations one parse makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "bridge/snapshot.hpp"
#include "tests/support/SnapshotText.hpp"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// The replacements pair malloc with free; inlined into the benchmark's
// static initialisers they look mismatched to g++.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void BM_ParseBusySnapshotProjection(benchmark::State& state) {
    const std::string text = qz_test_support::snapshot_text::busy_ctf_projection();
    if (!qz_game_machine::decoder::parse_snapshot_projection(text)) {
        state.SkipWithError("the busy projection does not parse");
        return;
    }
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        auto parsed = qz_game_machine::decoder::parse_snapshot_projection(text);
        benchmark::DoNotOptimize(parsed);
    }
    const uint64_t made = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs/parse"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ParseBusySnapshotProjection);

}  // namespace
