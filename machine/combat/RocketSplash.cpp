/*
 * Works out the whole-number damage of a rocket from single-precision rules. outcomeFor serves the
 * splash and directAmount the body that was struck; both end in floorToNat, which keeps odd values
 * out of the integer conversion. The functions hold no state.
 */
#include "machine/combat/RocketSplash.hpp"

#include <bit>
#include <cmath>

namespace QzGameMachine::RocketSplash {

namespace {

float asFloat(F32Bits a) {
    return std::bit_cast<float>(a.bits);
}

// The floored quotient, back in single precision.
F32Bits flooredQuotient(F32Bits amount, F32Bits divisor) {
    return F32Bits::fromNat(floorToNat(F32Bits::div(amount, divisor)));
}

}  // namespace

uint64_t floorToNat(F32Bits x) {
    const float value = asFloat(x);
    if (std::isnan(value) || value < 0.0f) {
        return 0;
    }
    if (value < asFloat(natSaturation)) {
        // In 0 .. 2^32 - 256 here, so the conversion is defined.
        return static_cast<uint64_t>(value);
    }
    return 4294967295u;
}

bool withinRadius(F32Bits distance, F32Bits radius) {
    return !F32Bits::lt(radius, distance);
}

std::optional<SplashOutcome> outcomeFor(F32Bits distance, F32Bits radius, F32Bits damage,
                                        F32Bits selfFactor, F32Bits weakFactor, bool isSelf,
                                        bool selfDamageApplies, bool strong) {
    // The same comparison as withinRadius, so a target that passed there gets an outcome here. A
    // NaN distance passes too and ends as amount 0.
    if (F32Bits::lt(radius, distance)) {
        return std::nullopt;
    }
    const F32Bits falloff = F32Bits::sub(F32Bits::one, F32Bits::div(distance, radius));
    F32Bits amount = F32Bits::mul(damage, falloff);
    if (isSelf) {
        amount = flooredQuotient(amount, selfFactor);
    }
    if (!strong) {
        amount = flooredQuotient(amount, weakFactor);
    }
    return SplashOutcome{floorToNat(amount), isSelf && !selfDamageApplies};
}

// With damage 100, player radius 40 and rocket radius 120, 33.3 is rounded up to 34. A splash at
// distance 40 gives 66, so both together make 100. A weak factor of 2 halves the rounded 34 to 17.
uint64_t directAmount(F32Bits damage, F32Bits playerRadius, F32Bits rocketRadius,
                      F32Bits weakFactor, bool strong) {
    const F32Bits quotient = F32Bits::div(F32Bits::mul(damage, playerRadius), rocketRadius);
    const F32Bits ceiling{std::bit_cast<uint32_t>(std::ceil(asFloat(quotient)))};
    const uint64_t n = floorToNat(ceiling);
    if (strong) {
        return n;
    }
    return floorToNat(F32Bits::div(F32Bits::fromNat(n), weakFactor));
}

}  // namespace QzGameMachine::RocketSplash
