/*
 * Fires a player's rocket. applyFireRocket checks the shot against the committed state, charges
 * the shooter on a copy of the core, and commits that copy with or without a new projectile.
 * launchRocketInPlace adds the rocket and its sound to a core the caller owns; it checks neither
 * the rocket limit nor the reload, and expects an id already taken and an expiry already reckoned.
 */
#include "machine/combat/RocketFire.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/combat/Guards.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine::Combat {

std::expected<Commit, Error> applyFireRocket(const VersionedState& state, ActorId shooter,
                                             const View& aim) {
    const Core& committed = state.core;
    const Rules& rules = committed.rules;
    const uint64_t nowMs = committed.gameNow.value;
    if ((rules.noWeapon & rocketDisabledBit) != 0) {
        return std::unexpected(Error::pickupIneligible{shooter});
    }
    const std::expected<Combatant, Error> combatant = requireAliveCombatant(committed, shooter);
    if (!combatant.has_value()) {
        return std::unexpected(combatant.error());
    }
    AlivePlayer body = combatant->body;
    if (nowMs < body.runtime.nextFireAt) {
        return std::unexpected(Error::railCoolingDown{shooter, GameTime{body.runtime.nextFireAt}});
    }
    const std::optional<GameTime> ready = GameTime::tryAdd(committed.gameNow, rules.rocketReload);
    if (!ready.has_value() || ready->value > weaponClockLimitMs) {
        return std::unexpected(Error::railReloadOverflow{shooter});
    }
    const bool strong = body.resources.rockets > 0;
    // In midairRocket mode a rocket in stock makes the shot strong but is not used up. With none
    // left the shot still fires, only not strong.
    if (strong && rules.mode != QzGamelogicModel::RespawnMode::midairRocket) {
        body.resources.rockets -= 1;
    }
    // The rail and the shaft test this same field, so a rocket's reload holds them back too.
    body.runtime.nextFireAt = ready->value;

    Core core = committed;
    Actor occupant = combatant->slot.actor;
    occupant.life = PlayerLife{body};
    occupant.input.rewindClaim = std::nullopt;
    core.rocketShots += 1;
    setActiveActor(core, shooter, std::move(occupant));
    // At the limit the shot is still committed: ammunition, reload and shot count are charged, but
    // no rocket, sound or id comes of it.
    if (core.entities.projectiles->size() >= maxLiveRockets) {
        return finishCommit(state, std::move(core), {});
    }
    // The taken value is only held here; the core's counter moves on when launchRocketInPlace
    // stores id.counter. A launch it gives up therefore uses no id.
    const std::optional<CounterState::Taken> id =
        CounterState::tryTake(core.entities.projectileIds);
    if (!id.has_value()) {
        return std::unexpected(Error::transactionIdsExhausted{});
    }
    // An error here drops the charged copy, so the shooter pays nothing.
    const std::optional<GameTime> expiry = GameTime::tryAdd(core.gameNow, rocketLifetimeMs);
    if (!expiry.has_value()) {
        return std::unexpected(Error::railReloadOverflow{shooter});
    }
    launchRocketInPlace(core, ProjectileOwner::byActor(shooter), body.position, aim, *id, *expiry,
                        strong);
    return finishCommit(state, std::move(core), {});
}

void launchRocketInPlace(Core& core, const ProjectileOwner& owner,
                         const QzGamelogicModel::Vec3F32& position, const View& aim,
                         const CounterState::Taken& id, GameTime expiry, bool strong) {
    ProjectileEntity rocket;
    rocket.owner = owner;
    rocket.position = position;
    rocket.velocity =
        ProjectileFlight::scale(ProjectileFlight::lookDirection(aim), core.rules.rocketSpeed);
    // A tiny speed can leave a component subnormal: such a rocket never
    // enters the flight, as if it expired at once (no sound, no id taken).
    if (!QzGamelogicModel::Vec3F32::stable(rocket.velocity) ||
        !QzGamelogicModel::Vec3F32::stable(rocket.position)) {
        return;
    }
    // Rockets and sounds take no part in the transient base.
    const uint64_t base = transientSlotBase(core);
    // The slot is chosen from the entities as they stand before this rocket joins them, so it must
    // be taken before the table is replaced.
    rocket.wireSlot = EntityTable::allocateTransientWireSlot(core.entities, base);
    rocket.id = id.value;
    rocket.launchedAtMs = core.gameNow.value;
    rocket.expiresAtMs = expiry.value;
    rocket.strong = strong;
    // The table is shared with the state this core was copied from, so the rocket is added to a
    // copy and the old table stays as it was.
    std::vector<ProjectileEntity> rockets = *core.entities.projectiles;
    rockets.push_back(rocket);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    core.entities.projectileIds = id.counter;
    // Added last, so the sound is placed among entities that already include the rocket.
    core.entities =
        EntityTable::withSound(std::move(core.entities), base, SoundKind::fireRocket, rocket.owner,
                               position, rocket.velocity, core.gameNow.value);
}

}  // namespace QzGameMachine::Combat
