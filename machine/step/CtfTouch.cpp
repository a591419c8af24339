/*
 * Both touch commands begin with checkToucher, which refuses an actor that cannot take part and
 * otherwise hands back the objective, the team and whether it is a bot. A flag touch stores the
 * flag state that resolveFlagTouch returns; a base touch resolves a capture and, once the score
 * reaches the limit, goes on to end the match. The announcement is built from the changed core,
 * and the sound is added last. A touch without effect is a successful commit of the same core, not
 * an error.
 */
#include "machine/step/CtfTouch.hpp"

#include <array>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/objectives/CtfInstall.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

using Step::Internal::ctfCueOfEvent;
using Step::Internal::ctfEffectOfEvent;

namespace {

struct Toucher {
    // Borrowed, so it is valid only as long as that state lives. It keeps showing the flags from
    // before the touch, even after a changed copy of the core exists.
    const CtfObjectiveState* objective;  // in the state's core
    ObjectiveTeam team;
    bool bot;
};

// The checks both touches make first, in this order.
std::expected<Toucher, Error> checkToucher(const Core& core, ActorId actor) {
    // Both conditions are needed: the mode alone does not prove that an objective is present, and
    // the return below dereferences it.
    if (core.rules.mode != QzGamelogicModel::RespawnMode::ctf || !core.entities.ctf) {
        return std::unexpected(Error::ctfObjectiveUnsupported{actor});
    }
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) {
        return std::unexpected(active.error());
    }
    // Stands before the life test, so a dead actor without an objective team is reported as
    // unsupported and not as dead.
    const std::optional<ObjectiveTeam> team = tryOfRespawnTeam(active->actor.team);
    if (!team) {
        return std::unexpected(Error::ctfObjectiveUnsupported{actor});
    }
    if (!std::holds_alternative<AlivePlayer>(active->actor.life.value)) {
        return std::unexpected(Error::combatantNotAlive{actor});
    }
    return Toucher{&*core.entities.ctf, *team, ActorKind::isBot(active->actor.kind)};
}

std::expected<Commit, Error> commitUnchanged(const VersionedState& state) {
    return finishCommit(state, state.core, {});
}

// The event's flag sound, added last to the core that is committed.
Core withEventSound(Core core, const CtfObjectiveEvent& event) {
    const std::array<CtfCue, 1> cues = {ctfCueOfEvent(event)};
    return withCtfCueSounds(std::move(core), cues);
}

// A limit of 0 means no limit, and reaching it is enough: 5 captures meet a limit of 5. The
// std::cmp_less_equal calls compare by value whatever the signedness, so a score of -1 would not
// pass for a huge number.
bool captureLimitReached(const Core& core) {
    const uint64_t limit = core.rules.captureLimit;
    const TeamScores& scores = core.match.teamScores;
    return MatchState::inProgress(core.match) && limit != 0 &&
           (std::cmp_less_equal(limit, scores.cyan) || std::cmp_less_equal(limit, scores.gold));
}

// The capture ends the match. Outside a contact resolution the end is
// announced here, from the ended core; inside one it is left pending and the
// resolution announces it when it finishes.
std::expected<Commit, Error> commitMatchEndingCapture(const VersionedState& state, Core captured,
                                                      ActorId actor, const CtfObjectiveEvent& event,
                                                      TransientEffect announcement) {
    // Read before the core is moved from on the next line.
    const bool resolutionOpen = captured.contactResolutionOpen;
    Core ended = std::move(captured);
    ended.match = endedMatchState(ended, actor.slot, ended.gameNow);
    std::vector<TransientEffect> effects{std::move(announcement)};
    if (resolutionOpen) {
        // While this is set, applyCtfTouchBase ignores further captures, so a match that is
        // already ending cannot be ended a second time by another carrier.
        ended.postMatchActor = PostMatchActor{actor, MatchEndCause::captureLimit};
    } else {
        std::vector<TransientEffect> end =
            matchEndEffects(ended, actor, MatchEndCause::captureLimit);
        // The match-end effects follow the capture's own announcement, so the capture is told
        // before the end it caused.
        effects.insert(effects.end(), std::make_move_iterator(end.begin()),
                       std::make_move_iterator(end.end()));
    }
    // Comes after the end effects, which are therefore built from the bodies as they were at the
    // capture. A failed reset is reported as a clock overflow and drops the capture as well.
    std::expected<Core, Error> reset = resetMatchBodies(std::move(ended), false);
    if (!reset) {
        return std::unexpected(Error::gameClockOverflow{});
    }
    return finishCommit(state, withEventSound(std::move(*reset), event), std::move(effects));
}

}  // namespace

std::expected<Commit, Error> applyCtfTouchFlag(const VersionedState& state, ActorId actor,
                                               ObjectiveTeam flagTeam) {
    const std::expected<Toucher, Error> toucher = checkToucher(state.core, actor);
    if (!toucher) {
        return std::unexpected(toucher.error());
    }
    // Bots take no part in the objective: a flag left with one would stop
    // every later contact pass.
    if (toucher->bot) {
        return commitUnchanged(state);
    }
    const CtfObjectiveState& objective = *toucher->objective;
    // The resolver works on the flag's ordinal, so the team is translated first. An empty result
    // means that this touch changes nothing.
    const std::optional<CtfFlagTouchResult> touch =
        resolveFlagTouch(objective, ordinalForTeam(objective, flagTeam), actor, toucher->team);
    if (!touch) {
        return commitUnchanged(state);
    }
    Core touched = state.core;
    // Stored before the announcement is built, so ctfEffectOfEvent sees the flag as the touch left
    // it.
    touched.entities.ctf = touch->state;
    TransientEffect announcement = ctfEffectOfEvent(touched, touch->event);
    return finishCommit(state, withEventSound(std::move(touched), touch->event),
                        {std::move(announcement)});
}

std::expected<Commit, Error> applyCtfTouchBase(const VersionedState& state, ActorId actor) {
    const Core& core = state.core;
    const std::expected<Toucher, Error> toucher = checkToucher(core, actor);
    if (!toucher) {
        return std::unexpected(toucher.error());
    }
    const CtfObjectiveState& objective = *toucher->objective;
    // Follows checkToucher, so a dead or unsupported actor still gets its error while a match end
    // is pending.
    if (core.postMatchActor) {
        return commitUnchanged(state);
    }
    const std::optional<uint8_t> carried = tryCarriedBy(objective, actor);
    if (!carried) {
        return commitUnchanged(state);
    }
    // This is the flag of the actor's own team, not the one he carries; a capture needs it at
    // home.
    const CtfFlagEntity& own = flag(objective, ordinalForTeam(objective, toucher->team));
    if (!std::holds_alternative<CtfFlagState::AtBase>(own.state.value)) {
        return commitUnchanged(state);
    }
    std::optional<CtfObjective::CtfCaptureTouchResult> capture =
        CtfObjective::resolveCaptureTouch(core, objective, actor, toucher->team, *carried);
    // By now the actor is known to carry a flag with his own at its base, so an empty result is an
    // error here, unlike the early returns above.
    if (!capture) {
        return std::unexpected(Error::ctfObjectiveUnsupported{actor});
    }
    Core captured = std::move(capture->core);
    captured.entities.ctf = std::move(capture->state);
    const CtfObjectiveEvent event = capture->event;
    TransientEffect announcement = ctfEffectOfEvent(captured, event);
    // Tests the core that came back from the capture, not the incoming one: if it shows 5 with a
    // limit of 5, this very touch ends the match.
    if (captureLimitReached(captured)) {
        return commitMatchEndingCapture(state, std::move(captured), actor, event,
                                        std::move(announcement));
    }
    return finishCommit(state, withEventSound(std::move(captured), event),
                        {std::move(announcement)});
}

}  // namespace QzGameMachine
