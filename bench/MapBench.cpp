// Benchmarks of the map reader and the server's map model: Map::parse on the
// large generated map (65,536 polys, 1,000,000 points, 16,384 items) and
// GameMap::from_map on it and on the bundled map. Built over qz_map and
// qz_server; run with "--peak" for the peak memory of one parse.
#include "map/map.hpp"
#include "server/game/game_map.hpp"
#include "tests/support/LargeMap.hpp"
#include "tests/support/SourceTree.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <cstdio>
#include <cstring>

namespace {

// The text is generated on the first call and kept for the whole run, so callers that fetch it
// before their timed loop leave its generation out of the figures.
const std::string& large_text() {
    static const std::string text = qz_test_support::large_map_text();
    return text;
}

void BM_MapParseLarge(benchmark::State& state) {
    const std::string& text = large_text();
    for (auto _ : state) {
        auto map = qz_map::Map::parse(text);
        benchmark::DoNotOptimize(map);
    }
    // Bytes over all passes, from which the library reports a parse rate: 10 passes over a text of
    // 5,000,000 bytes count as 50,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MapParseLarge)->Unit(benchmark::kMillisecond);

void BM_GameMapFromLarge(benchmark::State& state) {
    const auto parsed = qz_map::Map::parse(large_text());
    for (auto _ : state) {
        // from_map is given its map by move, so each pass needs a copy of its own; the clock
        // stands still while that copy is made.
        state.PauseTiming();
        qz_map::Map copy = *parsed;
        state.ResumeTiming();
        auto map = qz_server::game_map::GameMap::from_map(std::move(copy));
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_GameMapFromLarge)->Unit(benchmark::kMillisecond);

void BM_GameMapFromBundled(benchmark::State& state) {
    const auto parsed =
        qz_map::Map::load(qz_test_support::repository_file("maps/qzmap1.map").string());
    if (!parsed) {
        state.SkipWithError("maps/qzmap1.map not found");
        return;
    }
    for (auto _ : state) {
        // Here the clock runs during the copy, so this figure is copy plus conversion, unlike that
        // of BM_GameMapFromLarge.
        qz_map::Map copy = *parsed;
        auto map = qz_server::game_map::GameMap::from_map(std::move(copy));
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_GameMapFromBundled)->Unit(benchmark::kMicrosecond);

void BM_MapLoadBundled(benchmark::State& state) {
    const std::string path = qz_test_support::repository_file("maps/qzmap1.map").string();
    for (auto _ : state) {
        auto map = qz_map::Map::load(path);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_MapLoadBundled)->Unit(benchmark::kMicrosecond);

// A high-water mark that does not fall while the process lives, in KiB on Linux. Two readings
// differ only by how far the peak rose between them: 300000 then 800000 means 500000 KiB more, and
// equal readings mean the work fitted under the earlier peak.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--peak") == 0) {
        const std::string& text = large_text();
        // Read after the text exists, so that the text counts in the baseline and not in the
        // parse.
        const long before = max_rss_kib();
        auto map = qz_map::Map::parse(text);
        const long parsed = max_rss_kib();
        auto game = qz_server::game_map::GameMap::from_map(std::move(*map));
        const long converted = max_rss_kib();
        std::printf(
            "text %zu bytes; peak RSS with the text %ld KiB, after parse %ld KiB, after from_map "
            "%ld KiB\n",
            text.size(), before, parsed, converted);
        return game ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
