/*
 * Ranks players by score to say who leads a match, whether a duel is tied and whom the time limit
 * favours, and builds the state of a match that has ended. The open and per-team rankings share
 * one scan over the active slots, while the duel answers all start from the list of seated scores.
 * The time-limit choice sits on top and picks one of these rankings by mode. Everything reads the
 * core by const reference and returns new values, so the caller decides what to store.
 */
#include "machine/match/MatchLeaders.hpp"

#include "machine/base/Assert.hpp"

#include "machine/match/DuelSeats.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

namespace {

// The best scorer among the active slots that pass the filter.
template <typename Filter>
std::optional<ActorId> tryLeaderAmong(const Core& core, Filter counts) {
    std::optional<ActorId> leader;
    int64_t best = 0;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr || !counts(active->actor)) {
            continue;
        }
        // The test for an empty leader lets the first counted slot lead whatever its score: with
        // -3 and -1, comparing against the initial 0 alone would find nobody. With 5, 7, 7 in
        // slots 0, 1, 2 the result is slot 1, as the second 7 is not greater.
        if (!leader || active->actor.score > best) {
            leader = ActiveSlot::actorId(slot, *active);
            best = active->actor.score;
        }
    }
    return leader;
}

// The match start time in milliseconds, however the match state keeps it.
[[maybe_unused]] uint64_t millisOf(uint64_t ms) {
    return ms;
}
// The type of startedAt selects the overload in dmm4SuddenDeath, so one of the two has no caller;
// maybe_unused keeps that from raising a warning.
[[maybe_unused]] uint64_t millisOf(GameTime time) {
    return time.value;
}

}  // namespace

std::optional<ActorId> tryMatchLeader(const Core& core) {
    return tryLeaderAmong(core, [](const Actor&) { return true; });
}

std::optional<ActorId> tryTeamLeader(const Core& core, RespawnTeam team) {
    return tryLeaderAmong(core, [team](const Actor& actor) { return actor.team == team; });
}

std::vector<SeatedScore> duelSeatedScores(const Core& core) {
    std::vector<SeatedScore> scores;
    for (const SlotIndex slot : seatedSlots(core)) {
        // Dereferenced without a null test: this relies on seatedSlots listing only slots that
        // have an active occupant.
        const ActiveSlot& active = *SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        scores.push_back(SeatedScore{ActiveSlot::actorId(slot, active), active.actor.score});
    }
    return scores;
}

bool duelSeatedScoresTied(const Core& core) {
    const std::vector<SeatedScore> scores = duelSeatedScores(core);
    // The size test must come first, since it guards both index accesses.
    return scores.size() == 2 && scores[0].score == scores[1].score;
}

std::optional<ActorId> tryDuelSeatedLeader(const Core& core) {
    const std::vector<SeatedScore> scores = duelSeatedScores(core);
    if (scores.size() != 2) {
        return std::nullopt;
    }
    if (scores[0].score > scores[1].score) {
        return scores[0].actor;
    }
    if (scores[1].score > scores[0].score) {
        return scores[1].actor;
    }
    return std::nullopt;
}

bool dmm4SuddenDeath(const Core& core) {
    const uint64_t timeLimitMs = core.rules.timeLimit;
    if (core.rules.mode != RespawnMode::dmm4 || !MatchState::inProgress(core.match) ||
        timeLimitMs == 0) {
        return false;
    }
    // now >= startedAt + limit, without forming the sum: past 2^64 - 1 the
    // limit is never reached.
    const uint64_t startedAtMs = millisOf(core.match.startedAt);
    const uint64_t nowMs = core.gameNow.value;
    // The first test keeps the subtraction from wrapping when the start lies after now. With a
    // start of 1000 and a limit of 600000, a now of 600999 gives 599999 and is too early; 601000
    // reaches the limit and goes on to the tie test.
    if (nowMs < startedAtMs || nowMs - startedAtMs < timeLimitMs) {
        return false;
    }
    return duelSeatedScoresTied(core);
}

std::optional<ActorId> tryTimelimitWinner(const Core& core) {
    const RespawnMode mode = core.rules.mode;
    if (mode == RespawnMode::dmm4) {
        return tryDuelSeatedLeader(core);
    }
    if (!QzGamelogicModel::teamMode(mode)) {
        return tryMatchLeader(core);
    }
    const TeamScores& scores = core.match.teamScores;
    // Level team scores name no side, so the best single scorer of either team is taken.
    if (scores.cyan == scores.gold) {
        return tryMatchLeader(core);
    }
    const RespawnTeam leading = scores.gold < scores.cyan ? RespawnTeam::cyan : RespawnTeam::gold;
    // The leading team may have no active player left, for example at 3-1 after its members have
    // gone; the top scorer overall then stands in. The result is empty only when no slot is
    // active.
    if (const std::optional<ActorId> leader = tryTeamLeader(core, leading)) {
        return leader;
    }
    return tryMatchLeader(core);
}

MatchState endedMatchState(const Core& core, uint64_t winnerSlot, GameTime endTime) {
    const std::optional<SlotIndex> winner = SlotIndex::tryOf(winnerSlot);
    // winnerSlot must be a valid slot index, because the next line dereferences the converted
    // value.
    QZ_ASSERT(winner.has_value());
    MatchState ended = MatchState::ended(core.match, *winner, endTime);
    const std::vector<SlotIndex> seated = seatedSlots(core);
    for (const SlotIndex slot : seatedInputReadySlots(core, seated)) {
        ended.readyActors.push_back(slot.value());
    }
    return ended;
}

MatchState endedTeamMatchState(const Core& core, GameTime endTime) {
    // Slot 0 is passed only to satisfy the slot check above; clearing the result afterwards keeps
    // slot 0 from being recorded as the winner.
    MatchState ended = endedMatchState(core, 0, endTime);
    ended.result.reset();
    return ended;
}

}  // namespace QzGameMachine
