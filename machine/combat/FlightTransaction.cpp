/*
 * Runs one frame of projectile motion on a candidate and hands the result to finishCandidate. In
 * an active sacrifice match the dropped soul is stepped first, from the committed core, so its
 * errors return before a candidate exists. Pruning follows, then a loop takes the rockets in table
 * order. explodeRocket replaces the candidate with its result, so the next rocket is tested
 * against bodies the previous one may have changed. Survivors are gathered aside and written to
 * the table after the loop.
 */
#include "machine/combat/FlightTransaction.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/combat/NpcExplosion.hpp"
#include "machine/combat/NpcRocketDamage.hpp"
#include "machine/combat/RocketFlight.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/movement/SphereDynamics.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

namespace {

using QzGamelogicModel::F32Bits;

// The dropped soul of the round; null in every other state.
SacrificeDroppedSoul* droppedSoulOf(SacrificeRoundState& round) {
    // The soul lies in one of two places: directly in the opening state, or in the soul field of
    // an assigned round. The pointer reaches into the round passed in, so writes through it change
    // that round and it must not outlive it.
    if (auto* opening = std::get_if<SacrificeOpeningSoul>(&round.value)) {
        return std::get_if<SacrificeDroppedSoul>(&opening->value);
    }
    return std::get_if<SacrificeDroppedSoul>(
        &std::get<SacrificeAssignedRound>(round.value).soul.value);
}

std::expected<Candidate, Error> explodeRocket(const RocketGeometry& geometry, Candidate candidate,
                                              const ProjectileEntity& rocket,
                                              const RocketContact& contact) {
    const QzGamelogicModel::Vec3F32 point = rocketPositionAt(rocket, true, contact.time);
    // An NPC's rocket resolves its whole blast in one call, while an actor's rocket takes two,
    // players first and NPCs second.
    if (const auto* npc = std::get_if<ProjectileOwner::ByNpc>(&rocket.owner.form)) {
        return applyNpcRocketExplosion(geometry, std::move(candidate), npc->npc, point,
                                       rocket.strong, contact.playerVictim, rocket.velocity);
    }
    const ActorId shooter = std::get<ProjectileOwner::ByActor>(rocket.owner.form).actor;
    std::expected<Candidate, Error> onPlayers =
        applyRocketExplosionToCandidate(geometry, std::move(candidate), shooter, point,
                                        rocket.strong, contact.playerVictim, rocket.velocity);
    // The NPC step continues from the candidate the player step returned, so both sets of damage
    // land in one result. A failure here must return at once, because the original candidate has
    // been moved away.
    if (!onPlayers.has_value()) {
        return onPlayers;
    }
    return applyRocketExplosionToNpcs(geometry, std::move(*onPlayers), shooter, point,
                                      rocket.strong, contact.npcVictim, rocket.velocity);
}

}  // namespace

std::expected<SacrificeRoundState, Error> advanceDroppedSacrificeSoul(
    const RocketGeometry& geometry, const Core& core, uint64_t deltaMs) {
    if (!core.sacrificeRound.has_value()) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    // The step works on a copy, so the core passed in keeps its old soul and the caller decides
    // where the new round goes.
    SacrificeRoundState round = *core.sacrificeRound;
    SacrificeDroppedSoul* soul = droppedSoulOf(round);
    if (soul == nullptr) {
        return round;
    }
    const SphereDynamics::Input input{soul->motion.position, soul->motion.velocity,
                                      sacrificeSoulRadius, projectileDeltaSeconds(deltaMs),
                                      F32Bits::fromInt(core.rules.gravity)};
    const std::optional<SphereDynamics::Result> moved = SphereDynamics::tryStep(geometry, input);
    if (!moved.has_value()) {
        // A step that would leave the stable range ends the soul's flight:
        // it lies where it is until it returns, so no frame is refused for it.
        soul->motion.previousPosition = soul->motion.position;
        soul->motion.velocity = QzGamelogicModel::Vec3F32{};
        return round;
    }
    soul->motion.position = moved->position;
    soul->motion.previousPosition = moved->start;
    soul->motion.velocity = moved->velocity;
    return round;
}

std::expected<Commit, Error> applyDynamicFlightWithGeometry(const RocketGeometry& geometry,
                                                            const VersionedState& state,
                                                            uint64_t deltaMs) {
    if (deltaMs == 0) {
        return std::unexpected(Error::unsupportedGeometryQueryInput{});
    }
    const Core& committed = state.core;
    if (!committed.installedWorld.has_value()) {
        return std::unexpected(Error::mapNotInstalled{});
    }
    const F32Bits dtSec = projectileDeltaSeconds(deltaMs);
    std::optional<SacrificeRoundState> round;
    // Outside an active sacrifice match the optional stays empty, and the candidate keeps the
    // round it was started with.
    if (committed.rules.mode == QzGamelogicModel::RespawnMode::sacrifice &&
        committed.match.phase == MatchPhase::active) {
        std::expected<SacrificeRoundState, Error> advanced =
            advanceDroppedSacrificeSoul(geometry, committed, deltaMs);
        if (!advanced.has_value()) {
            return std::unexpected(advanced.error());
        }
        round = std::move(*advanced);
    }
    Candidate candidate = Candidate::start(state);
    if (round.has_value()) {
        candidate.core.sacrificeRound = std::move(round);
    }
    Core& core = candidate.core;
    core.entities = EntityTable::pruneExplosions(core.entities, core.gameNow.value);

    // The frame-start rockets stay in the table until the fold ends, so new
    // explosions and sounds avoid the wire slots of all of them.
    const Shared<std::vector<ProjectileEntity>> rockets = core.entities.projectiles;
    // The time and the table handle are taken before the loop, because each explosion replaces the
    // candidate they were read from.
    const uint64_t nowMs = core.gameNow.value;
    std::vector<ProjectileEntity> survivors;
    survivors.reserve(rockets->size());
    for (const ProjectileEntity& rocket : *rockets) {
        // Expiry is inclusive and comes before the contact test: a rocket with expiresAtMs 5000 is
        // gone at nowMs 5000, even if it would have hit something in this frame.
        if (rocket.expiresAtMs <= nowMs) {
            continue;
        }
        const std::optional<RocketContact> contact =
            tryFirstRocketContact(geometry, candidate.core, rocket, dtSec);
        // A rocket whose next point would leave the stable range leaves the
        // flight as an expired one does: no explosion, no effects.
        if (!contact.has_value()) {
            // The table is still being iterated, so the new position goes into a copy of the
            // rocket.
            ProjectileEntity flown = rocket;
            flown.position = rocketPositionAt(rocket, false, dtSec);
            if (QzGamelogicModel::Vec3F32::stable(flown.position)) {
                survivors.push_back(std::move(flown));
            }
            continue;
        }
        // explodeRocket computes this same point as the centre of its blast, so the range is
        // checked before the candidate is handed over.
        if (!QzGamelogicModel::Vec3F32::stable(rocketPositionAt(rocket, true, contact->time))) {
            continue;
        }
        std::expected<Candidate, Error> exploded =
            explodeRocket(geometry, std::move(candidate), rocket, *contact);
        if (!exploded.has_value()) {
            // The state is const and the changed candidate is dropped here, so one failed
            // explosion discards the whole frame, the soul's step included.
            return std::unexpected(exploded.error());
        }
        candidate = std::move(*exploded);
    }
    // An empty table keeps the vector it has. Otherwise the survivors replace the frame-start
    // rockets, which is what removes the expired and exploded ones: they were not added to the new
    // list.
    if (!rockets->empty()) {
        candidate.core.entities.projectiles =
            Shared<std::vector<ProjectileEntity>>(std::move(survivors));
    }
    return finishCandidate(state, std::move(candidate));
}

}  // namespace QzGameMachine
