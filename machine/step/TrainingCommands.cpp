/*
 * Sets up training state through three commands that share one shape: check the request against
 * the committed core, change a copy, and pass the copy to finishCommit. The ordered-zones goal
 * depends on the challenge, so applyConfigureOrderedChallenge has to be committed before a goal of
 * that kind is accepted. Touches then move the challenge's progress, while the goal itself is only
 * stored here as waiting.
 */
#include "machine/step/TrainingCommands.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/types/Challenge.hpp"
#include "machine/types/Training.hpp"

namespace QzGameMachine {

namespace {

inline constexpr uint64_t maxSurviveDurationMs = 2147483647;  // 2^31 - 1

// Takes the raw kind byte, so an unknown code reaches the default and is refused before the caller
// casts it to TrainingGoalKind.
bool kindRuleHolds(const Core& core, uint8_t kind, uint64_t durationMs) {
    switch (kind) {
        case static_cast<uint8_t>(TrainingGoalKind::eliminateNpcs):
            return durationMs == 0 && !core.entities.npcs->empty();
        case static_cast<uint8_t>(TrainingGoalKind::surviveDuration):
            return durationMs >= 1 && durationMs <= maxSurviveDurationMs;
        case static_cast<uint8_t>(TrainingGoalKind::orderedZones):
            return durationMs == 0 && core.challenge.has_value();
        default:
            return false;
    }
}

}  // namespace

std::expected<Commit, Error> applyConfigureTrainingGoal(const VersionedState& state, ActorId actor,
                                                        uint8_t kind, uint64_t durationMs,
                                                        uint8_t startAfterNpcDeaths) {
    const Core& core = state.core;
    if (core.trainingGoal.has_value()) return std::unexpected(Error::invalidState{});
    // With two NPCs a wait for 2 deaths passes and 3 is refused; a wait for 0 passes even with no
    // NPCs.
    if (core.entities.npcs->size() < startAfterNpcDeaths)
        return std::unexpected(Error::invalidState{});
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) return std::unexpected(active.error());
    if (!std::holds_alternative<AlivePlayer>(active->actor.life.value))
        return std::unexpected(Error::playerNotAlive{actor});
    if (!kindRuleHolds(core, kind, durationMs)) return std::unexpected(Error::invalidState{});
    Core next = core;
    next.trainingGoal = TrainingGoalState{
        .actor = actor,
        .startedAt = std::nullopt,
        .finishedAt = std::nullopt,
        .durationMs = durationMs,
        .kind = static_cast<TrainingGoalKind>(kind),
        .startAfterNpcDeaths = startAfterNpcDeaths,
        .status = TrainingGoalStatus::waiting,
    };
    return finishCommit(state, std::move(next), {});
}

std::expected<Commit, Error> applyConfigureOrderedChallenge(const VersionedState& state,
                                                            uint8_t zoneCount) {
    if (zoneCount == 0) return std::unexpected(Error::invalidState{});
    if (state.core.challenge.has_value()) return std::unexpected(Error::invalidState{});
    ChallengeTrack track;
    // A zoneCount of 3 gives the single track 0, 1, 2.
    for (uint16_t zone = 0; zone < zoneCount; ++zone) track.push_back(zone);
    std::vector<ChallengeTrack> tracks{std::move(track)};
    // Must run before the tracks are moved into the ChallengeRun below, since it reads them to
    // build the first progress.
    std::expected<Challenge, ChallengeError> progress = Challenge::start(tracks);
    if (!progress) return std::unexpected(Error::invalidState{});
    Core next = state.core;
    next.challenge = ChallengeRun{Shared<std::vector<ChallengeTrack>>(std::move(tracks)),
                                  std::move(*progress), std::nullopt, next.gameNow};
    return finishCommit(state, std::move(next), {});
}

std::expected<Commit, Error> applyTouchChallengeZone(const VersionedState& state, uint16_t zone) {
    if (!state.core.challenge.has_value()) return std::unexpected(Error::invalidState{});
    Core next = state.core;
    ChallengeRun& run = *next.challenge;
    // Read before touch replaces the progress, so that a touch after completion does not move the
    // recorded finish time.
    const bool completedBefore = run.progress.completed;
    run.progress = Challenge::touch(*run.tracks, run.progress, zone);
    if (!completedBefore && run.progress.completed) run.finishedAt = next.gameNow;
    // The copy goes to finishCommit whether or not the touch moved any track.
    return finishCommit(state, std::move(next), {});
}

}  // namespace QzGameMachine
