// Collision world: building the 2000-polygon world and the 31940-polygon
// world of four times its side (the whole world, and its surface index
// alone), and batches of 10,000 sweeps, rays and depenetrations on the
// 2000-polygon world, through the index and by walking the candidate lists;
// sweeps and depenetrations also on wide arenas of one to four times the side.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/WideArena.hpp"

namespace {

using namespace QzGamelogicModel::Geometry::Float64;

// A small seeded generator: the same seed gives the same numbers, so two benchmarks that pass the
// same seed and reach measure the same queries.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        // The addition stores the new state as well as using it, and wraps modulo 2^64. Because
        // the step is odd, the state visits all 2^64 values before it repeats, even from seed 0.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor 2^-53
        // scales them to a fraction below 1. For example, a shifted value of 2^52 is the fraction
        // 0.5, so uniform(20, 600) gives 20 + 580 * 0.5 = 310.
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

// Built on the first call and then shared by the benchmarks on the small world. They call it
// before their timed loops, so the build is not part of the query times.
const std::shared_ptr<const Geometry>& arena() {
    static const std::shared_ptr<const Geometry> geometry = std::make_shared<const Geometry>(
        geometryOfSurfaces(QzGameMachine::TestSupport::arenaSurfaces()));
    return geometry;
}

// The world of side factor 4, built once on first use. It is a separate object from the one
// wideArenaOf(4) keeps.
const std::shared_ptr<const Geometry>& wideArena() {
    static const std::shared_ptr<const Geometry> geometry = std::make_shared<const Geometry>(
        geometryOfSurfaces(QzGameMachine::TestSupport::wideArenaSurfacesYUp(4)));
    return geometry;
}

// One query: delta is the displacement from start, not an end point. Depenetrations read only
// start.
struct Query {
    Vec3 start;
    Vec3 delta;
};

// Draws a batch of 10,000 queries in fixed coordinate ranges meant for the small world; queriesIn
// takes its ranges from the world instead. A reach of 0 gives zero deltas, though their draws
// still advance the generator.
std::vector<Query> queries(uint64_t seed, double reach) {
    SplitMix rng{seed};
    std::vector<Query> out(10000);
    for (Query& q : out) {
        // Values in a braced list are evaluated left to right, so x, y and z take successive draws
        // in a fixed order. Reordering these draws changes every later query and makes timings
        // incomparable with earlier ones.
        q.start = {rng.uniform(-1900, 1900), rng.uniform(-1900, 1900), rng.uniform(20, 600)};
        // The vertical range is lopsided, so most moves go down: a reach of 40 gives z from -40 to
        // 10.
        q.delta = {rng.uniform(-reach, reach), rng.uniform(-reach, reach),
                   rng.uniform(-reach, reach / 4)};
    }
    return out;
}

// Queries anywhere inside the world's grid box, moves of up to `reach` per axis.
std::vector<Query> queriesIn(const Geometry& g, uint64_t seed, double reach) {
    SplitMix rng{seed};
    const Vec3 lo = g.grid.min;
    const Vec3 hi = g.grid.max;
    // Keeps a margin of 5% of the extent at both ends: on an axis from 0 to 1000 the margin is 50
    // and starts fall between 50 and 950. The generator is captured by reference so that starts
    // and deltas draw from one sequence.
    const auto inside = [&rng](double a, double b) {
        const double m = (b - a) * 0.05;
        return rng.uniform(a + m, b - m);
    };
    std::vector<Query> out(10000);
    for (Query& q : out) {
        q.start = {inside(lo.x, hi.x), inside(lo.y, hi.y), inside(lo.z, hi.z)};
        // The margin applies to the start only. The delta is not clipped to the box, and here it
        // is symmetric on all three axes.
        q.delta = {rng.uniform(-reach, reach), rng.uniform(-reach, reach),
                   rng.uniform(-reach, reach)};
    }
    return out;
}

using SweepQuery = std::optional<Hit> (*)(const Geometry&, const Vec3&, const Vec3&, double,
                                          double);
using DepenetrationQuery = Vec3 (*)(const Geometry&, const Vec3&, double, double, double);

// Times one batch per iteration through whichever sweep it is given. Both paths are called through
// the same kind of function pointer, so the cost of the call is alike on either side of a
// comparison.
void runSweeps(benchmark::State& state, const Geometry& g, const std::vector<Query>& qs,
               SweepQuery sweep) {
    int64_t hits = 0;
    for (auto _ : state) {
        // Reset per iteration, so the counter shows the hits of a single batch however many
        // iterations the library chooses. With the same batch, the index and list runs can then be
        // compared by their hits as well as their times.
        hits = 0;
        for (const Query& q : qs) hits += sweep(g, q.start, q.delta, 15.0, 1.0).has_value() ? 1 : 0;
        // Handing the total to the library keeps the compiler from dropping sweeps whose results
        // would otherwise go unused.
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    // An item is one query, so the reported rate is queries per second rather than batches per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}

// Like runSweeps, but each returned vector is handed to DoNotOptimize directly, as there is no hit
// count to add up.
void runDepenetrations(benchmark::State& state, const Geometry& g, const std::vector<Query>& qs,
                       DepenetrationQuery depenetration) {
    for (auto _ : state) {
        for (const Query& q : qs)
            benchmark::DoNotOptimize(depenetration(g, q.start, 15.0, 0.125, 30.0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}

// Times the whole construction from a ready list of surfaces. The geometry is local to the loop
// body, so destroying it is timed as well.
void buildWorld(benchmark::State& state, const std::vector<Surface>& surfaces) {
    std::size_t pooled = 0;
    for (auto _ : state) {
        const Geometry g = geometryOfSurfaces(surfaces);
        // Copied out because the geometry is gone by the time the counters are set; the last
        // iteration's value is the one reported.
        pooled = g.grid.candidates.pooledIndexCount();
        benchmark::DoNotOptimize(pooled);
    }
    state.counters["polygons"] = static_cast<double>(surfaces.size());
    state.counters["pooledIndices"] = static_cast<double>(pooled);
    // Converts the number of 16-bit indices to mebibytes: 524,288 indices of 2 bytes make 1 MiB.
    state.counters["poolMiB"] = static_cast<double>(pooled * sizeof(uint16_t)) / (1024.0 * 1024.0);
}

// Builds the geometry once outside the loop, so that only the index over its surfaces and grid is
// timed. Comparing it with buildWorld on the same surfaces shows the index's share of the cost.
void buildIndexAlone(benchmark::State& state, const std::vector<Surface>& surfaces) {
    const Geometry g = geometryOfSurfaces(surfaces);
    std::size_t nodes = 0;
    for (auto _ : state) {
        const SurfaceIndex index = SurfaceIndex::build(g.surfaces, g.grid);
        nodes = index.nodes().size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["polygons"] = static_cast<double>(surfaces.size());
    state.counters["nodes"] = static_cast<double>(nodes);
}

// The surface list is a temporary made before buildWorld starts its loop and alive until it
// returns, so generating it is not timed.
void BM_BuildWorld(benchmark::State& state) {
    buildWorld(state, QzGameMachine::TestSupport::arenaSurfaces());
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond);

void BM_BuildWideWorld(benchmark::State& state) {
    buildWorld(state, QzGameMachine::TestSupport::wideArenaSurfacesYUp(4));
}
BENCHMARK(BM_BuildWideWorld)->Unit(benchmark::kMillisecond);

void BM_BuildIndexAlone(benchmark::State& state) {
    buildIndexAlone(state, QzGameMachine::TestSupport::arenaSurfaces());
}
BENCHMARK(BM_BuildIndexAlone)->Unit(benchmark::kMillisecond);

// Uses the same surfaces as BM_BuildWideWorld, so the two times can be set side by side.
void BM_BuildWideIndexAlone(benchmark::State& state) {
    buildIndexAlone(state, QzGameMachine::TestSupport::wideArenaSurfacesYUp(4));
}
BENCHMARK(BM_BuildWideIndexAlone)->Unit(benchmark::kMillisecond);

// Player-sized moves: radius 15, up to 40 units per query.
void BM_Sweeps10k(benchmark::State& state) {
    const Geometry& g = *arena();
    // The seed and reach must stay equal to those in BM_Sweeps10kByList and BM_Sweeps10kByIndex,
    // or the three would time different work.
    const std::vector<Query> qs = queries(7, 40);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query& q : qs)
            hits += sweepSphere(g, q.start, q.delta, 15.0, 1.0).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Sweeps10k)->Unit(benchmark::kMillisecond);

// The batch of BM_Sweeps10k, with the walk over the candidate lists forced.
void BM_Sweeps10kByList(benchmark::State& state) {
    const Geometry& g = *arena();
    const std::vector<Query> qs = queries(7, 40);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query& q : qs)
            hits += sweepSphereByList(g, q.start, q.delta, 15.0, 1.0).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Sweeps10kByList)->Unit(benchmark::kMillisecond);

// Hitscan-length rays: up to 1500 units per axis.
void BM_Rays10k(benchmark::State& state) {
    const Geometry& g = *arena();
    // With a reach of 1500 the vertical part runs from -1500 to 375. BM_Rays10kByList repeats this
    // seed and reach to trace the same rays.
    const std::vector<Query> qs = queries(11, 1500);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query& q : qs) hits += traceRay(g, q.start, q.delta, 1.0).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Rays10k)->Unit(benchmark::kMillisecond);

// The rays of BM_Rays10k through the candidate lists; a differing "hits" counter would mean that
// the two paths disagree.
void BM_Rays10kByList(benchmark::State& state) {
    const Geometry& g = *arena();
    const std::vector<Query> qs = queries(11, 1500);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query& q : qs)
            hits += traceRayByList(g, q.start, q.delta, 1.0).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Rays10kByList)->Unit(benchmark::kMillisecond);

void BM_Depenetrate10k(benchmark::State& state) {
    const Geometry& g = *arena();
    // Only the starts matter to a depenetration, hence the reach of 0. The three small-world
    // depenetration benchmarks share this seed.
    const std::vector<Query> qs = queries(13, 0);
    for (auto _ : state) {
        for (const Query& q : qs)
            benchmark::DoNotOptimize(depenetrate(g, q.start, 15.0, 0.125, 30.0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Depenetrate10k)->Unit(benchmark::kMillisecond);

// The starts of BM_Depenetrate10k, pushed out by way of the candidate lists.
void BM_Depenetrate10kByList(benchmark::State& state) {
    const Geometry& g = *arena();
    const std::vector<Query> qs = queries(13, 0);
    for (auto _ : state) {
        for (const Query& q : qs)
            benchmark::DoNotOptimize(depenetrateByList(g, q.start, 15.0, 0.125, 30.0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Depenetrate10kByList)->Unit(benchmark::kMillisecond);

// Where the index starts to pay for spheres: the same batches through the
// index on the small world, and through the index and the lists on the wide
// one (sweepSphere and depenetrate pick by the world's size).
void BM_Sweeps10kByIndex(benchmark::State& state) {
    runSweeps(state, *arena(), queries(7, 40), sweepSphereByIndex);
}
BENCHMARK(BM_Sweeps10kByIndex)->Unit(benchmark::kMillisecond);

void BM_Depenetrate10kByIndex(benchmark::State& state) {
    runDepenetrations(state, *arena(), queries(13, 0), depenetrateByIndex);
}
BENCHMARK(BM_Depenetrate10kByIndex)->Unit(benchmark::kMillisecond);

// The starts come from this world's own grid box, since the fixed ranges in queries would cover
// only part of a wider one. World and batch are both ready before runSweeps begins timing.
void BM_WideSweeps10kByIndex(benchmark::State& state) {
    runSweeps(state, *wideArena(), queriesIn(*wideArena(), 7, 40), sweepSphereByIndex);
}
BENCHMARK(BM_WideSweeps10kByIndex)->Unit(benchmark::kMillisecond);

void BM_WideSweeps10kByList(benchmark::State& state) {
    runSweeps(state, *wideArena(), queriesIn(*wideArena(), 7, 40), sweepSphereByList);
}
BENCHMARK(BM_WideSweeps10kByList)->Unit(benchmark::kMillisecond);

// Shares seed 13 and the wide world with the list version below, so both push out the same
// spheres.
void BM_WideDepenetrate10kByIndex(benchmark::State& state) {
    runDepenetrations(state, *wideArena(), queriesIn(*wideArena(), 13, 0), depenetrateByIndex);
}
BENCHMARK(BM_WideDepenetrate10kByIndex)->Unit(benchmark::kMillisecond);

void BM_WideDepenetrate10kByList(benchmark::State& state) {
    runDepenetrations(state, *wideArena(), queriesIn(*wideArena(), 13, 0), depenetrateByList);
}
BENCHMARK(BM_WideDepenetrate10kByList)->Unit(benchmark::kMillisecond);

// The crossover in size: wide arenas of one to four times the side, the
// sweeps and the depenetrations (arg 1: 0 by the lists, 1 through the index).
const Geometry& wideArenaOf(int sideFactor) {
    // Five slots let the factors 1 to 4 serve directly as indices, leaving slot 0 unused by these
    // benchmarks. A larger factor makes at() throw, so the array must grow along with the argument
    // lists below.
    static std::array<std::unique_ptr<const Geometry>, 5> worlds;
    std::unique_ptr<const Geometry>& world = worlds.at(static_cast<std::size_t>(sideFactor));
    if (!world) {
        world = std::make_unique<const Geometry>(
            geometryOfSurfaces(QzGameMachine::TestSupport::wideArenaSurfacesYUp(sideFactor)));
    }
    return *world;
}

// The first argument picks the world and the second the path. For one size both paths get the same
// batch, because the seed and the box are the same.
void BM_SweepsBySize(benchmark::State& state) {
    const Geometry& g = wideArenaOf(static_cast<int>(state.range(0)));
    runSweeps(state, g, queriesIn(g, 7, 40),
              state.range(1) ? sweepSphereByIndex : sweepSphereByList);
    state.counters["polygons"] = static_cast<double>(g.surfaces.size());
}
// The product of four sizes and two paths registers eight runs; the name ending in /3/1, for
// instance, is side factor 3 through the index.
BENCHMARK(BM_SweepsBySize)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// The depenetration counterpart of BM_SweepsBySize, with the polygon count reported so that times
// can be plotted against size.
void BM_DepenetrateBySize(benchmark::State& state) {
    const Geometry& g = wideArenaOf(static_cast<int>(state.range(0)));
    runDepenetrations(state, g, queriesIn(g, 13, 0),
                      state.range(1) ? depenetrateByIndex : depenetrateByList);
    state.counters["polygons"] = static_cast<double>(g.surfaces.size());
}
BENCHMARK(BM_DepenetrateBySize)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
