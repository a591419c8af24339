/*
 * Suicide runs through the shared combat path on a candidate, while mark-dead assembles its next
 * core by hand. There the body, the respawn time and the objective release are settled first,
 * since each can fail; then the dead player, the random state and the sounds are written on top of
 * the released core.
 */
#include "machine/step/DeathCommands.hpp"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/ImmediateDeath.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/DeathCues.hpp"

namespace QzGameMachine {

namespace {

// Added to the game time in milliseconds: a death at 5000 is due to respawn at 6000.
inline constexpr uint64_t markDeadRespawnDelayMs = 1000;

}  // namespace

std::expected<Commit, Error> applyPlayerSuicide(const VersionedState& state, ActorId actor) {
    std::expected<Candidate, Error> died = Combat::applyImmediateDeath(
        Candidate::start(state), actor, actor, Combat::ImmediateDeathCause::suicide);
    if (!died.has_value()) {
        return std::unexpected(died.error());
    }
    return finishCandidate(state, std::move(*died));
}

std::expected<Commit, Error> applyMarkDead(const VersionedState& state, ActorId actor) {
    const Core& core = state.core;
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active.has_value()) {
        return std::unexpected(active.error());
    }
    // Asks for a body, not for life, so a dead actor passes too and its respawn time starts again.
    const AlivePlayer* body = bodyOf(active->actor.life);
    if (body == nullptr) {
        return std::unexpected(Error::playerNotAlive{actor});
    }
    AlivePlayer bodyAtDeath = bodyAtMatchDeath(*body);
    const std::optional<GameTime> respawnAt =
        GameTime::tryAdd(core.gameNow, markDeadRespawnDelayMs);
    if (!respawnAt.has_value()) {
        return std::unexpected(Error::deathDeadlineOverflow{actor});
    }
    // The draw leaves core.rng alone and returns the next random state, which is stored further
    // down; a failed release therefore uses up no random value.
    const DeathCueDraw draw = drawDeathCue(core.rng, actor, bodyAtDeath, core.gameNow);
    std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
        Step::Internal::releaseObjectiveParticipationBy(core, actor);
    if (!released.has_value()) {
        return std::unexpected(released.error());
    }
    // Goes on from the released core; building on the incoming one would bring the objective back.
    Core next = std::move(released->core);
    Actor occupant = active->actor;
    occupant.life = PlayerLife{DeadPlayer{std::move(bodyAtDeath), *respawnAt}};
    next = replaceActiveActor(std::move(next), actor, std::move(occupant));
    next.rng = draw.rng;
    next = withDeathSound(std::move(next), draw.cue);
    // Effects from the release show that something was let go, and only then is the drop sound
    // added.
    if (!released->effects.empty()) {
        constexpr std::array<CtfCue, 1> dropped{CtfCue::dropped};
        next = withCtfCueSounds(std::move(next), dropped);
    }
    return finishCommit(state, std::move(next), std::move(released->effects));
}

}  // namespace QzGameMachine
