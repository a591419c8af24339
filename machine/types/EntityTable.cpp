/*
 * Updates the entity table as a value: an operation builds a new list for the array it changes,
 * puts it behind a fresh holder and returns the resulting table, while untouched arrays stay
 * shared with the input. Sounds and beams get their wire numbers from a scan of the entities now
 * in the table; no separate record of taken numbers exists, so pruning an entity is what frees its
 * number. The well-formedness checks only report and repair nothing. Rockets are read for their
 * wire numbers but never moved, added or expired here.
 */
#include "machine/types/EntityTable.hpp"

#include <bitset>
#include <memory>

#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;

namespace {

using WireSlotSet = std::bitset<maxTransientWireSlot>;

template <typename Entity>
void markWireSlots(const std::vector<Entity>& entities, WireSlotSet& held) {
    for (const Entity& entity : entities) {
        // A uint8_t reaches 255 while the set has 128 bits, and bitset::set throws
        // std::out_of_range past its end. A number such as 200 is skipped without loss, since it
        // could not be handed out anyway.
        if (entity.wireSlot.has_value() && *entity.wireSlot < maxTransientWireSlot) {
            held.set(*entity.wireSlot);
        }
    }
}

// Survivors keep their order; an array that loses nothing keeps its holder.
template <typename Entity, typename Keep>
Shared<std::vector<Entity>> keepWhile(const Shared<std::vector<Entity>>& entities, Keep keep) {
    std::vector<Entity> survivors;
    survivors.reserve(entities->size());
    for (const Entity& entity : *entities) {
        if (keep(entity)) {
            survivors.push_back(entity);
        }
    }
    // Filtering can only drop elements, so equal sizes prove that nothing was lost and the copied
    // survivors can be discarded.
    if (survivors.size() == entities->size()) {
        return entities;
    }
    return Shared<std::vector<Entity>>(std::move(survivors));
}

template <typename Entity>
Shared<std::vector<Entity>> appended(const Shared<std::vector<Entity>>& entities, Entity entity) {
    // Other tables may share this holder, so the list is copied before it grows; they keep the
    // shorter list.
    std::vector<Entity> next = *entities;
    next.push_back(std::move(entity));
    return Shared<std::vector<Entity>>(std::move(next));
}

BeamEntity freshBeam(const EntityTable::BeamPulse& pulse, bool shaft,
                     std::optional<uint8_t> wireSlot) {
    BeamEntity beam;
    beam.owner = pulse.owner;
    beam.origin = pulse.origin;
    beam.view = pulse.view;
    beam.endpoint = pulse.endpoint;
    beam.activationSequence = pulse.activationSequence;
    // There is no earlier pulse to keep, so the previous fields repeat the current geometry while
    // previousStartMs stays 0.
    beam.previousOrigin = pulse.origin;
    beam.previousView = pulse.view;
    beam.previousEndpoint = pulse.endpoint;
    beam.wireSlot = wireSlot;
    beam.startMs = pulse.startMs;
    beam.expiresAtMs = pulse.expiresAtMs;
    beam.previousStartMs = 0;
    beam.rangeBits = pulse.rangeBits;
    beam.lengthBits = pulse.lengthBits;
    beam.shaft = shaft;
    beam.strong = pulse.strong;
    return beam;
}

// The beam's current pulse moves into its previous fields; owner, wire slot
// and shaft flag stay.
BeamEntity renewedBeam(const BeamEntity& beam, const EntityTable::BeamPulse& pulse) {
    BeamEntity next = beam;
    // The old values are read from the untouched input beam, not from next. A beam started at 1000
    // and renewed by a pulse at 1050 ends with previousStartMs 1000 and startMs 1050; the pulse
    // before 1000 is forgotten.
    next.previousOrigin = beam.origin;
    next.previousView = beam.view;
    next.previousEndpoint = beam.endpoint;
    next.previousStartMs = beam.startMs;
    next.origin = pulse.origin;
    next.view = pulse.view;
    next.endpoint = pulse.endpoint;
    next.activationSequence = pulse.activationSequence;
    next.rangeBits = pulse.rangeBits;
    next.lengthBits = pulse.lengthBits;
    next.strong = pulse.strong;
    next.startMs = pulse.startMs;
    next.expiresAtMs = pulse.expiresAtMs;
    return next;
}

// The alive body, or the body kept in the dead form; null when absent.
const AlivePlayer* lifeBody(const PlayerLife& life) {
    // The returned pointer points into the given life, so it must not be used after that life is
    // destroyed or changes form.
    if (const auto* alive = std::get_if<AlivePlayer>(&life.value)) {
        return alive;
    }
    if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        return &dead->body;
    }
    return nullptr;
}

EntityTable buildEmptyTable() {
    EntityTable table;
    std::array<CounterState, maxDynamicEntitySlots> generations;
    generations.fill(CounterState::next(0));
    table.entityGenerations = Shared<std::array<CounterState, maxDynamicEntitySlots>>(generations);
    table.projectileIds = CounterState::next(0);
    return table;
}

}  // namespace

// Counts the NPCs dead at this moment, not deaths over time, so the result falls when one comes
// back to life. Given to NpcEntity::activeAfter, a count of 2 meets the thresholds 0 to 2 but not
// 3.
uint64_t npcDeathCount(const std::vector<NpcEntity>& npcs) {
    uint64_t dead = 0;
    for (const NpcEntity& npc : npcs) {
        if (std::holds_alternative<DeadPlayer>(npc.life.value)) {
            ++dead;
        }
    }
    return dead;
}

bool NpcEntity::wellFormed(const NpcEntity& npc) {
    if (npc.displayName.size() > maxNpcDisplayNameBytes || npc.id.index >= maxDynamicEntitySlots ||
        std::holds_alternative<BotBrain::None>(npc.brain.value)) {
        return false;
    }
    // A dead NPC is held to the same rules as a living one, through the body its dead form keeps.
    const AlivePlayer* body = lifeBody(npc.life);
    if (body == nullptr) {
        return false;  // the empty form
    }
    if (!stableVec3F32(body->position) || !stableVec3F32(body->velocity)) {
        return false;
    }
    // The movement state is optional. When present it must also project to the body's position and
    // velocity, so code that changes one side has to update the other.
    if (!body->movement.has_value()) {
        return true;
    }
    return CanonicalMovementState::wellFormed(*body->movement) &&
           CanonicalMovementState::projectsTo(*body->movement, body->position, body->velocity);
}

const EntityTable& EntityTable::empty() {
    // Built on the first call and then shared by every caller; copy it to get a table that can be
    // changed.
    static const EntityTable table = buildEmptyTable();
    return table;
}

std::optional<uint8_t> EntityTable::allocateTransientWireSlot(const EntityTable& table,
                                                              uint64_t base) {
    if (base >= maxTransientWireSlot) {
        return std::nullopt;
    }
    // The set is rebuilt on each call and nothing is reserved. Two calls on the same table return
    // the same number, so an entity must be stored before a number is requested for the next one.
    WireSlotSet held;
    markWireSlots(*table.projectiles, held);
    markWireSlots(*table.explosions, held);
    markWireSlots(*table.beams, held);
    markWireSlots(*table.sounds, held);
    // NPCs and flags are not consulted: the base already counts the NPCs,
    // which are drawn on the numbers just below it.
    for (uint64_t n = base; n < maxTransientWireSlot; ++n) {
        if (!held.test(n)) {
            return static_cast<uint8_t>(n);
        }
    }
    return std::nullopt;
}

// The end is exclusive: an explosion started at 1000 is kept at 1499 and dropped at 1500, and a
// sound started at 1000 is dropped at 2000. Rockets stay, even past their expiresAtMs.
EntityTable EntityTable::pruneExplosions(const EntityTable& table, uint64_t nowMs) {
    EntityTable next = table;
    // The lifetime sums wrap modulo 2^64 (unsigned arithmetic) on purpose.
    next.explosions = keepWhile(table.explosions, [nowMs](const ExplosionEntity& e) {
        return nowMs < e.startMs + explosionLifetimeMs;
    });
    // Beams carry their own end time, so no lifetime is added here.
    next.beams =
        keepWhile(table.beams, [nowMs](const BeamEntity& b) { return nowMs < b.expiresAtMs; });
    next.sounds = keepWhile(table.sounds, [nowMs](const SoundEntity& s) {
        return nowMs < s.startMs + soundLifetimeMs;
    });
    return next;
}

EntityTable EntityTable::withSound(EntityTable table, uint64_t base, SoundKind kind,
                                   const std::optional<ProjectileOwner>& source,
                                   const Vec3F32& position, const Vec3F32& velocity,
                                   uint64_t startMs) {
    SoundEntity sound;
    sound.source = source;
    sound.position = position;
    sound.velocity = velocity;
    // The number must be chosen before the sound list is released below: once moved out of the
    // table, the existing sounds could no longer mark their numbers as held. When no number is
    // free, the sound is still added, without one.
    sound.wireSlot = allocateTransientWireSlot(table, base);
    sound.startMs = startMs;
    sound.kind = kind;
    std::vector<SoundEntity> sounds =
        Shared<std::vector<SoundEntity>>::release(std::move(table.sounds));
    sounds.push_back(std::move(sound));
    table.sounds = Shared<std::vector<SoundEntity>>(std::move(sounds));
    return table;
}

EntityTable EntityTable::withBeamPulse(const EntityTable& table, uint64_t base,
                                       const BeamPulse& pulse) {
    // Allocation changes nothing in the table, so a renewal, which keeps the beam's own number,
    // can simply ignore this one.
    const std::optional<uint8_t> wireSlot = allocateTransientWireSlot(table, base);
    EntityTable next = table;
    if (pulse.shaft) {
        const std::vector<BeamEntity>& beams = *table.beams;
        for (size_t i = 0; i < beams.size(); ++i) {
            // The owner alone decides the match and expiry is not tested, so a shaft beam past its
            // end that has not yet been pruned is renewed rather than joined by a second one. Rail
            // beams of the same owner are passed over.
            if (beams[i].shaft && beams[i].owner == pulse.owner) {
                std::vector<BeamEntity> renewed = beams;
                renewed[i] = renewedBeam(beams[i], pulse);
                next.beams = Shared<std::vector<BeamEntity>>(std::move(renewed));
                return next;
            }
        }
    }
    next.beams = appended(table.beams, freshBeam(pulse, pulse.shaft, wireSlot));
    return next;
}

uint64_t EntityTable::itemAvailableAt(const EntityTable& table, uint16_t item) {
    for (const ItemCooldown& cooldown : *table.itemCooldowns) {
        if (cooldown.item == item) {
            return cooldown.availableAtMs;
        }
    }
    // As a time, 0 is never later than the clock, so an item without an entry compares as already
    // available.
    return 0;
}

std::optional<EntityTable> EntityTable::tryWithItemCooldown(const EntityTable& table, uint16_t item,
                                                            uint64_t availableAtMs) {
    const std::vector<ItemCooldown>& cooldowns = *table.itemCooldowns;
    bool present = false;
    for (const ItemCooldown& cooldown : cooldowns) {
        present = present || cooldown.item == item;
    }
    std::vector<ItemCooldown> changed;
    // The size limit applies only to new entries. In a full list the cooldown of a listed item can
    // still be changed, while an unlisted item gives an empty result and the caller's table stays
    // as it was.
    if (present) {
        changed = cooldowns;
        for (ItemCooldown& cooldown : changed) {
            if (cooldown.item == item) {
                cooldown.availableAtMs = availableAtMs;
            }
        }
    } else if (cooldowns.size() < maxWorldItems) {
        changed = cooldowns;
        changed.push_back(ItemCooldown{availableAtMs, item});
    } else {
        return std::nullopt;
    }
    EntityTable next = table;
    next.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(changed));
    return next;
}

bool EntityTable::itemCooldownsWellFormed(const EntityTable& table, const InstalledWorld* world) {
    const std::vector<ItemCooldown>& cooldowns = *table.itemCooldowns;
    if (cooldowns.size() > maxWorldItems) {
        return false;
    }
    // An empty list is accepted before the world is looked at, so a table without cooldowns passes
    // even with a null world.
    if (cooldowns.empty()) {
        return true;
    }
    if (world == nullptr) {
        return false;
    }
    // Keys are 16 bits wide, so two bit sets keep both tests linear.
    auto seen = std::make_unique<std::bitset<65536>>();
    // Each set takes 8 KiB, which is kept on the heap rather than the stack.
    auto catalogKeys = std::make_unique<std::bitset<65536>>();
    for (const InstalledWorldItem& item : world->items.items) {
        catalogKeys->set(item.key);
    }
    for (const ItemCooldown& cooldown : cooldowns) {
        // A repeated key fails at its second entry, because the first has already set its bit in
        // seen.
        if (seen->test(cooldown.item) || !catalogKeys->test(cooldown.item)) {
            return false;
        }
        seen->set(cooldown.item);
    }
    return true;
}

// The bounds are inclusive: 25 gives pain25, 26 gives pain50 and 76 gives pain100. Zero and
// negative health fall into the lowest group.
SoundKind painSoundKind(int64_t health) {
    if (health <= 25) {
        return SoundKind::pain25;
    }
    if (health <= 50) {
        return SoundKind::pain50;
    }
    if (health <= 75) {
        return SoundKind::pain75;
    }
    return SoundKind::pain100;
}

// Any kind other than 0 and 1 gets the ammo sound, so a new item kind needs its own case to sound
// different.
SoundKind itemSoundKind(uint8_t itemKind) {
    switch (itemKind) {
        case 0:
            return SoundKind::itemHealth;
        case 1:
            return SoundKind::itemArmor;
        default:
            return SoundKind::itemAmmo;
    }
}

}  // namespace QzGameMachine
