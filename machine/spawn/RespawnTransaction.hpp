// Putting a body into the world in two phases: a preparation builds the
// fresh body at the interim spawn site inside a transaction, and the
// placement then chooses the real site, telefrags what stands there and
// commits. The four spawn commands (activate-human, add-bot, respawn,
// to-player) are prepared here; no preparation draws from the generator.
#pragma once

#include <array>
#include <expected>
#include <string_view>
#include <variant>

#include "machine/commit/Commit.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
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

// Ready: nothing is left to place (or the request became another outcome,
// such as a queue place), the commit is the result. Selection: the body
// still needs its site.
using SpawnPreparation = std::variant<Commit, SpawnSelectionRequest>;

// Names of managed bots, taken by the number of bots present.
inline constexpr std::array<std::string_view, 8> botDisplayNames = {
    "d4Rkl0Rd", "the one", "Newb", "Monger", "Android", "Sniper", "Commando", "Paladin",
};

// Two bodies whose centres are at most this far apart touch: twice the
// player radius, exact in single precision.
QzGamelogicModel::F32Bits telefragDiameter(const Rules& rules);

// The reserved slot becomes a human (the reservation's client and deadline,
// not idle) named name, so that the texts of its admission quote it.
// invalidState for a name of more than 16 bytes (checked first);
// reservationUnavailable (token) unless the slot holds exactly this
// reservation; an older observed time commits only clock-regressed and
// keeps the reservation; a reservation whose deadline is at or before
// observed is freed and committed without effects.
std::expected<SpawnPreparation, Error> prepareActivateHumanSpawn(const VersionedState& state,
                                                                 const ReservationToken& token,
                                                                 MonotonicTimeNs observed,
                                                                 std::string_view name);

// A managed bot in the lowest allocatable free slot, named after the number
// of bots present and ready at once. A full machine commits with no change.
std::expected<SpawnPreparation, Error> prepareAddBotSpawn(const VersionedState& state);

// A dead actor whose respawn is due gets a new body (pose revision one
// higher) at the interim site; a human a new forced view, a bot its pending
// view and lock cleared. In a running clan-arena round nobody respawns.
std::expected<SpawnPreparation, Error> prepareRespawnSpawn(const VersionedState& state,
                                                           ActorId actor);

// A spectator asks to play: with both duel seats taken it is queued (and
// told its place), otherwise it leaves the queue and gets a body to place.
std::expected<SpawnPreparation, Error> prepareToPlayerSpawn(const VersionedState& state,
                                                            ActorId actor);

// A ready preparation is its commit; a selection is placed against the
// committed state and committed.
std::expected<Commit, Error> commitSpawnPreparation(const VersionedState& state,
                                                    SpawnPreparation preparation);

}  // namespace QzGameMachine
