// The movement commands on the 2000-polygon arena: one frame of all-movement
// for eight running, jumping bodies (two pairs of them running into each
// other), and move-player for one body.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "machine/model/MovementFloatState.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
namespace World = QzGamelogicModel::Geometry::Float64;

// Built on the first call, which both benchmarks make before their timed loop.
const World::Geometry& arena() {
    static const World::Geometry geometry =
        World::geometryOfSurfaces(TestSupport::arenaSurfacesYUp());
    return geometry;
}

// Eight humans standing on the floor at 10 s with forward and jump held;
// bodies 0 and 1, and 2 and 3, face each other 40 units apart.
VersionedState runningBodies() {
    TestStates::StateBuilder builder;
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        builder.human(slot);
    }
    Core core = builder.gameTime(10000).core();
    TestSupport::useStandardMovement(core.rules);
    const World::Vec3 places[maxPlayerSlots] = {{-1980.0, 20.0, -1980.0}, {-1940.0, 20.0, -1980.0},
                                                {1940.0, 20.0, 1980.0},   {1980.0, 20.0, 1980.0},
                                                {-1980.0, 20.0, 0.0},     {0.0, 20.0, -1980.0},
                                                {1980.0, 20.0, -1980.0},  {-1980.0, 20.0, 1980.0}};
    // In these units 65536 is a full turn, so 16384 and -16384 are opposite quarter turns and
    // 32768 is a half turn. The velocity below knows just these four values; a body with a
    // different yaw would start at rest.
    const int64_t yaws[maxPlayerSlots] = {16384, -16384, 16384, -16384, 16384, 0, 0, 32768};
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        Actor& actor = TestStates::activeAt(core, slot).actor;
        AlivePlayer& body = std::get<AlivePlayer>(actor.life.value);
        // Already running at 600 units per second along the view.
        const double s =
            600.0 * static_cast<double>((yaws[slot] == 16384) - (yaws[slot] == -16384));
        // Each bracket is 1, -1 or 0, so the velocity lies exactly on one axis, with no rounding
        // from a sine or cosine. Yaw 16384 gives s = 600 and c = 0, so body 0 runs towards +x from
        // x = -1980; yaw -16384 gives s = -600, so body 1 at x = -1940 comes to meet it; yaw 0
        // gives c = -600, along -z.
        const double c = 600.0 * static_cast<double>((yaws[slot] == 32768) - (yaws[slot] == 0));
        const World::Vec3 velocity{s, 0.0, c};
        // The body holds its place and velocity twice, as 64-bit floats here and as projected
        // values in the fields below. Both are written from the same numbers, so that the two
        // forms agree.
        body.movement = CanonicalMovementState{places[slot], velocity};
        body.position = MovementF64::projectVec(places[slot]);
        body.previousPosition = body.position;
        body.velocity = MovementF64::projectVec(velocity);
        actor.input.view = View{yaws[slot], 0};
        actor.input.forward = true;
        actor.input.jump = true;
    }
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{1}};
}

void allMovementEightBodies(benchmark::State& state) {
    const World::Geometry& geometry = arena();
    const VersionedState start = runningBodies();
    for (auto _ : state) {
        // Each pass begins again from the const start state, so the same frame is measured each
        // time and the bodies do not drift on over the run.
        auto r = applyAllMovementWithGeometry(geometry, start, 16);
        if (!r) {
            // SkipWithError only marks the run as failed; the loop has to be left by hand.
            state.SkipWithError("all-movement refused");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(allMovementEightBodies)->Unit(benchmark::kMicrosecond);

void movePlayerOneBody(benchmark::State& state) {
    const World::Geometry& geometry = arena();
    const VersionedState start = runningBodies();
    const ActorId mover = TestStates::seatId(0);
    for (auto _ : state) {
        // The yaw passed is the one slot 0 already holds, so this command does not turn the body.
        auto r = applyMovementWithGeometry(geometry, start, mover, View{16384, 0}, 17, 16);
        if (!r) {
            state.SkipWithError("move-player refused");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(movePlayerOneBody)->Unit(benchmark::kMicrosecond);

}  // namespace
