/*
 * Turns the current contacts into at most one change of the sacrifice round. Three slot masks are
 * resolved against the core into participant lists, and the phase of the round then selects the
 * opening or the assigned rules, which read those lists and ask for a round transition. The state
 * passed in is not modified; the result holds the next state and, where there is one, the
 * transition. List order matters, because the first suitable participant wins when several touch
 * at once.
 */
#include "machine/objectives/SacrificeContact.hpp"

#include <algorithm>
#include <variant>

#include "machine/types/ObjectiveChecks.hpp"

namespace QzGameMachine {

namespace {

// Uses the participant's own equality rather than comparing actor ids alone.
bool contains(const SacrificeParticipantList& list, const SacrificeParticipant& participant) {
    return std::find(list.begin(), list.end(), participant) != list.end();
}

// The opening carrier delivers only where he touches exactly one obelisk.
SacrificeContactResult resolveOpening(const SacrificeRoundState& state,
                                      const SacrificeOpeningSoul& soul,
                                      const SacrificeContactLists& lists, GameTime now) {
    if (std::holds_alternative<SacrificeOpeningSoul::Waiting>(soul.value)) {
        return SacrificeContactResult::unchanged(state);
    }
    const auto* carrier = std::get_if<SacrificeParticipant>(&soul.value);
    if (carrier == nullptr) {  // available or dropped
        return firstTake(state, lists.soul, now);
    }
    const bool atFirst = contains(lists.firstObelisk, *carrier);
    const bool atSecond = contains(lists.secondObelisk, *carrier);
    // Equal flags mean neither obelisk or both, and nothing is delivered. With true and false the
    // code goes on and the first obelisk is chosen.
    if (atFirst == atSecond) {
        return SacrificeContactResult::unchanged(state);
    }
    const SacrificeObelisk obelisk = atFirst ? SacrificeObelisk::first : SacrificeObelisk::second;
    return SacrificeContactResult::fromTransition(state, deliverFirst(state, *carrier, obelisk));
}

// The soul is tested as carried, then dropped, then secured or extracting, and each case returns.
// A soul delivered home here can therefore be contested only in a later call.
SacrificeContactResult resolveAssigned(const SacrificeRoundState& state,
                                       const SacrificeAssignedRound& round,
                                       const SacrificeContactLists& lists, GameTime now) {
    // Once the points name a winner, contacts no longer change the round.
    if (SacrificeRoundPoints::tryWinner(round.points).has_value()) {
        return SacrificeContactResult::unchanged(state);
    }
    const auto& soul = round.soul.value;
    if (const auto* carrier = std::get_if<SacrificeParticipant>(&soul)) {
        // Home follows from the assignment and the carrier's team, so touching the other obelisk
        // has no effect.
        const SacrificeObelisk own = home(round.assignment, carrier->team);
        if (!contains(SacrificeContactLists::ofObelisk(lists, own), *carrier)) {
            return SacrificeContactResult::unchanged(state);
        }
        return SacrificeContactResult::fromTransition(state, deliverHome(state, *carrier, own));
    }
    if (std::holds_alternative<SacrificeDroppedSoul>(soul)) {
        return firstTake(state, lists.soul, now);
    }
    // Secured or extracting: only opponents at the securing team's home count.
    const SacrificeObelisk securedAt = home(round.assignment, round.owner);
    const std::optional<SacrificeParticipant> opponent =
        tryFirstOpponent(round.owner, SacrificeContactLists::ofObelisk(lists, securedAt));
    const auto* extraction = std::get_if<SacrificeExtraction>(&soul);
    if (extraction == nullptr) {
        if (!opponent.has_value()) {
            return SacrificeContactResult::unchanged(state);
        }
        return SacrificeContactResult::fromTransition(state, beginExtraction(state, *opponent));
    }
    // An extraction lasts only while some opponent touches the obelisk; without one it is
    // cancelled.
    if (!opponent.has_value()) {
        return SacrificeContactResult::fromTransition(state, cancelExtraction(state));
    }
    // The first opponent in the list is the one that counts, even if the present extractor is
    // still in contact. If slot 5 is extracting and an opponent from a slot listed earlier
    // arrives, the extraction passes to the newcomer; if the first is still slot 5, it is left
    // alone.
    if (*opponent == extraction->participant) {
        return SacrificeContactResult::unchanged(state);
    }
    return SacrificeContactResult::fromStateChange(state, retargetExtraction(state, *opponent));
}

}  // namespace

// The reference aims into the lists passed in, so they must outlive its use.
const SacrificeParticipantList& SacrificeContactLists::ofObelisk(const SacrificeContactLists& lists,
                                                                 SacrificeObelisk obelisk) {
    return obelisk == SacrificeObelisk::first ? lists.firstObelisk : lists.secondObelisk;
}

SacrificeContactLists SacrificeContactMasks::resolve(const SacrificeContactMasks& masks,
                                                     const Core& core) {
    return SacrificeContactLists{sacrificeParticipants(core, masks.soul),
                                 sacrificeParticipants(core, masks.firstObelisk),
                                 sacrificeParticipants(core, masks.secondObelisk)};
}

SacrificeContactResult SacrificeContactResult::unchanged(const SacrificeRoundState& state) {
    return SacrificeContactResult{state, std::nullopt};
}

// An empty change gives the same result as no contact at all, so callers cannot tell a refused
// transition from an idle call.
SacrificeContactResult SacrificeContactResult::fromTransition(
    const SacrificeRoundState& state, const std::optional<SacrificeRoundChange>& change) {
    if (!change.has_value()) {
        return unchanged(state);
    }
    return SacrificeContactResult{change->state, change->transition};
}

// The transition stays empty even when the state differs, so a new extractor shows only in the
// state.
SacrificeContactResult SacrificeContactResult::fromStateChange(
    const SacrificeRoundState& state, const std::optional<SacrificeRoundState>& next) {
    return SacrificeContactResult{next.has_value() ? *next : state, std::nullopt};
}

SacrificeParticipantList sacrificeParticipants(const Core& core, uint8_t mask) {
    SacrificeParticipantList participants;
    for (const SlotIndex slot : slotIndices) {
        // Bit n stands for slot n: mask 5 selects slots 0 and 2. A set bit whose slot yields no
        // participant is skipped, so the list may be shorter than the number of set bits.
        if (((mask >> slot.value()) & 1u) == 0) {
            continue;
        }
        if (const std::optional<SacrificeParticipant> p = trySacrificeParticipantAt(core, slot)) {
            participants.push_back(*p);
        }
    }
    return participants;
}

std::optional<SacrificeParticipant> tryFirstOpponent(ObjectiveTeam team,
                                                     const SacrificeParticipantList& list) {
    const ObjectiveTeam opponents = other(team);
    for (const SacrificeParticipant& participant : list) {
        if (participant.team == opponents) {
            return participant;
        }
    }
    return std::nullopt;
}

SacrificeContactResult firstTake(const SacrificeRoundState& state,
                                 const SacrificeParticipantList& list, GameTime now) {
    // Each candidate is judged by take itself, with the same state and time, so one it refuses
    // does not block those behind it. An empty list leaves the state unchanged.
    return SacrificeContactResult::fromTransition(
        state, tryFirstAccepted<SacrificeRoundChange>(
                   list, [&](const SacrificeParticipant& p) { return take(state, p, now); }));
}

// The round worked on is the state argument, not the one stored in the core; the core supplies
// only the participants and the time. Storing the result is left to the caller.
SacrificeContactResult resolveSacrificeContacts(const Core& core, const SacrificeRoundState& state,
                                                const SacrificeContactMasks& masks) {
    const SacrificeContactLists lists = SacrificeContactMasks::resolve(masks, core);
    const GameTime now = core.gameNow;
    if (const auto* opening = std::get_if<SacrificeOpeningSoul>(&state.value)) {
        return resolveOpening(state, *opening, lists, now);
    }
    return resolveAssigned(state, std::get<SacrificeAssignedRound>(state.value), lists, now);
}

}  // namespace QzGameMachine
