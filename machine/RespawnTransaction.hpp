// Putting a body into the world in two phases: a preparation builds the
// fresh body at the interim spawn site inside a transaction, and the
// placement then chooses the real site, telefrags what stands there and
// commits.
#pragma once

#include "machine/model/Model.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine {

// A prepared spawn still to be placed: in the candidate's core the actor's
// slot is active and its body stands alive at the interim spawn site.
struct SpawnSelectionRequest {
    ActorId actor;
    Candidate candidate;

    friend bool operator==(const SpawnSelectionRequest&, const SpawnSelectionRequest&) = default;
};

// Two bodies whose centres are at most this far apart touch: twice the
// player radius, exact in single precision.
QzGamelogicModel::F32Bits telefragDiameter(const Rules& rules);

}  // namespace QzGameMachine
