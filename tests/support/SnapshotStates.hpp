// States for the snapshot's tests and benchmarks: a typical match and the
// widest snapshot a valid state can give.
#pragma once

#include "machine/types/Core.hpp"

namespace QzGameMachine::SnapshotStates {

// Team deathmatch with eight players, about 60 items and 20 triggers, and a
// few rockets, beams and sounds, each with its wire slot.
Core typicalSnapshotCore();

// Every wire entity taken with the widest lines: 32 dead NPCs, the rest
// beams (the widest short-lived line) and one rocket, both flags, eight
// players, with 20-digit times, counters and sequences and the widest rule
// values.
Core largestSnapshotCore();

}  // namespace QzGameMachine::SnapshotStates
