// The machine's one source of randomness: SplitMix64, held in the state and
// advanced only by the commands that draw from it.
#pragma once

#include <cstdint>
#include <string>

namespace QzGameMachine {

struct GameplayRng {
    struct Draw;

    uint16_t schemaVersion = 1;
    uint64_t state = 0;

    static GameplayRng seed(uint64_t s);
    // One SplitMix64 step; the schema version is carried unchanged.
    static Draw next(const GameplayRng& rng);

    friend constexpr bool operator==(const GameplayRng&, const GameplayRng&) = default;
};

struct GameplayRng::Draw {
    uint64_t output = 0;
    GameplayRng rng;

    friend constexpr bool operator==(const Draw&, const Draw&) = default;
};

// "{ schemaVersion := 1, state := 42 }"
std::string repr(const GameplayRng& rng, unsigned prec = 0);
void appendRepr(std::string& out, const GameplayRng& rng);

}  // namespace QzGameMachine
