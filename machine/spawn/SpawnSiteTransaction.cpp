/*
 * Chooses a spawn site for an actor, telefrags the living bodies touching it and moves the actor's
 * body there. The work is done on a Candidate, which finishCandidate turns into a Commit in the
 * two outer entry points. selectSpawnCandidate draws the site and passes it to placeAtChosenSite,
 * which kills the victims before it moves the body. The duel filling alternates promotion and that
 * same placement over one candidate, so a later pass sees the bodies and the generator that
 * earlier ones left.
 */
#include "machine/spawn/SpawnSiteTransaction.hpp"

#include <bit>
#include <span>
#include <utility>
#include <variant>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/ImmediateDeath.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/spawn/SpawnSelection.hpp"

namespace QzGameMachine {

using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

// The spawn sites of the committed world; null before a map is installed.
const std::vector<SpawnSiteF32>* committedSites(const VersionedState& state) {
    const InstalledWorld* world = Core::worldOf(state.core);
    return world == nullptr ? nullptr : &world->spawns.sites;
}

// The rule keeps the diameter as single-precision bits. Reinterpreting them and widening to double
// is exact, so the comparison uses the very value the float had.
double widenedTelefragDiameter(const Rules& rules) {
    return static_cast<double>(std::bit_cast<float>(telefragDiameter(rules).bits));
}

// The bodies of touchCore touching site index; 0 for an index outside the
// catalog.
uint8_t siteTouchMask(std::span<const SpawnSiteF32> sites, const Core& touchCore, uint64_t index) {
    if (index >= sites.size()) return 0;
    return touchingFloat64Mask(touchCore, float64OfVec3F32(sites[index].position),
                               widenedTelefragDiameter(touchCore.rules));
}

}  // namespace

std::optional<Vec3> tryPhysicalFloat64Position(const Core& core, SlotIndex slot) {
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
    if (active == nullptr) return std::nullopt;
    const PlayerLife& life = active->actor.life;
    if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value))
        return float64OfVec3F32(alive->position);
    // A corpse sets its bit in a touch mask like a living body. Only maskTelefrags and
    // maskTelefragVictims narrow the mask to the living.
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value))
        return float64OfVec3F32(dead->body.position);
    return std::nullopt;
}

uint8_t touchingFloat64Mask(const Core& core, const Vec3& point, double distance) {
    // Squares are compared, so no root is taken and the boundary counts as touching. With distance
    // 2 the limit is 4: an offset of (2, 0, 0) gives 4 and touches, while (2, 1, 0) gives 5 and
    // does not.
    const double limit = distance * distance;
    unsigned mask = 0;
    for (const SlotIndex slot : slotIndices) {
        const std::optional<Vec3> body = tryPhysicalFloat64Position(core, slot);
        if (!body) continue;
        const double dx = body->x - point.x;
        const double dy = body->y - point.y;
        const double dz = body->z - point.z;
        // Keep the grouping: floating-point addition is not associative, and another order could
        // flip a body that lies right at the limit.
        const double squared = (dx * dx + dy * dy) + dz * dz;
        // Bodies touching in slots 0 and 3 add 1 and 8, giving mask 9.
        if (squared <= limit) mask |= 1u << slot.value();
    }
    return static_cast<uint8_t>(mask);
}

RespawnTeam spawningTeam(const Core& core, ActorId actor) {
    const ActiveSlot* active = Core::occupantOf(core, actor);
    return active == nullptr ? RespawnTeam::unassigned : active->actor.team;
}

std::expected<Candidate, Error> selectSpawnCandidate(const VersionedState& state,
                                                     SpawnSelectionRequest request,
                                                     const Core& touchCore) {
    const std::vector<SpawnSiteF32>* sites = committedSites(state);
    if (sites == nullptr) return std::unexpected(Error::mapNotInstalled{});
    const ActorId actor = request.actor;
    Candidate candidate = std::move(request.candidate);
    const RespawnTeam team = spawningTeam(candidate.core, actor);
    // In the candidate the actor must already be alive, or the placement refuses it, so only the
    // committed core can still tell where it died. Without a death position the draw is uniform.
    const std::optional<QzGamelogicModel::Vec3F32> deathPosition =
        Core::tryDeadPosition(state.core, actor);
    // A reference, which the rejection test captures, so the candidate may not be moved away until
    // selectSite has returned.
    const Core& work = candidate.core;
    // An unresolvable mask does not reject the site.
    const SpawnSelection::RejectionTest rejects = [&](uint64_t index) {
        const std::optional<bool> telefrags =
            SpawnSelection::maskTelefrags(work, actor, siteTouchMask(*sites, touchCore, index));
        return telefrags.value_or(false);
    };
    const SpawnSelection::SiteChoice choice = SpawnSelection::selectSite(
        work.rng, *sites, state.core.rules.mode, team, deathPosition.has_value(),
        deathPosition.value_or(QzGamelogicModel::Vec3F32{}), rejects);
    if (!choice.site) return std::unexpected(Error::ineligibleSpawn{actor});
    // Later draws on this candidate continue after the site's draws instead of repeating them.
    candidate.core.rng = choice.rng;
    // The chosen site may well be occupied: a uniform draw never asks the rejection test, and the
    // walk takes its last candidate untested. The mask is therefore worked out afresh for this
    // site.
    const uint8_t mask = siteTouchMask(*sites, touchCore, *choice.site);
    const std::optional<std::vector<ActorId>> victims =
        SpawnSelection::maskTelefragVictims(candidate.core, actor, mask);
    // During the walk an unresolvable mask lets a site pass; here it refuses the whole spawn,
    // since the victims cannot be named.
    if (!victims) return std::unexpected(Error::geometryMaskUnresolvable{mask});
    return placeAtChosenSite(state, std::move(candidate), actor, *choice.site, *victims);
}

std::expected<Candidate, Error> placeAtChosenSite(const VersionedState& state, Candidate candidate,
                                                  ActorId actor, uint64_t siteIndex,
                                                  const std::vector<ActorId>& victims) {
    // Telefrags run first, so the placement looks the actor up in the core they leave behind and
    // refuses if it is no longer alive there.
    std::expected<Candidate, Error> drained =
        drainSiteTelefrags(std::move(candidate), actor, victims);
    if (!drained) return std::unexpected(drained.error());
    const std::vector<SpawnSiteF32>* sites = committedSites(state);
    if (sites == nullptr) return std::unexpected(Error::mapNotInstalled{});
    // selectSpawnCandidate passes an index drawn from this same catalog, so the check matters for
    // direct callers; past it the element access is unchecked.
    if (siteIndex >= sites->size()) return std::unexpected(Error::internalInvariantViolation{});
    std::optional<Core> placed =
        placeBodyAtSite(std::move(drained->core), actor, (*sites)[siteIndex]);
    if (!placed) return std::unexpected(Error::combatantNotAlive{actor});
    drained->core = std::move(*placed);
    return drained;
}

std::expected<Candidate, Error> drainSiteTelefrags(Candidate candidate, ActorId spawner,
                                                   const std::vector<ActorId>& victims) {
    // The candidate comes back unchanged, so after the match the actor is still placed, even onto
    // an occupied site.
    if (candidate.core.match.phase == MatchPhase::postMatch) return candidate;
    for (const ActorId victim : victims) {
        if (victim == spawner) continue;
        // Each call consumes the candidate and its result replaces it, so a victim is handled in
        // the core left by the one before.
        std::expected<Candidate, Error> next =
            Combat::applyRespawnTelefrag(std::move(candidate), spawner, victim);
        if (!next) return std::unexpected(next.error());
        candidate = std::move(*next);
    }
    return candidate;
}

std::optional<Core> placeBodyAtSite(Core core, ActorId actor, const SpawnSiteF32& site) {
    const ActiveSlot* active = Core::occupantOf(core, actor);
    if (active == nullptr || !std::holds_alternative<AlivePlayer>(active->actor.life.value))
        return std::nullopt;
    // Edited as a copy, because active points into core, which is moved away in the last step.
    Actor occupant = active->actor;
    AlivePlayer& body = std::get<AlivePlayer>(occupant.life.value);
    const CanonicalMovementState movement = canonicalMovementAt(site.position);
    const View siteView{site.yaw, 0};
    body.position = MovementF64::projectVec(movement.position);
    // Both positions take the already projected value, so no displacement from the old place to
    // the site remains between them.
    body.previousPosition = body.position;
    body.velocity = MovementF64::projectVec(movement.velocity);
    body.movement = movement;
    body.view = siteView;
    if (occupant.forcedView.pending) occupant.forcedView.pending->view = siteView;
    return replaceActiveActor(std::move(core), actor, std::move(occupant));
}

std::expected<Commit, Error> commitSpawnSelection(const VersionedState& state,
                                                  SpawnSelectionRequest request) {
    std::expected<Candidate, Error> placed =
        selectSpawnCandidate(state, std::move(request), state.core);
    if (!placed) return std::unexpected(placed.error());
    return finishCandidate(state, std::move(*placed));
}

std::expected<Commit, Error> fillDuelSeats(const VersionedState& state, bool arenaEntry) {
    const Core& committed = state.core;
    // Tested up front because the candidate version treats full seats or an empty queue as success
    // and would hand back an untouched candidate.
    if (!QzGamelogicModel::duelLike(committed.rules.mode) || duelSeatsFull(committed) ||
        committed.match.duelQueue.empty()) {
        return std::unexpected(Error::duelFillUnavailable{});
    }
    std::expected<Candidate, Error> filled =
        fillDuelSeatsCandidate(state, arenaEntry, maxDuelFillPasses, Candidate::start(state));
    if (!filled) return std::unexpected(filled.error());
    return finishCandidate(state, std::move(*filled));
}

std::expected<Candidate, Error> fillDuelSeatsCandidate(const VersionedState& state, bool arenaEntry,
                                                       uint64_t passes, Candidate candidate) {
    // A pass that promotes nobody still counts, so the loop ends even when the queue does not
    // shrink.
    for (; passes > 0; --passes) {
        if (duelSeatsFull(candidate.core) || candidate.core.match.duelQueue.empty())
            return candidate;
        std::expected<ChallengerPromotion, Error> promotion =
            promoteDuelChallenger(state, candidate.core, arenaEntry, maxDuelFillPasses);
        if (!promotion) return std::unexpected(promotion.error());
        // The sum is checked before anything is appended; reaching the limit exactly is still
        // allowed.
        if (candidate.effects.size() + promotion->effects.size() > maxTransientEffectsPerCommit)
            return std::unexpected(Error::transientEffectLimitExceeded{});
        candidate.effects.insert(candidate.effects.end(),
                                 std::make_move_iterator(promotion->effects.begin()),
                                 std::make_move_iterator(promotion->effects.end()));
        candidate.core = std::move(promotion->core);
        if (promotion->promoted) {
            // The touch test sees the promoted bodies, the first placed
            // challenger's among them.
            const Core touchCore = candidate.core;
            // touchCore has to be a separate copy, since the candidate itself is moved into the
            // request within this call.
            std::expected<Candidate, Error> placed = selectSpawnCandidate(
                state, SpawnSelectionRequest{*promotion->promoted, std::move(candidate)},
                touchCore);
            if (!placed) return std::unexpected(placed.error());
            candidate = std::move(*placed);
        }
    }
    return candidate;
}

}  // namespace QzGameMachine
