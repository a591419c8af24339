// Which installed spawn site an actor enters the world at, and which actors
// a set of touched slots would telefrag. Pure: the core is only read, and
// every random value comes from the generator handed in, which is returned
// advanced.
//
// An actor that lies dead prefers sites far from its corpse: the sites are
// walked from the farthest to the nearest with a fair coin at each, and a
// site that would telefrag a living actor is struck out before the next
// walk. Any other actor gets an eligible site uniformly at random, occupied
// or not.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/GameplayRng.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::SpawnSelection {

// Whether a site, named by its catalog index, must not be spawned at.
using RejectionTest = std::function<bool(uint64_t siteIndex)>;

// The chosen catalog index, if any, and the generator after the draws.
struct SiteChoice {
    std::optional<uint64_t> site;
    GameplayRng rng;

    friend constexpr bool operator==(const SiteChoice&, const SiteChoice&) = default;
};

// The site for an actor of team in mode. No eligible site gives none and
// draws nothing. Without a death position one value is drawn and the
// rejection test is never asked; with one, the farthest-first walk runs and
// the last remaining candidate is taken untested.
SiteChoice selectSite(const GameplayRng& rng, std::span<const SpawnSiteF32> sites,
                      QzGamelogicModel::RespawnMode mode, QzGamelogicModel::RespawnTeam team,
                      bool hasDeathPosition, const QzGamelogicModel::Vec3F32& deathPosition,
                      const RejectionTest& rejects);

// Whether the mask names a living actor other than actor; none when a named
// slot (other than the actor's own) holds no body.
std::optional<bool> maskTelefrags(const Core& core, ActorId actor, uint8_t mask);

// The living actors the mask names, other than actor, in ascending slots;
// none as for maskTelefrags.
std::optional<std::vector<ActorId>> maskTelefragVictims(const Core& core, ActorId actor,
                                                        uint8_t mask);

// ---- The steps of the above, exposed for their tests ----

// The occupants of the mask's slots, ascending, the actor's own slot left
// out; none when one of them is free, reserved or without a body.
std::optional<std::vector<ActorId>> resolveTouchMask(uint8_t mask, ActorId actor, const Core& core);

// Indices of the sites the team may use, ascending.
std::vector<uint64_t> eligibleIndices(std::span<const SpawnSiteF32> sites,
                                      QzGamelogicModel::RespawnMode mode,
                                      QzGamelogicModel::RespawnTeam team);

// The given indices from the farthest site to the nearest, by the squared
// single-precision distance to deathPosition; equal distances by index.
std::vector<uint64_t> orderedByDistance(std::span<const SpawnSiteF32> sites,
                                        std::span<const uint64_t> indices,
                                        const QzGamelogicModel::Vec3F32& deathPosition);

struct StopDraw {
    bool stop = false;
    GameplayRng rng;
};
// One draw: stop when its lowest bit is set.
StopDraw drawStop(const GameplayRng& rng);

struct UniformDraw {
    uint64_t value = 0;
    GameplayRng rng;
};
// One draw v, always taken; v mod n, or 0 when n is 0.
UniformDraw drawUniform(const GameplayRng& rng, uint64_t n);

struct WalkDraw {
    uint64_t position = 0;
    GameplayRng rng;
};
// A position among n >= 2 candidates: a coin at each but the last.
WalkDraw walkToCandidate(uint64_t n, const GameplayRng& rng);

// The farthest-first choice among candidates (site indices in walk order),
// striking out rejected sites; the last one left is taken untested.
SiteChoice selectDeadSite(const RejectionTest& rejects, std::vector<uint64_t> candidates,
                          const GameplayRng& rng);

}  // namespace QzGameMachine::SpawnSelection
