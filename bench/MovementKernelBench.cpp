/*
 * Times three small calculations behind movement, without a game state: the integer sine and the
 * movement directions over all 16-bit angles, and a chain of velocity steps on the ground. The
 * first two add up their results and report a rate per angle; the third feeds each step's velocity
 * into the next.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "machine/base/Trig.hpp"
#include "machine/movement/Movement.hpp"
#include "machine/movement/MovementStep.hpp"
#include "tests/support/MovementNumbers.hpp"

namespace {

using namespace QzGameMachine;

void integerSineAllAngles(benchmark::State& state) {
    for (auto _ : state) {
        int64_t sum = 0;
        // The counter is wider than the angle, since a 16-bit one would wrap from 65535 to 0 and
        // the loop would not end.
        for (uint32_t a = 0; a < 65536; ++a) {
            sum += Trig::sinQ(static_cast<uint16_t>(a));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(integerSineAllAngles);

void movementDirectionsAllYaws(benchmark::State& state) {
    for (auto _ : state) {
        double sum = 0.0;
        for (uint32_t a = 0; a < 65536; ++a) {
            const MovementDirections d =
                movementDirections(static_cast<uint16_t>(a), 1000, true, false, false, true);
            sum = sum + d.wishDirection.x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(movementDirectionsAllYaws);

void velocityStepGround(benchmark::State& state) {
    const MovementConstants constants = TestSupport::standardMovement;
    const std::optional<Movement::Vec3> ground = Movement::Vec3{0.0, 1.0, 0.0};
    Movement::Vec3 v{100.0, 0.0, 0.0};
    for (auto _ : state) {
        const Movement::VelocityStepResult r =
            Movement::velocityStep(constants, v, 0, 10000, false, true, true, false,
                                   {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, ground, std::nullopt, 16);
        // The result becomes the next input, so each step has to wait for the one before and
        // cannot be computed once ahead of the loop.
        v = r.velocity;
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(velocityStepGround);

}  // namespace
