// One server tick on the bundled map with the eight slots full: eight bots,
// or four bots and four humans who acknowledge every image. The phases are
// timed apart (frame, projection, composition, per-client coding), and an
// eight-bot match reports the size of the delta a client acknowledging one,
// two or three images late receives. A server of eight moving humans who
// joined through the handshake, send one input per tick and acknowledge
// every image gives the tick of a full game of people.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/state_packets.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/image/snapshot.hpp"
#include "server/server.hpp"
#include "tests/support/MovingHumans.hpp"
#include "tests/support/SourceTree.hpp"

namespace server_tick_bench {

namespace srv = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
namespace wg = qz_game_machine::wire_generated;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using Clock = std::chrono::steady_clock;

constexpr wg::BotProfile bench_profiles[] = {wg::BotProfile::ModernV1, wg::BotProfile::ExpertV1,
                                             wg::BotProfile::NoviceV1, wg::BotProfile::LegacyV1};

struct TickBenchServer {
    std::optional<srv::Server> server;
    Instant now{1'000'000'000};
    std::vector<std::uint8_t> humans;
    Duration step = Duration::from_millis(16);
};

template <class Result>
void bench_require(const Result& result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().reason);
}

TickBenchServer bench_server(wg::GameMode mode, int bots, int humans) {
    auto loaded = qz_map::Map::load(qz_test_support::repository_file("maps/qzmap1.map").string());
    if (!loaded) throw std::runtime_error("bundled map");
    auto map = qz_server::game_map::GameMap::from_map(std::move(*loaded));
    if (!map) throw std::runtime_error("bundled map conversion");
    qz_server::server_parameters::ServerParameters parameters;
    for (const auto& row : qz_server::config::game_param_table())
        parameters.set_param(row.key, row.default_value);
    auto config = qz_server::config::ServerConfig::default_();
    config.latency_report_interval = std::chrono::seconds(0);
    auto live = srv::Server::build_live_rules(parameters, *map, std::nullopt, 77);
    if (!live) throw std::runtime_error("live rules");
    TickBenchServer bench;
    auto driver = vgm::GameMachine::create(bench.now, Duration::from_secs(3600), *live, mode);
    bench_require(driver, "machine");
    bench.server.emplace(std::move(*driver), std::move(config), std::move(*map),
                         std::move(parameters));
    bench.step = Duration::from_millis(
        static_cast<std::uint64_t>(qz_server::config::step_msec(bench.server->parameters).count()));
    auto& server = *bench.server;
    for (int i = 0; i < humans; ++i) {
        const auto address = SocketAddress::v4(10, 0, 0, static_cast<std::uint8_t>(1 + i), 27000);
        auto begun = server.driver.decide_begin_init(address, bench.now);
        bench_require(begun, "begin");
        const auto* prepared = std::get_if<vgm::BeginDecision::Prepared>(&begun->decision.value);
        if (prepared == nullptr) throw std::runtime_error("no slot for a human");
        bench_require(server.driver.commit_init(address, prepared->slot, bench.now, {}), "commit");
        server.session.clients.connect_human_at(address, prepared->slot, bench.now,
                                                Duration::from_secs(3600));
        bench_require(server.driver.request_client_state(address, false), "play");
        bench.humans.push_back(prepared->slot);
    }
    for (int i = 0; i < bots; ++i) {
        auto added = server.driver.add_bot();
        bench_require(added, "bot");
        if (!added->bot) throw std::runtime_error("no slot for a bot");
        bench_require(server.driver.initialize_bot_brain(added->bot->slot, bench_profiles[i % 4],
                                                         1000u + static_cast<unsigned>(i)),
                      "brain");
    }
    bench_require(server.driver.acknowledge_forced_views(), "views");
    return bench;
}

// What the humans of the bench do between ticks: acknowledge the newest image
// and keep their input fresh.
void bench_humans_answer(TickBenchServer& bench, std::int32_t sequence) {
    auto& server = *bench.server;
    for (const std::uint8_t slot : bench.humans) {
        const auto& entry = server.session.clients.entry(slot);
        if (!entry) continue;
        server.session.input_sequences[slot].acked_snapshot_sequence =
            server.session.snapshot_sequence;
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = sequence;
        input.client_time_ms = sequence * 16;
        input.acked_snapshot_sequence = server.session.snapshot_sequence;
        input.forward = sequence % 40 < 20;
        input.yaw = static_cast<std::int16_t>(sequence * 97);
        (void)server.driver.latch_player_input(entry->address, input, false, 0);
        (void)server.driver.note_activity(entry->address, bench.now);
    }
}

// The humans' answers are the input handler's work, not the tick's: they
// are left out of the timing when a state is given.
void bench_tick(TickBenchServer& bench, std::int32_t& sequence, benchmark::State* timed = nullptr) {
    bench.now = bench.now.plus(bench.step);
    auto out = bench.server->tick(bench.now);
    if (!out) throw std::runtime_error("tick error: " + qz_server::display(out.error()));
    if (!bench.server->running()) throw std::runtime_error("the tick failed the server closed");
    benchmark::DoNotOptimize(out->data());
    if (timed != nullptr) timed->PauseTiming();
    bench_humans_answer(bench, ++sequence);
    if (timed != nullptr) timed->ResumeTiming();
}

void ServerTickBench(benchmark::State& state) {
    const int humans = static_cast<int>(state.range(0));
    auto bench = bench_server(wg::GameMode::Ffa, 8 - humans, humans);
    std::int32_t sequence = 0;
    for (int i = 0; i < 200; ++i) bench_tick(bench, sequence);
    for (auto _ : state) bench_tick(bench, sequence, &state);
    state.counters["frame_ms_total"] = static_cast<double>(bench.server->driver.frame_ms_total());
}
BENCHMARK(ServerTickBench)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

// The tick's costly calls one by one, on the same kind of server: the frame
// (with its publication cleared), the projection (the machine's text and its
// parse), one composition, and the coding of one delta.
void ServerTickPhasesBench(benchmark::State& state) {
    const int humans = static_cast<int>(state.range(0));
    auto bench = bench_server(wg::GameMode::Ffa, 8 - humans, humans);
    auto& server = *bench.server;
    std::int32_t sequence = 0;
    for (int i = 0; i < 200; ++i) bench_tick(bench, sequence);
    double frame_us = 0, projection_us = 0, compose_us = 0, coding_us = 0, tick_us = 0;
    const auto micros = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    std::uint64_t rounds = 0;
    for (auto _ : state) {
        // The whole tick first, then the same calls again on the next frame.
        bench.now = bench.now.plus(bench.step);
        auto t0 = Clock::now();
        auto out = server.tick(bench.now);
        tick_us += micros(Clock::now() - t0);
        if (!out || !server.running()) throw std::runtime_error("the tick failed");
        bench_humans_answer(bench, ++sequence);

        bench.now = bench.now.plus(bench.step);
        t0 = Clock::now();
        auto frame = server.driver.step_frame({bench.now, 16, server.config.antilag_mask, 200});
        if (!frame) throw std::runtime_error(frame.error().reason);
        auto t1 = Clock::now();
        auto world = server.driver.snapshot_projection();
        if (!world) throw std::runtime_error(world.error().reason);
        auto t2 = Clock::now();
        const auto* previous = server.session.history.newest();
        auto image = qz_server::snapshot::SnapshotComposer::compose({
            .projection = *world,
            .constants = world->world.legacy_constants,
            .input_sequences = server.session.input_sequences,
            .client_infos = server.session.client_infos,
            .previous = previous != nullptr ? &previous->image : nullptr,
            .sequence = server.session.snapshot_sequence + 1,
        });
        if (!image) throw std::runtime_error("compose");
        auto t3 = Clock::now();
        auto delta = qz_protocol::legacy_wire::encode_delta_state_packet(1, 0, previous->image,
                                                                         image->bytes());
        benchmark::DoNotOptimize(delta);
        auto t4 = Clock::now();
        (void)server.driver.clear_frame_publication();
        (void)server.driver.acknowledge_forced_views();
        frame_us += micros(t1 - t0) + micros(Clock::now() - t4);
        projection_us += micros(t2 - t1);
        compose_us += micros(t3 - t2);
        coding_us += micros(t4 - t3);
        ++rounds;
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(rounds, 1));
    state.counters["tick_us"] = tick_us / n;
    state.counters["frame_us"] = frame_us / n;
    state.counters["projection_us"] = projection_us / n;
    state.counters["compose_us"] = compose_us / n;
    state.counters["delta_coding_us"] = coding_us / n;
}
BENCHMARK(ServerTickPhasesBench)->Arg(0)->Arg(4)->Unit(benchmark::kMicrosecond);

// Apart from the timed loop, so that an instruction count can be limited to
// it (callgrind --toggle-collect='*measured_tick*').
[[gnu::noinline]] srv::Packets measured_tick(qz_test_support::moving_humans::MovingHumans& bench) {
    return bench.tick();
}

// The humans' inputs go through the packet entry untimed.
void ServerTickMovingHumansBench(benchmark::State& state) {
    auto bench = qz_test_support::moving_humans::make(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.send_inputs();
        state.ResumeTiming();
        auto out = measured_tick(bench);
        for (const auto& packet : out) bytes += packet.bytes.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes_per_tick"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ServerTickMovingHumansBench)->Arg(8)->Unit(benchmark::kMicrosecond);
// A fixed count, for instruction counts under callgrind; with no humans it is
// the idle tick of an empty server.
BENCHMARK(ServerTickMovingHumansBench)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

double bench_percentile(std::vector<std::size_t> sizes, double at) {
    if (sizes.empty()) return 0;
    std::sort(sizes.begin(), sizes.end());
    const auto index = static_cast<std::size_t>(at * static_cast<double>(sizes.size() - 1));
    return static_cast<double>(sizes[index]);
}

// Eight bots playing for a few thousand ticks; for every tick the delta
// against the images one, two and three ticks older.
void ServerTickDeltaSizeBench(benchmark::State& state) {
    const std::size_t lag = static_cast<std::size_t>(state.range(0));
    const auto mode = static_cast<wg::GameMode>(state.range(1));
    std::vector<std::size_t> sizes;
    for (auto _ : state) {
        auto bench = bench_server(mode, 8, 0);
        std::int32_t sequence = 0;
        for (int i = 0; i < 3000; ++i) {
            bench_tick(bench, sequence);
            const auto& history = bench.server->session.history;
            const auto* current = history.newest();
            const auto* base = history.at_age(lag);
            if (base == nullptr) continue;
            auto delta = qz_protocol::legacy_wire::encode_delta_state_packet(
                current->sequence, base->sequence, base->image, current->image);
            sizes.push_back(delta->size());
        }
    }
    state.counters["median_bytes"] = bench_percentile(sizes, 0.5);
    state.counters["p95_bytes"] = bench_percentile(sizes, 0.95);
}
BENCHMARK(ServerTickDeltaSizeBench)
    ->ArgsProduct({{1, 2, 3}, {static_cast<long>(wg::GameMode::Ffa)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace server_tick_bench
