// The long run of random frames and host commands on the small world:
//   qz_frame_sequences SEED STEPS
// prints the counts and exits 1 at the first fault, naming its seed and step.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/drivers/Arguments.hpp"
#include "tests/machine/FrameSequences.hpp"

// Bad arguments exit with 2, apart from the 1 that reports a fault, so a calling script can tell a
// mistyped command from a failed run. The usage text goes to stderr, which leaves stdout to the
// result line alone.
int main(int argc, char** argv) {
    uint64_t seed = 0;
    uint64_t steps = 0;
    if (!QzGameMachine::Drivers::parseSeedAndSteps(argc, argv, seed, steps)) {
        std::fputs("usage: qz_frame_sequences SEED STEPS\n", stderr);
        return 2;
    }
    using namespace QzGameMachine::FrameFixtures;
    const NativeWorld world = smallNativeWorld();
    const FrameSequenceOutcome outcome = runFrameSequences(world, seed, steps);
    std::string causes;
    for (size_t i = 0; i < frameRefusalCauseCount; ++i) {
        // The same index pairs a cause's name with its count, so both arrays must keep one order.
        // The separator precedes each entry but the first: two causes A and B with counts 3 and 0
        // read "A 3, B 0". Wrapping the name in std::string gives the first + a string operand to
        // work on.
        causes += (i == 0 ? "" : ", ") + std::string(frameRefusalCauseNames[i]) + " " +
                  std::to_string(outcome.refusedByCause[i]);
    }
    const std::string line =
        "seed " + std::to_string(seed) + ": " + std::to_string(outcome.steps) + " steps, " +
        std::to_string(outcome.frames) + " frames (" + std::to_string(outcome.refusedFrames) +
        " refused: " + causes + "; " + std::to_string(outcome.frameCommits) + " commits), " +
        std::to_string(outcome.commands) + " host commands (" +
        std::to_string(outcome.refusedCommands) + " refused), " +
        std::to_string(outcome.ruleDraws) + " rule draws (" + std::to_string(outcome.ruleCommits) +
        " committed), " + std::to_string(outcome.modeDraws) + " mode draws (" +
        std::to_string(outcome.modeCommits) + " committed), " + std::to_string(outcome.scenes) +
        " scenes, " +
        (outcome.fault.empty() ? "no fault"
                               : "fault at seed " + std::to_string(seed) + ", " + outcome.fault) +
        "\n";
    std::fputs(line.c_str(), stdout);
    // The fault text alone decides the exit status; refused frames and commands are counted but do
    // not fail the run.
    return outcome.fault.empty() ? 0 : 1;
}
