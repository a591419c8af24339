// The way into a match: the warmup keeps the ready list in step with who is
// seated and runs the five-second countdown once everybody seated is ready,
// and a match start turns a core into the first moment of an active match.
// Neither commits; the callers announce "Match has begun.".
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

inline constexpr uint64_t matchCountdownMs = 5000;
inline constexpr uint64_t minimumSeatedForCountdown = 2;
// Clan arena's first round opens this long after the match start.
inline constexpr uint64_t clanArenaFirstRoundDelay = 1000;

struct WarmupAdvance {
    Core core;
    std::vector<TransientEffect> effects;
};

// Outside warmup the core comes back as it is. In warmup the ready list
// becomes the ready slots still seated, in their order, then the seated
// bots not in it, in slot order. With two or more seated and all of them
// ready a countdown starts (announced), or one running goes on; otherwise a
// running countdown is aborted ("Match aborted."). A countdown end that
// would overflow the clock starts nothing. Never fails.
WarmupAdvance advanceWarmup(Core core);
// The same on the core where it lies, with the effects returned.
std::vector<TransientEffect> advanceWarmupInPlace(Core& core);

// A fresh active match started at now: scores 0-0, no winner, readiness,
// countdown or end time, the duel queue kept; clan arena's first round at
// now + 1000 with the seated slots as its roster; the bodies reset for a
// start; sacrifice's first round opening with the soul waiting until
// now + 3000. Refused, first failure first: in sacrifice mapNotInstalled,
// then invalidSacrificeLayout; gameClockOverflow for clan arena's round
// time; the body reset's error; gameClockOverflow for the soul's release.
std::expected<Core, Error> startMatchCore(Core core, GameTime now);

// "Match has begun." to everybody as a major announcement.
TransientEffect matchStartedEffect();

}  // namespace QzGameMachine
