/*
 * Small helpers for duel seats and the waiting queue, kept apart from the commands that use them.
 * A seat is not stored anywhere: it is derived from the slots whose active actor has a physical
 * presence, while the queue is a list of slot numbers in the match state.
 */
#include "machine/step/DuelSeats.hpp"

#include <algorithm>
#include <utility>

namespace QzGameMachine {

std::vector<SlotIndex> seatedSlots(const Core& core) {
    std::vector<SlotIndex> seated;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && PlayerLife::physicallyPresent(active->actor.life)) {
            seated.push_back(slot);
        }
    }
    return seated;
}

// Keeps the order of the given slots and silently leaves out those without an active actor.
std::vector<SlotIndex> seatedInputReadySlots(const Core& core, std::span<const SlotIndex> slots) {
    std::vector<SlotIndex> ready;
    for (const SlotIndex slot : slots) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && active->actor.input.ready) {
            ready.push_back(slot);
        }
    }
    return ready;
}

bool duelSeatsFull(const Core& core) {
    // More than two seated players also count as full.
    return seatedSlots(core).size() >= 2;
}

bool slotListed(std::span<const uint64_t> list, uint64_t slot) {
    return std::find(list.begin(), list.end(), slot) != list.end();
}

// A slot already waiting keeps its place: with 3, 5 queued, adding 3 changes nothing and adding 2
// gives 3, 5, 2.
MatchState enqueueDuel(MatchState match, uint64_t slot) {
    if (!slotListed(match.duelQueue, slot)) {
        match.duelQueue.push_back(slot);
    }
    return match;
}

// The others keep their order and move up; a slot that is not queued leaves the list unchanged.
MatchState removeFromDuelQueue(MatchState match, uint64_t slot) {
    std::erase(match.duelQueue, slot);
    return match;
}

uint8_t duelQueuePosition(const MatchState& match, uint64_t slot) {
    const auto found = std::find(match.duelQueue.begin(), match.duelQueue.end(), slot);
    // Zero is free to mean "not queued" because real positions start at 1: in 3, 5, 2 the slot 5
    // has index 1 and position 2.
    if (found == match.duelQueue.end()) {
        return 0;
    }
    // One-based, taken modulo 256; a queue built by enqueueDuel holds at
    // most 8 entries.
    return static_cast<uint8_t>(static_cast<uint64_t>(found - match.duelQueue.begin()) + 1);
}

}  // namespace QzGameMachine
