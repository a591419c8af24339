#include "tests/support/CommandSequences.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace QzGameMachine {
namespace CommandSequencesTest {
namespace {

// Random commands on small states: no command is refused with
// internalInvariantViolation, every refusal leaves the state as it was and
// every commit is the next revision. The long run is bench/drivers.
TEST(CommandSequences, NoInvariantFaultAndRefusalsChangeNothing) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const TestStates::SequenceOutcome outcome = TestStates::runCommandSequences(seed, 4000);
        EXPECT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.steps, 4000u);
        // Both kinds of outcome occur, so the run reaches the handlers.
        EXPECT_GT(outcome.commits, 400u);
        EXPECT_GT(outcome.refusals, 400u);
    }
}

}  // namespace
}  // namespace CommandSequencesTest
}  // namespace QzGameMachine
