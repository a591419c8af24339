/*
 * Measures which bodies touch the soul and the obelisks, then has those touches resolved into the
 * next round state. The masks are built from a projection of the core, and the resolver receives
 * the core, its round state and the masks together. The in-place form does the work, and the
 * by-value form wraps it.
 */
#include "machine/step/SacrificeContactFinish.hpp"

#include <bit>
#include <optional>
#include <utility>
#include <variant>

#include "machine/model/Respawn.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/types/Projection.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Where the soul can be touched this frame; none while nobody can touch it.
std::optional<Vec3F32> touchableSoulAt(const SacrificeProjection& projection,
                                       const SacrificeRoundProjection& round) {
    if (const auto* opening = std::get_if<SacrificeOpeningSoulProjection>(&round.value)) {
        if (std::holds_alternative<SacrificeOpeningSoul::Available>(opening->value)) {
            // An available soul carries no position in the round value, so the projection's own
            // soul position is used; a dropped one brings its position with it.
            return projection.soul;
        }
        if (const auto* dropped = std::get_if<SacrificeSoulMotion>(&opening->value)) {
            return dropped->position;
        }
        return std::nullopt;
    }
    const SacrificeAssignedProjection& assigned =
        std::get<SacrificeAssignedProjection>(round.value);
    if (const auto* dropped = std::get_if<SacrificeSoulMotion>(&assigned.soul.value)) {
        return dropped->position;
    }
    return std::nullopt;
}

}  // namespace

std::expected<SacrificeContactMasks, Error> sacrificeContactMasks(const Core& core) {
    const std::optional<SacrificeProjection> projection = sacrificeProjection(core);
    if (!projection || !projection->round) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    const double playerRadius = static_cast<double>(core.rules.playerRadius);
    // Both reaches are summed in double: a player radius of 15 and a soul radius of 10 would give
    // a reach of 25 between the two centres.
    const double soulReach = playerRadius + widened(projection->soulRadius);
    const double obeliskReach = playerRadius + widened(projection->obeliskRadius);
    SacrificeContactMasks masks;
    // With no touchable soul its mask keeps its default value, while the obelisks below are
    // measured regardless.
    if (const std::optional<Vec3F32> soul = touchableSoulAt(*projection, *projection->round)) {
        masks.soul = touchingFloat64Mask(core, float64OfVec3F32(*soul), soulReach);
    }
    masks.firstObelisk =
        touchingFloat64Mask(core, float64OfVec3F32(projection->firstObelisk), obeliskReach);
    masks.secondObelisk =
        touchingFloat64Mask(core, float64OfVec3F32(projection->secondObelisk), obeliskReach);
    return masks;
}

std::expected<Core, Error> finishSacrificeContacts(Core core) {
    const std::expected<void, Error> done = finishSacrificeContactsInPlace(core);
    if (!done) {
        return std::unexpected(done.error());
    }
    return core;
}

std::expected<void, Error> finishSacrificeContactsInPlace(Core& core) {
    // This must come before the masks, which report a missing layout or round as an error; a core
    // in another mode or phase has to pass through quietly.
    if (core.rules.mode != QzGamelogicModel::RespawnMode::sacrifice ||
        core.match.phase != MatchPhase::active) {
        return {};
    }
    const std::expected<SacrificeContactMasks, Error> masks = sacrificeContactMasks(core);
    if (!masks || !core.sacrificeRound) {
        return std::unexpected(Error::internalInvariantViolation{});
    }
    SacrificeContactResult result = resolveSacrificeContacts(core, *core.sacrificeRound, *masks);
    // The only write to the core, placed after the last refusal so that an error cannot leave it
    // half changed.
    core.sacrificeRound = std::move(result.state);
    return {};
}

}  // namespace QzGameMachine::Step::Internal
