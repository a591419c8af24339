// One frame's touches of the soul and the two obelisks, turned into at most
// one transition of the sacrifice round. Ties go in ascending slot order: the
// first toucher for whom a transition applies wins it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

// Participants in ascending slot order.
using SacrificeParticipantList = std::vector<SacrificeParticipant>;

struct SacrificeContactLists {
    SacrificeParticipantList soul;
    SacrificeParticipantList firstObelisk;
    SacrificeParticipantList secondObelisk;

    // The list of the bodies touching obelisk.
    static const SacrificeParticipantList& ofObelisk(const SacrificeContactLists& lists,
                                                     SacrificeObelisk obelisk);

    friend bool operator==(const SacrificeContactLists&, const SacrificeContactLists&) = default;
};

// Bit s of a mask: the body in slot s touches.
struct SacrificeContactMasks {
    uint8_t soul = 0;
    uint8_t firstObelisk = 0;
    uint8_t secondObelisk = 0;

    static SacrificeContactLists resolve(const SacrificeContactMasks& masks, const Core& core);

    friend constexpr bool operator==(const SacrificeContactMasks&,
                                     const SacrificeContactMasks&) = default;
};

// The frame's round and the transition that made it, if any.
struct SacrificeContactResult {
    SacrificeRoundState state;
    std::optional<SacrificeTransition> transition;

    static SacrificeContactResult unchanged(const SacrificeRoundState& state);
    static SacrificeContactResult fromTransition(const SacrificeRoundState& state,
                                                 const std::optional<SacrificeRoundChange>& change);
    static SacrificeContactResult fromStateChange(const SacrificeRoundState& state,
                                                  const std::optional<SacrificeRoundState>& next);

    friend bool operator==(const SacrificeContactResult&, const SacrificeContactResult&) = default;
};

// The participants of the slots whose bits are set, in slot order; a slot
// that is not active, or whose occupant is dead, spectating or without an
// objective team, gives none.
SacrificeParticipantList sacrificeParticipants(const Core& core, uint8_t mask);

// The first some answer of accept over list, in list order.
template <typename Value, typename Accept>
std::optional<Value> tryFirstAccepted(const SacrificeParticipantList& list, Accept&& accept) {
    for (const SacrificeParticipant& participant : list) {
        std::optional<Value> value = accept(participant);
        if (value.has_value()) {
            return value;
        }
    }
    return std::nullopt;
}

// The first participant of the team opposing team.
std::optional<SacrificeParticipant> tryFirstOpponent(ObjectiveTeam team,
                                                     const SacrificeParticipantList& list);

// The first toucher whom take accepts on the unchanged state takes the soul.
SacrificeContactResult firstTake(const SacrificeRoundState& state,
                                 const SacrificeParticipantList& list, GameTime now);

// The frame's one transition from the touches in masks, at the core's game time.
SacrificeContactResult resolveSacrificeContacts(const Core& core, const SacrificeRoundState& state,
                                                const SacrificeContactMasks& masks);

}  // namespace QzGameMachine
