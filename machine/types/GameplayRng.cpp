/*
 * Seeds and steps the random generator and renders it as text; a step returns the advanced
 * generator, which the caller must store, or the next draw repeats.
 */
#include "machine/types/GameplayRng.hpp"

#include "machine/base/Text.hpp"

namespace QzGameMachine {

GameplayRng GameplayRng::seed(uint64_t s) {
    return GameplayRng{1, s};
}

GameplayRng::Draw GameplayRng::next(const GameplayRng& rng) {
    // SplitMix64; unsigned arithmetic wraps modulo 2^64 by design.
    const uint64_t state = rng.state + 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    // The mixing works on the copy z, so the output does not feed back into the state, which only
    // advances by the constant.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    const uint64_t output = z ^ (z >> 31);
    return Draw{output, GameplayRng{rng.schemaVersion, state}};
}

std::string repr(const GameplayRng& rng, unsigned) {
    std::string text;
    appendRepr(text, rng);
    return text;
}

void appendRepr(std::string& out, const GameplayRng& rng) {
    Text::RecordAppender record(out);
    Text::appendNat(record.field("schemaVersion"), rng.schemaVersion);
    Text::appendNat(record.field("state"), rng.state);
    record.close();
}

}  // namespace QzGameMachine
