// The whole-state invariant, split into the checks it is made of so that each
// can be exercised on its own. The two entry points, VersionedState::wellFormed
// and Core::wellFormed, are declared with the core record; they run the
// clauses below in order and stop at the first that fails.
//
// Every check is linear in the size of what it reads: uniqueness is tested by
// sorting small bounded copies or by marking, never by comparing all pairs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "machine/model/Respawn.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Deliveries.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/ForcedView.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Match.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// The clauses of the whole-state invariant, in the order they are checked.
enum class InvariantClause : uint8_t {
    installedWorld,            // installedWorldWellFormed
    runtimeTriggers,           // runtimeTriggersWellFormed
    slotCells,                 // slotCellWellFormed for each slot
    botBrains,                 // botBrainsWellFormed
    slotClientsUnique,         // slotClientsUnique
    reservationSerialsUnique,  // reservationSerialsUnique
    postMatchActor,            // postMatchActorWellFormed
    ctfCarriers,               // ctfCarriersWellFormed, with an objective
    armorAbsorb,               // Rules::armorAbsorbSupported
    rocketSpeed,               // rocketSpeedWellFormed
    matchState,                // matchStateWellFormed
    rngSchema,                 // the generator's schema version is 1
    rewindHistory,             // RewindHistory::wellFormed
    sacrifice,                 // sacrificeWellFormed
    entityCtf,                 // entityCtfWellFormed
    itemCooldowns,             // EntityTable::itemCooldownsWellFormed
    projectiles,               // projectilesWellFormed
    npcs,                      // npcsWellFormed
    trainingGoal,              // trainingGoalWellFormed
    deliveries,                // deliveryStateWellFormed
};

inline constexpr std::array<InvariantClause, 20> invariantClauses = {
    InvariantClause::installedWorld,    InvariantClause::runtimeTriggers,
    InvariantClause::slotCells,         InvariantClause::botBrains,
    InvariantClause::slotClientsUnique, InvariantClause::reservationSerialsUnique,
    InvariantClause::postMatchActor,    InvariantClause::ctfCarriers,
    InvariantClause::armorAbsorb,       InvariantClause::rocketSpeed,
    InvariantClause::matchState,        InvariantClause::rngSchema,
    InvariantClause::rewindHistory,     InvariantClause::sacrifice,
    InvariantClause::entityCtf,         InvariantClause::itemCooldowns,
    InvariantClause::projectiles,       InvariantClause::npcs,
    InvariantClause::trainingGoal,      InvariantClause::deliveries,
};

// The enumerator's name, for diagnostics and test output.
std::string_view invariantClauseName(InvariantClause clause);

// One clause on a core of the machine with this epoch.
bool invariantClauseHolds(InvariantClause clause, MachineEpoch epoch, const Core& core);

// The first clause, in order, that the core breaks; none for a well-formed core.
std::optional<InvariantClause> firstFailingInvariantClause(MachineEpoch epoch, const Core& core);

// The same answer for a core built from checked, a core that holds the whole
// invariant under the same epoch: a clause whose inputs the two share (the
// same shared holders and equal small values) is known to hold and is not
// examined again.
std::optional<InvariantClause> firstFailingInvariantClauseSince(MachineEpoch epoch,
                                                                const Core& core,
                                                                const Core& checked);

bool signedInt16Representable(int64_t x);
bool signedInt32Representable(int64_t x);
// Each element below the next; true for zero or one element.
bool strictlyAscendingNats(std::span<const uint64_t> values);

// The counter is exhausted, or its next value lies above v.
bool counterAdmits(const CounterState& counter, uint64_t v);

// At most 16384 triggers; only teleports have targets and only teleports are
// targets; a trigger never targets itself, and names each target once.
bool runtimeTriggersWellFormed(std::span<const RuntimeTrigger> triggers);

// A bot carries no forced view; each forced-view identity of a human names
// this machine, the installed map (world may be null), this actor and the
// current view revision.
bool forcedViewStateWellFormed(MachineEpoch epoch, const InstalledWorld* world, ActorId id,
                               bool human, const ForcedViewState& state);

// Scores fit 32 bits, and modes without teams keep them at 0.
bool matchStateWellFormed(QzGamelogicModel::RespawnMode mode, const MatchState& match);

// The stored rocket speed is stable and, as a signed 32-bit pattern, above 0.
bool rocketSpeedWellFormed(const Rules& rules);

// The bases are well formed, the objective is structurally sound, both flag
// identities were issued and neither flag's wire number is a base's.
bool ctfObjectiveWellFormed(const EntityTable& entities, const InstalledCtfBaseCatalog& bases,
                            const CtfObjectiveState& objective);

// A CTF objective exists exactly in capture the flag with a world installed,
// and then it is well formed against the world's bases.
bool entityCtfWellFormed(const EntityTable& entities, QzGamelogicModel::RespawnMode mode,
                         const InstalledWorld* world);

// At most 120 rockets with distinct issued ids, stable vectors and a launch
// before the expiry.
bool projectilesWellFormed(const EntityTable& entities);

// At most 32 NPCs, each well formed and issued, with identities distinct
// from one another and from the two flags.
bool npcsWellFormed(const EntityTable& entities);

// ---- Checks that read the whole core ----

// The installed world, when there is one: issued by this machine, catalogs
// well formed, spawns for both teams in capture the flag, and its items fit
// the wire numbers beside the mode's objective and the runtime triggers.
bool installedWorldWellFormed(MachineEpoch epoch, const Core& core);

// A reservation or an occupant needs a world and identities its counters
// issued; an occupant's forced view and body must also hold.
bool slotCellWellFormed(MachineEpoch epoch, const InstalledWorld* world,
                        const CounterState& reservationSerials, SlotIndex slot,
                        const SlotCell& cell);

// Brains only in bot slots, with their generators' schema, and a slot with a
// brain has its occupant's ready flag set.
bool botBrainsWellFormed(const Core& core);

// No client number, and no reservation serial, appears in two slots.
bool slotClientsUnique(const Core& core);
bool reservationSerialsUnique(const Core& core);

// A pending match end names the result slot's current occupant while the
// contact resolution is open after the match ended.
bool postMatchActorWellFormed(const Core& core);

// A carried flag's carrier is its slot's current occupant and has a life.
bool ctfFlagCarrierWellFormed(const Core& core, const CtfFlagEntity& flag);
bool ctfCarriersWellFormed(const Core& core, const CtfObjectiveState& objective);

// The weapon decision journal: empty without a world; otherwise bounded,
// ascending, one decision per request, each well formed, every cached
// decision in it, and each recipient the human occupant of its slot.
bool deliveryStateWellFormed(MachineEpoch epoch, const InstalledWorld* world,
                             const SlotTable& slots, GameTime now, const DeliveryState& deliveries);
bool weaponRecipientCellWellFormed(const InstalledWorld& world, const CounterState& counter,
                                   GameTime now, const SlotTable& slots, SlotIndex slot,
                                   const std::optional<WeaponRecipientState>& cell);

}  // namespace QzGameMachine
