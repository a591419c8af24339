// The schema-driven lines of the snapshot: the rules line and one line per
// item, flag, NPC, runtime trigger, rocket, explosion, beam and sound. Every
// function appends one line to the document's buffer, without its line
// feed; a value its row refuses turns the line into "codec-mismatch " and
// the keyword.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "machine/bridge/RenderedLines.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Bridge::Native {

// The 40 rule values in the row's order; the bot inaccuracy is not written.
// Given the place of the line rendered last, a line whose values are the
// ones it was written from is copied from there (so for items and sounds).
void renderSnapshotRulesLine(std::string& out, const Rules& rules,
                             RenderedLine<Rules>* place = nullptr);

void renderSnapshotWorldItemLine(std::string& out, const WorldItemProjection& item,
                                 RenderedLine<WorldItemProjection>* place = nullptr);

void renderSnapshotCtfFlagLine(std::string& out, const CtfFlagProjection& flag);

// The NPC with its activity after deaths NPC deaths; "npc-invalid" for an
// NPC without a body, which the state's invariant excludes.
void renderSnapshotNpcLine(std::string& out, uint64_t deaths, const NpcEntity& npc);

// The "npc" line of the NPC with this body (the living one or the one kept
// at death).
void renderSnapshotNpcBody(std::string& out, const NpcEntity& npc, bool alive, bool active,
                           const AlivePlayer& body);

// The trigger at this place of the core's trigger array.
void renderSnapshotRuntimeTriggerLine(std::string& out, uint64_t worldIndex,
                                      const RuntimeTrigger& trigger);

// The owner of a short-lived entry as its line names it: an NPC by its
// place in the NPC array, an actor by its slot.
struct SnapshotOwner {
    bool npc = false;
    uint64_t index = 0;
};

// An actor owner is its slot; an NPC owner the place of the first NPC with
// its whole identity, none once it has left the array.
std::optional<SnapshotOwner> trySnapshotOwner(std::span<const NpcEntity> npcs,
                                              const ProjectileOwner& owner);

// The lines of the four short-lived kinds: false, with nothing written,
// for an entry without a transient wire slot or whose NPC owner is gone.
bool renderSnapshotRocketLine(std::string& out, std::span<const NpcEntity> npcs,
                              const ProjectileEntity& rocket);
bool renderSnapshotExplosionLine(std::string& out, std::span<const NpcEntity> npcs,
                                 const ExplosionEntity& explosion);
bool renderSnapshotBeamLine(std::string& out, std::span<const NpcEntity> npcs,
                            const BeamEntity& beam);
bool renderSnapshotSoundLine(std::string& out, std::span<const NpcEntity> npcs,
                             const SoundEntity& sound, RenderedLine<SoundLineKey>* place = nullptr);

}  // namespace QzGameMachine::Bridge::Native
