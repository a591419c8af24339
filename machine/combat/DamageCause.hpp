// Why a body takes damage. The byte picks the frag text and decides the
// self-hit and spawn-protection rules; a value outside the list reads as
// unspecified.
#pragma once

#include <cstdint>

namespace QzGameMachine::Combat {

enum class DamageCause : uint8_t {
    unspecified = 0,
    rail = 1,
    rocketSplash = 2,
    directRocket = 3,
    shaft = 4,
    telefrag = 5,
    suicide = 6,
    environment = 7,
};

}  // namespace QzGameMachine::Combat
