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

// A death that comes from no weapon.
enum class ImmediateDeathCause : uint8_t {
    telefrag = 0,
    suicide = 1,
    environment = 2,  // a deadly trigger
};

constexpr DamageCause damageCauseOf(ImmediateDeathCause cause) {
    switch (cause) {
        case ImmediateDeathCause::telefrag:
            return DamageCause::telefrag;
        case ImmediateDeathCause::suicide:
            return DamageCause::suicide;
        case ImmediateDeathCause::environment:
            return DamageCause::environment;
    }
    return DamageCause::unspecified;
}

}  // namespace QzGameMachine::Combat
