// The player slots: how many there are, the index that names one, and the
// walk over all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace QzGameMachine {

// Wire numbers 0..7 are the players; everything else is numbered after them.
inline constexpr uint64_t maxPlayerSlots = 8;

// A slot index: 0 to 7 and nothing else, so a slot lookup cannot miss.
class SlotIndex {
  public:
    static constexpr std::optional<SlotIndex> tryOf(uint64_t index) {
        if (index >= maxPlayerSlots) return std::nullopt;
        return SlotIndex(static_cast<uint8_t>(index));
    }
    // For indices known at compile time.
    template <uint64_t Index>
        requires(Index < maxPlayerSlots)
    static constexpr SlotIndex at() {
        return SlotIndex(static_cast<uint8_t>(Index));
    }

    constexpr uint64_t value() const { return value_; }

    friend constexpr auto operator<=>(const SlotIndex&, const SlotIndex&) = default;

  private:
    constexpr explicit SlotIndex(uint8_t value) : value_(value) {}
    uint8_t value_;
};

// 0, 1, ..., 7: every walk over the slots uses it, so slots are visited in
// ascending order.
inline constexpr std::array<SlotIndex, maxPlayerSlots> slotIndices = {
    SlotIndex::at<0>(), SlotIndex::at<1>(), SlotIndex::at<2>(), SlotIndex::at<3>(),
    SlotIndex::at<4>(), SlotIndex::at<5>(), SlotIndex::at<6>(), SlotIndex::at<7>(),
};

}  // namespace QzGameMachine
