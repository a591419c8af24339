// One NPC's decision and movement tick inside the NPC advance. Internal to
// the machine module: only the advance and the tests include it.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/bot/DecisionContext.hpp"
#include "machine/bot/WorldQueries.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Error.hpp"

namespace QzGameMachine::Machine {

// What an active NPC's brain sees: its slot (array index + 8), its body's
// position and the resources its loadout lets it reason with, every living
// slot occupant of any team as a possible enemy, no items, the core's game
// time and rule values, no team, and the two queries bound to the world at
// the body's position. Neither copied nor moved, so the context's pointer to
// the queries stays good.
class NpcDecisionScene {
  public:
    NpcDecisionScene(const QzGamelogicModel::Geometry::Float64::Geometry& world, const Core& core,
                     uint64_t index, const NpcEntity& npc, const AlivePlayer& body,
                     double inaccuracy);
    // The queries answered through the memo of the advance, on its world.
    NpcDecisionScene(TraceMemo& memo, const Core& core, uint64_t index, const NpcEntity& npc,
                     const AlivePlayer& body, double inaccuracy);
    NpcDecisionScene(const NpcDecisionScene&) = delete;
    NpcDecisionScene& operator=(const NpcDecisionScene&) = delete;

    const DecisionContext& context() const { return context_; }

  private:
    void bind(const Core& core, uint64_t index, const NpcEntity& npc, const AlivePlayer& body,
              double inaccuracy);

    GeometryDecisionQueries queries_;
    DecisionContext context_;
};

// What an NPC that is not yet active holds: view (0, 0), sequence 0, no
// claim, issued at 0, no button.
PlayerInput npcIdleInput();

// The NPC at position index of npcs (the array as the advance began) after
// one frame of dtMs (1 to 64, checked by the caller): unchanged while it has
// no living body; given the idle input, and nothing else, while fewer NPCs
// of npcs are dead than its threshold; otherwise decided by its brain and
// moved one tick. Reads state, never changes it. Refused for an active NPC
// with invalidState when its body or a body it can run into has no movement
// state, mapNotInstalled without a map, and unsupportedGeometryQueryInput
// when the movement step fails. With a memo (on the same geometry, for the
// same state) the brain's ray traces go through it.
std::expected<NpcEntity, Error> stepNpc(
    const QzGamelogicModel::Geometry::Float64::Geometry& geometry, const VersionedState& state,
    const std::vector<NpcEntity>& npcs, uint64_t index, const NpcEntity& npc, uint8_t dtMs,
    double inaccuracy, TraceMemo* memo = nullptr);

}  // namespace QzGameMachine::Machine
