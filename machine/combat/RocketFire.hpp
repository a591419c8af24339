// The rocket launcher: a shot pays for itself, starts the reload every
// weapon shares and launches a rocket along the aim. The rocket's flight
// and explosion belong to the frame run.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Combat {

inline constexpr uint64_t rocketLifetimeMs = 10000;
// A shot while this many rockets fly is paid for and launches nothing.
inline constexpr uint64_t maxLiveRockets = 120;

// Refused, in this order: pickupIneligible while the launcher is disabled,
// actorUnavailable or combatantNotAlive, railCoolingDown before the ready
// time, railReloadOverflow when the reload passes 2^31 - 1 ms, and
// transactionIdsExhausted when no rocket identity is left. Without rockets
// the shot flies weak; midair rocket never spends one.
std::expected<Commit, Error> applyFireRocket(const VersionedState& state, ActorId shooter,
                                             const View& aim);

// A rocket of the given identity launched on the core where it lies, from
// the position along the view at the rules' speed, living until the expiry,
// followed by its launch sound; the caller has paid for the shot and checked
// the live-rocket limit. A launch whose velocity would not be stable (a
// speed so small that a component is subnormal) leaves the core as it is.
void launchRocketInPlace(Core& core, const ProjectileOwner& owner,
                         const QzGamelogicModel::Vec3F32& position, const View& aim,
                         const CounterState::Taken& id, GameTime expiry, bool strong);

}  // namespace QzGameMachine::Combat
