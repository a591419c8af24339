// Turning a slot into an occupied one: the newcomer's occupant record, its
// team, its place in the duel queue when both seats are taken, and its fresh
// body, prepared either as a finished commit or as a spawn still to be
// placed on a site.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "machine/model/Respawn.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine::Step::Internal {

struct ActorAdmission {
    ActorId actor;             // the slot and the occupant epoch the newcomer gets
    CounterState slotCounter;  // stored in the slot cell, already past the actor's epoch
    ActorKind kind;
    std::string displayName;                    // bytes, at most 16; a human brings its own
    std::vector<TransientEffect> priorEffects;  // committed before the admission's own
    bool readyOnAdmission = false;              // the slot joins the front of the ready list

    friend bool operator==(const ActorAdmission&, const ActorAdmission&) = default;
};

// Admits into core (the committed one, or one the caller already changed).
// Duel-like with both seats taken: queued without a body, committed with the
// prior effects and the private queue text. Otherwise the occupant gets a
// fresh body at the interim site: in a running clan-arena round it joins
// dead and is committed; else it is handed back for placement with the tele-in
// sound in its candidate. The effects are the prior ones, the team text (team
// modes only), then the rebalance texts. Refused with mapNotInstalled,
// missingSpawn, gameClockOverflow, transientEffectLimitExceeded and the
// commit's refusals; state is never changed.
std::expected<SpawnPreparation, Error> prepareActorAdmission(const VersionedState& state, Core core,
                                                             ActorAdmission admission);

// A fresh occupant with an empty name at the site: alive, or dead with its
// body kept when it arrives during a running clan-arena round; a human gets
// its first forced view under epoch and the catalog's map. core gives the
// mode, the game time and the match. teamAssignmentRequired for an
// unassigned team in a team mode, gameClockOverflow from the body.
std::expected<Actor, Error> tryBuildFreshSpawnedActor(const Core& core, MachineEpoch epoch,
                                                      const InstalledWorld& catalog,
                                                      const SpawnSiteF32& site, ActorId actor,
                                                      const ActorKind& kind,
                                                      QzGamelogicModel::RespawnTeam team);

// A transaction on state's version whose working core is core and whose
// effects are effects, with no match end. transientEffectLimitExceeded
// beyond 4080 effects.
std::expected<Candidate, Error> tryCandidateWithEffects(const VersionedState& state, Core core,
                                                        std::vector<TransientEffect> effects);

}  // namespace QzGameMachine::Step::Internal
