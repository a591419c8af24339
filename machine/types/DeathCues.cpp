#include "machine/types/DeathCues.hpp"

#include <array>

namespace QzGameMachine {

namespace {

constexpr std::array<std::string_view, soundKindCount> soundKindNames = {
    "boom",       "death1",     "death2",      "death3",        "fire-rail",     "fire-rocket",
    "fire-shaft", "hit",        "jump",        "tele-in",       "pain25",        "pain50",
    "pain75",     "pain100",    "item-ammo",   "item-armor",    "item-health",   "flag-taken",
    "flag-dropped", "flag-returned", "flag-captured",
};

bool npcAlive(const NpcEntity& npc) {
    return std::holds_alternative<AlivePlayer>(npc.life.value);
}

bool npcDead(const NpcEntity& npc) {
    return std::holds_alternative<DeadPlayer>(npc.life.value);
}

}  // namespace

std::string_view soundKindName(SoundKind kind) {
    return soundKindNames[soundKindByte(kind)];
}

std::optional<SoundKind> trySoundKindOfByte(uint8_t value) {
    if (value >= soundKindCount) {
        return std::nullopt;
    }
    return static_cast<SoundKind>(value);
}

DeathVariantDraw drawDeathVariant(const GameplayRng& rng) {
    const GameplayRng::Draw draw = GameplayRng::next(rng);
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

NpcDeathCueDraw drawNpcDeathCue(const GameplayRng& rng, DynamicEntityId npc) {
    const DeathVariantDraw draw = drawDeathVariant(rng);
    return NpcDeathCueDraw{NpcDeathCue{npc, draw.variant}, draw.rng};
}

NpcDeathCueList npcDeathCues(const GameplayRng& rng, std::span<const NpcEntity> before,
                             std::span<const NpcEntity> after) {
    NpcDeathCueList list{rng, {}};
    const std::size_t paired = before.size() <= after.size() ? before.size() : after.size();
    for (std::size_t i = 0; i < paired; ++i) {
        if (npcAlive(before[i]) && npcDead(after[i])) {
            const NpcDeathCueDraw draw = drawNpcDeathCue(list.rng, after[i].id);
            list.cues.push_back(draw.cue);
            list.rng = draw.rng;
        }
    }
    return list;
}

}  // namespace QzGameMachine
