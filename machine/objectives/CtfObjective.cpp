/*
 * Decides who takes, returns and captures the two flags in one pass over a copy of the state.
 * previewCtfObjectivePostpass checks the incoming core, runs the contacts, then one possible
 * capture, then the time-outs, and checks the resulting core by the same rules. During the pass
 * the flags live in work.state, and the core's own objective stays out of date until finishCore
 * writes it back. The bool steps return false to refuse the whole pass; a touch that changes
 * nothing returns true.
 */
#include "machine/objectives/CtfObjective.hpp"

#include <utility>

#include "machine/base/Assert.hpp"
#include "machine/types/Invariant.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

namespace {

// Team scores stop here instead of growing past a signed 32-bit value.
inline constexpr int64_t maxCtfTeamScore = 2147483647;  // 2^31 - 1

bool atBase(const CtfFlagEntity& flag) {
    return std::holds_alternative<CtfFlagState::AtBase>(flag.state.value);
}

// The pointer reaches into the flag it was given, so it must not be used after that flag's state
// is replaced.
const ActorId* carrierOf(const CtfFlagEntity& flag) {
    const auto* carried = std::get_if<CtfFlagState::Carried>(&flag.state.value);
    return carried == nullptr ? nullptr : &carried->carrier;
}

// The occupant that is exactly this actor, for a change in place.
ActiveSlot* mutableOccupantOf(Core& core, ActorId actor) {
    // A slot may have been given to someone else since the id was made. Comparing the full id
    // keeps a stale one from changing the new occupant.
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    if (!slot) {
        return nullptr;
    }
    auto* active = std::get_if<ActiveSlot>(&core.slots[slot->value()].phase.value);
    if (active == nullptr || !(ActiveSlot::actorId(*slot, *active) == actor)) {
        return nullptr;
    }
    return active;
}

// Adds one to the actor's captures directly in the given core. False means the actor no longer
// holds the slot, and nothing was changed.
bool incrementCaptureInPlace(Core& core, ActorId actor) {
    ActiveSlot* active = mutableOccupantOf(core, actor);
    if (active == nullptr) {
        return false;
    }
    active->actor.captures = Actor::capturesAfterOneMore(active->actor.captures);
    return true;
}

}  // namespace

const CtfFlagEntity& flag(const CtfObjectiveState& state, uint8_t ordinal) {
    // Beyond the assertion, any ordinal other than the first selects the second flag.
    QZ_ASSERT(ordinal <= ctfSecondFlag);
    return ordinal == ctfFirstFlag ? state.first : state.second;
}

// Works on its own copy and replaces just the state of one flag. Callers that want the change must
// store the returned value.
CtfObjectiveState setFlagState(CtfObjectiveState state, uint8_t ordinal, CtfFlagState flagState) {
    QZ_ASSERT(ordinal <= ctfSecondFlag);
    (ordinal == ctfFirstFlag ? state.first : state.second).state = std::move(flagState);
    return state;
}

uint8_t ordinalForTeam(const CtfObjectiveState& state, ObjectiveTeam team) {
    // The second flag is assumed to belong to the other team; its team is not checked here.
    return state.first.team == team ? ctfFirstFlag : ctfSecondFlag;
}

// Returns the first match, which is enough because ctfObjectiveCoreDomainSupported refuses a core
// where one actor carries both flags.
std::optional<uint8_t> tryCarriedBy(const CtfObjectiveState& state, ActorId actor) {
    for (const uint8_t ordinal : {ctfFirstFlag, ctfSecondFlag}) {
        const ActorId* carrier = carrierOf(flag(state, ordinal));
        if (carrier != nullptr && *carrier == actor) {
            return ordinal;
        }
    }
    return std::nullopt;
}

// Applies the touch rules alone: the caller must already know that the actor touches the flag.
// contactFlag follows the same rules inside the pass, so a change to one belongs in the other.
// None means the touch has no effect.
std::optional<CtfFlagTouchResult> resolveFlagTouch(const CtfObjectiveState& state, uint8_t ordinal,
                                                   ActorId actor, ObjectiveTeam team) {
    const CtfFlagEntity& touched = flag(state, ordinal);
    if (team == touched.team) {
        // Teammates matter only to a dropped flag: at its base there is nothing to return, and a
        // carried one cannot be touched free.
        if (!std::holds_alternative<CtfDroppedFlag>(touched.state.value)) {
            return std::nullopt;
        }
        return CtfFlagTouchResult{
            setFlagState(state, ordinal, CtfFlagState{CtfFlagState::AtBase{}}),
            CtfObjectiveEvent{CtfObjectiveEvent::Returned{actor, CtfFlagReturnCause::teammateTouch,
                                                          touched.team}}};
    }
    // An opponent may pick the flag up at its base or where it was dropped, but not out of a
    // carrier's hands, nor while carrying a flag already.
    if (carrierOf(touched) != nullptr || tryCarriedBy(state, actor)) {
        return std::nullopt;
    }
    return CtfFlagTouchResult{
        setFlagState(state, ordinal, CtfFlagState{CtfFlagState::Carried{actor}}),
        CtfObjectiveEvent{CtfObjectiveEvent::Taken{actor, touched.team}}};
}

// A participant is a human who is alive and on one of the two flag teams. Bots, the dead and
// players without such a team neither touch flags nor count as valid carriers.
std::optional<CtfParticipant> tryCtfParticipantAt(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    if (active == nullptr || ActorKind::humanOf(active->actor.kind) == nullptr) {
        return std::nullopt;
    }
    const auto* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    const std::optional<ObjectiveTeam> team = tryOfRespawnTeam(active->actor.team);
    if (body == nullptr || !team) {
        return std::nullopt;
    }
    return CtfParticipant{ActiveSlot::actorId(slot, *active), body->position, body->velocity,
                          *team};
}

std::optional<CtfParticipant> tryCtfParticipant(const Core& core, ActorId actor) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    if (!slot) {
        return std::nullopt;
    }
    std::optional<CtfParticipant> participant = tryCtfParticipantAt(core, *slot);
    // The slot may have a new occupant by now, so a participant found there counts only if the id
    // is the same.
    if (!participant || !(participant->actor == actor)) {
        return std::nullopt;
    }
    return participant;
}

bool allActiveActorsHaveCtfTeam(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        // Only actors physically present need a flag team; others in active slots are passed over.
        if (active != nullptr && PlayerLife::physicallyPresent(active->actor.life) &&
            !tryOfRespawnTeam(active->actor.team)) {
            return false;
        }
    }
    return true;
}

bool carrierSupported(const Core& core, const CtfFlagEntity& flag) {
    const ActorId* carrier = carrierOf(flag);
    if (carrier == nullptr) {
        return true;
    }
    // A carried flag needs a living human of the opposing team: a cyan flag must be with a gold
    // participant. A carrier who dies or leaves without releasing the flag makes the whole core
    // unsupported.
    const std::optional<CtfParticipant> participant = tryCtfParticipant(core, *carrier);
    return participant && participant->team == other(flag.team);
}

TeamScores incrementCtf(const TeamScores& scores, ObjectiveTeam team) {
    TeamScores next = scores;
    // Any team other than cyan is credited to gold.
    int64_t& score = team == ObjectiveTeam::cyan ? next.cyan : next.gold;
    score = CtfObjective::saturatingCtfScoreSucc(score);
    return next;
}

// Takes the core by value, so on failure the copy is dropped and the caller's core is untouched.
std::optional<Core> tryIncrementCtfCapture(Core core, ActorId actor) {
    if (!incrementCaptureInPlace(core, actor)) {
        return std::nullopt;
    }
    return core;
}

namespace CtfObjective {

int64_t saturatingCtfScoreSucc(int64_t n) {
    // 2147483646 goes up to 2147483647, which then stays as it is.
    return n < maxCtfTeamScore ? n + 1 : n;
}

// Tests two spheres for contact by comparing squares, without a square root. Each intermediate is
// kept in the trace, so an observation shows the numbers behind its answer.
std::optional<CtfTouchTrace> tryCtfTouchTrace(const Vec3F32& participant, const Vec3F32& target,
                                              int16_t playerRadius, F32Bits targetRadius) {
    if (!Vec3F32::stable(participant) || !Vec3F32::stable(target) ||
        !CtfObjectiveRadius::wellFormed(targetRadius)) {
        return std::nullopt;
    }
    CtfTouchTrace t;
    t.dx = F32Bits::sub(target.x, participant.x);
    t.dxSquared = F32Bits::mul(t.dx, t.dx);
    t.dy = F32Bits::sub(target.y, participant.y);
    t.dySquared = F32Bits::mul(t.dy, t.dy);
    t.dz = F32Bits::sub(target.z, participant.z);
    t.dzSquared = F32Bits::mul(t.dz, t.dz);
    // Each step rounds to single precision. Adding x and y first and z after them is part of the
    // result, and another order could round differently near the edge.
    t.planarSquared = F32Bits::add(t.dxSquared, t.dySquared);
    t.distanceSquared = F32Bits::add(t.planarSquared, t.dzSquared);
    const F32Bits radius = F32Bits::fromInt(playerRadius);
    t.reach = F32Bits::add(radius, targetRadius);
    t.reachSquared = F32Bits::mul(t.reach, t.reach);
    // A single unstable intermediate refuses the trace, and with it the pass, instead of letting
    // the comparison run on it.
    for (const F32Bits v : {radius, t.dx, t.dxSquared, t.dy, t.dySquared, t.dz, t.dzSquared,
                            t.planarSquared, t.distanceSquared, t.reach, t.reachSquared}) {
        if (!F32Bits::stable(v)) {
            return std::nullopt;
        }
    }
    // Exact contact counts as touching: an offset of (3, 4, 0) squares to 25, and a reach of 5
    // also gives 25, which is not less.
    t.touching = !F32Bits::lt(t.reachSquared, t.distanceSquared);
    return t;
}

// Books a capture the caller has already established; neither contact nor the home flag is tested.
// The new flag state is returned beside the core, whose own objective still holds the old one.
std::optional<CtfCaptureTouchResult> resolveCaptureTouch(const Core& core,
                                                         const CtfObjectiveState& state,
                                                         ActorId actor, ObjectiveTeam team,
                                                         uint8_t ordinal) {
    Core next = core;
    next.match.teamScores = incrementCtf(next.match.teamScores, team);
    // The score was already raised on the copy, so a missing actor throws away both changes
    // together.
    if (!incrementCaptureInPlace(next, actor)) {
        return std::nullopt;
    }
    const ObjectiveTeam capturedTeam = flag(state, ordinal).team;
    return CtfCaptureTouchResult{
        std::move(next), setFlagState(state, ordinal, CtfFlagState{CtfFlagState::AtBase{}}),
        CtfObjectiveEvent{CtfObjectiveEvent::Captured{actor, capturedTeam}}};
}

// The conditions the pass relies on, checked on the way in and again on the way out: a well-formed
// core in flag mode, teams for everyone present, an installed world with bases, and carriers that
// are valid and distinct.
bool ctfObjectiveCoreDomainSupported(MachineEpoch epoch, const Core& core) {
    if (!Core::wellFormed(epoch, core) || core.rules.mode != RespawnMode::ctf ||
        !allActiveActorsHaveCtfTeam(core)) {
        return false;
    }
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr || !core.entities.ctf || !world->ctfBases) {
        return false;
    }
    const CtfObjectiveState& objective = *core.entities.ctf;
    if (!ctfObjectiveWellFormed(core.entities, *world->ctfBases, objective)) {
        return false;
    }
    const ActorId* first = carrierOf(objective.first);
    const ActorId* second = carrierOf(objective.second);
    if (first != nullptr && second != nullptr && *first == *second) {
        return false;
    }
    return carrierSupported(core, objective.first) && carrierSupported(core, objective.second);
}

// ---- The contact pass ----

std::optional<CtfObjectiveWork> CtfObjectiveWork::tryRun(CtfObjectiveWork work,
                                                         int16_t playerRadius) {
    // Contacts come first, so a flag taken in this pass can also be captured in it. A flag that is
    // due home but touched now is returned or taken by the toucher, and the time-out then finds
    // nothing dropped. A flag sent home by time-out enables a capture in the next pass at the
    // earliest.
    if (!contactPlayers(work, playerRadius) || !captureCandidate(work, playerRadius)) {
        return std::nullopt;
    }
    timeoutFlag(work, ctfFirstFlag);
    timeoutFlag(work, ctfSecondFlag);
    return work;
}

bool CtfObjectiveWork::contactPlayers(CtfObjectiveWork& work, int16_t playerRadius) {
    // Slot order settles ties: when two opponents touch the same free flag, the one visited first
    // takes it and the other finds it carried.
    for (const SlotIndex slot : slotIndices) {
        const std::optional<CtfParticipant> participant = tryCtfParticipantAt(work.core, slot);
        if (participant && !contactParticipant(work, *participant, playerRadius)) {
            return false;
        }
    }
    return true;
}

bool CtfObjectiveWork::contactParticipant(CtfObjectiveWork& work, const CtfParticipant& participant,
                                          int16_t playerRadius) {
    // The second flag is judged after the first one's changes, and a refusal at the first stops
    // there.
    return contactFlag(work, participant, ctfFirstFlag, playerRadius) &&
           contactFlag(work, participant, ctfSecondFlag, playerRadius);
}

bool CtfObjectiveWork::contactFlag(CtfObjectiveWork& work, const CtfParticipant& participant,
                                   uint8_t ordinal, int16_t playerRadius) {
    // A copy, so the flag as it was met stays readable after takeFlag replaces work.state.
    const CtfFlagEntity touched = flag(work.state, ordinal);
    const std::optional<Vec3F32> position = tryFlagPosition(work, touched);
    if (!position) {
        return false;
    }
    const std::optional<CtfTouchTrace> trace =
        tryCtfTouchTrace(participant.position, *position, playerRadius, touched.radius);
    if (!trace) {
        return false;
    }
    // The observation is recorded before the answer is looked at, so near misses are listed too.
    appendTouch(work, CtfTouchObservation{
                          participant.actor,
                          CtfTouchTarget{CtfTouchTarget::Flag{touched.id, ordinal, touched.team}},
                          participant.position, *position, *trace, F32Bits::fromInt(playerRadius),
                          touched.radius});
    if (!trace->touching) {
        return true;
    }
    // Own flag: being dropped is the one state a touch changes. True is returned either way, since
    // an idle touch is no reason to refuse the pass.
    if (participant.team == touched.team) {
        if (std::holds_alternative<CtfDroppedFlag>(touched.state.value)) {
            appendEvent(work,
                        CtfObjectiveEvent{CtfObjectiveEvent::Returned{
                            participant.actor, CtfFlagReturnCause::teammateTouch, touched.team}});
            returnHome(work, ordinal);
        }
        return true;
    }
    // A carried flag is located at its carrier, so the carrier touches it in each pass. This test
    // keeps that from counting as a new take.
    if (carrierOf(touched) != nullptr || tryCarriedBy(work.state, participant.actor)) {
        return true;
    }
    takeFlag(work, ordinal, participant.actor);
    appendEvent(work, CtfObjectiveEvent{CtfObjectiveEvent::Taken{participant.actor, touched.team}});
    return true;
}

// A flag is at its base, at its carrier's current position or where it was dropped. None means the
// carrier is no longer a participant, which refuses the pass.
std::optional<Vec3F32> CtfObjectiveWork::tryFlagPosition(const CtfObjectiveWork& work,
                                                         const CtfFlagEntity& flag) {
    if (atBase(flag)) {
        return InstalledCtfBaseCatalog::forTeam(work.bases, flag.team).position;
    }
    if (const ActorId* carrier = carrierOf(flag)) {
        const std::optional<CtfParticipant> participant = tryCtfParticipant(work.core, *carrier);
        if (!participant) {
            return std::nullopt;
        }
        return participant->position;
    }
    // With the base and the carrier ruled out, the dropped state is the one left, so the get
    // cannot fail.
    return std::get<CtfDroppedFlag>(flag.state.value).position;
}

bool CtfObjectiveWork::captureCandidate(CtfObjectiveWork& work, int16_t playerRadius) {
    // Having no candidate is an ordinary outcome and lets the pass continue.
    const std::optional<CtfParticipant> participant = tryUniqueCaptureParticipant(work);
    if (!participant) {
        return true;
    }
    return captureParticipant(work, *participant, playerRadius);
}

std::optional<CtfParticipant> CtfObjectiveWork::tryUniqueCaptureParticipant(
    const CtfObjectiveWork& work) {
    // A capture needs one flag at home and the other carried, so at most one actor qualifies. With
    // both at home, both carried, or one home and one dropped, the pointer stays null.
    const ActorId* carrier = nullptr;
    if (atBase(work.state.first)) {
        carrier = carrierOf(work.state.second);
    } else if (atBase(work.state.second)) {
        carrier = carrierOf(work.state.first);
    }
    if (carrier == nullptr) {
        return std::nullopt;
    }
    return tryCtfParticipant(work.core, *carrier);
}

bool CtfObjectiveWork::captureParticipant(CtfObjectiveWork& work, const CtfParticipant& participant,
                                          int16_t playerRadius) {
    const std::optional<uint8_t> carried = tryCarriedBy(work.state, participant.actor);
    // The candidate search looked at flag states without regard to teams. This test requires that
    // the flag at home is the participant's own.
    if (!carried || !atBase(flag(work.state, ordinalForTeam(work.state, participant.team)))) {
        return true;
    }
    const InstalledCtfBase& base = InstalledCtfBaseCatalog::forTeam(work.bases, participant.team);
    // The touch is measured against the base of the participant's own team, with the base's radius
    // and not the flag's.
    const std::optional<CtfTouchTrace> trace =
        tryCtfTouchTrace(participant.position, base.position, playerRadius, base.radius);
    if (!trace) {
        return false;
    }
    appendTouch(work, CtfTouchObservation{
                          participant.actor,
                          CtfTouchTarget{CtfTouchTarget::Base{base.entityNumber, base.team}},
                          participant.position, base.position, *trace,
                          F32Bits::fromInt(playerRadius), base.radius});
    if (!trace->touching) {
        return true;
    }
    // The score goes up before the actor's own count is known to succeed. That is harmless because
    // a false here makes tryRun discard the work.
    work.core.match.teamScores = incrementCtf(work.core.match.teamScores, participant.team);
    if (!incrementCaptureInPlace(work.core, participant.actor)) {
        return false;
    }
    // The event names the team whose flag was captured while the score goes to the participant's
    // team: a gold player bringing in the cyan flag scores for gold and reports cyan.
    const ObjectiveTeam capturedTeam = flag(work.state, *carried).team;
    appendEvent(work,
                CtfObjectiveEvent{CtfObjectiveEvent::Captured{participant.actor, capturedTeam}});
    returnHome(work, *carried);
    return true;
}

void CtfObjectiveWork::timeoutFlag(CtfObjectiveWork& work, uint8_t ordinal) {
    const CtfFlagEntity& timed = flag(work.state, ordinal);
    const auto* dropped = std::get_if<CtfDroppedFlag>(&timed.state.value);
    // The deadline is inclusive: a flag due at 35000 goes home in the pass at 35000.
    if (dropped == nullptr || !(dropped->returnAt <= work.core.gameNow)) {
        return;
    }
    const ObjectiveTeam team = timed.team;
    // A time-out has no actor, so the announcement names nobody.
    appendEvent(work, CtfObjectiveEvent{CtfObjectiveEvent::Returned{
                          std::nullopt, CtfFlagReturnCause::timeout, team}});
    returnHome(work, ordinal);
}

void CtfObjectiveWork::takeFlag(CtfObjectiveWork& work, uint8_t ordinal, ActorId actor) {
    // The state is moved out and assigned again, so pointers taken into a flag's state before this
    // call must not be used after it.
    work.state =
        setFlagState(std::move(work.state), ordinal, CtfFlagState{CtfFlagState::Carried{actor}});
}

void CtfObjectiveWork::returnHome(CtfObjectiveWork& work, uint8_t ordinal) {
    work.state = setFlagState(std::move(work.state), ordinal, CtfFlagState{CtfFlagState::AtBase{}});
}

void CtfObjectiveWork::appendEvent(CtfObjectiveWork& work, CtfObjectiveEvent event) {
    work.events.push_back(std::move(event));
}

void CtfObjectiveWork::appendTouch(CtfObjectiveWork& work, CtfTouchObservation observation) {
    work.observations.push_back(std::move(observation));
}

// Joins the flags back to the core. Without it the returned core would carry the new scores but
// the flags from before the pass.
Core CtfObjectiveWork::finishCore(CtfObjectiveWork work) {
    Core core = std::move(work.core);
    core.entities.ctf = std::move(work.state);
    return core;
}

std::optional<CtfPostpassResult> finalizeCtfObjectivePostpass(MachineEpoch epoch,
                                                              CtfObjectiveWork work) {
    // More entries than the limits permit refuse the result; nothing is cut short.
    if (work.events.size() > maxCtfObjectiveEvents ||
        work.observations.size() > maxCtfTouchObservations) {
        return std::nullopt;
    }
    // Both lists are taken out before finishCore consumes the rest of the work.
    std::vector<CtfObjectiveEvent> events = std::move(work.events);
    std::vector<CtfTouchObservation> observations = std::move(work.observations);
    Core core = CtfObjectiveWork::finishCore(std::move(work));
    // The finished core must meet the rules required at the start, so a result can be the input of
    // the next pass.
    if (!ctfObjectiveCoreDomainSupported(epoch, core)) {
        return std::nullopt;
    }
    return CtfPostpassResult{std::move(core), std::move(events), std::move(observations)};
}

// Leaves the given state alone and returns the new core with its events and observations, for the
// caller to adopt. None means the state was unsuitable or the pass was refused.
std::optional<CtfPostpassResult> previewCtfObjectivePostpass(const VersionedState& state) {
    const Core& core = state.core;
    if (!ctfObjectiveCoreDomainSupported(state.machineEpoch, core)) {
        return std::nullopt;
    }
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr || !world->ctfBases || !core.entities.ctf) {
        return std::nullopt;
    }
    // The work holds its own copies of the core and the flags. The flags exist twice from here on,
    // and the copy in work.state is the one that counts.
    CtfObjectiveWork work{core, *world->ctfBases, *core.entities.ctf, {}, {}};
    work.events.reserve(maxCtfObjectiveEvents);
    work.observations.reserve(maxCtfTouchObservations);
    std::optional<CtfObjectiveWork> ran =
        CtfObjectiveWork::tryRun(std::move(work), core.rules.playerRadius);
    if (!ran) {
        return std::nullopt;
    }
    return finalizeCtfObjectivePostpass(state.machineEpoch, std::move(*ran));
}

}  // namespace CtfObjective

}  // namespace QzGameMachine
