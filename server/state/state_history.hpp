// The server-wide ring of recent legacy game-state images, from which each
// client's delta base and the input handler's image times are taken, and the
// coder of the packets against them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/legacy_wire.hpp"
#include "protocol/state_packets.hpp"

namespace qz_server::state_history {

using LegacyImage = std::array<std::uint8_t, qz_protocol::legacy_wire::legacy_game_state_size>;

struct HistoryEntry {
    LegacyImage image{};
    std::uint32_t sequence = 0;
    std::uint32_t map_generation = 0;
};

class StateHistory {
  public:
    static constexpr std::size_t capacity = 600;

    StateHistory() = default;
    // A copy holds its own images, oldest first, a fresh coder and no spare.
    StateHistory(const StateHistory& other) {
        entries_.reserve(other.size());
        for (std::size_t index = 0; index < other.size(); ++index)
            entries_.push_back(std::make_unique<HistoryEntry>(*other.at(index)));
    }
    StateHistory& operator=(const StateHistory& other) {
        if (this != &other) *this = StateHistory(other);
        return *this;
    }
    StateHistory(StateHistory&&) noexcept = default;
    StateHistory& operator=(StateHistory&&) noexcept = default;
    ~StateHistory() = default;

    // Once the ring is full, the oldest entry's memory takes the new image:
    // a push then costs one copy of the image and no allocation.
    void push(
        std::uint32_t sequence, std::uint32_t map_generation,
        std::span<const std::uint8_t, qz_protocol::legacy_wire::legacy_game_state_size> image) {
        HistoryEntry* entry = nullptr;
        if (entries_.size() < capacity) {
            entry = entries_.emplace_back(std::make_unique<HistoryEntry>()).get();
        } else {
            entry = entries_[oldest_].get();
            oldest_ = (oldest_ + 1) % capacity;
        }
        std::copy(image.begin(), image.end(), entry->image.begin());
        entry->sequence = sequence;
        entry->map_generation = map_generation;
    }
    // The slot the next `push_spare` stores, for an image composed in place:
    // held apart from the stored images, so that each of them stays a
    // client's delta base until the push. It holds zeros or an image
    // composed before (one pushed out, or a tick's that failed half way).
    LegacyImage& spare() {
        if (!spare_) spare_ = std::make_unique<HistoryEntry>();
        return spare_->image;
    }
    // Stores the spare image; once the ring is full the entry it pushes out
    // becomes the spare, so that a push copies nothing and allocates nothing.
    void push_spare(std::uint32_t sequence, std::uint32_t map_generation) {
        spare();
        spare_->sequence = sequence;
        spare_->map_generation = map_generation;
        if (entries_.size() < capacity) {
            entries_.push_back(std::move(spare_));
        } else {
            std::swap(entries_[oldest_], spare_);
            oldest_ = (oldest_ + 1) % capacity;
        }
    }
    // The spare slot stays, and an image being composed in it with it.
    void clear() noexcept {
        entries_.clear();
        oldest_ = 0;
    }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    const HistoryEntry* oldest() const noexcept { return at_age(size() - 1); }
    const HistoryEntry* newest() const noexcept { return at_age(0); }
    // The image stored `age` pushes before the newest; none past the oldest.
    const HistoryEntry* at_age(std::size_t age) const noexcept {
        if (age >= entries_.size()) return nullptr;
        return at(entries_.size() - 1 - age);
    }
    // Sequences are unique within the history and rise by one from tick to
    // tick, so an image is found at its distance from the oldest; a tick that
    // failed before storing its image leaves a gap, and then the walk goes
    // newest first (clients acknowledge recent images).
    const HistoryEntry* find(std::uint32_t sequence) const noexcept {
        if (entries_.empty()) return nullptr;
        const std::uint32_t offset = sequence - at(0)->sequence;
        if (offset < entries_.size() && at(offset)->sequence == sequence) return at(offset);
        for (std::size_t age = 0; age < entries_.size(); ++age) {
            const HistoryEntry* entry = at_age(age);
            if (entry->sequence == sequence) return entry;
        }
        return nullptr;
    }

    // The coder of the state packets against these images, whose buffers
    // are kept from tick to tick.
    qz_protocol::legacy_wire::StatePacketEncoder& encoder() noexcept { return encoder_; }

  private:
    // The entry `index` pushes after the oldest.
    const HistoryEntry* at(std::size_t index) const noexcept {
        return entries_[(oldest_ + index) % entries_.size()].get();
    }

    // Until the ring is full the oldest is the first entry; from then on
    // `oldest_` moves on with every push.
    std::vector<std::unique_ptr<HistoryEntry>> entries_;
    std::size_t oldest_ = 0;
    std::unique_ptr<HistoryEntry> spare_;
    qz_protocol::legacy_wire::StatePacketEncoder encoder_;
};

}  // namespace qz_server::state_history
