/*
 * Counts what each side of a round still has alive and settles a round once its winner is given.
 * The counting functions build on one another: the roster filters the match's round slots by team,
 * the living are filtered from the roster, and the strength is summed over the living.
 * finishArenaRound works on its own copy of the core and takes one of two paths, ending the match
 * or scheduling the next round. Both finish with resetMatchBodies, after the texts have been
 * built.
 */
#include "machine/match/ArenaRounds.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnTeam;

namespace {

// The pointer leads into core, so it holds only while that core is neither moved nor changed.
const Actor* occupantAt(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    return active == nullptr ? nullptr : &active->actor;
}

const AlivePlayer* aliveBodyAt(const Core& core, SlotIndex slot) {
    const Actor* actor = occupantAt(core, slot);
    return actor == nullptr ? nullptr : std::get_if<AlivePlayer>(&actor->life.value);
}

// 1 cyan, 2 gold, 0 a drawn round; an unassigned winner draws.
uint64_t winnerCode(std::optional<RespawnTeam> winner) {
    if (!winner || *winner == RespawnTeam::unassigned) return 0;
    return *winner == RespawnTeam::cyan ? 1 : 2;
}

}  // namespace

std::vector<SlotIndex> arenaTeamRoster(const Core& core, RespawnTeam team) {
    std::vector<SlotIndex> roster;
    // Only listed slots are looked at, so a player seated after the list was taken counts for
    // neither side.
    for (const SlotIndex slot : core.match.roundSlots) {
        const Actor* actor = occupantAt(core, slot);
        if (actor != nullptr && actor->team == team) roster.push_back(slot);
    }
    return roster;
}

std::vector<SlotIndex> arenaLivingTeam(const Core& core, RespawnTeam team) {
    std::vector<SlotIndex> living;
    for (const SlotIndex slot : arenaTeamRoster(core, team)) {
        if (aliveBodyAt(core, slot) != nullptr) living.push_back(slot);
    }
    return living;
}

ArenaStrength arenaLivingStrength(const Core& core, RespawnTeam team) {
    ArenaStrength total;
    for (const SlotIndex slot : arenaLivingTeam(core, team)) {
        if (const AlivePlayer* body = aliveBodyAt(core, slot)) {
            // Living players with 100 health and 50 armour, and with 25 health and none, give
            // strength 175 and living 2.
            total.strength += body->resources.health + body->resources.armor;
            total.living += 1;
        }
    }
    return total;
}

std::expected<ArenaRoundOutcome, Error> finishArenaRound(Core core,
                                                         std::optional<RespawnTeam> winner) {
    const uint64_t code = winnerCode(winner);
    TeamScores scores = core.match.teamScores;
    if (code == 1)
        scores.cyan += 1;
    else if (code == 2)
        scores.gold += 1;

    const uint64_t limit = core.rules.arenaRoundLimit;
    const auto reaches = [limit](int64_t score) {
        // A negative score is turned away before the cast, since -1 would become a huge unsigned
        // number and pass any limit. With limit 5, a score going from 4 to 5 reaches it.
        return score >= 0 && limit <= static_cast<uint64_t>(score);
    };
    const bool limitReached =
        code != 0 && limit != 0 && (reaches(scores.cyan) || reaches(scores.gold));

    std::vector<TransientEffect> effects;
    effects.push_back(TransientEffect::sendText(
        MessageAudience::all(), arenaRoundEndedText(code, scores.cyan, scores.gold).bytes(),
        majorInfo().bytes()));

    const GameTime now = core.gameNow;
    if (limitReached) {
        // The new scores go in first, so that the ended match state and the closing texts are made
        // from a core that already counts this round.
        core.match.teamScores = scores;
        core.match = endedTeamMatchState(core, now);
        const ObjectiveTeam team = code == 1 ? ObjectiveTeam::cyan : ObjectiveTeam::gold;
        std::vector<TransientEffect> matchEnd =
            teamMatchEndEffects(core, team, MatchEndCause::roundLimit);
        // The core is moved away here, which is why the match-end texts were collected beforehand.
        std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
        if (!reset) return std::unexpected(Error::gameClockOverflow{});
        effects.insert(effects.end(), std::make_move_iterator(matchEnd.begin()),
                       std::make_move_iterator(matchEnd.end()));
        return ArenaRoundOutcome{std::move(*reset), std::move(effects)};
    }

    // Settled at 60000, the next round may open at 61000, the same time resetMatchBodies gives the
    // dead for their respawn.
    const std::optional<GameTime> opening = GameTime::tryAdd(now, arenaRoundIntermissionMs);
    if (!opening) return std::unexpected(Error::gameClockOverflow{});
    core.match.teamScores = scores;
    core.match.roundStartsAt = opening;
    core.match.roundStartedAt.reset();
    // Players who joined during the settled round enter the list here. The reset leaves every
    // seated occupant a body, so the list still matches the seats afterwards.
    core.match.roundSlots = seatedSlots(core);
    std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
    if (!reset) return std::unexpected(Error::gameClockOverflow{});
    return ArenaRoundOutcome{std::move(*reset), std::move(effects)};
}

}  // namespace QzGameMachine
