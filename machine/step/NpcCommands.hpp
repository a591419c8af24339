// The spawn-npc and configure-npc-activation commands. NPCs live in the
// entity table in spawn order; the NPC of ordinal k takes dynamic entity
// index 119 - k.
#pragma once

#include <cstdint>
#include <expected>

#include "machine/commit/Commit.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine {

// 0x606060 novice, 0xFFE040 expert, 0xF0F0F0 for the other profiles.
uint32_t npcEyeColor(BotProfile profile);

// Adds one alive NPC at the site. Refuses with invalidState an unstable
// site, a 33rd NPC, more NPCs than the wire entities leave room for, the
// legacy profile and an exhausted entity counter; with gameClockOverflow a
// body dmm4 protection cannot carry.
std::expected<Commit, Error> applySpawnNpc(const VersionedState& state, BotProfile profile,
                                           NpcLoadout loadout, const SpawnSiteF32& site,
                                           uint64_t seed);

// The NPC of that ordinal becomes active after threshold NPC deaths; it
// can wait only for NPCs spawned before it.
std::expected<Commit, Error> applyConfigureNpcActivation(const VersionedState& state,
                                                         uint8_t ordinal, uint8_t threshold);

}  // namespace QzGameMachine
