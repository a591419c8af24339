// The random draws of the property tests and their long runs: SplitMix64,
// so a sequence is a pure function of its seed.
#pragma once

#include <cstdint>

namespace QzGameMachine::TestStates {

struct SequenceDraws {
    uint64_t state;

    uint64_t next() {
        state += 0x9E3779B97F4A7C15ull;  // wraps
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(uint64_t percent) { return below(100) < percent; }
    uint8_t byte(uint64_t n) { return static_cast<uint8_t>(below(n)); }
};

}  // namespace QzGameMachine::TestStates
