// The sound kinds of the whole machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace QzGameMachine {

// One byte; the numbers are the wire values of the response and snapshot
// lines.
enum class SoundKind : uint8_t {
    boom = 0,
    death1 = 1,
    death2 = 2,
    death3 = 3,
    fireRail = 4,
    fireRocket = 5,
    fireShaft = 6,
    hit = 7,
    jump = 8,
    teleIn = 9,
    pain25 = 10,
    pain50 = 11,
    pain75 = 12,
    pain100 = 13,
    itemAmmo = 14,
    itemArmor = 15,
    itemHealth = 16,
    flagTaken = 17,
    flagDropped = 18,
    flagReturned = 19,
    flagCaptured = 20,
};

inline constexpr unsigned soundKindCount = 21;

// "boom", "death1", ..., "flag-captured"; every byte from 20 upwards is
// "flag-captured".
std::string_view soundKindName(SoundKind kind);
std::optional<SoundKind> trySoundKindOfByte(uint8_t value);
constexpr uint8_t soundKindByte(SoundKind kind) {
    return static_cast<uint8_t>(kind);
}

}  // namespace QzGameMachine
