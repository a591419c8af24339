// The sacrifice round as pure transitions: the rule book of one round from
// its opening wait to a won round, over the records of machine/types/Objective.hpp.
#pragma once

#include <cstdint>

namespace QzGameMachine {

// Game-time milliseconds from a round's creation to the soul's release.
inline constexpr uint64_t sacrificeOpeningDelay = 3000;

}  // namespace QzGameMachine
