/*
 * Checks the gameplay random generator against known SplitMix64 outputs. The generator is a plain
 * value: next takes one and returns a draw that holds the output and the advanced generator, which
 * the caller must carry into the following draw.
 */
#include "machine/types/GameplayRng.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace GameplayRngTest {
namespace {

using QzGameMachine::GameplayRng;

TEST(GameplayRng, SeedSetsStateAndSchemaVersion) {
    const GameplayRng rng = GameplayRng::seed(42);
    EXPECT_EQ(rng.schemaVersion, 1);
    EXPECT_EQ(rng.state, 42u);
    EXPECT_EQ(repr(rng), "{ schemaVersion := 1, state := 42 }");
}

TEST(GameplayRng, FirstOutputOfSeedZero) {
    const GameplayRng::Draw d = GameplayRng::next(GameplayRng::seed(0));
    // A draw adds 0x9E3779B97F4A7C15 to the state, so from seed 0 the new state is that constant
    // itself.
    EXPECT_EQ(d.rng.state, 0x9E3779B97F4A7C15u);
    EXPECT_EQ(d.output, 0xE220A8397B1DCDAFu);
    EXPECT_EQ(d.rng.schemaVersion, 1);
}

// The published SplitMix64 sequences, including a state that wraps.
TEST(GameplayRng, FollowsTheSplitMix64Sequence) {
    const struct {
        uint64_t seed;
        uint64_t outputs[3];
        // The state after three additions of the constant, modulo 2^64. From seed 0 that ends in
        // 743F; from UINT64_MAX, which acts as -1, it is one less and ends in 743E.
        uint64_t finalState;
    } cases[] = {
        {0, {0xE220A8397B1DCDAFu, 0x6E789E6AA1B965F4u, 0x06C45D188009454Fu}, 0xDAA66D2C7DDF743Fu},
        {1234567,
         {6457827717110365317u, 3203168211198807973u, 9817491932198370423u},
         0xDAA66D2C7DF24AC6u},
        {UINT64_MAX,
         {0xE4D971771B652C20u, 0xE99FF867DBF682C9u, 0x382FF84CB27281E9u},
         0xDAA66D2C7DDF743Eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        GameplayRng rng = GameplayRng::seed(c.seed);
        for (uint64_t expected : c.outputs) {
            const GameplayRng::Draw d = GameplayRng::next(rng);
            EXPECT_EQ(d.output, expected);
            // Without this step each round would draw the first output again.
            rng = d.rng;
        }
        EXPECT_EQ(rng.state, c.finalState);
        EXPECT_EQ(repr(rng),
                  "{ schemaVersion := 1, state := " + std::to_string(c.finalState) + " }");
    }
}

TEST(GameplayRng, CarriesTheSchemaVersionUnchecked) {
    // Version 7 passes through unchanged and does not affect the output, which matches that of a
    // generator seeded with 5.
    const GameplayRng odd{7, 5};
    const GameplayRng::Draw d = GameplayRng::next(odd);
    EXPECT_EQ(d.rng.schemaVersion, 7);
    EXPECT_EQ(d.rng.state, 5u + 0x9E3779B97F4A7C15u);
    EXPECT_EQ(d.output, GameplayRng::next(GameplayRng::seed(5)).output);
    EXPECT_EQ(repr(odd), "{ schemaVersion := 7, state := 5 }");
}

}  // namespace
}  // namespace GameplayRngTest
