// A map change and a map restart as they block the main thread: the map
// read and converted, the live rules, a new machine with its world, and the
// roster of eight bots moved into it. The machine's standard-error lines go
// to /dev/null while timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "server/server.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/TempDirectory.hpp"

namespace {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
using qz_test_support::map_texts::bundled_text;

// Standard error silenced for the life of the value.
struct QuietStderr {
    int saved = ::dup(2);
    QuietStderr() {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved, 2);
        ::close(saved);
    }
};

struct EightBots {
    qz_test_support::TempDirectory folder;
    qs::Server server = ip::make_server();

    EightBots() {
        const auto running = folder.write("qzmap1.map", bundled_text("maps/qzmap1.map"));
        folder.write("qzmap1.qz.toml", bundled_text("maps/qzmap1.qz.toml"));
        server.config.map_path = running.string();
        server.config.map_name = "qzmap1";
        server.config.max_clients = 8;
        for (int i = 0; i < 8; ++i) {
            if (!server.add_managed_bot_with_profile(
                    qz_server::vorn_game_machine::BotProfile::LegacyV1)) {
                std::abort();
            }
        }
        if (server.driver.projection().size() != 8) std::abort();
    }
};

void BM_MapChangeEightBots(benchmark::State& state) {
    EightBots world;
    const QuietStderr quiet;
    for (auto _ : state) {
        auto changed = world.server.change_map_with_preset("qzmap1", std::nullopt, ip::startedAt);
        if (!changed) state.SkipWithError("map change failed");
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_MapChangeEightBots)->Unit(benchmark::kMillisecond);

void BM_MapRestartEightBots(benchmark::State& state) {
    EightBots world;
    const QuietStderr quiet;
    for (auto _ : state) {
        auto restarted = world.server.map_restart(ip::startedAt);
        if (!restarted) state.SkipWithError("map restart failed");
        benchmark::DoNotOptimize(restarted);
    }
}
BENCHMARK(BM_MapRestartEightBots)->Unit(benchmark::kMillisecond);

}  // namespace
