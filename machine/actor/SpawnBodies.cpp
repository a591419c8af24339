/*
 * Builds the values a fresh body starts with and refuses where a clock, a revision or the
 * installed catalog does not allow it. spawnConstantsForMode yields constants in the form
 * aliveAtSpawn takes, and aliveAtSpawn turns them into resources through resourcesAtSpawn. Nothing
 * here writes to its arguments: new state is returned, and storing it is left to the caller.
 */
#include "machine/actor/SpawnBodies.hpp"

#include "machine/model/MovementFloatState.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine::Step::Internal {

using QzGamelogicModel::RespawnMode;

Resources resourcesFromRules(const StartingResources& constants) {
    // Each constant is at most 32767 (the rule keys' range), so it fits.
    return Resources{static_cast<int64_t>(constants.health), static_cast<int64_t>(constants.armor),
                     static_cast<int64_t>(constants.slugs), static_cast<int64_t>(constants.rockets),
                     static_cast<int64_t>(constants.cells)};
}

Resources resourcesAtSpawn(RespawnMode mode, const StartingResources& constants) {
    Resources resources = resourcesFromRules(constants);
    // Only the rocket count is overridden; the other four amounts stay as the constants give them.
    // Clan arena has no case here, so its fixed amounts arrive only if the caller passes them in
    // as constants.
    if (mode == RespawnMode::midairRocket) {
        resources.rockets = midairRocketAmmo;
    }
    return resources;
}

StartingResources spawnConstantsForMode(const Rules& rules) {
    return rules.mode == RespawnMode::clanArena ? clanArenaSpawnConstants : rules.start;
}

std::expected<AlivePlayer, Error> aliveAtSpawn(RespawnMode mode, GameTime now,
                                               PoseRevision poseRevision,
                                               const StartingResources& constants,
                                               const SpawnSiteF32& site) {
    std::optional<uint64_t> protectedUntil;
    if (mode == RespawnMode::dmm4) {
        const std::optional<GameTime> end = GameTime::tryAdd(now, spawnProtectionMs);
        // The sum is tested for overflow before its value is read. At now = 2147481647 the end is
        // 2147483647 and passes; one millisecond later it is 2^31 and the spawn is refused.
        if (!end || end->value >= spawnProtectionEndLimitMs) {
            return std::unexpected(Error::gameClockOverflow{});
        }
        protectedUntil = end->value;
    }
    const CanonicalMovementState movement = canonicalMovementAt(site.position);
    AlivePlayer body;
    body.position = MovementF64::projectVec(movement.position);
    // Both positions start equal, so the fresh body shows no travel from an earlier place.
    body.previousPosition = body.position;
    body.velocity = MovementF64::projectVec(movement.velocity);
    body.movement = movement;
    body.view = View{site.yaw, 0};
    body.resources = resourcesAtSpawn(mode, constants);
    body.runtime = PlayerRuntime{
        std::nullopt, std::nullopt, protectedUntil, now.value, now.value, now.value, 0, 0};
    body.poseRevision = poseRevision;
    return body;
}

PlayerInput freshPlayerInput(GameTime issuedAt) {
    PlayerInput input;
    input.gameTime = issuedAt.value;
    return input;
}

std::optional<ForcedViewGrant> tryForceView(MachineEpoch epoch, MapId map, ActorId actor,
                                            const ForcedViewState& state, View view) {
    const std::optional<ViewRevision> revision = ViewRevision::trySucc(state.viewRevision);
    if (!revision) {
        return std::nullopt;
    }
    // The new revision goes both into the delivery's id and into the state, so the next call
    // counts on from it. The state's pending view and the returned view are the same delivery.
    const ForcedViewDelivery forced{ForcedViewId{epoch, map, actor, *revision}, view};
    return ForcedViewGrant{ForcedViewState{forced, std::nullopt, *revision}, forced};
}

std::expected<const InstalledWorld*, Error> requireInstalledSpawnCatalog(const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) {
        return std::unexpected(Error::mapNotInstalled{});
    }
    // A world can be installed and still have no spawn site, which gets its own error so that
    // callers can tell the two cases apart.
    if (world->spawns.sites.empty()) {
        return std::unexpected(Error::missingSpawn{});
    }
    return world;
}

}  // namespace QzGameMachine::Step::Internal
