/*
 * Forwards the two world queries to the bound query object, which must be set before either is
 * asked, and lists the living occupants of the player slots by walking the slots in order.
 */
#include "machine/bot/DecisionContext.hpp"

#include <variant>

#include "machine/base/Assert.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine {

bool DecisionContext::canSee(const QzGamelogicModel::Geometry::Float64::Vec3& target) const {
    QZ_ASSERT(queries != nullptr);
    return queries->canSee(target);
}

std::optional<double> DecisionContext::wallDistance(const View& view, uint64_t direction) const {
    QZ_ASSERT(queries != nullptr);
    return queries->wallDistance(view, direction);
}

std::vector<ActorCandidate> livingSlotActors(const Core& core) {
    std::vector<ActorCandidate> actors;
    actors.reserve(maxPlayerSlots);  // one allocation per decision, not one per growth
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr) {
            continue;
        }
        // Empty and dead slots leave no gap, so an index in the list is not a slot number: with
        // only slots 0 and 5 alive, slot 5 sits at index 1. Use the stored actor id instead.
        if (const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value)) {
            actors.push_back(ActorCandidate{ActiveSlot::actorId(slot, *active),
                                            float64OfVec3F32(body->position),
                                            float64OfVec3F32(body->velocity), active->actor.team});
        }
    }
    return actors;
}

}  // namespace QzGameMachine
