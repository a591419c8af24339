/*
 * Turns a command into a result by visiting its variant with a table of overloads, each of which
 * calls one handler or returns a fixed refusal. apply checks the request's envelope and then goes
 * through applyEnveloped, which does the dispatch alone. The table holds only a reference to the
 * committed state, so changes exist solely in the Commit a handler returns. A few rows first adapt
 * arguments, such as decoding a team byte or building a site from a pose.
 */
#include "machine/step/Apply.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/model/Respawn.hpp"
#include "machine/spawn/DisplayNames.hpp"
#include "machine/step/BotBrains.hpp"
#include "machine/step/ClientReservation.hpp"
#include "machine/step/CtfTouch.hpp"
#include "machine/step/DeathCommands.hpp"
#include "machine/step/Departure.hpp"
#include "machine/step/DuelRotation.hpp"
#include "machine/step/ForcedViewCommands.hpp"
#include "machine/step/FrameContacts.hpp"
#include "machine/step/FramePublication.hpp"
#include "machine/step/InputLatch.hpp"
#include "machine/step/MapInstall.hpp"
#include "machine/step/ModeChange.hpp"
#include "machine/step/NpcCommands.hpp"
#include "machine/step/Readiness.hpp"
#include "machine/step/RuleChange.hpp"
#include "machine/step/RuntimeTriggerActivation.hpp"
#include "machine/step/SoulThrow.hpp"
#include "machine/step/Spectating.hpp"
#include "machine/step/TeamChange.hpp"
#include "machine/step/TimeAdvance.hpp"
#include "machine/step/TrainingCommands.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::RespawnTeam;
using Result = std::expected<Commit, Error>;

// Lets a row name just the error while still returning the Result type that all overloads of the
// visitor must share.
Result refused(Error error) {
    return std::unexpected(std::move(error));
}

// The command's team byte: 0 unassigned, 1 cyan, 2 gold. The record decoder
// admits nothing else.
std::optional<RespawnTeam> tryRespawnTeamOfByte(uint8_t team) {
    // Byte 0 is a valid answer here, meaning no team, and differs from the empty optional: toTeam
    // passes 0 on as unassigned but refuses 3.
    switch (team) {
        case 0:
            return RespawnTeam::unassigned;
        case 1:
            return RespawnTeam::cyan;
        case 2:
            return RespawnTeam::gold;
        default:
            return std::nullopt;
    }
}

// A flag's team byte: 1 cyan, 2 gold.
std::optional<ObjectiveTeam> tryFlagTeamOfByte(uint8_t team) {
    // Unlike a player's team, 0 is not accepted, because a flag must belong to a side. A
    // ctfTouchFlag with 0 or 3 is refused before its handler runs.
    switch (team) {
        case 1:
            return ObjectiveTeam::cyan;
        case 2:
            return ObjectiveTeam::gold;
        default:
            return std::nullopt;
    }
}

// One row per constructor, in constructor order.
struct Dispatch {
    // Held by reference, so a Dispatch must not outlive the state. std::visit needs a matching
    // overload for every alternative of the command, so a new constructor without a row here does
    // not compile.
    const VersionedState& state;

    Result operator()(const Command::installMap& c) const {
        return applyInstallMap(state, c.staged);
    }
    // Runtime triggers fire only on the entry point that knows the touches.
    Result operator()(const Command::resolveFrameContacts&) const {
        return applyResolveFrameContactsWithRuntimeTriggers(state, {});
    }
    Result operator()(const Command::activateRuntimeTrigger& c) const {
        return applyActivateRuntimeTrigger(state, c.actor, c.triggerIndex);
    }
    Result operator()(const Command::beginHuman& c) const {
        return applyBeginHuman(state, c.client, c.observed);
    }
    // A fixed refusal leaves its parameter unnamed: the answer depends neither on the payload nor
    // on the state.
    Result operator()(const Command::activateHuman&) const {
        return refused(Error::invalidState{});
    }
    // The reasons of abort-human and drop-human are the host's to log; they
    // change nothing here.
    Result operator()(const Command::abortHuman& c) const {
        return applyAbortHuman(state, c.reservation);
    }
    Result operator()(const Command::humanActivity& c) const {
        return applyHumanActivity(state, c.actor, c.observed);
    }
    Result operator()(const Command::sweepTimeouts& c) const {
        return applySweepTimeouts(state, c.observed);
    }
    Result operator()(const Command::dropHuman& c) const { return applyDropHuman(state, c.actor); }
    Result operator()(const Command::addBot&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::removeBot& c) const { return applyRemoveBot(state, c.actor); }
    Result operator()(const Command::initializeBotBrain& c) const {
        return applyInitializeBotBrain(state, c.actor, c.profile, c.seed);
    }
    Result operator()(const Command::spawnNpc& c) const {
        // The command brings its own pose, so a site is built from it on the spot instead of being
        // chosen from the installed catalog. A site also carries a team, and unassigned fills that
        // field.
        const SpawnSiteF32 site{c.pose.position, c.pose.yaw, RespawnTeam::unassigned};
        return applySpawnNpc(state, c.profile, c.loadout, site, c.seed);
    }
    Result operator()(const Command::configureNpcActivation& c) const {
        return applyConfigureNpcActivation(state, c.ordinal, c.threshold);
    }
    Result operator()(const Command::configureTrainingGoal& c) const {
        return applyConfigureTrainingGoal(state, c.actor, c.kind, c.durationMs,
                                          c.startAfterNpcDeaths);
    }
    Result operator()(const Command::configureOrderedChallenge& c) const {
        return applyConfigureOrderedChallenge(state, c.zoneCount);
    }
    Result operator()(const Command::touchChallengeZone& c) const {
        return applyTouchChallengeZone(state, c.zone);
    }
    Result operator()(const Command::advanceNpcs&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::damageNpcsHitscan&) const {
        return refused(Error::invalidState{});
    }
    // The error names the actor from the command without looking it up, so the same refusal comes
    // back whether that actor is a bot, a human or gone.
    Result operator()(const Command::decideBot& c) const {
        return refused(Error::wrongActorKind{c.actor});
    }
    Result operator()(const Command::advanceGameBy& c) const {
        return applyAdvanceGameBy(state, c.deltaMs);
    }
    Result operator()(const Command::playerSuicide& c) const {
        return applyPlayerSuicide(state, c.actor);
    }
    Result operator()(const Command::markDead& c) const { return applyMarkDead(state, c.actor); }
    Result operator()(const Command::respawn&) const { return refused(Error::invalidState{}); }
    // This acknowledgement carries only the view. The client's version below also brings a
    // sequence number and has its own handler, so the two are not interchangeable.
    Result operator()(const Command::acknowledgeForcedView& c) const {
        return applyForcedViewAck(state, c.view);
    }
    Result operator()(const Command::publishForcedView& c) const {
        return applyPublishForcedView(state, c.view, c.sequence);
    }
    Result operator()(const Command::acknowledgeClientForcedView& c) const {
        return applyClientForcedViewAck(state, c.view, c.sequence);
    }
    // The four fire commands are refused rather than accepted without effect, so a misrouted shot
    // shows up as an error instead of an empty success.
    Result operator()(const Command::fireRocket&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::fireRailHitscan&) const {
        return refused(Error::invalidState{});
    }
    Result operator()(const Command::fireShaftHitscan&) const {
        return refused(Error::invalidState{});
    }
    Result operator()(const Command::fireWeapon&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::clearFramePublication&) const {
        return applyClearFramePublication(state);
    }
    Result operator()(const Command::startMatch&) const { return applyStartMatch(state); }
    Result operator()(const Command::toSpectator& c) const {
        return applyToSpectator(state, c.actor);
    }
    // The opposite move, toSpectator, is served above; this one is refused even when the actor is
    // spectating.
    Result operator()(const Command::toPlayer&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::applyKernelPickup&) const {
        return refused(Error::invalidState{});
    }
    // Shares its handler with rotateDuelPublicQueue below; only the flag differs, false here and
    // true there.
    Result operator()(const Command::rotateDuel&) const { return applyRotateDuel(state, false); }
    Result operator()(const Command::toTeam& c) const {
        // Decoding comes before the handler, which therefore receives a real enum value. Byte 2
        // arrives as gold, while 3 ends here with invalidState.
        const std::optional<RespawnTeam> team = tryRespawnTeamOfByte(c.team);
        if (!team) return refused(Error::invalidState{});
        return applyToTeam(state, c.actor, *team);
    }
    Result operator()(const Command::changeMode& c) const { return applyChangeMode(state, c.mode); }
    Result operator()(const Command::publishHostMatchEnd&) const {
        return applyPublishHostMatchEnd(state);
    }
    Result operator()(const Command::changeRules& c) const {
        return applyChangeRules(state, c.key, c.value);
    }
    Result operator()(const Command::ctfTouchFlag& c) const {
        const std::optional<ObjectiveTeam> flag = tryFlagTeamOfByte(c.flagTeam);
        if (!flag) return refused(Error::invalidState{});
        return applyCtfTouchFlag(state, c.actor, *flag);
    }
    // Carries no team byte, so unlike ctfTouchFlag this row has no refusal of its own and every
    // outcome is the handler's.
    Result operator()(const Command::ctfTouchBase& c) const {
        return applyCtfTouchBase(state, c.actor);
    }
    Result operator()(const Command::throwSacrificeSoul& c) const {
        return applyThrowSacrificeSoul(state, c.actor, c.aim);
    }
    Result operator()(const Command::setReady& c) const {
        return applySetReady(state, c.actor, c.ready);
    }
    Result operator()(const Command::latchPlayerInput& c) const {
        return applyLatchPlayerInput(state, c.actor, c.input, c.sequence, c.viewTimeMs);
    }
    Result operator()(const Command::movePlayer&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::allMovement&) const { return refused(Error::invalidState{}); }
    Result operator()(const Command::forceReadyAll&) const { return applyForceReadyAll(state); }
    // Refused whatever the seats and the queue look like. Filling seats places bodies, which the
    // function of the same name in the spawn code does; the arena-entry variant below is treated
    // alike.
    Result operator()(const Command::fillDuelSeats&) const {
        return refused(Error::invalidState{});
    }
    Result operator()(const Command::rotateDuelPublicQueue&) const {
        return applyRotateDuel(state, true);
    }
    Result operator()(const Command::fillDuelSeatsArenaEntry&) const {
        return refused(Error::invalidState{});
    }
    // Answers with a different error from the other refused commands, so callers that tell errors
    // apart depend on this row keeping it.
    Result operator()(const Command::advanceProjectilesBy&) const {
        return refused(Error::unsupportedGeometryQueryInput{});
    }
    Result operator()(const Command::setDisplayName& c) const {
        return applySetDisplayName(state, c.actor, c.name);
    }
    Result operator()(const Command::setClientIdle& c) const {
        return applySetClientIdle(state, c.actor, c.idle);
    }
};

}  // namespace

// A failed envelope check returns its own error and no handler runs, so an envelope error takes
// precedence over anything the command itself would be refused for.
std::expected<Commit, Error> apply(const VersionedState& state, const Request& request) {
    const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
    if (!envelope) return std::unexpected(envelope.error());
    return applyEnveloped(state, request.command);
}

// Nothing here repeats the envelope check, so a caller holding an unchecked request must use apply
// instead.
std::expected<Commit, Error> applyEnveloped(const VersionedState& state, const Command& command) {
    // The temporary Dispatch lives until the visit has finished, and the result is returned by
    // value, so nothing refers to it afterwards.
    return std::visit(Dispatch{state}, command.value);
}

}  // namespace QzGameMachine
