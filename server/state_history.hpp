// The server-wide ring of recent legacy game-state images, from which each
// client's delta base and the input handler's image times are taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "protocol/legacy_wire.hpp"

namespace qz_server::snapshot {

using LegacyImage = std::array<std::uint8_t, qz_protocol::legacy_wire::legacy_game_state_size>;

struct HistoryEntry {
    LegacyImage image{};
    std::uint32_t sequence = 0;
    std::uint32_t map_generation = 0;
};

class StateHistory {
public:
    static constexpr std::size_t capacity = 600;

    void push(std::uint32_t sequence, std::uint32_t map_generation, const LegacyImage& image) {
        entries_.push_back(HistoryEntry{image, sequence, map_generation});
        while (entries_.size() > capacity) entries_.pop_front();
    }
    void clear() noexcept { entries_.clear(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    const HistoryEntry* newest() const noexcept {
        return entries_.empty() ? nullptr : &entries_.back();
    }
    // Oldest first, as the lookups walk it.
    const std::deque<HistoryEntry>& entries() const noexcept { return entries_; }
    // Newest first: clients acknowledge recent images, and every entry sits
    // in its own block, so a walk from the oldest touches hundreds of them.
    // Sequences are unique within the history, so the order changes nothing
    // but the cost.
    const HistoryEntry* find(std::uint32_t sequence) const noexcept {
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
            if (entry->sequence == sequence) return &*entry;
        return nullptr;
    }

private:
    std::deque<HistoryEntry> entries_;
};

}  // namespace qz_server::snapshot
