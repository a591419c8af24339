/*
 * Brings flags, bodies and totals to the state a match boundary needs, and ends a duel when a seat
 * has been emptied. resetMatchBodies is the centre: it resets the objectives, fixes one respawn
 * time and then walks the seated slots, threading the core and its random state through each step.
 * The seat vacancy functions compare the seats before and after a command, build the ended match
 * and its effects, and then run that same reset.
 */
#include "machine/match/MatchBoundary.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/Scoreboard.hpp"

namespace QzGameMachine {

namespace {

std::optional<GameTime> tryBoundaryRespawnTime(GameTime now) {
    const std::optional<GameTime> respawnAt = GameTime::tryAdd(now, respawnDelay);
    // The addition can succeed and still pass the signed limit. A boundary at 2147482647 gives
    // exactly 2147483647 and is accepted; one millisecond later is refused.
    if (!respawnAt || respawnAt->value > maxSignedGameTime) return std::nullopt;
    return respawnAt;
}

}  // namespace

Core resetWarmupMatchTotals(Core core) {
    core.match.teamScores = zeroTeamScores;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        // Spectators and actors with nothing to clear are passed over, so only slots that really
        // change are written.
        if (active == nullptr || !PlayerLife::physicallyPresent(active->actor.life) ||
            (active->actor.score == 0 && active->actor.captures == 0)) {
            continue;
        }
        auto& owned = std::get<ActiveSlot>(core.slots[slot.value()].phase.value);
        owned.actor.score = 0;
        owned.actor.captures = 0;
    }
    core.sacrificeRound.reset();
    return core;
}

Core resetMatchBoundaryObjectives(Core core, bool atMatchStart) {
    if (core.entities.ctf) {
        core.entities.ctf->first.state = CtfFlagState{CtfFlagState::AtBase{}};
        core.entities.ctf->second.state = CtfFlagState{CtfFlagState::AtBase{}};
    }
    if (atMatchStart) core.sacrificeRound.reset();
    return core;
}

std::expected<Core, Error> resetMatchBodies(Core core, bool atMatchStart) {
    core = resetMatchBoundaryObjectives(std::move(core), atMatchStart);
    const std::vector<SlotIndex> seated = seatedSlots(core);
    // Leaves before the clock is checked, so an empty arena can cross a boundary at any game time.
    if (seated.empty()) return core;
    const GameTime now = core.gameNow;
    // Computed once, ahead of the loop, so all bodies share it and a refusal comes before any body
    // is touched.
    const std::optional<GameTime> respawnAt = tryBoundaryRespawnTime(now);
    if (!respawnAt) return std::unexpected(Error::gameClockOverflow{});
    for (const SlotIndex slot : seated) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        const AlivePlayer* kept = active == nullptr ? nullptr : bodyOf(active->actor.life);
        if (kept == nullptr) continue;
        const ActorId id = ActiveSlot::actorId(slot, *active);
        // A copy, because kept points into the core that is moved below, while the death sound
        // still needs the position and velocity. Seated players who were already dead pass through
        // here too, and get the new respawn time.
        const AlivePlayer body = *kept;
        Actor occupant = active->actor;
        const DeathVariantDraw draw = drawDeathVariant(core.rng);
        occupant.life = PlayerLife{DeadPlayer{bodyAtMatchDeath(body), *respawnAt}};
        occupant.joinTime = now;
        if (atMatchStart) {
            occupant.score = 0;
            occupant.captures = 0;
        }
        core = replaceActiveActor(std::move(core), id, std::move(occupant));
        // The advanced random state must be stored before the next slot draws; otherwise every
        // slot would draw from the same state and get the same variant.
        core.rng = draw.rng;
        core = withCueSound(std::move(core), deathSoundKind(draw.variant),
                            ProjectileOwner::byActor(id), body.position, body.velocity);
    }
    return core;
}

std::expected<SeatVacancyOutcome, Error> endActiveDuelAfterSeatVacancy(const Core& before,
                                                                       Core after) {
    std::expected<std::vector<TransientEffect>, Error> effects =
        endActiveDuelAfterSeatVacancyInPlace(before, after);
    if (!effects) return std::unexpected(std::move(effects.error()));
    return SeatVacancyOutcome{std::move(after), std::move(*effects)};
}

std::expected<std::vector<TransientEffect>, Error> endActiveDuelAfterSeatVacancyInPlace(
    const Core& before, Core& after) {
    // Mode and progress are read from before, so what counts is whether a duel was running when
    // the command began.
    if (!QzGamelogicModel::duelLike(before.rules.mode) || !MatchState::inProgress(before.match))
        return {};
    const std::vector<SlotIndex> seatedBefore = seatedSlots(before);
    const std::vector<SlotIndex> seatedAfter = seatedSlots(after);
    // Only the numbers are compared: going from two seated to one ends the duel, while one player
    // leaving as another sits down does not.
    if (seatedBefore.size() <= seatedAfter.size()) {
        return {};
    }
    const bool someoneStays = !seatedAfter.empty();
    // When nobody stays, before must have had at least one seat, as its count is the larger, so
    // front() is valid. The winner is then looked up in before, the core where that slot is still
    // occupied.
    const SlotIndex winnerSlot = someoneStays ? seatedAfter.front() : seatedBefore.front();
    const ActiveSlot* winner =
        SlotPhase::activeOf(Core::slotAt(someoneStays ? after : before, winnerSlot).phase);
    if (winner == nullptr) return std::unexpected(Error::internalInvariantViolation{});
    // Taken before after is moved, since winner may point into it.
    const ActorId winnerId = ActiveSlot::actorId(winnerSlot, *winner);

    Core ended = std::move(after);
    ended.match = endedMatchState(ended, winnerSlot.value(), ended.gameNow);
    // Announced from the ended core, before the bodies are reset.
    std::vector<TransientEffect> effects =
        matchEndEffects(ended, winnerId, MatchEndCause::seatVacancy);
    std::expected<Core, Error> reset = resetMatchBodies(std::move(ended), false);
    if (!reset) return std::unexpected(Error::gameClockOverflow{});
    // Written back only once the reset has succeeded.
    after = std::move(*reset);
    return effects;
}

}  // namespace QzGameMachine
