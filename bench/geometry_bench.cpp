// Collision world: building a 2000-polygon world, and batches of 10,000
// sweeps, rays and depenetrations on it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/model/GeometryFloat.hpp"

namespace {

using namespace QzGamelogicModel::Geometry::Float64;

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1p-53;
    }
};

void addQuad(std::vector<Surface>& out, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n) {
    out.push_back(*tryMakeSurfaceWithNormal(true, {a, b, c, d}, n));
}

void addBox(std::vector<Surface>& out, Vec3 lo, Vec3 hi) {
    const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    addQuad(out, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1});
    addQuad(out, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {0, 0, -1});
    addQuad(out, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {1, 0, 0});
    addQuad(out, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0});
    addQuad(out, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {0, 1, 0});
    addQuad(out, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {0, -1, 0});
}

// An arena 4000 x 4000 units: 400 floor tiles of 200 units, four walls
// facing inward and 266 boxes (1596 faces) scattered over it, 2000 polygons.
std::vector<Surface> arenaSurfaces() {
    std::vector<Surface> out;
    out.reserve(2000);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            const double x0 = -2000.0 + 200.0 * i, y0 = -2000.0 + 200.0 * j;
            addQuad(out, {x0, y0, 0}, {x0 + 200, y0, 0}, {x0 + 200, y0 + 200, 0}, {x0, y0 + 200, 0},
                    {0, 0, 1});
        }
    }
    addQuad(out, {2000, -2000, 0}, {2000, -2000, 800}, {2000, 2000, 800}, {2000, 2000, 0},
            {-1, 0, 0});
    addQuad(out, {-2000, -2000, 0}, {-2000, 2000, 0}, {-2000, 2000, 800}, {-2000, -2000, 800},
            {1, 0, 0});
    addQuad(out, {-2000, 2000, 0}, {2000, 2000, 0}, {2000, 2000, 800}, {-2000, 2000, 800},
            {0, -1, 0});
    addQuad(out, {-2000, -2000, 0}, {-2000, -2000, 800}, {2000, -2000, 800}, {2000, -2000, 0},
            {0, 1, 0});
    SplitMix rng{42};
    for (int b = 0; b < 266; ++b) {
        const double x = rng.uniform(-1900, 1700), y = rng.uniform(-1900, 1700),
                     z = rng.uniform(0, 400);
        const double sx = rng.uniform(20, 200), sy = rng.uniform(20, 200),
                     sz = rng.uniform(20, 300);
        addBox(out, {x, y, z}, {x + sx, y + sy, z + sz});
    }
    return out;
}

const std::shared_ptr<const Geometry>& arena() {
    static const std::shared_ptr<const Geometry> geometry =
        std::make_shared<const Geometry>(geometryOfSurfaces(arenaSurfaces()));
    return geometry;
}

struct Query {
    Vec3 start;
    Vec3 delta;
};

std::vector<Query> queries(uint64_t seed, double reach) {
    SplitMix rng{seed};
    std::vector<Query> out(10000);
    for (Query& q : out) {
        q.start = {rng.uniform(-1900, 1900), rng.uniform(-1900, 1900), rng.uniform(20, 600)};
        q.delta = {rng.uniform(-reach, reach), rng.uniform(-reach, reach),
                   rng.uniform(-reach, reach / 4)};
    }
    return out;
}

void BM_BuildWorld(benchmark::State& state) {
    const std::vector<Surface> surfaces = arenaSurfaces();
    std::size_t pooled = 0;
    for (auto _ : state) {
        const Geometry g = geometryOfSurfaces(surfaces);
        pooled = g.grid.candidates.pooledIndexCount();
        benchmark::DoNotOptimize(pooled);
    }
    state.counters["polygons"] = static_cast<double>(surfaces.size());
    state.counters["pooledIndices"] = static_cast<double>(pooled);
    state.counters["poolMiB"] = static_cast<double>(pooled * sizeof(uint16_t)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond);

// Player-sized moves: radius 15, up to 40 units per query.
void BM_Sweeps10k(benchmark::State& state) {
    const Geometry& g = *arena();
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

// Hitscan-length rays: up to 1500 units per axis.
void BM_Rays10k(benchmark::State& state) {
    const Geometry& g = *arena();
    const std::vector<Query> qs = queries(11, 1500);
    int64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Query& q : qs)
            hits += traceRay(g, q.start, q.delta, 1.0).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Rays10k)->Unit(benchmark::kMillisecond);

void BM_Depenetrate10k(benchmark::State& state) {
    const Geometry& g = *arena();
    const std::vector<Query> qs = queries(13, 0);
    for (auto _ : state) {
        for (const Query& q : qs)
            benchmark::DoNotOptimize(depenetrate(g, q.start, 15.0, 0.125, 30.0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qs.size()));
}
BENCHMARK(BM_Depenetrate10k)->Unit(benchmark::kMillisecond);

}  // namespace
