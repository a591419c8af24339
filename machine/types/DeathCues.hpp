// The cues that record a death or a flag event for its sound, and the
// operations that turn cues into sound entities of the core. The death
// variant is drawn from the state's own generator, so every replay hears the
// same sound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/GameplayRng.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/SoundKind.hpp"

namespace QzGameMachine {

// A player's death, kept for its sound.
struct DeathCue {
    ActorId actor;
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 velocity;
    GameTime time;
    uint8_t variant = 0;  // 0..2

    friend bool operator==(const DeathCue&, const DeathCue&) = default;
};

struct NpcDeathCue {
    DynamicEntityId npc;
    uint8_t variant = 0;  // 0..2

    friend bool operator==(const NpcDeathCue&, const NpcDeathCue&) = default;
};

// A flag event of a step.
enum class CtfCue : uint8_t { taken = 0, dropped = 1, returned = 2, captured = 3 };

struct DeathVariantDraw {
    uint8_t variant = 0;
    GameplayRng rng;  // advanced by one step

    friend bool operator==(const DeathVariantDraw&, const DeathVariantDraw&) = default;
};

struct DeathCueDraw {
    DeathCue cue;
    GameplayRng rng;

    friend bool operator==(const DeathCueDraw&, const DeathCueDraw&) = default;
};

struct NpcDeathCueDraw {
    NpcDeathCue cue;
    GameplayRng rng;

    friend bool operator==(const NpcDeathCueDraw&, const NpcDeathCueDraw&) = default;
};

struct NpcDeathCueList {
    GameplayRng rng;
    std::vector<NpcDeathCue> cues;

    friend bool operator==(const NpcDeathCueList&, const NpcDeathCueList&) = default;
};

// One generator step; the variant is its output modulo 3.
DeathVariantDraw drawDeathVariant(const GameplayRng& rng);
// 0 death1, 1 death2, anything else death3.
SoundKind deathSoundKind(uint8_t variant);
DeathCueDraw drawDeathCue(const GameplayRng& rng, ActorId actor, const AlivePlayer& body,
                          GameTime time);
NpcDeathCueDraw drawNpcDeathCue(const GameplayRng& rng, DynamicEntityId npc);

// One cue for every NPC that was alive before the step and is dead after it,
// pairing the arrays by index up to the shorter one; the generator is
// threaded through the draws in index order.
NpcDeathCueList npcDeathCues(const GameplayRng& rng, std::span<const NpcEntity> before,
                             std::span<const NpcEntity> after);

// The operations below extend the value they are given; a caller that moves
// it in copies nothing.

// The core with one sound appended to its entity table at the core's game
// time, with a transient wire number when one is free; nothing else changes.
Core withCueSound(Core core, SoundKind kind, const std::optional<ProjectileOwner>& source,
                  const QzGamelogicModel::Vec3F32& position,
                  const QzGamelogicModel::Vec3F32& velocity);
// The death sound of the cue's variant, caused by the cue's actor.
Core withDeathSound(Core core, const DeathCue& cue);
// One death sound per cue whose NPC is still in the table with a body, at
// that body; cues of NPCs that are gone add nothing.
Core withNpcDeathSounds(Core core, std::span<const NpcDeathCue> cues);
// One flag sound per cue, without a source, at the zero vector.
Core withCtfCueSounds(Core core, std::span<const CtfCue> cues);
// withCueSound on the candidate's core; version, effects and match end stay.
Candidate withSound(Candidate candidate, SoundKind kind,
                    const std::optional<ProjectileOwner>& source,
                    const QzGamelogicModel::Vec3F32& position,
                    const QzGamelogicModel::Vec3F32& velocity);

}  // namespace QzGameMachine
