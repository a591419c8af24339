// Who is seated in a match and who waits in the duel queue. A seat is no
// record of its own: an occupant is seated while it has a body, alive or
// dead. The queue and the ready list hold slot indices.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"

namespace QzGameMachine {

// The active slots whose occupant has a body, in slot order.
std::vector<SlotIndex> seatedSlots(const Core& core);
// Those of slots, in their order, whose occupant holds the ready button.
std::vector<SlotIndex> seatedInputReadySlots(const Core& core, std::span<const SlotIndex> slots);
// Two or more seated, whatever the mode.
bool duelSeatsFull(const Core& core);

// Whether a list of slot indices (the duel queue, the ready list) holds slot.
bool slotListed(std::span<const uint64_t> list, uint64_t slot);

// Appends slot to the duel queue; an already queued slot keeps its place.
MatchState enqueueDuel(MatchState match, uint64_t slot);
// Drops every entry of slot; the others keep their order.
MatchState removeFromDuelQueue(MatchState match, uint64_t slot);
// 1 for the head of the queue, 0 for a slot not queued.
uint8_t duelQueuePosition(const MatchState& match, uint64_t slot);

struct SpectatorPromotion {
    Core core;
    std::vector<TransientEffect> effects;
};

// Gives a spectating occupant a body at the interim spawn site (the caller
// then places it): a team when a team mode needs one, the mode's resources,
// a forced view for a human and an arrival sound; then the bots are
// rebalanced. The effects are the team text, then the rebalance texts.
std::expected<SpectatorPromotion, Error> promoteSpectatorBody(const VersionedState& state,
                                                              Core core, ActorId actor);

struct ChallengerPromotion {
    Core core;
    std::vector<TransientEffect> effects;
    std::optional<ActorId> promoted;
};

// Takes entries off the head of the duel queue, at most fuel of them, until
// one names a spectator, and promotes that one with its promotion text after
// the promotion's own effects. Stale entries (a free slot, an occupant with
// a body) are dropped on the way.
std::expected<ChallengerPromotion, Error> promoteDuelChallenger(const VersionedState& state,
                                                                Core core, bool entersArena,
                                                                uint64_t fuel);

}  // namespace QzGameMachine
