// The per-slot lines of the step response. Each renderer appends one line
// (without a line break) and answers true when the slot qualifies for its
// section; it appends nothing and answers false otherwise. Free and reserved
// slots qualify for none. Given the place of the line rendered last, a line
// whose values are the ones it was written from is copied from there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "machine/bridge/RenderedLines.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine::Bridge::Native {

// "project": team, join time, readiness and the life; ready holds slot indices.
bool renderProjectionLine(std::string& out, std::span<const uint64_t> readySlots, SlotIndex slot,
                          const SlotCell& cell, RenderedLine<ProjectLineKey>* place = nullptr);
// "bot": only a bot occupant whose brain has a profile.
bool renderBotProjectionLine(std::string& out, SlotIndex slot, const BotBrain& brain,
                             const SlotCell& cell, RenderedLine<InputLineKey>* place = nullptr);
// "input": every occupant.
bool renderInputProjectionLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                               RenderedLine<InputLineKey>* place = nullptr);
// "dead-resource": a dead occupant.
bool renderDeadResourcesLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                             RenderedLine<DeadResourceLineKey>* place = nullptr);
// "protection": in dmm4 only, an alive occupant with a spawn-protection deadline.
bool renderSpawnProtectionLine(std::string& out, QzGamelogicModel::RespawnMode mode, SlotIndex slot,
                               const SlotCell& cell);
// "capture": an alive or dead occupant.
bool renderCaptureLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                       RenderedLine<CaptureLineKey>* place = nullptr);
// "queued": the queue entry at queueIndex (0-based) when its slot is
// occupied; the position is queueIndex + 1, so a gap keeps later numbers.
bool renderDuelQueueLine(std::string& out, const Core& core, uint64_t queuedSlot,
                         uint64_t queueIndex);
// "identity": every occupant.
bool renderDisplayIdentityLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                               RenderedLine<IdentityLineKey>* place = nullptr);
// "pose": an alive or dead occupant, the body kept at death for a dead one.
bool renderPoseProjectionLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                              RenderedLine<PoseLineKey>* place = nullptr);
// "view-lock": an occupant holding a client forced-view lock.
bool renderClientForcedViewLine(std::string& out, SlotIndex slot, const SlotCell& cell);

// The bot line's profile code: legacy 0, dummy 1, modern by skill (novice 3,
// standard 2, expert 4); none for an empty brain.
std::optional<uint64_t> tryBotProfileCode(const BotBrain& brain);

// The project line's team code: 0, 1, and 2 for any other value.
uint64_t teamCode(QzGamelogicModel::RespawnTeam team);

}  // namespace QzGameMachine::Bridge::Native
