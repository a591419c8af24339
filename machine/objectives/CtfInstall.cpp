/*
 * Handles the flags' entry into and exit from play, and turns flag events into texts and cues.
 * Installing takes fresh identities and puts both flags at their bases; a release turns a carried
 * flag into a dropped one with a return deadline. Each function works on copies and hands back a
 * new table or core, so a failure leaves the caller's value as it was.
 */
#include "machine/objectives/CtfInstall.hpp"

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "machine/actor/StepInternal.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

// Falls back to an empty name, so an event can still be announced after its actor has gone.
std::string nameOf(const Core& core, ActorId actor) {
    return tryDisplayNameOf(core, actor).value_or(std::string{});
}

TransientEffect announcement(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), std::string{});
}

CtfFlagEntity flagAtBase(DynamicEntityId id, ObjectiveTeam team) {
    return CtfFlagEntity{id, CtfFlagState{CtfFlagState::AtBase{}}, ctfFlagRadius, team};
}

}  // namespace

bool ctfBasesClearOfFlags(const InstalledCtfBaseCatalog& catalog) {
    // Both bases are tested against both numbers, so a cyan base numbered like the gold flag is
    // refused as well.
    for (const InstalledCtfBase* base : {&catalog.first, &catalog.second}) {
        if (base->entityNumber == 14 || base->entityNumber == 15) {
            return false;
        }
    }
    return true;
}

std::optional<EntityTable> installCtfObjectives(const EntityTable& table) {
    // The counters are taken from a local copy. If cyan succeeds and gold is exhausted, cyan's
    // step is dropped with the copy and no identity is used up.
    std::array<CounterState, maxDynamicEntitySlots> generations = *table.entityGenerations;
    const std::optional<CounterState::Taken> cyan =
        CounterState::tryTake(generations[ctfCyanFlagEntityIndex]);
    if (!cyan) {
        return std::nullopt;
    }
    // Storing the advanced counter makes the next installation take a later identity, so an id
    // from the replaced flag does not match the new one.
    generations[ctfCyanFlagEntityIndex] = cyan->counter;
    const std::optional<CounterState::Taken> gold =
        CounterState::tryTake(generations[ctfGoldFlagEntityIndex]);
    if (!gold) {
        return std::nullopt;
    }
    generations[ctfGoldFlagEntityIndex] = gold->counter;

    // Everything but the counters and the flag objective is carried over from the given table.
    EntityTable next = table;
    next.entityGenerations = Shared<std::array<CounterState, maxDynamicEntitySlots>>(generations);
    next.ctf = CtfObjectiveState{
        flagAtBase(DynamicEntityId{ctfCyanFlagEntityIndex, cyan->value}, ObjectiveTeam::cyan),
        flagAtBase(DynamicEntityId{ctfGoldFlagEntityIndex, gold->value}, ObjectiveTeam::gold)};
    return next;
}

ObjectiveDropPose objectiveDropPose(const Core& core, ActorId actor) {
    const std::optional<AlivePlayer> body = Core::tryActorBody(core, actor);
    if (!body) {
        return ObjectiveDropPose{};
    }
    return ObjectiveDropPose{body->position, body->previousPosition, body->velocity};
}

std::expected<ObjectiveReleaseResult, Error> releaseCtfCarrierBy(const Core& core, ActorId actor) {
    if (!core.entities.ctf) {
        return ObjectiveReleaseResult{core, {}};
    }
    const CtfObjectiveState& objective = *core.entities.ctf;
    const std::optional<uint8_t> carried = tryCarriedBy(objective, actor);
    if (!carried) {
        return ObjectiveReleaseResult{core, {}};
    }
    // The deadline is worked out before anything changes: a drop at 5000 is due home at 35000.
    const std::optional<GameTime> returnAt = GameTime::tryAdd(core.gameNow, ctfFlagReturnDelayMs);
    if (!returnAt) {
        return std::unexpected(Error::gameClockOverflow{});
    }
    // Pose, team and name are all read from the core as given, before the copy below is altered.
    const ObjectiveDropPose pose = objectiveDropPose(core, actor);
    const ObjectiveTeam team = flag(objective, *carried).team;
    const ExternalText text = ctfDroppedText(nameOf(core, actor), team);

    Core dropped = core;
    // Only the state of the carried flag changes; its identity, radius and team stay, and so does
    // the other flag.
    dropped.entities.ctf =
        setFlagState(objective, *carried,
                     CtfFlagState{CtfDroppedFlag{pose.position, pose.previousPosition,
                                                 pose.velocity, *returnAt}});
    const std::array<CtfCue, 1> cues = {CtfCue::dropped};
    return ObjectiveReleaseResult{withCtfCueSounds(std::move(dropped), cues), {announcement(text)}};
}

TransientEffect ctfEffectOfEvent(const Core& core, const CtfObjectiveEvent& event) {
    if (const auto* taken = std::get_if<CtfObjectiveEvent::Taken>(&event.value)) {
        return announcement(ctfTakenText(nameOf(core, taken->actor), taken->team));
    }
    if (const auto* returned = std::get_if<CtfObjectiveEvent::Returned>(&event.value)) {
        // Either condition alone leaves the name out, so a return without an actor is not
        // dereferenced below.
        if (returned->cause == CtfFlagReturnCause::timeout || !returned->actor) {
            return announcement(ctfReturnedText(std::nullopt, returned->team));
        }
        const std::string name = nameOf(core, *returned->actor);
        return announcement(ctfReturnedText(std::string_view{name}, returned->team));
    }
    // The last case is taken for granted: a new event kind without a branch above would throw
    // here.
    const auto& captured = std::get<CtfObjectiveEvent::Captured>(event.value);
    return announcement(ctfCapturedText(nameOf(core, captured.actor), captured.team));
}

CtfCue ctfCueOfEvent(const CtfObjectiveEvent& event) {
    if (std::holds_alternative<CtfObjectiveEvent::Taken>(event.value)) {
        return CtfCue::taken;
    }
    if (std::holds_alternative<CtfObjectiveEvent::Returned>(event.value)) {
        return CtfCue::returned;
    }
    // Whatever is neither taken nor returned gets the capture cue, so a new event kind needs its
    // own branch here as well as in ctfEffectOfEvent.
    return CtfCue::captured;
}

}  // namespace QzGameMachine::Step::Internal
