// Random command sequences on small states, for the property test and its
// long run outside CI. Every command goes the way the machine's step would
// send it: the spawn commands through their preparations, the shots and the
// duel filling to their own handlers, everything else through apply.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "machine/commit/Commit.hpp"

namespace QzGameMachine::TestStates {

struct SequenceOutcome {
    uint64_t steps = 0;
    uint64_t commits = 0;
    uint64_t refusals = 0;
    uint64_t states = 0;  // fresh starting states
    // The first fault seen: a refusal with internalInvariantViolation, a
    // refusal that changed its state, or a commit that is not the next
    // revision. Empty when none.
    std::string fault;
};

// Shown every command with the state it was sent on.
using SequenceWatch =
    std::function<void(const VersionedState&, const std::expected<Commit, Error>&)>;

// Runs steps commands from seed; stops at the first fault. The watch, when
// there is one, sees every command's state and result.
SequenceOutcome runCommandSequences(uint64_t seed, uint64_t steps,
                                    const SequenceWatch& watch = nullptr);

// Sends one command the way the machine's step would.
std::expected<Commit, Error> stepLikeMachine(const VersionedState& state, const Request& request);

}  // namespace QzGameMachine::TestStates
