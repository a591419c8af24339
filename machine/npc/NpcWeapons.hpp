// An NPC's one shot of a frame: its rocket, or its rail or shaft at the
// nearest body along its view. Internal to the machine module: only the NPC
// advance and the tests include it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Machine {

// An NPC's respawn delay for the players its rail or shaft kills, in every
// mode.
inline constexpr uint64_t npcHitscanRespawnDelayMs = 1000;

// The core after the shot, the NPC's own record after it (its score
// included: the core's NPC array is left alone), and the shot's effects.
struct NpcFireResult {
    Core core;
    NpcEntity npc;
    std::vector<TransientEffect> effects;
};

// Launches the NPC's rocket along its decided view. Nothing changes, not
// even the timer, unless the NPC is alive, presses fire2, the launcher is
// not disabled and its reload is over. With 120 rockets flying the shot is
// spent and launches nothing. Refused with invalidState when a game time
// passes 64 bits and transactionIdsExhausted without a rocket identity.
std::expected<NpcFireResult, Error> applyNpcFireRocket(Core core, const NpcEntity& npc);

// Fires the NPC's rail (fire1) or else its shaft (fire3) along its decided
// view, when that weapon is supplied and not disabled and the shared reload
// is over: the fire sound, the beam, and the damage, push and possibly the
// death of the nearest living slot occupant before the wall. Refused with
// invalidState when the reload passes 64 bits, unsupportedArmorAbsorb,
// deathDeadlineOverflow, and the errors of the victim's objective release.
std::expected<NpcFireResult, Error> npcFireHitscan(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, Core core, const NpcEntity& npc);

// What the fire pass leaves: the core after every shot, the NPCs' records
// after their shots in array order, and all effects in NPC order.
struct NpcFirePass {
    Core core;
    std::vector<NpcEntity> npcs;
    std::vector<TransientEffect> effects;
};

// Every NPC of stepped, in order, gets its one chance to fire on the core
// the shots before it left: the rocket when it presses fire2 and its rocket
// supply is enabled, its rail or shaft otherwise. The first refusal ends the
// pass. The core's own NPC array is left as it came.
std::expected<NpcFirePass, Error> fireNpcs(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, Core core,
    const std::vector<NpcEntity>& stepped);

// The records and effects of the same pass, run on the core where it lies;
// a refusal may leave the core spent, for the caller to drop.
struct NpcFireRecords {
    std::vector<NpcEntity> npcs;
    std::vector<TransientEffect> effects;
};
std::expected<NpcFireRecords, Error> fireNpcsInPlace(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, Core& core,
    const std::vector<NpcEntity>& stepped);

// The living slot occupant met first along the view from the body's
// position, strictly before the wall (its time rounded to single precision)
// or the range; equal times go to the lower slot.
std::optional<ActorId> tryNpcHitscanTarget(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const Core& core,
    const AlivePlayer& body, const View& view, QzGamelogicModel::F32Bits range);

}  // namespace QzGameMachine::Machine
