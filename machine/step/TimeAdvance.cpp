#include "machine/step/TimeAdvance.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/combat/Damage.hpp"
#include "machine/match/ArenaRounds.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/match/SacrificeRounds.hpp"
#include "machine/match/Warmup.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/step/Regeneration.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/ExternalText.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

namespace {

using Effects = std::vector<TransientEffect>;

TransientEffect majorAnnouncement(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), majorInfo().bytes());
}

// since + span <= now without forming the sum: a sum past 2^64 - 1 is
// never reached.
bool elapsed(GameTime since, uint64_t span, GameTime now) {
    return now.value >= since.value && now.value - since.value >= span;
}

bool aliveAt(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    return active != nullptr && std::holds_alternative<AlivePlayer>(active->actor.life.value);
}

// Without a respawn timer a death is due at the latest deadline, which
// stands for "at the next round"; between rounds that round is the pending
// one. A seated player killed in the intermission (a spawn telefrag, a
// suicide) would otherwise never come back, and the round that needs
// everybody alive would never open.
void bringIntermissionDeadDue(Core& core, const std::vector<SlotIndex>& seated, GameTime now) {
    if (QzGamelogicModel::policy(core.rules.mode).timedRespawn) return;
    for (const SlotIndex slot : seated) {
        const auto* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        const auto* dead = std::get_if<DeadPlayer>(&active->actor.life.value);
        if (dead != nullptr && dead->respawnAt.value == Combat::latestDeathDeadlineMs &&
            now < dead->respawnAt) {
            auto& owned = std::get<ActiveSlot>(core.slots[slot.value()].phase.value);
            std::get<DeadPlayer>(owned.actor.life.value).respawnAt = now;
        }
    }
}

// A round opens once its time has come with somebody seated and every seated
// player alive. Only in a running match: a round opening left over from a
// match that ended in an intermission must not open a round in warmup.
Effects openArenaRound(Core& core, GameTime now) {
    const std::optional<GameTime> opening = core.match.roundStartsAt;
    if (!opening || !MatchState::inProgress(core.match) || now < *opening) return {};
    const std::vector<SlotIndex> seated = seatedSlots(core);
    if (seated.empty()) return {};
    if (!std::all_of(seated.begin(), seated.end(),
                     [&core](SlotIndex slot) { return aliveAt(core, slot); })) {
        bringIntermissionDeadDue(core, seated, now);
        return {};
    }
    core.match.roundStartsAt.reset();
    core.match.roundStartedAt = now;
    return {majorAnnouncement(arenaRoundStartedText())};
}

bool timeLimitRunOut(const Core& core, GameTime now) {
    return MatchState::inProgress(core.match) && core.rules.timeLimit != 0 &&
           elapsed(core.match.startedAt, core.rules.timeLimit, now);
}

Effects returnDroppedFlags(Core& core, GameTime now) {
    Effects effects;
    if (core.rules.mode != RespawnMode::ctf || !core.entities.ctf) return effects;
    for (const uint8_t ordinal : {uint8_t{0}, uint8_t{1}}) {
        const CtfFlagEntity& current = flag(*core.entities.ctf, ordinal);
        const auto* dropped = std::get_if<CtfDroppedFlag>(&current.state.value);
        if (dropped == nullptr || now < dropped->returnAt) continue;
        const ObjectiveTeam team = current.team;
        core.entities.ctf =
            setFlagState(*core.entities.ctf, ordinal, CtfFlagState{CtfFlagState::AtBase{}});
        const std::array<CtfCue, 1> cue{CtfCue::returned};
        core = withCtfCueSounds(core, cue);
        effects.push_back(TransientEffect::sendText(
            MessageAudience::all(), ctfReturnedText(std::nullopt, team).bytes(), std::string()));
    }
    return effects;
}

// The deadlines of warmup and post-match; an active match has none here.
std::expected<Effects, Error> passPhaseDeadlines(Core& core, GameTime now) {
    switch (core.match.phase) {
        case MatchPhase::warmup: {
            const std::optional<GameTime> countdown = core.match.countdownEndsAt;
            if (!countdown || now < *countdown) return Effects{};
            std::expected<Core, Error> started = startMatchCore(std::move(core), now);
            if (!started) return std::unexpected(started.error());
            core = std::move(*started);
            return Effects{matchStartedEffect()};
        }
        case MatchPhase::postMatch: {
            const std::optional<GameTime> restart = core.match.endedAt;
            if (!restart || now < *restart) return Effects{};
            core = resetWarmupMatchTotals(std::move(core));
            core.match.countdownEndsAt.reset();
            core.match.endedAt.reset();
            core.match.phase = MatchPhase::warmup;
            core.sacrificeRound.reset();
            return Effects{};
        }
        case MatchPhase::active:
            return Effects{};
    }
    QZ_UNREACHABLE();
}

// The side ahead by health plus armour of the living, then by the number
// alive; none for a drawn round.
std::optional<RespawnTeam> arenaTimeoutWinner(const Core& core) {
    const ArenaStrength cyan = arenaLivingStrength(core, RespawnTeam::cyan);
    const ArenaStrength gold = arenaLivingStrength(core, RespawnTeam::gold);
    if (gold.strength < cyan.strength) return RespawnTeam::cyan;
    if (cyan.strength < gold.strength) return RespawnTeam::gold;
    if (gold.living < cyan.living) return RespawnTeam::cyan;
    if (cyan.living < gold.living) return RespawnTeam::gold;
    return std::nullopt;
}

std::expected<Effects, Error> settleArenaRoundTime(Core& core, GameTime now) {
    const std::optional<GameTime> started = core.match.roundStartedAt;
    const uint64_t limit = core.rules.arenaRoundTimeLimit;
    if (core.rules.mode != RespawnMode::clanArena || !MatchState::inProgress(core.match) ||
        !started || limit == 0 || !elapsed(*started, limit, now)) {
        return Effects{};
    }
    const std::optional<RespawnTeam> winner = arenaTimeoutWinner(core);
    std::expected<ArenaRoundOutcome, Error> settled = finishArenaRound(std::move(core), winner);
    if (!settled) return std::unexpected(settled.error());
    core = std::move(settled->core);
    return std::move(settled->effects);
}

// Whether the match goes on past its time limit: capture the flag in
// overtime while the team scores tie, dmm4 in sudden death, or nobody to
// name as winner.
bool timeLimitExcused(const Core& core) {
    if (core.rules.mode == RespawnMode::ctf &&
        core.match.teamScores.cyan == core.match.teamScores.gold) {
        return true;
    }
    return dmm4SuddenDeath(core);
}

}  // namespace

Core applyRegen(Core core) {
    applyRegenInPlace(core);
    return core;
}

void applyRegenInPlace(Core& core) {
    const GameTime now = core.gameNow;
    // Read first: a cell is made the core's own only when it changes.
    for (const SlotIndex slot : slotIndices) {
        const auto* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) continue;
        const auto* body = std::get_if<AlivePlayer>(&active->actor.life.value);
        if (body == nullptr) continue;
        AlivePlayer next = Step::Internal::advanceBodyCadence(core.rules, now, *body);
        if (next == *body) continue;
        auto& owned = std::get<ActiveSlot>(core.slots[slot.value()].phase.value);
        std::get<AlivePlayer>(owned.actor.life.value) = std::move(next);
    }
}

std::expected<Commit, Error> applyAdvanceGameBy(const VersionedState& state, uint64_t deltaMs) {
    // The rewind sample is taken before the clock moves; this is the one copy
    // of the core a quiet frame makes.
    Core core = state.core;
    retainRewindFrameInPlace(core);
    const std::optional<GameTime> next = GameTime::tryAdd(core.gameNow, deltaMs);
    if (!next) return std::unexpected(Error::gameClockOverflow{});
    const GameTime now = *next;
    core.entities = EntityTable::pruneExplosions(core.entities, now.value);
    core.gameNow = now;

    Effects sacrificeClockEffects = advanceSacrificeTimeInPlace(core, deltaMs);

    Effects roundStartEffects = openArenaRound(core, now);
    // Taken before the phase can change below: a match that starts in this
    // advance is not yet held against its limit.
    const bool timeUp = timeLimitRunOut(core, now);
    Effects flagReturnEffects = returnDroppedFlags(core, now);

    Effects warmupEffects = advanceWarmupInPlace(core);

    std::expected<Effects, Error> matchStartEffects = passPhaseDeadlines(core, now);
    if (!matchStartEffects) return std::unexpected(matchStartEffects.error());
    std::expected<Effects, Error> arenaRoundEffects = settleArenaRoundTime(core, now);
    if (!arenaRoundEffects) return std::unexpected(arenaRoundEffects.error());
    std::expected<Effects, Error> sacrificeRound = settleSacrificeRoundInPlace(core);
    if (!sacrificeRound) return std::unexpected(sacrificeRound.error());

    Effects effects = std::move(sacrificeClockEffects);
    append(effects, std::move(roundStartEffects));
    append(effects, std::move(flagReturnEffects));
    append(effects, std::move(warmupEffects));
    append(effects, std::move(*matchStartEffects));
    append(effects, std::move(*arenaRoundEffects));
    append(effects, std::move(*sacrificeRound));

    // A round settlement above that ended the match has ended it once; the
    // time limit must not end it again.
    const std::optional<ActorId> winner =
        timeUp && MatchState::inProgress(core.match) && !timeLimitExcused(core)
            ? tryTimelimitWinner(core)
            : std::nullopt;
    if (!winner) {
        applyRegenInPlace(core);
        return finishCommit(state, std::move(core), std::move(effects));
    }

    core.match = endedMatchState(core, winner->slot, now);
    append(effects, matchEndEffects(core, *winner, MatchEndCause::timeLimit));
    std::expected<Core, Error> reset = resetMatchBodies(std::move(core), false);
    if (!reset) return std::unexpected(Error::gameClockOverflow{});
    return finishCommit(state, std::move(*reset), std::move(effects));
}

}  // namespace QzGameMachine
