/*
 * Turns deaths and flag events into sound entities of a core. For deaths, a draw first steps the
 * generator and yields a cue with a variant; later the cue is mapped to a sound kind and added
 * through withCueSound, which does the writing to the entity table. Flag cues need no draw. Each
 * draw returns the advanced generator beside its cue and none of the code here stores it in a
 * core, so the caller must keep it, or the next draw repeats the same variant.
 */
#include "machine/types/DeathCues.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "machine/types/Projection.hpp"

namespace QzGameMachine {

namespace {

bool npcAlive(const NpcEntity& npc) {
    return std::holds_alternative<AlivePlayer>(npc.life.value);
}

bool npcDead(const NpcEntity& npc) {
    return std::holds_alternative<DeadPlayer>(npc.life.value);
}

}  // namespace

DeathVariantDraw drawDeathVariant(const GameplayRng& rng) {
    const GameplayRng::Draw draw = GameplayRng::next(rng);
    // The remainder is 0, 1 or 2, so the narrowing loses nothing: an output of 11 gives variant 2,
    // which sounds as death3.
    return DeathVariantDraw{static_cast<uint8_t>(draw.output % 3), draw.rng};
}

SoundKind deathSoundKind(uint8_t variant) {
    switch (variant) {
        case 0:
            return SoundKind::death1;
        case 1:
            return SoundKind::death2;
        default:
            return SoundKind::death3;
    }
}

DeathCueDraw drawDeathCue(const GameplayRng& rng, ActorId actor, const AlivePlayer& body,
                          GameTime time) {
    const DeathVariantDraw draw = drawDeathVariant(rng);
    return DeathCueDraw{DeathCue{actor, body.position, body.velocity, time, draw.variant},
                        draw.rng};
}

// Unlike a player's cue, this one keeps no position or velocity; withNpcDeathSounds looks the body
// up by id when the sound is made.
NpcDeathCueDraw drawNpcDeathCue(const GameplayRng& rng, DynamicEntityId npc) {
    const DeathVariantDraw draw = drawDeathVariant(rng);
    return NpcDeathCueDraw{NpcDeathCue{npc, draw.variant}, draw.rng};
}

NpcDeathCueList npcDeathCues(const GameplayRng& rng, std::span<const NpcEntity> before,
                             std::span<const NpcEntity> after) {
    NpcDeathCueList list{rng, {}};
    // Pairs are matched by index alone, without comparing ids, so an NPC must keep its index
    // across the step. With 3 before and 5 after, indices 0 to 2 are compared.
    const std::size_t paired = before.size() <= after.size() ? before.size() : after.size();
    for (std::size_t i = 0; i < paired; ++i) {
        // An NPC already dead before the step takes no draw, so the generator moves once per new
        // death.
        if (npcAlive(before[i]) && npcDead(after[i])) {
            const NpcDeathCueDraw draw = drawNpcDeathCue(list.rng, after[i].id);
            list.cues.push_back(draw.cue);
            list.rng = draw.rng;
        }
    }
    return list;
}

Core withCueSound(Core core, SoundKind kind, const std::optional<ProjectileOwner>& source,
                  const QzGamelogicModel::Vec3F32& position,
                  const QzGamelogicModel::Vec3F32& velocity) {
    // Needs the whole core, so it must run before the entities are moved out below.
    const uint64_t base = transientSlotBase(core);
    core.entities = EntityTable::withSound(std::move(core.entities), base, kind, source, position,
                                           velocity, core.gameNow.value);
    return core;
}

Core withDeathSound(Core core, const DeathCue& cue) {
    return withCueSound(std::move(core), deathSoundKind(cue.variant),
                        ProjectileOwner::byActor(cue.actor), cue.position, cue.velocity);
}

Core withNpcDeathSounds(Core core, std::span<const NpcDeathCue> cues) {
    Core next = std::move(core);
    for (const NpcDeathCue& cue : cues) {
        // Fetched anew for each cue, because the previous pass replaced next and its table.
        const std::vector<NpcEntity>& npcs = *next.entities.npcs;
        const auto npc = std::find_if(npcs.begin(), npcs.end(),
                                      [&](const NpcEntity& n) { return n.id == cue.npc; });
        if (npc == npcs.end()) {
            continue;
        }
        // Either kind of life supplies the body, so an NPC that is alive when its cue is handled
        // still sounds.
        const AlivePlayer* body = std::get_if<AlivePlayer>(&npc->life.value);
        if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&npc->life.value)) {
            body = &dead->body;
        }
        if (body == nullptr) {
            continue;  // no body to sound from
        }
        // Copies before the table is replaced, which may free the NPC.
        const QzGamelogicModel::Vec3F32 position = body->position;
        const QzGamelogicModel::Vec3F32 velocity = body->velocity;
        next = withCueSound(std::move(next), deathSoundKind(cue.variant),
                            ProjectileOwner::byNpc(cue.npc), position, velocity);
    }
    return next;
}

Core withCtfCueSounds(Core core, std::span<const CtfCue> cues) {
    Core next = std::move(core);
    for (const CtfCue cue : cues) {
        // Relies on the four flag sounds following flagTaken in the order of CtfCue: dropped is 1,
        // so it gives the kind one after flagTaken. A value above 3 is held at 3, the captured
        // sound.
        const uint8_t offset = static_cast<uint8_t>(cue) <= 3 ? static_cast<uint8_t>(cue) : 3;
        const SoundKind kind = static_cast<SoundKind>(soundKindByte(SoundKind::flagTaken) + offset);
        next = withCueSound(std::move(next), kind, std::nullopt, zeroVec3F32, zeroVec3F32);
    }
    return next;
}

Candidate withSound(Candidate candidate, SoundKind kind,
                    const std::optional<ProjectileOwner>& source,
                    const QzGamelogicModel::Vec3F32& position,
                    const QzGamelogicModel::Vec3F32& velocity) {
    candidate.core = withCueSound(std::move(candidate.core), kind, source, position, velocity);
    return candidate;
}

}  // namespace QzGameMachine
