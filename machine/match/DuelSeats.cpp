/*
 * Works out who is seated from the slots themselves, keeps the duel queue as a plain list of slot
 * numbers, and turns spectators into players. promoteDuelChallenger takes numbers off the queue
 * until one still belongs to a spectator, then hands over to promoteSpectatorBody, which builds
 * the body, writes the occupant back and lets the bots be rebalanced. The queue is not kept in
 * step with the slots, so each entry is checked when it is taken. The core is passed by value and
 * moved along, so pointers and ids from it must be used before each move.
 */
#include "machine/match/DuelSeats.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/SpawnBodies.hpp"
#include "machine/match/TeamBalance.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/ExternalText.hpp"

namespace QzGameMachine {

std::vector<SlotIndex> seatedSlots(const Core& core) {
    std::vector<SlotIndex> seated;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && PlayerLife::physicallyPresent(active->actor.life)) {
            seated.push_back(slot);
        }
    }
    return seated;
}

std::vector<SlotIndex> seatedInputReadySlots(const Core& core, std::span<const SlotIndex> slots) {
    std::vector<SlotIndex> ready;
    for (const SlotIndex slot : slots) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        // Only the button is tested, not the body; whether spectators can appear in the result
        // depends on the slots passed in.
        if (active != nullptr && active->actor.input.ready) {
            ready.push_back(slot);
        }
    }
    return ready;
}

bool duelSeatsFull(const Core& core) {
    return seatedSlots(core).size() >= 2;
}

bool slotListed(std::span<const uint64_t> list, uint64_t slot) {
    return std::find(list.begin(), list.end(), slot) != list.end();
}

MatchState enqueueDuel(MatchState match, uint64_t slot) {
    // The check keeps a repeated request from giving a slot a second place: queue 3, 5 stays 3, 5
    // when 3 asks again.
    if (!slotListed(match.duelQueue, slot)) {
        match.duelQueue.push_back(slot);
    }
    return match;
}

MatchState removeFromDuelQueue(MatchState match, uint64_t slot) {
    std::erase(match.duelQueue, slot);
    return match;
}

uint8_t duelQueuePosition(const MatchState& match, uint64_t slot) {
    const auto found = std::find(match.duelQueue.begin(), match.duelQueue.end(), slot);
    // 0 is free to mean "not queued" because places count from 1: in the queue 3, 5 slot 5 has
    // place 2.
    if (found == match.duelQueue.end()) {
        return 0;
    }
    // One-based, taken modulo 256; a queue built by enqueueDuel holds at
    // most 8 entries.
    return static_cast<uint8_t>(static_cast<uint64_t>(found - match.duelQueue.begin()) + 1);
}

namespace {

TransientEffect announcement(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), std::string());
}

// A spectator entering a clan-arena round that is being played waits for
// the next round.
bool joinsDuringRound(const Core& core) {
    // A set roundStartsAt means the next round is still pending, so someone entering during the
    // intermission gets a living body.
    return QzGamelogicModel::policy(core.rules.mode).arenaRounds &&
           MatchState::inProgress(core.match) && !core.match.roundStartsAt.has_value();
}

}  // namespace

std::expected<SpectatorPromotion, Error> promoteSpectatorBody(const VersionedState& state,
                                                              Core core, ActorId actor) {
    std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) {
        return std::unexpected(active.error());
    }
    Actor occupant = std::move(active->actor);
    std::vector<TransientEffect> effects;
    // An occupant who already has a team keeps it, and then neither the release nor the team text
    // happens.
    if (QzGamelogicModel::teamMode(core.rules.mode) &&
        occupant.team == QzGamelogicModel::RespawnTeam::unassigned) {
        // A spectator holds nothing; the release keeps every team writer
        // alike.
        std::expected<Step::Internal::ObjectiveReleaseResult, Error> released =
            Step::Internal::releaseObjectiveParticipationBy(core, actor);
        if (!released) {
            return std::unexpected(released.error());
        }
        core = std::move(released->core);
        effects = std::move(released->effects);
        // Chosen from the core after the release. The occupant is still a local copy here, so the
        // team reaches the core only with replaceActiveActor below.
        occupant.team = balancedTeam(core, std::nullopt);
        effects.push_back(announcement(teamJoinedText(occupant.name, occupant.team)));
    }
    const std::expected<const InstalledWorld*, Error> world =
        Step::Internal::requireInstalledSpawnCatalog(core);
    if (!world) {
        return std::unexpected(world.error());
    }
    std::expected<AlivePlayer, Error> body = Step::Internal::aliveAtSpawn(
        core.rules.mode, core.gameNow, PoseRevision{0},
        Step::Internal::spawnConstantsForMode(core.rules), Step::Internal::interimSpawnSite);
    if (!body) {
        return std::unexpected(body.error());
    }
    // Bots skip this step. For a human the grant follows on from the occupant's previous forced
    // view state and takes the view of the new body; if no further grant can be made, the whole
    // promotion is refused.
    if (ActorKind::humanOf(occupant.kind) != nullptr) {
        const std::optional<Step::Internal::ForcedViewGrant> grant = Step::Internal::tryForceView(
            state.machineEpoch, (*world)->mapId, actor, occupant.forcedView, body->view);
        if (!grant) {
            return std::unexpected(Error::forcedViewRevisionExhausted{actor});
        }
        occupant.forcedView = grant->state;
    }
    // Copied now because the body is moved into the life below, while the arrival sound still
    // needs its place and speed.
    const QzGamelogicModel::Vec3F32 position = body->position;
    const QzGamelogicModel::Vec3F32 velocity = body->velocity;
    if (joinsDuringRound(core)) {
        // Entering as dead gives the occupant a seat, and so a place in the list finishArenaRound
        // takes for the next round, without adding a living player to this one.
        occupant.life = PlayerLife{DeadPlayer{bodyAtMatchDeath(std::move(*body)), core.gameNow}};
    } else {
        occupant.life = PlayerLife{std::move(*body)};
    }
    core = replaceActiveActor(std::move(core), actor, std::move(occupant));
    core = withCueSound(std::move(core), SoundKind::teleIn, ProjectileOwner::byActor(actor),
                        position, velocity);
    // Comes after the occupant is written back, so the rebalancing sees the new player in the
    // core.
    std::expected<RosterUpdate, Error> rebalanced = rebalanceManagedBots(std::move(core));
    if (!rebalanced) {
        return std::unexpected(rebalanced.error());
    }
    effects.insert(effects.end(), std::make_move_iterator(rebalanced->effects.begin()),
                   std::make_move_iterator(rebalanced->effects.end()));
    return SpectatorPromotion{std::move(rebalanced->core), std::move(effects)};
}

std::expected<ChallengerPromotion, Error> promoteDuelChallenger(const VersionedState& state,
                                                                Core core, bool entersArena,
                                                                uint64_t fuel) {
    // Each pass takes one entry off the queue, so the loop ends within fuel
    // passes and within the queue's length.
    while (fuel > 0 && !core.match.duelQueue.empty()) {
        const uint64_t slot = core.match.duelQueue.front();
        core.match.duelQueue.erase(core.match.duelQueue.begin());
        --fuel;
        // Queue entries are bare numbers. One that is no valid slot index yields a null occupant
        // and is dropped like any other stale entry.
        const std::optional<SlotIndex> index = SlotIndex::tryOf(slot);
        const ActiveSlot* active =
            index ? SlotPhase::activeOf(Core::slotAt(core, *index).phase) : nullptr;
        // Take the queue 3, 5, 2 where slot 3 is free and 5 spectates. With fuel 2, 3 is dropped,
        // 5 is promoted and 2 stays queued; with fuel 1 only 3 is dropped and nobody is promoted.
        if (active == nullptr || PlayerLife::physicallyPresent(active->actor.life)) {
            continue;  // stale: the slot was left, or its occupant plays already
        }
        // Read before the core is moved into the promotion, since active points into that core.
        const ActorId actor = ActiveSlot::actorId(*index, *active);
        std::expected<SpectatorPromotion, Error> promoted =
            promoteSpectatorBody(state, std::move(core), actor);
        // A failed promotion ends the search with its error; the next entry is not tried.
        if (!promoted) {
            return std::unexpected(promoted.error());
        }
        // The name has to come from the promoted core, as the local one has been moved from.
        // Without a name the text is built with an empty one.
        const std::string name = tryDisplayNameOf(promoted->core, actor).value_or(std::string());
        promoted->effects.push_back(announcement(duelPromotionText(name, entersArena)));
        return ChallengerPromotion{std::move(promoted->core), std::move(promoted->effects), actor};
    }
    // Reached with the queue empty or the fuel spent. The returned core still carries the
    // shortened queue, so dropped entries do not come back.
    return ChallengerPromotion{std::move(core), {}, std::nullopt};
}

}  // namespace QzGameMachine
