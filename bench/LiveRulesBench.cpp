// The live rules built from the game parameters and the map, as start-up and
// every map change do on the main thread: the bundled map, and maps of many
// teleports that all touch one another (one polygon test per pair).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "server/game/game_map.hpp"
#include "server/server.hpp"
#include "tests/support/InProcessServer.hpp"

namespace {

namespace gmap = qz_server::game_map;
using qz_server::server::Server;

void BM_BuildLiveRulesBundledMap(benchmark::State& state) {
    const gmap::GameMap& map = qz_test_support::in_process::bundled_map();
    const auto parameters = qz_test_support::in_process::default_parameters();
    for (auto _ : state) {
        auto rules = Server::build_live_rules(parameters, map, std::nullopt, 0);
        benchmark::DoNotOptimize(rules);
    }
}
BENCHMARK(BM_BuildLiveRulesBundledMap);

// Teleports side by side, each square large enough that every push point
// lies within the player radius of every other square.
gmap::GameMap teleport_map(std::size_t count) {
    gmap::GameMap map;
    map.spawns.push_back({{0.0, 0.0, 64.0}, 0, 0});
    map.surfaces.push_back(
        {{{-4096, -4096, 0}, {4096, -4096, 0}, {4096, 4096, 0}, {-4096, 4096, 0}}, {0, 0, 1}});
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) * 2.0;
        gmap::MapTrigger trigger;
        trigger.polygon = {
            {x - 64, -64, 32}, {x + 64, -64, 32}, {x + 64, 64, 32}, {x - 64, 64, 32}};
        trigger.normal = {0, 0, 1};
        trigger.push = {x, 0, 40};
        trigger.kind = 0;
        map.triggers.push_back(trigger);
    }
    return map;
}

void BM_BuildLiveRulesTeleports(benchmark::State& state) {
    const gmap::GameMap map = teleport_map(static_cast<std::size_t>(state.range(0)));
    const auto parameters = qz_test_support::in_process::default_parameters();
    for (auto _ : state) {
        auto rules = Server::build_live_rules(parameters, map, std::nullopt, 0);
        benchmark::DoNotOptimize(rules);
    }
    state.counters["links"] = static_cast<double>(state.range(0) * (state.range(0) - 1));
}
BENCHMARK(BM_BuildLiveRulesTeleports)->Arg(16)->Arg(100)->Arg(1000);
// The record's most runtime triggers: seconds per build, so one run.
BENCHMARK(BM_BuildLiveRulesTeleports)->Arg(16384)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
