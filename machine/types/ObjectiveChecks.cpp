/*
 * Checks the sacrifice round and the training goal against the rest of the core, changing nothing.
 * The sacrifice check first settles mode, rules and world, then lets the match phase choose which
 * scores, result and round are acceptable. A participant named by a round is checked by rebuilding
 * the record from the slot's present occupant and comparing the two. The training check weighs the
 * goal's kind, its NPC threshold and then its status against the NPCs, the game time and the
 * actor's life.
 */
#include "machine/types/ObjectiveChecks.hpp"

#include <variant>

namespace QzGameMachine {

using QzGamelogicModel::RespawnMode;

namespace {

inline constexpr uint64_t maxSurviveDurationMs = 2147483647;  // 2^31 - 1

bool isAlive(const PlayerLife& life) {
    return std::holds_alternative<AlivePlayer>(life.value);
}

// The participants a round names, current or not.
template <typename Visit>
bool allParticipants(const SacrificeRoundState& round, Visit&& visit) {
    // A round names at most one participant, so that single visit decides, and a round naming none
    // passes. The dropper of a dropped soul is not visited and may therefore be dead or gone.
    if (const auto* opening = std::get_if<SacrificeOpeningSoul>(&round.value)) {
        if (const auto* carrier = std::get_if<SacrificeParticipant>(&opening->value)) {
            return visit(*carrier);
        }
        return true;
    }
    const auto& soul = std::get<SacrificeAssignedRound>(round.value).soul.value;
    if (const auto* carrier = std::get_if<SacrificeParticipant>(&soul)) {
        return visit(*carrier);
    }
    if (const auto* extraction = std::get_if<SacrificeExtraction>(&soul)) {
        return visit(extraction->participant);
    }
    return true;
}

bool roundSound(const Core& core, const SacrificeRoundState& round) {
    return SacrificeRoundState::wellFormed(round) &&
           sacrificeRoundReferencesCurrentActors(core, round);
}

bool sacrificeActiveWellFormed(const Core& core) {
    const MatchState& match = core.match;
    // Presence is tested first because later terms dereference the round. A team score of 2
    // already fails here, as does a round that has been decided.
    return core.sacrificeRound.has_value() && TeamScores::sacrificeLive(match.teamScores) &&
           !match.result.has_value() && !match.endedAt.has_value() &&
           !SacrificeRoundState::terminal(*core.sacrificeRound) &&
           roundSound(core, *core.sacrificeRound);
}

bool sacrificePostMatchWellFormed(const Core& core) {
    const MatchState& match = core.match;
    // A sacrifice match ends without a result slot, so a state taken straight from
    // MatchState::ended, which sets one, fails here.
    if (!core.sacrificeRound.has_value() || match.result.has_value() ||
        !match.endedAt.has_value()) {
        return false;
    }
    const std::optional<ObjectiveTeam> matchWinner =
        TeamScores::trySacrificeWinner(match.teamScores);
    const std::optional<ObjectiveTeam> roundWinner =
        SacrificeRoundState::tryWinner(*core.sacrificeRound);
    // Two empty optionals compare equal, so the presence test is needed to reject a match without
    // a winner. Scores of 2 to 1 need a last round decided for cyan.
    return matchWinner.has_value() && matchWinner == roundWinner &&
           roundSound(core, *core.sacrificeRound);
}

uint64_t npcCount(const Core& core) {
    return core.entities.npcs->size();
}

bool goalFitsItsKind(const Core& core, const TrainingGoalState& goal) {
    switch (goal.kind) {
        case TrainingGoalKind::surviveDuration:
            return goal.durationMs >= 1 && goal.durationMs <= maxSurviveDurationMs;
        case TrainingGoalKind::eliminateNpcs:
            return goal.durationMs == 0 && npcCount(core) >= 1;
        case TrainingGoalKind::orderedZones:
            return goal.durationMs == 0 && core.challenge.has_value();
    }
    return false;
}

bool goalStatusWellFormed(const Core& core, const TrainingGoalState& goal) {
    const uint64_t now = core.gameNow.value;
    const uint64_t deadNpcs = npcDeathCount(*core.entities.npcs);
    // With a threshold of 3, two deaths allow waiting but not running, and a third reverses that;
    // a threshold of 0 can never be waiting. Finished goals need neither a living participant nor
    // a particular death count.
    switch (goal.status) {
        case TrainingGoalStatus::waiting:
            return !goal.startedAt.has_value() && !goal.finishedAt.has_value() &&
                   trainingParticipantAlive(core, goal.actor) &&
                   deadNpcs < goal.startAfterNpcDeaths;
        case TrainingGoalStatus::running:
            return goal.startedAt.has_value() && goal.startedAt->value <= now &&
                   !goal.finishedAt.has_value() && trainingParticipantAlive(core, goal.actor) &&
                   deadNpcs >= goal.startAfterNpcDeaths;
        case TrainingGoalStatus::succeeded:
            return goal.startedAt.has_value() && goal.finishedAt.has_value() &&
                   goal.startedAt->value <= goal.finishedAt->value && goal.finishedAt->value <= now;
        case TrainingGoalStatus::failed:
            // A goal whose participant is gone while it waits fails unstarted.
            return goal.finishedAt.has_value() && goal.finishedAt->value <= now &&
                   (!goal.startedAt.has_value() || goal.startedAt->value <= goal.finishedAt->value);
    }
    return false;
}

}  // namespace

// Yields nothing for a slot without an active occupant, with one who is not alive, or with one who
// has no objective team.
std::optional<SacrificeParticipant> trySacrificeParticipantAt(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    if (active == nullptr || !isAlive(active->actor.life)) {
        return std::nullopt;
    }
    const std::optional<ObjectiveTeam> team = tryOfRespawnTeam(active->actor.team);
    if (!team.has_value()) {
        return std::nullopt;
    }
    return SacrificeParticipant{ActiveSlot::actorId(slot, *active), *team};
}

bool sacrificeParticipantCurrent(const Core& core, const SacrificeParticipant& participant) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(participant.actor.slot);
    if (!slot.has_value()) {
        return false;
    }
    // The whole record is compared, so a participant who died, changed team or lost the slot to
    // another actor no longer matches; an empty result never equals a participant.
    return trySacrificeParticipantAt(core, *slot) == participant;
}

bool sacrificeRoundReferencesCurrentActors(const Core& core, const SacrificeRoundState& round) {
    return allParticipants(round, [&core](const SacrificeParticipant& participant) {
        return sacrificeParticipantCurrent(core, participant);
    });
}

bool trainingParticipantAlive(const Core& core, ActorId actor) {
    const ActiveSlot* active = Core::occupantOf(core, actor);
    return active != nullptr && isAlive(active->actor.life);
}

bool sacrificeWellFormed(const Core& core) {
    // Outside sacrifice the only demand is that no round is present.
    if (core.rules.mode != RespawnMode::sacrifice) {
        return !core.sacrificeRound.has_value();
    }
    if (core.rules.timeLimit != 0) {
        return false;
    }
    const InstalledWorld* world = Core::worldOf(core);
    // In sacrifice a world is only ever installed with its layout.
    if (world != nullptr && !world->sacrificeLayout.has_value()) {
        return false;
    }
    const MatchState& match = core.match;
    switch (match.phase) {
        case MatchPhase::warmup:
            // Warmup demands scores of 0 to 0 and no round, but unlike the later phases it does
            // not need an installed world.
            return match.teamScores == TeamScores{} && !match.result.has_value() &&
                   !match.endedAt.has_value() && !core.sacrificeRound.has_value();
        case MatchPhase::active:
            return world != nullptr && sacrificeActiveWellFormed(core);
        case MatchPhase::postMatch:
            return world != nullptr && sacrificePostMatchWellFormed(core);
    }
    return false;
}

bool trainingGoalWellFormed(const Core& core) {
    if (!core.trainingGoal.has_value()) {
        return true;
    }
    const TrainingGoalState& goal = *core.trainingGoal;
    // A threshold equal to the NPC count passes, but one above it fails, such as 3 with two NPCs.
    return goalFitsItsKind(core, goal) && goal.startAfterNpcDeaths <= npcCount(core) &&
           goalStatusWellFormed(core, goal);
}

}  // namespace QzGameMachine
