/*
 * Translates sound kinds to names and wire bytes to kinds; a byte out of range is clamped when
 * naming but refused when decoding.
 */
#include "machine/types/SoundKind.hpp"

#include <algorithm>
#include <array>

namespace QzGameMachine {

namespace {

// Indexed by the kind's byte, so the order must follow the enum's numbers: entry 7 is "hit". A
// forgotten entry would still compile and leave an empty name.
constexpr std::array<std::string_view, soundKindCount> soundKindNames = {
    "boom",         "death1",        "death2",        "death3",     "fire-rail",   "fire-rocket",
    "fire-shaft",   "hit",           "jump",          "tele-in",    "pain25",      "pain50",
    "pain75",       "pain100",       "item-ammo",     "item-armor", "item-health", "flag-taken",
    "flag-dropped", "flag-returned", "flag-captured",
};

}  // namespace

std::string_view soundKindName(SoundKind kind) {
    // A byte past the last kind names the last kind.
    return soundKindNames[std::min<unsigned>(soundKindByte(kind), soundKindCount - 1)];
}

std::optional<SoundKind> trySoundKindOfByte(uint8_t value) {
    if (value >= soundKindCount) {
        return std::nullopt;
    }
    return static_cast<SoundKind>(value);
}

}  // namespace QzGameMachine
