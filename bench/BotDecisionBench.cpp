/*
 * Times one modern bot decision against canned query answers and reports how many heap allocations
 * it makes. The global operator new is replaced by one that counts, and decide() compares the
 * counter before and after its loop. Each decision's state and input feed the next one while the
 * clock moves on by 33, so the bot lives through a run of frames. The flag given to FixedQueries
 * selects between a run in which the other actors can be seen and one in which only the items can.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/bot/ModernDecision.hpp"
#include "machine/types/Bot.hpp"

// Counts every allocation of this program, so that the benchmark can show
// that a decision makes none.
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
    // Relaxed order is enough, because only the total is read and no other data is published
    // through the counter.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of zero, which would look like exhausted memory here, so
    // at least one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

// The sized form has to be replaced as well, so that memory taken from malloc above goes back
// through free whichever form the compiler calls.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using namespace QzGameMachine;
using Vec3 = QzGamelogicModel::Geometry::Float64::Vec3;

// Fixed answers that cost about what a lookup would: no allocation.
class FixedQueries final : public DecisionQueries {
  public:
    explicit FixedQueries(bool seeActors) : seeActors_(seeActors) {}

    bool canSee(const Vec3& target) const override {
        // Actors stand at y = 0, items at y = 16.
        return target.y > 8.0 || seeActors_;
    }
    std::optional<double> wallDistance(const View& view, uint64_t direction) const override {
        // Adding 32768 keeps the sum non-negative for yaws down to -32768. With yaw 0 and
        // direction 0 the mix is 229376, which leaves 2 modulo 3 and gives the distance 1376; with
        // direction 1 it is 229389, a multiple of 3, so no wall is reported.
        const uint64_t mix = static_cast<uint64_t>(view.yaw + 32768) * 7 + direction * 13;
        if (mix % 3 == 0) {
            return std::nullopt;
        }
        return static_cast<double>(mix % 2400);
    }

  private:
    bool seeActors_;
};

DecisionContext benchContext(const DecisionQueries& queries) {
    DecisionContext context;
    context.slot = 2;
    context.position = Vec3{100.0, 0.0, -200.0};
    context.resources = Resources{90, 20, 10, 15, 30};
    // The list covers all eight slots, including slot 2, which is the deciding bot's own.
    // Positions run from (1500, 0, -3000) for slot 0 to (6400, 0, 150) for slot 7.
    for (uint64_t slot = 0; slot < 8; ++slot) {
        const double offset = static_cast<double>(slot);
        context.actors.push_back(ActorCandidate{
            ActorId{slot, OccupantEpoch{slot + 1}},
            Vec3{1500.0 + 700.0 * offset, 0.0, -3000.0 + 450.0 * offset},
            Vec3{30.0 * offset, 0.0, -20.0}, QzGamelogicModel::RespawnTeam::unassigned});
    }
    for (uint64_t i = 0; i < 16; ++i) {
        const double offset = static_cast<double>(i);
        context.items.push_back(
            ItemCandidate{Vec3{-2000.0 + 300.0 * offset, 16.0, 900.0 - 100.0 * offset}, 25 + 5 * i,
                          static_cast<uint8_t>(i % 5)});
    }
    // Only the address is stored, so the queries must outlive the context; decide() declares them
    // first for that reason.
    context.queries = &queries;
    context.inaccuracy = 350.0;
    context.rocketSpeed = 15000.0;
    context.shaftRange = 5000.0;
    return context;
}

void decide(benchmark::State& bench, bool aiming) {
    const FixedQueries queries(aiming);
    DecisionContext context = benchContext(queries);
    ModernBotStateV1 state =
        std::get<ModernBotStateV1>(BotBrain::initialize(BotProfile::modernV1, 7).value);
    PlayerInput input;
    uint64_t now = 1000;
    // Read after the brain and the context are built, so their allocations are not charged to the
    // decisions.
    const uint64_t before = allocations.load();
    for (auto _ : bench) {
        context.now = GameTime{now};
        const ModernDecision result = decideModernV1(state, input, context);
        state = result.state;
        input = result.input;
        now += 33;
        benchmark::DoNotOptimize(input);
    }
    // Divided by the number of iterations: 2000 allocations over 1000 passes would show as 2.
    bench.counters["allocations"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
    // Shows 1 if the last decision left a target with acquireAt at zero, and 0 otherwise, so the
    // two runs can be told apart in the results.
    bench.counters["aimingAtEnd"] = state.target.has_value() && state.acquireAt == GameTime{0};
}

void BM_DecideModernAiming(benchmark::State& bench) {
    decide(bench, true);
}

void BM_DecideModernWandering(benchmark::State& bench) {
    decide(bench, false);
}

BENCHMARK(BM_DecideModernAiming);
BENCHMARK(BM_DecideModernWandering);

}  // namespace
