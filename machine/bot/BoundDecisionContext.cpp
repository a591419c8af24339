/*
 * Gathers what one bot may know before it decides. The actor is checked step by step, from slot
 * number to living body, and the first failing step returns with nothing built. The rest is taken
 * from the core into a plain context, with pickups joined from the core's projection and the
 * world's catalog, and the finished value is constructed directly in its final place.
 */
#include "machine/bot/BoundDecisionContext.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Projection.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

namespace {

const AlivePlayer* aliveBodyOf(const ActiveSlot& active) {
    return std::get_if<AlivePlayer>(&active.actor.life.value);
}

// The catalog item of an authored index; keys rise strictly along a
// well-formed catalog, so the first match is the only one.
const InstalledWorldItem* catalogItem(const InstalledWorldItemCatalog& catalog, uint16_t key) {
    // The binary search relies on the ascending keys. It stops at the first key not below the
    // wanted one: with keys 2, 5 and 9 a search for 6 stops at 9, and the equality test turns that
    // into null.
    const auto found =
        std::lower_bound(catalog.items.begin(), catalog.items.end(), key,
                         [](const InstalledWorldItem& item, uint16_t k) { return item.key < k; });
    return (found != catalog.items.end() && found->key == key) ? &*found : nullptr;
}

std::vector<ItemCandidate> availableItems(const Core& core) {
    std::vector<ItemCandidate> items;
    const InstalledWorld* world = Core::worldOf(core);
    const std::vector<WorldItemProjection> projection = worldItemProjection(core);
    items.reserve(projection.size());  // one allocation
    for (const WorldItemProjection& projected : projection) {
        // A null world is ruled out here, before its catalog is read below. An item with
        // nextAvailableAt 500 is skipped at 499 and listed from 500 on.
        if (!projected.pickupKind || core.gameNow.value < projected.nextAvailableAt ||
            world == nullptr) {
            continue;
        }
        const InstalledWorldItem* item = catalogItem(world->items, projected.key);
        if (item == nullptr) {
            continue;
        }
        items.push_back(ItemCandidate{float64OfVec3F32(item->position), projected.amount,
                                      *projected.pickupKind});
    }
    return items;
}

}  // namespace

std::optional<BoundDecisionContext> tryBotDecisionContext(
    const QzGamelogicModel::Geometry::Float64::Geometry* world, const Core& core, ActorId actor,
    uint64_t inaccuracyBits) {
    const std::optional<SlotIndex> slot = SlotIndex::tryOf(actor.slot);
    if (!slot) {
        return std::nullopt;
    }
    const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, *slot).phase);
    if (active == nullptr || !ActorKind::isBot(active->actor.kind)) {
        return std::nullopt;
    }
    const AlivePlayer* body = aliveBodyOf(*active);
    if (body == nullptr || world == nullptr) {
        return std::nullopt;
    }
    DecisionContext context;
    context.slot = actor.slot;
    context.position = float64OfVec3F32(body->position);
    context.resources = body->resources;
    context.team = active->actor.team;
    context.actors = livingSlotActors(core);
    context.items = availableItems(core);
    context.now = core.gameNow;
    context.inaccuracy = std::bit_cast<double>(inaccuracyBits);
    context.rocketSpeed = widened(core.rules.rocketSpeed);
    context.shaftRange = widened(core.rules.shaftRange);
    context.mode = core.rules.mode;
    // The bound value can be neither copied nor moved, so std::in_place builds it inside the
    // optional, and returning that temporary needs no move either.
    return std::optional<BoundDecisionContext>(std::in_place, *world, std::move(context));
}

}  // namespace QzGameMachine
