/*
 * Drives the rounds of a sacrifice match by changing the core and collecting the texts to send.
 * One path moves the round clock, the other looks for a winner in the assigned round's points and
 * then either ends the match or sets up the next opening. Each path has an in-place form that does
 * the work and a by-value form that wraps it. Both act only while the mode is sacrifice and the
 * match phase is active.
 */
#include "machine/match/SacrificeRounds.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

namespace {

bool activeSacrifice(const Core& core) {
    return core.rules.mode == QzGamelogicModel::RespawnMode::sacrifice &&
           core.match.phase == MatchPhase::active;
}

TransientEffect majorAnnouncement(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), majorInfo().bytes());
}

}  // namespace

SacrificeRoundOutcome advanceSacrificeTime(Core core, uint64_t deltaMs) {
    std::vector<TransientEffect> effects = advanceSacrificeTimeInPlace(core, deltaMs);
    return SacrificeRoundOutcome{std::move(core), std::move(effects)};
}

std::vector<TransientEffect> advanceSacrificeTimeInPlace(Core& core, uint64_t deltaMs) {
    if (!activeSacrifice(core) || !core.sacrificeRound) return {};
    // The clock works from the stored round and hands back a replacement state, so the core is
    // written only when there is a change to store.
    std::optional<SacrificeRoundChange> change =
        advanceTime(*core.sacrificeRound, core.gameNow, deltaMs);
    if (!change) return {};
    const bool released =
        std::holds_alternative<SacrificeTransition::Released>(change->transition.value);
    core.sacrificeRound = std::move(change->state);
    std::vector<TransientEffect> effects;
    if (released) effects.push_back(majorAnnouncement(sacrificeRoundStartedText()));
    return effects;
}

// The core is this function's own parameter, so after a refusal the half-settled one is destroyed
// here and the caller receives just the error.
std::expected<SacrificeRoundOutcome, Error> settleSacrificeRound(Core core) {
    std::expected<std::vector<TransientEffect>, Error> effects = settleSacrificeRoundInPlace(core);
    if (!effects) return std::unexpected(std::move(effects.error()));
    return SacrificeRoundOutcome{std::move(core), std::move(*effects)};
}

std::expected<std::vector<TransientEffect>, Error> settleSacrificeRoundInPlace(Core& core) {
    // Empty braces build a successful result with no effects, not an error; the same holds for the
    // early returns below.
    if (!activeSacrifice(core)) return {};
    if (!core.sacrificeRound) return std::unexpected(Error::internalInvariantViolation{});
    // Only an assigned round carries points, so a round still in its opening has nothing to
    // settle.
    const auto* assigned = std::get_if<SacrificeAssignedRound>(&core.sacrificeRound->value);
    if (assigned == nullptr) return {};
    const std::optional<ObjectiveTeam> winner = SacrificeRoundPoints::tryWinner(assigned->points);
    if (!winner) return {};

    // The new tally stays in a local until a branch below accepts it; the announcement already
    // shows it, with the won round included.
    const TeamScores scores = TeamScores::awardSacrificeRound(core.match.teamScores, *winner);
    std::vector<TransientEffect> effects;
    // The points are read here because assigned points into core.sacrificeRound, which the
    // next-round branch overwrites. This text also goes in first, ahead of any match-end texts.
    effects.push_back(majorAnnouncement(sacrificeRoundEndedText(
        *winner, score(assigned->points, ObjectiveTeam::cyan),
        score(assigned->points, ObjectiveTeam::gold), scores.cyan, scores.gold)));

    const GameTime now = core.gameNow;
    // winner is known to be set here, so an empty answer from trySacrificeWinner can't compare
    // equal.
    if (TeamScores::trySacrificeWinner(scores) == winner) {
        // The tally must be stored first: endedTeamMatchState builds the final state from
        // core.match, and would otherwise carry the score from before this round.
        core.match.teamScores = scores;
        core.match = endedTeamMatchState(core, now);
        std::vector<TransientEffect> matchEnd =
            teamMatchEndEffects(core, *winner, MatchEndCause::roundLimit);
        effects.insert(effects.end(), std::make_move_iterator(matchEnd.begin()),
                       std::make_move_iterator(matchEnd.end()));
    } else if (TeamScores::sacrificeLive(scores)) {
        // The release time is worked out before the branch writes to the core. With now at 60000
        // the soul waits until 63000.
        const std::optional<GameTime> next = GameTime::tryAdd(now, sacrificeOpeningDelay);
        if (!next) return std::unexpected(Error::gameClockOverflow{});
        core.match.teamScores = scores;
        core.sacrificeRound =
            SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{*next}}};
    } else {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    // The core is moved away here and only refilled after success, so on an error the caller's
    // core must not be used again. Any failure of the reset is reported as gameClockOverflow.
    std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
    if (!reset) return std::unexpected(Error::gameClockOverflow{});
    core = std::move(*reset);
    return effects;
}

}  // namespace QzGameMachine
