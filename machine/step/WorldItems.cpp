/*
 * Hands world items to living bodies, either for all touches of a frame or for one named actor,
 * through the same grantInPlace. That template runs its checks, the cooldown callback last, and
 * only then replaces the actor's resources and adds the pickup sound. The frame pass gathers its
 * cooldowns in PassCooldowns and stores them in the entity table once at the end, while
 * grantWorldItem works on a copy of the core and takes its cooldown list from the entity table.
 */
#include "machine/step/WorldItems.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/StepInternal.hpp"
#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine::Step::Internal {

namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// Pickup kinds of the projected items.
constexpr uint8_t pickupHealth = 0;
constexpr uint8_t pickupArmor = 1;
constexpr uint8_t pickupSlugs = 2;
constexpr uint8_t pickupRockets = 3;
constexpr uint8_t pickupCells = 4;

// A capped resource is taken at the cap (and stays there) and refused
// above it.
std::optional<int64_t> cappedPickup(int64_t current, int64_t amount, int64_t cap) {
    // With a cap of 200, 190 plus 25 is cut from 215 to 200. At exactly 200 the result is 200
    // again, which still counts as a grant and so starts the cooldown.
    if (current > cap) {
        return std::nullopt;
    }
    const int64_t sum = current + amount;  // current <= 200, amount <= 30000
    return sum <= cap ? sum : cap;
}

// An uncapped count whose sum no longer fits is left as it is, with the item.
std::optional<int64_t> uncappedPickup(int64_t current, int64_t amount) {
    int64_t sum = 0;
    // Signed overflow is undefined in C++, so the builtin does the addition and reports whether
    // the sum fits.
    if (__builtin_add_overflow(current, amount, &sum)) {
        return std::nullopt;
    }
    return sum;
}

// Works on its own copy of the resources: the switch picks the field and its new count, and the
// single write after it happens only when there is a count. An empty result means the item is not
// taken.
std::optional<Resources> resourcesAfterPickup(RespawnMode mode, Resources resources,
                                              uint8_t pickupKind, int64_t amount) {
    std::optional<int64_t> value;
    int64_t* field = nullptr;
    switch (pickupKind) {
        case pickupHealth:
            field = &resources.health;
            value = cappedPickup(resources.health, amount, maxHealthFromItem);
            break;
        case pickupArmor:
            field = &resources.armor;
            value = cappedPickup(resources.armor, amount, maxArmorFromItem);
            break;
        case pickupSlugs:
            field = &resources.slugs;
            value = uncappedPickup(resources.slugs, amount);
            break;
        case pickupRockets:
            field = &resources.rockets;
            // In this mode the item sets the rocket count to a fixed number, whatever the actor
            // held and whatever amount the item carries.
            value = mode == RespawnMode::midairRocket ? std::optional<int64_t>{midairRocketAmmo}
                                                      : uncappedPickup(resources.rockets, amount);
            break;
        case pickupCells:
            field = &resources.cells;
            value = uncappedPickup(resources.cells, amount);
            break;
        default:
            return std::nullopt;
    }
    if (!value) {
        return std::nullopt;
    }
    *field = *value;
    return resources;
}

// The grant on core in place, with the cooldown written through setCooldown
// (key, end) -> bool, the last check; every check runs before anything is
// written. The cooldown end on success.
template <typename SetCooldown>
std::optional<GameTime> grantInPlace(Core& core, ActorId actor, const WorldItemProjection& item,
                                     const Vec3F32& position, uint64_t slotBase,
                                     SetCooldown&& setCooldown) {
    if (!item.pickupKind) {
        return std::nullopt;
    }
    const GameTime now = core.gameNow;
    // An item whose time equals the current game time is already available; this is what lets
    // several slots take an item with a respawn time of 0.
    if (!(item.nextAvailableAt <= now.value)) {
        return std::nullopt;
    }
    const std::expected<ActiveSlot, Error> active = requireActiveSlot(core, actor);
    if (!active) {
        return std::nullopt;
    }
    const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
    if (body == nullptr) {
        return std::nullopt;
    }
    // Amounts of a well-formed catalog are at most 30000.
    const std::optional<Resources> resources = resourcesAfterPickup(
        core.rules.mode, body->resources, *item.pickupKind, static_cast<int64_t>(item.amount));
    if (!resources) {
        return std::nullopt;
    }
    const std::optional<GameTime> cooldownEnd = GameTime::tryAdd(now, item.respawnMs);
    // The order matters: setCooldown may write, so it comes after every other refusal, and it is
    // not called when the end time does not fit the clock.
    if (!cooldownEnd || !setCooldown(item.key, cooldownEnd->value)) {
        return std::nullopt;
    }
    // Only the resources of this copy change; the rest of the body goes back as it was.
    Actor occupant = active->actor;
    std::get<AlivePlayer>(occupant.life.value).resources = *resources;
    core = replaceActiveActor(std::move(core), actor, std::move(occupant));
    // Added after the actor is replaced, because that step assigns the whole core and the sound
    // has to go into the resulting entity table.
    core.entities =
        EntityTable::withSound(core.entities, slotBase, itemSoundKind(*item.pickupKind),
                               ProjectileOwner::byActor(actor), position, zeroVec3F32, now.value);
    return cooldownEnd;
}

// The item cooldowns of one pass: the committed list until the first grant,
// then one copy that every later grant writes into.
class PassCooldowns {
  public:
    explicit PassCooldowns(Shared<std::vector<ItemCooldown>> committed)
        : committed_(std::move(committed)) {}

    // As EntityTable::tryWithItemCooldown.
    bool trySet(uint16_t key, uint64_t end) {
        // Later grants must see the entries added earlier in the pass, so the changed copy is read
        // as soon as it exists.
        const std::vector<ItemCooldown>& current = changed_ ? *changed_ : *committed_;
        bool present = false;
        for (const ItemCooldown& cooldown : current) {
            present = present || cooldown.item == key;
        }
        // A full list still accepts a new end time for a key it holds; only an additional key is
        // refused, before any copy is made.
        if (!present && current.size() >= maxWorldItems) {
            return false;
        }
        if (!changed_) {
            changed_ = *committed_;
        }
        if (!present) {
            changed_->push_back(ItemCooldown{end, key});
            return true;
        }
        // Every entry with this key gets the new end, so duplicates in the list stay in agreement.
        for (ItemCooldown& cooldown : *changed_) {
            if (cooldown.item == key) {
                cooldown.availableAtMs = end;
            }
        }
        return true;
    }

    // Writes the changed list, if any, into the table.
    void storeInto(EntityTable& table) && {
        // Without a grant the table keeps the list it has. The list is moved out, which is why
        // this can only be called on an rvalue, as the last use of the object.
        if (changed_) {
            table.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(*changed_));
        }
    }

  private:
    Shared<std::vector<ItemCooldown>> committed_;
    // Empty until the first successful trySet, so a pass without grants copies no entries.
    std::optional<std::vector<ItemCooldown>> changed_;
};

// The boundary counts as touching: with a radius of 5, offsets of 3, 4 and 0 give 25 <= 25.
// Comparing squares avoids a square root.
bool touches(const Vec3F32& itemPosition, const Vec3F32& bodyPosition, double radiusSquared) {
    const QzGamelogicModel::Geometry::Float64::Vec3 item = float64OfVec3F32(itemPosition);
    const QzGamelogicModel::Geometry::Float64::Vec3 body = float64OfVec3F32(bodyPosition);
    const double dx = item.x - body.x;
    const double dy = item.y - body.y;
    const double dz = item.z - body.z;
    return (dx * dx + dy * dy) + dz * dz <= radiusSquared;
}

}  // namespace

// Within one pass the rules, the mode, the world, the triggers and the NPCs
// stay as they are, so the projection is made once and only a grant's
// cooldown moves in it; the wire-slot base is fixed likewise.
Core resolveWorldItemContacts(Core core) {
    resolveWorldItemContactsInPlace(core);
    return core;
}

void resolveWorldItemContactsInPlace(Core& core) {
    // Modes without world items, and a core without a world, leave everything untouched.
    if (!QzGamelogicModel::policy(core.rules.mode).worldItems || Core::worldOf(core) == nullptr) {
        return;
    }
    std::vector<WorldItemProjection> items = worldItemProjection(core);
    if (items.empty()) {
        return;
    }
    const double radius = static_cast<double>(core.rules.itemRadius);
    const double radiusSquared = radius * radius;
    const uint64_t slotBase = transientSlotBase(core);
    // Starts from the list committed before the pass. The core's own list stays unchanged until
    // storeInto.
    PassCooldowns cooldowns{core.entities.itemCooldowns};
    const auto setCooldown = [&cooldowns](uint16_t key, uint64_t end) {
        return cooldowns.trySet(key, end);
    };
    for (WorldItemProjection& item : items) {
        for (const SlotIndex slot : slotIndices) {
            // Looked up again for each slot, because a grant replaces the core and pointers taken
            // into it earlier must not be used afterwards.
            const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
            if (active == nullptr) {
                continue;
            }
            const AlivePlayer* body = std::get_if<AlivePlayer>(&active->actor.life.value);
            if (body == nullptr || !touches(item.position, body->position, radiusSquared)) {
                continue;
            }
            const ActorId actor = ActiveSlot::actorId(slot, *active);
            if (const std::optional<GameTime> end =
                    grantInPlace(core, actor, item, item.position, slotBase, setCooldown)) {
                // Keeps the projected item in step with its new cooldown. With a respawn time of
                // 3000 ms granted at 10000, the item becomes due at 13000 and the remaining slots
                // are refused in this pass.
                item.nextAvailableAt = end->value;
            }
        }
    }
    // Replaces only the cooldown list, so the sounds added by the grants stay in the table.
    std::move(cooldowns).storeInto(core.entities);
}

std::optional<Core> grantWorldItem(const Core& core, ActorId actor, const WorldItemProjection& item,
                                   const Vec3F32& position) {
    // All changes go to this copy, so a refused grant leaves the caller's core as it was.
    Core granted = core;
    std::optional<EntityTable> cooled;
    const auto setCooldown = [&](uint16_t key, uint64_t end) {
        // This table is built before the sound is added to granted.
        cooled = EntityTable::tryWithItemCooldown(granted.entities, key, end);
        return cooled.has_value();
    };
    if (!grantInPlace(granted, actor, item, position, transientSlotBase(core), setCooldown)) {
        return std::nullopt;
    }
    // Only the cooldown list is taken over; assigning the whole cooled table would lose the pickup
    // sound. The value is present here because a grant succeeds only after setCooldown returned
    // true.
    granted.entities.itemCooldowns = cooled->itemCooldowns;
    return granted;
}

}  // namespace QzGameMachine::Step::Internal
