// How every fresh body is built, whoever asks for it (admission, respawn,
// promotion from spectating, NPCs): its resources, the living body at a
// spawn site, the fresh input, the forced view that turns a client towards
// the body's view, and the installed catalog the body needs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "machine/actor/StepInternal.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/ForcedView.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine::Step::Internal {

// Clan arena starts every body with these, whatever the rules say.
inline constexpr StartingResources clanArenaSpawnConstants{100, 150, 100, 100, 200};

// dmm4 protects a fresh body for this long; the end must stay below 2^31 ms.
inline constexpr uint64_t spawnProtectionMs = 2000;
inline constexpr uint64_t spawnProtectionEndLimitMs = uint64_t{1} << 31;

// The constants as integers, in the same order.
Resources resourcesFromRules(const StartingResources& constants);
// As resourcesFromRules; midair rocket always carries 999 rockets.
Resources resourcesAtSpawn(QzGamelogicModel::RespawnMode mode, const StartingResources& constants);
// Clan arena's fixed record, the rules' start resources in every other mode.
StartingResources spawnConstantsForMode(const Rules& rules);

// A living body at rest at the site, its timers started at now. Fails with
// gameClockOverflow only in dmm4, when the protection end does not fit.
std::expected<AlivePlayer, Error> aliveAtSpawn(QzGamelogicModel::RespawnMode mode, GameTime now,
                                               PoseRevision poseRevision,
                                               const StartingResources& constants,
                                               const SpawnSiteF32& site);

// A newly admitted occupant's input: no angles, no buttons, issued at now.
PlayerInput freshPlayerInput(GameTime issuedAt);

struct ForcedViewGrant {
    ForcedViewState state;    // the new view pending, no client lock
    ForcedViewDelivery view;  // the new view

    friend constexpr bool operator==(const ForcedViewGrant&, const ForcedViewGrant&) = default;
};

// The next forced view of the actor: it replaces any pending view and drops
// the client's lock. None when the view revision cannot advance; callers
// refuse with forcedViewRevisionExhausted.
std::optional<ForcedViewGrant> tryForceView(MachineEpoch epoch, MapId map, ActorId actor,
                                            const ForcedViewState& state, View view);

// The installed world, which holds the spawn catalog; mapNotInstalled
// without one, missingSpawn when it has no spawn site. Never null.
std::expected<const InstalledWorld*, Error> requireInstalledSpawnCatalog(const Core& core);

}  // namespace QzGameMachine::Step::Internal
