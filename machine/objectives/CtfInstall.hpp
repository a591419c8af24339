// The edges of the capture-the-flag objective: the two flags installed at
// their bases, the flag a carrier lets go when he stops playing, the pose a
// released objective is dropped at, and the announcement and cue sound of
// every flag event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Step::Internal {

// The flags' dynamic entity numbers: cyan's first, gold's second.
inline constexpr uint64_t ctfCyanFlagEntityIndex = 6;
inline constexpr uint64_t ctfGoldFlagEntityIndex = 7;
// How long a dropped flag lies before it goes home by itself.
inline constexpr uint64_t ctfFlagReturnDelayMs = 30000;

// Where a released flag or soul is left, and how it moves: one pose for
// both objectives.
using ObjectiveDropPose = SacrificeDropPose;

// A core after an actor let go of its objective, with the announcements.
struct ObjectiveReleaseResult {
    Core core;
    std::vector<TransientEffect> effects;

    friend bool operator==(const ObjectiveReleaseResult&, const ObjectiveReleaseResult&) = default;
};

// Whether neither base has a flag's wire number (14 or 15): a base numbered
// like a flag leaves a world the invariant refuses. The map installation and
// the mode change guard capture the flag with it.
bool ctfBasesClearOfFlags(const InstalledCtfBaseCatalog& catalog);

// Both flags at their bases with fresh identities from the counters of
// entity numbers 6 (cyan) and 7 (gold); an existing objective is replaced.
// None, and the table unchanged, when either counter is exhausted.
std::optional<EntityTable> installCtfObjectives(const EntityTable& table);

// The actor's body (alive, or kept at death) while the actor holds its
// slot; zero vectors otherwise.
ObjectiveDropPose objectiveDropPose(const Core& core, ActorId actor);

// Drops the flag the actor carries where its body is, returning home after
// 30000 ms, announced to everybody with one flag-dropped sound. Nothing
// changes when the actor carries no flag or there is no objective.
// gameClockOverflow when the return time does not fit.
std::expected<ObjectiveReleaseResult, Error> releaseCtfCarrierBy(const Core& core, ActorId actor);

// The event's announcement to everybody, naming the actor as the core has
// it (an empty name when the actor left); a time-out names nobody.
TransientEffect ctfEffectOfEvent(const Core& core, const CtfObjectiveEvent& event);
CtfCue ctfCueOfEvent(const CtfObjectiveEvent& event);

}  // namespace QzGameMachine::Step::Internal
