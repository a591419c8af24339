// The machine's entry points: creation builds the first state of a machine,
// and the three step operations take one request each and return either a
// commit or an error. None of them changes the state it is given. The two
// steps are ways into the router (machine/Router.hpp), which also serves the
// native machine's requests.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "machine/bot/DecisionContext.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

// The machine's commit record is the commit itself (base version, new
// state, effects, in that order): it is handed on, never copied nor moved.
inline Commit&& machineCommitFromCommit(Commit&& commit) {
    return std::move(commit);
}

}  // namespace QzGameMachine

namespace QzGameMachine::Machine {

// The state of a new machine: revision 0 and the initial core (eight free
// slots, empty tables, no world, the generator seeded with seed). Refused
// with invalidState when that state does not hold the whole-state invariant.
std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed);

// One request with nothing at hand beside the state. The envelope is checked
// first, whatever the command. The four spawn commands go through their
// preparation and are committed once; the player weapon commands and the
// duel-seat filling run their transactions; fireWeapon, applyKernelPickup,
// movePlayer, allMovement and advanceProjectilesBy are refused with
// invalidState; everything else goes to apply.
std::expected<Commit, Error> step(const VersionedState& state, const Request& request);

// One request with the installed collision world at hand. For the
// world-bound commands the envelope is checked and then the transaction
// run: advanceNpcs, damageNpcsHitscan (weapon byte 0 rail, 1 shaft, any
// other invalidState), fireWeapon (weapon 1 the rocket, its timing unread;
// 0 the rail; any other value the shaft), movePlayer, allMovement and
// advanceProjectilesBy. Every other command goes to step unchanged.
std::expected<Commit, Error> stepWithGeometry(
    const VersionedState& state, const Request& request,
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry);

// One decide-bot request for a managed bot, with the context the boundary
// built for it. Refused, in this order: the envelope; invalidState for any
// other command; actorUnavailable; wrongActorKind unless the occupant is an
// alive bot; invalidState for a context of another slot, team, time, mode
// or inaccuracy pattern, and for the empty brain. A decision stores the
// decided input and the new brain: one revision, no effects.
std::expected<Commit, Error> decideBotWithContext(const VersionedState& state,
                                                  const Request& request,
                                                  const DecisionContext& context);

// The second half of a spawn command: the prepared spawn committed on top of
// state (a ready preparation as it is, a selection placed and committed).
std::expected<Commit, Error> finishSpawnPreparation(const VersionedState& state,
                                                    SpawnPreparation preparation);

}  // namespace QzGameMachine::Machine
