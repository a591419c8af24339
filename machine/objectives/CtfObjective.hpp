// The rule book of capture the flag: who takes part, the measured touch of a
// flag or a base, what a touch does to the two flags, scoring, and the
// contact pass the frame runs once over every participant. Everything here is
// a pure function of the core; nothing is committed.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// Flag ordinals: 0 the first flag (cyan as installed), 1 the second.
inline constexpr uint8_t ctfFirstFlag = 0;
inline constexpr uint8_t ctfSecondFlag = 1;

enum class CtfFlagReturnCause : uint8_t {
    teammateTouch = 0,
    timeout = 1,  // the return time came; names nobody
};

// What a touch or the pass reports. Every event carries the team of the
// flag it is about. The alternatives are declared at namespace scope: inside
// the enclosing record their member initialisers are not yet seen, so the
// variant would lose its default constructor.
struct CtfFlagTakenEvent {
    ActorId actor;
    ObjectiveTeam team = ObjectiveTeam::cyan;
    friend constexpr bool operator==(const CtfFlagTakenEvent&, const CtfFlagTakenEvent&) = default;
};
struct CtfFlagReturnedEvent {
    std::optional<ActorId> actor;  // none for a time-out
    CtfFlagReturnCause cause = CtfFlagReturnCause::teammateTouch;
    ObjectiveTeam team = ObjectiveTeam::cyan;
    friend constexpr bool operator==(const CtfFlagReturnedEvent&,
                                     const CtfFlagReturnedEvent&) = default;
};
struct CtfFlagCapturedEvent {
    ActorId actor;
    ObjectiveTeam team = ObjectiveTeam::cyan;  // of the captured flag
    friend constexpr bool operator==(const CtfFlagCapturedEvent&,
                                     const CtfFlagCapturedEvent&) = default;
};

struct CtfObjectiveEvent {
    using Taken = CtfFlagTakenEvent;
    using Returned = CtfFlagReturnedEvent;
    using Captured = CtfFlagCapturedEvent;

    // Tags 0 taken, 1 returned, 2 captured.
    std::variant<Taken, Returned, Captured> value;

    friend constexpr bool operator==(const CtfObjectiveEvent&, const CtfObjectiveEvent&) = default;
};

// A living human on a team, with its body's position and velocity.
struct CtfParticipant {
    ActorId actor;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    ObjectiveTeam team = ObjectiveTeam::cyan;

    friend constexpr bool operator==(const CtfParticipant&, const CtfParticipant&) = default;
};

struct CtfFlagTarget {
    DynamicEntityId id;
    uint8_t ordinal = 0;
    ObjectiveTeam team = ObjectiveTeam::cyan;
    friend constexpr bool operator==(const CtfFlagTarget&, const CtfFlagTarget&) = default;
};
struct CtfBaseTarget {
    uint16_t entityNumber = 0;
    ObjectiveTeam team = ObjectiveTeam::cyan;
    friend constexpr bool operator==(const CtfBaseTarget&, const CtfBaseTarget&) = default;
};

struct CtfTouchTarget {
    using Flag = CtfFlagTarget;
    using Base = CtfBaseTarget;

    std::variant<Flag, Base> value;

    friend constexpr bool operator==(const CtfTouchTarget&, const CtfTouchTarget&) = default;
};

// Every intermediate of one distance test, in the order it is computed.
struct CtfTouchTrace {
    QzGamelogicModel::F32Bits dx;
    QzGamelogicModel::F32Bits dxSquared;
    QzGamelogicModel::F32Bits dy;
    QzGamelogicModel::F32Bits dySquared;
    QzGamelogicModel::F32Bits dz;
    QzGamelogicModel::F32Bits dzSquared;
    QzGamelogicModel::F32Bits planarSquared;  // dx² + dy²
    QzGamelogicModel::F32Bits distanceSquared;
    QzGamelogicModel::F32Bits reach;
    QzGamelogicModel::F32Bits reachSquared;
    bool touching = false;

    friend constexpr bool operator==(const CtfTouchTrace&, const CtfTouchTrace&) = default;
};

struct CtfTouchObservation {
    ActorId actor;
    CtfTouchTarget target;
    QzGamelogicModel::Vec3F32 participantPosition;
    QzGamelogicModel::Vec3F32 targetPosition;
    CtfTouchTrace trace;
    QzGamelogicModel::F32Bits playerRadius;
    QzGamelogicModel::F32Bits targetRadius;

    friend constexpr bool operator==(const CtfTouchObservation&,
                                     const CtfTouchObservation&) = default;
};

// The most one contact pass may report: each flag is at most returned and
// taken, and 8 participants test 2 flags and at most one base.
inline constexpr uint64_t maxCtfObjectiveEvents = 4;
inline constexpr uint64_t maxCtfTouchObservations = 17;

// ---- Operations on the flag pair ----

// The first flag for ordinal 0, the second for 1.
const CtfFlagEntity& flag(const CtfObjectiveState& state, uint8_t ordinal);
CtfObjectiveState setFlagState(CtfObjectiveState state, uint8_t ordinal, CtfFlagState flagState);
// 0 when the first flag is the team's, else 1.
uint8_t ordinalForTeam(const CtfObjectiveState& state, ObjectiveTeam team);
// The ordinal of the flag the actor carries, the first flag tested first.
std::optional<uint8_t> tryCarriedBy(const CtfObjectiveState& state, ActorId actor);

struct CtfFlagTouchResult {
    CtfObjectiveState state;
    CtfObjectiveEvent event;

    friend constexpr bool operator==(const CtfFlagTouchResult&,
                                     const CtfFlagTouchResult&) = default;
};

// One touch of a flag by an actor of team, without a distance test: a
// dropped own flag goes home, a home or dropped enemy flag is taken unless
// the actor already carries one; none when the touch changes nothing.
std::optional<CtfFlagTouchResult> resolveFlagTouch(const CtfObjectiveState& state, uint8_t ordinal,
                                                   ActorId actor, ObjectiveTeam team);

// ---- Participants and scoring on the core ----

// The slot's occupant when it is an alive human on cyan or gold.
std::optional<CtfParticipant> tryCtfParticipantAt(const Core& core, SlotIndex slot);
// The participant at the actor's slot, when it is that very actor.
std::optional<CtfParticipant> tryCtfParticipant(const Core& core, ActorId actor);
// Every occupant with a body, alive or dead, is on cyan or gold.
bool allActiveActorsHaveCtfTeam(const Core& core);
// A carried flag's carrier is a participant of the other team.
bool carrierSupported(const Core& core, const CtfFlagEntity& flag);

// One more capture for the team, each score held at 2^31 - 1.
TeamScores incrementCtf(const TeamScores& scores, ObjectiveTeam team);
// The actor's capture count raised by one (held at 255); none unless the
// actor holds its slot.
std::optional<Core> tryIncrementCtfCapture(Core core, ActorId actor);

namespace CtfObjective {

// n + 1 below 2^31 - 1; n unchanged from there on.
int64_t saturatingCtfScoreSucc(int64_t n);

// The distance test of a participant against a target, in single precision
// in the order of the trace's fields. Touching unless reach² < distance², so
// a distance exactly at the reach touches. None when a position is not
// stable, the target radius is not a well-formed radius, or any value
// computed is an infinity, a NaN or a subnormal.
std::optional<CtfTouchTrace> tryCtfTouchTrace(const QzGamelogicModel::Vec3F32& participant,
                                              const QzGamelogicModel::Vec3F32& target,
                                              int16_t playerRadius,
                                              QzGamelogicModel::F32Bits targetRadius);

struct CtfCaptureTouchResult {
    Core core;  // with the team's score and the actor's capture count raised
    CtfObjectiveState state;
    CtfObjectiveEvent event;

    friend bool operator==(const CtfCaptureTouchResult&, const CtfCaptureTouchResult&) = default;
};

// One capture by an actor of team carrying the flag of ordinal, without a
// check of the flag states; none when the actor no longer holds its slot.
// The caller stores the state into the entity table.
std::optional<CtfCaptureTouchResult> resolveCaptureTouch(const Core& core,
                                                         const CtfObjectiveState& state,
                                                         ActorId actor, ObjectiveTeam team,
                                                         uint8_t ordinal);

// The core is one the contact pass may run on: the whole-state invariant,
// capture the flag with a world, its bases and a well-formed objective,
// every occupant with a body on a team, and every carried flag held by a
// participant of the other team (and not both by the same one).
bool ctfObjectiveCoreDomainSupported(MachineEpoch epoch, const Core& core);

// The working record of one contact pass. The steps change the work in
// place; a step answering false fails the whole pass, and the work is then
// of no further use.
struct CtfObjectiveWork {
    Core core;
    InstalledCtfBaseCatalog bases;
    CtfObjectiveState state;
    std::vector<CtfObjectiveEvent> events;          // oldest first
    std::vector<CtfTouchObservation> observations;  // oldest first

    // Every participant against both flags in slot order, then at most one
    // capture, then the time-outs of both flags.
    static std::optional<CtfObjectiveWork> tryRun(CtfObjectiveWork work, int16_t playerRadius);

    static bool contactPlayers(CtfObjectiveWork& work, int16_t playerRadius);
    static bool contactParticipant(CtfObjectiveWork& work, const CtfParticipant& participant,
                                   int16_t playerRadius);
    static bool contactFlag(CtfObjectiveWork& work, const CtfParticipant& participant,
                            uint8_t ordinal, int16_t playerRadius);
    // At its base, at its carrier, or where it lies; none when its carrier is
    // not a participant.
    static std::optional<QzGamelogicModel::Vec3F32> tryFlagPosition(const CtfObjectiveWork& work,
                                                                    const CtfFlagEntity& flag);
    static bool captureCandidate(CtfObjectiveWork& work, int16_t playerRadius);
    // The carrier of the one carried flag while the other is home.
    static std::optional<CtfParticipant> tryUniqueCaptureParticipant(const CtfObjectiveWork& work);
    static bool captureParticipant(CtfObjectiveWork& work, const CtfParticipant& participant,
                                   int16_t playerRadius);
    static void timeoutFlag(CtfObjectiveWork& work, uint8_t ordinal);

    static void takeFlag(CtfObjectiveWork& work, uint8_t ordinal, ActorId actor);
    static void returnHome(CtfObjectiveWork& work, uint8_t ordinal);
    static void appendEvent(CtfObjectiveWork& work, CtfObjectiveEvent event);
    static void appendTouch(CtfObjectiveWork& work, CtfTouchObservation observation);
    // The work's core holding the work's objective state.
    static Core finishCore(CtfObjectiveWork work);
};

struct CtfPostpassResult {
    Core core;
    std::vector<CtfObjectiveEvent> events;
    std::vector<CtfTouchObservation> observations;

    friend bool operator==(const CtfPostpassResult&, const CtfPostpassResult&) = default;
};

// The finished work as the pass's result; none when the new core fails the
// domain check or the lists pass their bounds.
std::optional<CtfPostpassResult> finalizeCtfObjectivePostpass(MachineEpoch epoch,
                                                              CtfObjectiveWork work);

// The contact pass of one frame over the state's core; none when the core
// is outside the domain before or after, or any step fails.
std::optional<CtfPostpassResult> previewCtfObjectivePostpass(const VersionedState& state);

}  // namespace CtfObjective

}  // namespace QzGameMachine
