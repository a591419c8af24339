// Every world entity that is not a player slot: the capture-the-flag
// objective, item cooldowns, rockets, explosions, beams, sounds and NPCs,
// with the counters that name rockets and dynamic entities and the hand-out
// of transient wire entity numbers.
//
// The table is a value. Each array sits behind its own shared holder, so
// copying a table costs a few reference counts and an operation copies only
// the arrays it changes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Objective.hpp"
#include "machine/types/Shared.hpp"
#include "machine/types/SoundKind.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

inline constexpr uint64_t explosionLifetimeMs = 500;
inline constexpr uint64_t soundLifetimeMs = 1000;
inline constexpr uint64_t maxTransientWireSlot = 128;
inline constexpr uint64_t maxNpcs = 32;
inline constexpr uint64_t maxNpcDisplayNameBytes = 16;

// Who fired a rocket, beam or explosion, or caused a sound.
struct ProjectileOwner {
    struct ByActor {
        ActorId actor;
        friend bool operator==(const ByActor&, const ByActor&) = default;
    };
    struct ByNpc {
        DynamicEntityId npc;
        friend bool operator==(const ByNpc&, const ByNpc&) = default;
    };
    std::variant<ByActor, ByNpc> form;

    static ProjectileOwner byActor(ActorId actor) { return {ByActor{actor}}; }
    static ProjectileOwner byNpc(DynamicEntityId npc) { return {ByNpc{npc}}; }

    friend bool operator==(const ProjectileOwner&, const ProjectileOwner&) = default;
};

// A rocket in flight.
struct ProjectileEntity {
    ProjectileOwner owner;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    std::optional<uint8_t> wireSlot;
    uint64_t id = 0;  // from the table's projectileIds
    uint64_t launchedAtMs = 0;
    uint64_t expiresAtMs = 0;
    bool strong = false;

    friend bool operator==(const ProjectileEntity&, const ProjectileEntity&) = default;
};

struct ExplosionEntity {
    ProjectileOwner owner;
    QzGamelogicModel::Vec3F32 position;
    std::optional<uint8_t> wireSlot;
    uint64_t startMs = 0;
    bool strong = false;

    friend bool operator==(const ExplosionEntity&, const ExplosionEntity&) = default;
};

// A rail or shaft beam. A shaft beam is renewed in place by its owner's next
// pulse; the previous fields keep the pulse before.
struct BeamEntity {
    ProjectileOwner owner;
    QzGamelogicModel::Vec3F32 origin;
    View view;
    QzGamelogicModel::Vec3F32 endpoint;
    int64_t activationSequence = 0;  // the shot's input timing, signed
    QzGamelogicModel::Vec3F32 previousOrigin;
    View previousView;
    QzGamelogicModel::Vec3F32 previousEndpoint;
    std::optional<uint8_t> wireSlot;
    uint64_t startMs = 0;
    uint64_t expiresAtMs = 0;
    uint64_t previousStartMs = 0;  // 0 for a fresh beam
    uint32_t rangeBits = 0;        // binary32 reach, drawn when nothing is hit
    uint32_t lengthBits = 0;       // binary32 drawn length
    bool shaft = false;
    bool strong = false;

    friend bool operator==(const BeamEntity&, const BeamEntity&) = default;
};

struct SoundEntity {
    std::optional<ProjectileOwner> source;  // none for flag cues and the like
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    std::optional<uint8_t> wireSlot;
    uint64_t startMs = 0;
    SoundKind kind = SoundKind::boom;

    friend bool operator==(const SoundEntity&, const SoundEntity&) = default;
};

struct NpcEntity {
    DynamicEntityId id;
    std::vector<uint8_t> displayName;  // at most 16 bytes; empty at spawn
    SpawnSiteF32 spawnSite;
    NpcLoadout loadout;
    BotBrain brain;  // never the empty brain
    PlayerInput input;
    PlayerLife life;  // never absent; alive at spawn
    int64_t score = 0;
    uint64_t deathAtMs = 0;
    uint32_t bodyRgb = 0;
    uint32_t eyeRgb = 0;
    uint8_t activationThreshold = 0;  // NPC deaths after which it becomes active

    static bool wellFormed(const NpcEntity& npc);
    static bool activeAfter(const NpcEntity& npc, uint64_t deaths) {
        return deaths >= npc.activationThreshold;
    }

    friend bool operator==(const NpcEntity&, const NpcEntity&) = default;
};

// The entity number of an NPC or a flag as the whole-state invariant reads
// it: its index, after the player numbers.
constexpr uint64_t wireEntityNumber(const DynamicEntityId& id) {
    return id.index + maxPlayerSlots;
}

// NPCs whose life is in the dead form.
uint64_t npcDeathCount(const std::vector<NpcEntity>& npcs);

struct ItemCooldown {
    uint64_t availableAtMs = 0;
    uint16_t item = 0;  // key of an item of the installed catalog

    friend bool operator==(const ItemCooldown&, const ItemCooldown&) = default;
};

struct EntityTable {
    Shared<std::array<CounterState, maxDynamicEntitySlots>> entityGenerations;
    std::optional<CtfObjectiveState> ctf;
    Shared<std::vector<ItemCooldown>> itemCooldowns;
    CounterState projectileIds;
    Shared<std::vector<ProjectileEntity>> projectiles;
    Shared<std::vector<ExplosionEntity>> explosions;
    Shared<std::vector<BeamEntity>> beams;
    Shared<std::vector<SoundEntity>> sounds;
    Shared<std::vector<NpcEntity>> npcs;

    // 120 generation counters at next 0, no objective, every array empty.
    static const EntityTable& empty();

    // The lowest number from base to 127 that no rocket, explosion, beam or
    // sound holds; none when every such number is taken or base >= 128.
    static std::optional<uint8_t> allocateTransientWireSlot(const EntityTable& table,
                                                            uint64_t base);

    // Drops explosions, beams and sounds whose time is up at nowMs.
    static EntityTable pruneExplosions(const EntityTable& table, uint64_t nowMs);

    // Appends a sound, with a wire slot when one is free; a table moved in
    // is extended without a copy of its sound array when nothing else shares it.
    static EntityTable withSound(EntityTable table, uint64_t base, SoundKind kind,
                                 const std::optional<ProjectileOwner>& source,
                                 const QzGamelogicModel::Vec3F32& position,
                                 const QzGamelogicModel::Vec3F32& velocity, uint64_t startMs);

    struct BeamPulse {
        bool shaft = false;
        ProjectileOwner owner;
        QzGamelogicModel::Vec3F32 origin;
        View view;
        uint32_t rangeBits = 0;
        QzGamelogicModel::Vec3F32 endpoint;
        uint32_t lengthBits = 0;
        bool strong = false;
        int64_t activationSequence = 0;
        uint64_t startMs = 0;
        uint64_t expiresAtMs = 0;
    };

    // One pulse of a rail or shaft beam: a rail pulse appends a fresh beam; a
    // shaft pulse renews its owner's shaft beam in place, or appends one.
    static EntityTable withBeamPulse(const EntityTable& table, uint64_t base,
                                     const BeamPulse& pulse);

    // When the item can be taken again; 0 without an entry.
    static uint64_t itemAvailableAt(const EntityTable& table, uint16_t item);

    // Sets the item's cooldown; none when a new entry would pass 16384.
    static std::optional<EntityTable> tryWithItemCooldown(const EntityTable& table, uint16_t item,
                                                          uint64_t availableAtMs);

    // At most 16384 entries with distinct keys, none without a world (null),
    // and each key an item of the world's catalog.
    static bool itemCooldownsWellFormed(const EntityTable& table, const InstalledWorld* world);

    friend bool operator==(const EntityTable&, const EntityTable&) = default;
};

// Sound kind of a pain cue for the health left.
SoundKind painSoundKind(int64_t health);
// Sound kind of an item pickup for the item's kind.
SoundKind itemSoundKind(uint8_t itemKind);

// What a runtime trigger does to a body it fires on: a teleport replaces the
// body's position, velocity and view, the other kinds only its velocity.
enum class RuntimeTriggerKind : uint8_t {
    teleport = 0,
    kill = 1,
    push = 2,
};

// One trigger of the installed map, as the core keeps it.
struct RuntimeTrigger {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    View view;
    std::vector<uint16_t> targets;  // indices of other teleports (teleports only)
    uint64_t nextActivationAtMs = 0;
    RuntimeTriggerKind kind = RuntimeTriggerKind::teleport;

    friend bool operator==(const RuntimeTrigger&, const RuntimeTrigger&) = default;
};

enum class HitscanWeapon : uint8_t {
    rail = 0,
    shaft = 1,
};

}  // namespace QzGameMachine
