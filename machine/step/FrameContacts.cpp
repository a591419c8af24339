#include "machine/step/FrameContacts.hpp"

#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "machine/match/ArenaRounds.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/objectives/CtfInstall.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/step/RuntimeTriggerActivation.hpp"
#include "machine/step/SacrificeContactFinish.hpp"
#include "machine/step/WorldItems.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Refusals that mean an earlier touch of the frame got there first: it put
// the trigger on cooldown through a teleport link, or killed the actor.
bool voidsTouch(const Error& error) {
    return std::holds_alternative<Error::triggerNotDue>(error.value) ||
           std::holds_alternative<Error::playerNotAlive>(error.value) ||
           std::holds_alternative<Error::combatantNotAlive>(error.value);
}

// The first capture of the frame, if any.
const CtfObjectiveEvent::Captured* firstCapture(const std::vector<CtfObjectiveEvent>& events) {
    for (const CtfObjectiveEvent& event : events) {
        if (const auto* captured = std::get_if<CtfObjectiveEvent::Captured>(&event.value)) {
            return captured;
        }
    }
    return nullptr;
}

// Compared as signed integers: a negative score never reaches a limit.
bool scoreReaches(uint64_t limit, int64_t score) {
    return std::cmp_less_equal(limit, score);
}

bool arenaTestRuns(const Core& core) {
    return core.rules.mode == RespawnMode::clanArena && MatchState::inProgress(core.match) &&
           !core.match.roundStartsAt.has_value();
}

// The round goes on while both sides have somebody alive, and whenever one
// side has nobody in the round at all.
std::expected<Commit, Error> commitArenaTest(const VersionedState& state, Core core,
                                             std::vector<TransientEffect> effects) {
    const bool cyanPlays = !arenaTeamRoster(core, RespawnTeam::cyan).empty();
    const bool goldPlays = !arenaTeamRoster(core, RespawnTeam::gold).empty();
    const bool cyanAlive = !arenaLivingTeam(core, RespawnTeam::cyan).empty();
    const bool goldAlive = !arenaLivingTeam(core, RespawnTeam::gold).empty();
    if (!cyanPlays || !goldPlays || (cyanAlive && goldAlive)) {
        return finishCommit(state, std::move(core), std::move(effects));
    }
    std::optional<RespawnTeam> winner;  // none: both sides fell in this frame
    if (cyanAlive) {
        winner = RespawnTeam::cyan;
    } else if (goldAlive) {
        winner = RespawnTeam::gold;
    }
    std::expected<ArenaRoundOutcome, Error> settled = finishArenaRound(std::move(core), winner);
    if (!settled) {
        return std::unexpected(settled.error());
    }
    append(effects, std::move(settled->effects));
    return finishCommit(state, std::move(settled->core), std::move(effects));
}

}  // namespace

namespace Step::Internal {

std::expected<std::vector<TransientEffect>, Error> finishCtfContactsInPlace(
    const VersionedState& state, Core& core) {
    if (core.rules.mode != RespawnMode::ctf || core.match.phase == MatchPhase::postMatch) {
        return {};
    }
    std::optional<CtfObjective::CtfPostpassResult> pass = CtfObjective::previewCtfObjectivePostpass(
        VersionedState{std::move(core), state.machineEpoch, state.revision});
    if (!pass) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    std::vector<TransientEffect> effects;
    std::vector<CtfCue> cues;
    effects.reserve(pass->events.size());
    cues.reserve(pass->events.size());
    for (const CtfObjectiveEvent& event : pass->events) {
        effects.push_back(ctfEffectOfEvent(pass->core, event));
        cues.push_back(ctfCueOfEvent(event));
    }
    Core sounded = withCtfCueSounds(pass->core, cues);
    const CtfObjectiveEvent::Captured* capture = firstCapture(pass->events);
    const uint64_t limit = sounded.rules.captureLimit;
    const TeamScores& scores = sounded.match.teamScores;
    if (!MatchState::inProgress(sounded.match) || limit == 0 || capture == nullptr ||
        !(scoreReaches(limit, scores.cyan) || scoreReaches(limit, scores.gold))) {
        core = std::move(sounded);
        return effects;
    }
    // Announced when the resolution finishes.
    sounded.match = endedMatchState(sounded, capture->actor.slot, sounded.gameNow);
    sounded.postMatchActor = PostMatchActor{capture->actor, MatchEndCause::captureLimit};
    std::expected<Core, Error> reset = resetMatchBodies(std::move(sounded), false);
    if (!reset) {
        return std::unexpected(Error::gameClockOverflow{});
    }
    core = std::move(*reset);
    return effects;
}

}  // namespace Step::Internal

std::expected<Commit, Error> applyResolveFrameContactsWithRuntimeTriggers(
    const VersionedState& state, std::span<const RuntimeTriggerTouch> touches) {
    if (state.core.contactResolutionOpen) {
        return std::unexpected(Error::contactResolutionAlreadyOpen{});
    }
    const auto openedCore = [&state] {
        Core opened = state.core;
        opened.postMatchActor = std::nullopt;
        opened.contactResolutionOpen = true;
        return opened;
    };
    // The commits made on the opened state check only what differs from it,
    // so it takes over this state's check where it passes one; where it
    // fails, it remembers nothing, as a state built without a check.
    VersionedState opened(openedCore(), state.machineEpoch, state.revision);
    if (VersionedState::remembersCheck(state)) {
        VersionedState::checkCommitted(opened, state);
    }
    // The finished commit was made against the opened state, whose version
    // is this state's: committing its core and effects once more against
    // this state would give the very same commit (the training goal has
    // nothing left to settle on a settled core), so it is the result.
    return applyFinishContactResolutionWithRuntimeTriggers(opened, touches);
}

std::expected<Commit, Error> applyFinishContactResolutionWithRuntimeTriggers(
    const VersionedState& opened, std::span<const RuntimeTriggerTouch> touches) {
    std::optional<VersionedState> current;  // none until a touch commits
    std::vector<TransientEffect> effects;
    for (const RuntimeTriggerTouch& touch : touches) {
        std::expected<Commit, Error> fired =
            applyActivateRuntimeTrigger(current ? *current : opened, touch.actor, touch.trigger);
        if (!fired) {
            if (voidsTouch(fired.error())) {
                continue;
            }
            return std::unexpected(fired.error());
        }
        effects.insert(effects.end(), fired->effects.list().begin(), fired->effects.list().end());
        current.emplace(std::move(fired->state));
    }
    if (!current) {
        // Nothing committed before: the finish commits against the opened
        // state itself, which is the commit asked for here.
        return applyFinishContactResolution(opened);
    }
    const std::expected<Commit, Error> finished = applyFinishContactResolution(*current);
    if (!finished) {
        return std::unexpected(finished.error());
    }
    effects.insert(effects.end(), finished->effects.list().begin(), finished->effects.list().end());
    return finishCommit(opened, finished->state.core, std::move(effects));
}

std::expected<Commit, Error> applyFinishContactResolution(const VersionedState& state) {
    if (!state.core.contactResolutionOpen) {
        return std::unexpected(Error::contactResolutionNotOpen{});
    }
    // The one copy of the core this commit makes; each stage changes it
    // where it lies, and a refusal drops it.
    Core core = state.core;
    const std::expected<void, Error> sacrifice =
        Step::Internal::finishSacrificeContactsInPlace(core);
    if (!sacrifice) {
        return std::unexpected(sacrifice.error());
    }
    std::expected<std::vector<TransientEffect>, Error> ctf =
        Step::Internal::finishCtfContactsInPlace(state, core);
    if (!ctf) {
        return std::unexpected(ctf.error());
    }
    // Pickups publish sounds only, never effects.
    Step::Internal::resolveWorldItemContactsInPlace(core);
    std::vector<TransientEffect> effects = std::move(*ctf);
    core.contactResolutionOpen = false;
    if (const std::optional<PostMatchActor> pending = core.postMatchActor) {
        core.postMatchActor = std::nullopt;
        // Announced from the ended core, before the bodies are reset.
        append(effects, matchEndEffects(core, pending->actor, pending->cause));
        std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
        if (!reset) {
            return std::unexpected(Error::gameClockOverflow{});
        }
        return finishCommit(state, std::move(*reset), std::move(effects));
    }
    if (arenaTestRuns(core)) {
        return commitArenaTest(state, std::move(core), std::move(effects));
    }
    return finishCommit(state, std::move(core), std::move(effects));
}

}  // namespace QzGameMachine
