// The long run of the random command sequences:
//   qz_command_sequences SEED STEPS
// prints the counts and exits 1 at the first fault.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/drivers/Arguments.hpp"
#include "tests/support/CommandSequences.hpp"

int main(int argc, char** argv) {
    uint64_t seed = 0;
    uint64_t steps = 0;
    if (!QzGameMachine::Drivers::parseSeedAndSteps(argc, argv, seed, steps)) {
        std::fputs("usage: qz_command_sequences SEED STEPS\n", stderr);
        return 2;
    }
    const QzGameMachine::TestStates::SequenceOutcome outcome =
        QzGameMachine::TestStates::runCommandSequences(seed, steps);
    const std::string line =
        "seed " + std::to_string(seed) + ": " + std::to_string(outcome.steps) + " steps, " +
        std::to_string(outcome.commits) + " commits, " + std::to_string(outcome.refusals) +
        " refusals, " + std::to_string(outcome.states) + " starting states, " +
        (outcome.fault.empty() ? "no fault" : "fault: " + outcome.fault) + "\n";
    std::fputs(line.c_str(), stdout);
    return outcome.fault.empty() ? 0 : 1;
}
