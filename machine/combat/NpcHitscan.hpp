// A player's rail or shaft shot on the NPCs a hit mask names: one damage and
// one push for every NPC hit, armour and health, deaths with their cues and
// sounds, the shooter's damage pulse and the weapon's training hit count.
// The host's own command commits it alone; the lag-compensated shot runs it
// inside the transaction that already paid for the shot and hit the players.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// The NPC respawn time of a death: NPCs never come back.
inline constexpr uint64_t npcNeverRespawnMs = 2147483647;

// The shot applied to a core: bit i of the mask names the NPC at position i
// of the table. Bits of NPCs not yet active are ignored; a bit beyond the
// table or on an active dead NPC refuses the shot, as does a hit body
// without its movement state.
std::expected<Core, Error> npcHitscanCore(Core core, ActorId shooter, HitscanWeapon weapon,
                                          const View& aim, uint32_t hitMask, bool strong);
// The same on the core where it lies; a refused shot leaves it untouched.
std::expected<void, Error> applyNpcHitscanInPlace(Core& core, ActorId shooter, HitscanWeapon weapon,
                                                  const View& aim, uint32_t hitMask, bool strong);

// The host's damage-npcs-hitscan command, trusted for its mask and strength,
// committed with no transient effect.
std::expected<Commit, Error> applyNpcHitscanDamage(const VersionedState& state, ActorId shooter,
                                                   HitscanWeapon weapon, const View& aim,
                                                   uint32_t hitMask, bool strong);

// The same on an open transaction: the shooter is read from the candidate,
// so what the shot already wrote there stays; the candidate's version,
// effects and match end are kept.
std::expected<Candidate, Error> applyNpcHitscanToCandidate(Candidate candidate, ActorId shooter,
                                                           HitscanWeapon weapon, const View& aim,
                                                           uint32_t hitMask, bool strong);

}  // namespace QzGameMachine
