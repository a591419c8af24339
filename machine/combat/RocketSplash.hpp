// The single-precision arithmetic that turns a rocket explosion into damage:
// the radius test, the linear falloff with the self and weak divisions, the
// direct-hit amount, and the conversion of a single-precision amount to a
// whole number. Each step is one IEEE operation rounded to nearest, in the
// order written, so every machine gets the same amounts.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/model/Model.hpp"

namespace QzGameMachine::RocketSplash {

using QzGamelogicModel::F32Bits;

// 4294967296.0f: amounts from here up saturate.
inline constexpr F32Bits natSaturation{0x4F800000u};

// What a splash does to a body inside its radius.
struct SplashOutcome {
    uint64_t amount = 0;
    bool pushOnly = false;  // a self hit whose damage does not apply: push only

    friend constexpr bool operator==(const SplashOutcome&, const SplashOutcome&) = default;
};

// x truncated toward zero: 0 for a negative value, -0.0 and NaN; 4294967295
// from 2^32 up, +infinity included.
uint64_t floorToNat(F32Bits x);

// Not (radius < distance): true also when either is NaN.
bool withinRadius(F32Bits distance, F32Bits radius);

// None outside the radius. Otherwise damage * (1 - distance / radius); a self
// hit is then divided by selfFactor and a weak one by weakFactor, each
// quotient floored on its own.
std::optional<SplashOutcome> outcomeFor(F32Bits distance, F32Bits radius, F32Bits damage,
                                        F32Bits selfFactor, F32Bits weakFactor, bool isSelf,
                                        bool selfDamageApplies, bool strong);

// ceil(damage * playerRadius / rocketRadius) as a whole number; a weak rocket
// divides it by weakFactor and floors again.
uint64_t directAmount(F32Bits damage, F32Bits playerRadius, F32Bits rocketRadius,
                      F32Bits weakFactor, bool strong);

}  // namespace QzGameMachine::RocketSplash
