/*
 * Checks how deaths and other events become sounds. A death draws one of three variants from the
 * gameplay generator and returns the advanced generator with the cue; the cue is later turned into
 * a sound entity on the core, which takes a free transient number. The generator must be passed on
 * from draw to draw, so tests compare it as well as the cue. To reach a given variant,
 * rngWithNextOutput runs the generator's mixing backwards from the output wanted.
 */
#include "machine/types/DeathCues.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/types/Projection.hpp"
#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine {
namespace DeathCuesTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// ---- A generator whose next output is chosen ----

uint64_t undoXorShift(uint64_t y, unsigned shift) {
    // Solves y = x ^ (x >> shift) for x. The top shift bits of y are already those of x, and each
    // pass makes the next shift bits right. With a shift of 31 the correct bits go 31, 62, 64, so
    // the three passes made are enough. The shift must not be zero.
    uint64_t x = y;
    for (unsigned i = 0; i <= 64 / shift; ++i) {
        x = y ^ (x >> shift);
    }
    return x;
}

// Multiplicative inverse modulo 2^64, which exists only for odd numbers. Five steps take the
// correct low bits from 3 through 6, 12, 24 and 48 to 96, past the 64 needed; four would stop at
// 48.
uint64_t inverseOdd(uint64_t c) {
    uint64_t inverse = c;  // right in the low 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) {
        // Newton's step: if c * inverse is 1 + e, the new product is 1 - e * e, so an error
        // confined to the high bits moves twice as far up. Unsigned wraparound supplies the
        // modulus.
        inverse *= 2 - c * inverse;
    }
    return inverse;
}

// Undoes the SplitMix64 output function in reverse order: last shift first, each multiplication by
// the inverse of its constant. The generator adds its increment before mixing, so the increment is
// subtracted at the end to get the state that precedes the wanted output.
GameplayRng rngWithNextOutput(uint64_t output) {
    uint64_t z = undoXorShift(output, 31);
    z *= inverseOdd(0x94D049BB133111EBu);
    z = undoXorShift(z, 27);
    z *= inverseOdd(0xBF58476D1CE4E5B9u);
    z = undoXorShift(z, 30);
    return GameplayRng{1, z - 0x9E3779B97F4A7C15u};
}

TEST(SoundKind, NamesAndBytes) {
    // The position in this list is the byte of the kind, so reordering or inserting names changes
    // the encoding.
    const std::vector<std::string> names = {
        "boom",          "death1",      "death2",     "death3",       "fire-rail",
        "fire-rocket",   "fire-shaft",  "hit",        "jump",         "tele-in",
        "pain25",        "pain50",      "pain75",     "pain100",      "item-ammo",
        "item-armor",    "item-health", "flag-taken", "flag-dropped", "flag-returned",
        "flag-captured",
    };
    // Must hold before the loop, which indexes the names by each byte up to the count.
    ASSERT_EQ(names.size(), soundKindCount);
    for (uint8_t value = 0; value < soundKindCount; ++value) {
        SCOPED_TRACE(names[value]);
        const std::optional<SoundKind> kind = trySoundKindOfByte(value);
        ASSERT_TRUE(kind);
        EXPECT_EQ(soundKindByte(*kind), value);
        EXPECT_EQ(soundKindName(*kind), names[value]);
    }
    EXPECT_FALSE(trySoundKindOfByte(21));
    EXPECT_FALSE(trySoundKindOfByte(255));
    // A byte past the last kind is named as the last kind.
    for (const unsigned byte : {21u, 25u, 128u, 255u})
        EXPECT_EQ(soundKindName(static_cast<SoundKind>(byte)), "flag-captured") << byte;
}

// The bands include their upper limit: 75 is still pain75 and 76 is the next one. Negative health
// falls in the lowest band, and an item kind other than 0 and 1, here 7, sounds as ammo.
TEST(SoundKind, PainAndPickupKindsAgreeWithTheNames) {
    EXPECT_EQ(soundKindName(painSoundKind(-5)), "pain25");
    EXPECT_EQ(soundKindName(painSoundKind(50)), "pain50");
    EXPECT_EQ(soundKindName(painSoundKind(75)), "pain75");
    EXPECT_EQ(soundKindName(painSoundKind(76)), "pain100");
    EXPECT_EQ(soundKindName(itemSoundKind(0)), "item-health");
    EXPECT_EQ(soundKindName(itemSoundKind(1)), "item-armor");
    EXPECT_EQ(soundKindName(itemSoundKind(7)), "item-ammo");
}

TEST(DeathCues, VariantIsTheOutputModuloThree) {
    struct Case {
        uint64_t output;
        uint8_t variant;
    };
    // UINT64_MAX is divisible by 3, so it gives 0 and the number below it gives 2. A signed
    // remainder would yield -1 and -2 for these two.
    const std::vector<Case> cases = {
        {UINT64_MAX, 0}, {4, 1}, {5, 2}, {0, 0}, {UINT64_MAX - 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const GameplayRng rng = rngWithNextOutput(c.output);
        // Confirms that the generator built backwards really produces the chosen output; without
        // this the variants below would prove nothing.
        ASSERT_EQ(GameplayRng::next(rng).output, c.output);
        const DeathVariantDraw draw = drawDeathVariant(rng);
        EXPECT_EQ(draw.variant, c.variant);
        EXPECT_EQ(draw.rng, GameplayRng::next(rng).rng);
    }
}

TEST(DeathCues, DeathSoundKinds) {
    EXPECT_EQ(deathSoundKind(0), SoundKind::death1);
    EXPECT_EQ(deathSoundKind(1), SoundKind::death2);
    EXPECT_EQ(deathSoundKind(2), SoundKind::death3);
    // Variants from 2 upwards all give the third sound, so a number out of range still maps to a
    // kind.
    EXPECT_EQ(deathSoundKind(7), SoundKind::death3);
}

TEST(DeathCues, CueOfAPlayer) {
    const GameplayRng rng = rngWithNextOutput(4);
    AlivePlayer body = plainBodyAt(vec(1, 2, 3), vec(4, 5, 6));
    // Set apart from the current position so that a cue built from the wrong field would show.
    body.previousPosition = vec(9, 9, 9);
    const DeathCueDraw draw = drawDeathCue(rng, actorId(3, 7), body, GameTime{1500});
    EXPECT_EQ(draw.cue, (DeathCue{actorId(3, 7), vec(1, 2, 3), vec(4, 5, 6), GameTime{1500}, 1}));
    EXPECT_EQ(draw.rng, GameplayRng::next(rng).rng);

    // The NPC draw starts from the same generator, so it must give the same variant, 4 % 3 = 1,
    // and the same advanced state.
    const NpcDeathCueDraw npc = drawNpcDeathCue(rng, DynamicEntityId{119, 4});
    EXPECT_EQ(npc.cue, (NpcDeathCue{DynamicEntityId{119, 4}, 1}));
    EXPECT_EQ(npc.rng, draw.rng);
}

// Every NPC built here has generation 2. The sound test relies on this when it asks for generation
// 3 to name an NPC that is gone.
NpcEntity npc(uint64_t index, PlayerLife life) {
    NpcEntity entity;
    entity.id = DynamicEntityId{index, 2};
    entity.life = std::move(life);
    return entity;
}

TEST(DeathCues, NpcDeathsOfAStep) {
    const GameplayRng rng = GameplayRng::seed(99);
    // From before to after, 119 and 116 go from alive to dead, 118 stays alive and 117 was dead
    // already. Only the first two are deaths of this step, so only they may use up generator
    // output.
    const std::vector<NpcEntity> before = {npc(119, alive()), npc(118, alive()), npc(117, dead()),
                                           npc(116, alive())};
    const std::vector<NpcEntity> after = {npc(119, dead()), npc(118, alive()), npc(117, dead()),
                                          npc(116, dead()), npc(115, dead())};
    const NpcDeathCueList list = npcDeathCues(rng, before, after);

    // Two deaths, index order, from two consecutive generator steps.
    const GameplayRng::Draw first = GameplayRng::next(rng);
    const GameplayRng::Draw second = GameplayRng::next(first.rng);
    ASSERT_EQ(list.cues.size(), 2u);
    EXPECT_EQ(list.cues[0],
              (NpcDeathCue{DynamicEntityId{119, 2}, static_cast<uint8_t>(first.output % 3)}));
    EXPECT_EQ(list.cues[1],
              (NpcDeathCue{DynamicEntityId{116, 2}, static_cast<uint8_t>(second.output % 3)}));
    EXPECT_EQ(list.rng, second.rng);

    // An NPC that appeared during the step is not paired; no death, no draw.
    const NpcDeathCueList grown = npcDeathCues(rng, {}, after);
    EXPECT_TRUE(grown.cues.empty());
    EXPECT_EQ(grown.rng, rng);
}

// ---- Sounds on the core ----

const std::vector<SoundEntity>& soundsOf(const Core& core) {
    // The reference points into the array held by the core, so it is valid only while that core,
    // or another sharing the array, is alive and unchanged.
    return *core.entities.sounds;
}

// A ctf core with two projected items: transient numbers start at 14.
Core ctfCore() {
    Core core = coreIn(RespawnMode::ctf);
    InstalledWorld world;
    world.items.items = {InstalledWorldItem{{}, 5, 1000, 1, 0},
                         InstalledWorldItem{{}, 5, 1000, 2, 1}};
    core.installedWorld = Shared<InstalledWorld>(world);
    // Sounds take their start from this time, which is why 8000 appears in the expectations below.
    core.gameNow = GameTime{8000};
    return core;
}

TEST(CueSounds, SoundTakesTheFirstTransientNumber) {
    const Core core = ctfCore();
    ASSERT_EQ(transientSlotBase(core), 14u);
    const std::optional<ProjectileOwner> source = ProjectileOwner::byActor(actorId(1, 1));
    const Core next = withCueSound(core, SoundKind::jump, source, vec(1, 1, 1), vec(2, 2, 2));
    ASSERT_EQ(soundsOf(next).size(), 1u);
    EXPECT_EQ(soundsOf(next)[0], (SoundEntity{source, vec(1, 1, 1), vec(2, 2, 2), uint8_t{14}, 8000,
                                              SoundKind::jump}));

    // Nothing but the sounds changed.
    Core restored = next;
    restored.entities.sounds = core.entities.sounds;
    EXPECT_EQ(restored, core);

    // The first sound holds number 14, so the next one gets 15 although the base has not moved.
    const Core twice = withCueSound(next, SoundKind::hit, std::nullopt, {}, {});
    EXPECT_EQ(soundsOf(twice)[1].wireSlot, std::optional<uint8_t>(15));
}

TEST(CueSounds, SoundWithoutAFreeNumberIsStillAdded) {
    Core core = ctfCore();
    // 114 triggers fill every number up to 127.
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(114));
    // The two items put the base at 14 and each trigger adds one: 14 + 114 = 128, one past the
    // last number that can be given out. The sound is still kept, only without a number.
    ASSERT_EQ(transientSlotBase(core), 128u);
    const Core next = withCueSound(core, SoundKind::boom, std::nullopt, {}, {});
    ASSERT_EQ(soundsOf(next).size(), 1u);
    EXPECT_FALSE(soundsOf(next)[0].wireSlot);
}

TEST(CueSounds, DeathSound) {
    const DeathCue cue{actorId(2, 5), vec(3, 3, 3), vec(4, 4, 4), GameTime{1}, 2};
    const Core next = withDeathSound(ctfCore(), cue);
    ASSERT_EQ(soundsOf(next).size(), 1u);
    const SoundEntity& sound = soundsOf(next)[0];
    EXPECT_EQ(sound.kind, SoundKind::death3);
    EXPECT_EQ(sound.source, std::optional(ProjectileOwner::byActor(actorId(2, 5))));
    EXPECT_EQ(sound.position, vec(3, 3, 3));
    EXPECT_EQ(sound.velocity, vec(4, 4, 4));
    EXPECT_EQ(sound.startMs, 8000u);  // the core's time, not the cue's
}

TEST(CueSounds, NpcDeathSounds) {
    Core core = ctfCore();
    // One living, one dead and one without a body. A cue needs an NPC with a matching id and a
    // body; whether that body is alive does not matter, as 119 shows.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::vector<NpcEntity>{
        npc(119, alive(plainBodyAt(vec(1, 0, 0), vec(0, 1, 0)))),
        npc(118, dead(plainBodyAt(vec(2, 0, 0), vec(0, 2, 0)))),
        npc(117, spectating()),
    });
    const std::vector<NpcDeathCue> cues = {
        {DynamicEntityId{118, 2}, 0}, {DynamicEntityId{119, 3}, 1},  // another generation: gone
        {DynamicEntityId{117, 2}, 1},                                // no body
        {DynamicEntityId{119, 2}, 1}, {DynamicEntityId{100, 2}, 2},  // not in the table
    };
    const Core next = withNpcDeathSounds(core, cues);
    ASSERT_EQ(soundsOf(next).size(), 2u);
    const uint64_t base = transientSlotBase(core);  // 14 + 3 NPCs
    // Sounds follow the order of the cues, not of the table, so 118 comes first. The skipped cues
    // in between use up no number: with a base of 17 the two sounds get 17 and 18.
    EXPECT_EQ(soundsOf(next)[0],
              (SoundEntity{ProjectileOwner::byNpc(DynamicEntityId{118, 2}), vec(2, 0, 0),
                           vec(0, 2, 0), static_cast<uint8_t>(base), 8000, SoundKind::death1}));
    EXPECT_EQ(soundsOf(next)[1],
              (SoundEntity{ProjectileOwner::byNpc(DynamicEntityId{119, 2}), vec(1, 0, 0),
                           vec(0, 1, 0), static_cast<uint8_t>(base + 1), 8000, SoundKind::death2}));
}

TEST(CueSounds, FlagSounds) {
    // The last value is no named cue and is treated like captured, giving byte 20 as the first one
    // does.
    const std::vector<CtfCue> cues = {CtfCue::captured, CtfCue::taken, CtfCue::dropped,
                                      CtfCue::returned, static_cast<CtfCue>(9)};
    const Core next = withCtfCueSounds(ctfCore(), cues);
    const std::vector<uint8_t> kinds = {20, 17, 18, 19, 20};
    ASSERT_EQ(soundsOf(next).size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(i);
        const SoundEntity& sound = soundsOf(next)[i];
        EXPECT_EQ(soundKindByte(sound.kind), kinds[i]);
        EXPECT_FALSE(sound.source);
        EXPECT_EQ(sound.position, zeroVec3F32);
        EXPECT_EQ(sound.velocity, zeroVec3F32);
        // Flag sounds have no source and sit at the origin, but they still take consecutive
        // numbers, 14 to 18 here.
        EXPECT_EQ(sound.wireSlot, std::optional<uint8_t>(14 + i));
    }
    EXPECT_EQ(withCtfCueSounds(ctfCore(), {}), ctfCore());
}

// Only the core of a candidate may change when a sound is added. The base version, the effects and
// the request to end the match are filled with recognisable values so that losing any of them
// would be noticed.
TEST(CueSounds, CandidateKeepsItsTransaction) {
    Candidate candidate{MachineVersion{MachineEpoch{3}, Revision{UINT64_MAX}},
                        ctfCore(),
                        {TransientEffect::sendText(MessageAudience::all(), "hi", "")},
                        MatchEndRequest{actorId(1, 1), MatchEndCause::timeLimit}};
    const Candidate next = withSound(candidate, SoundKind::fireRail,
                                     ProjectileOwner::byActor(actorId(1, 1)), vec(5, 5, 5), {});
    EXPECT_EQ(next.baseVersion, candidate.baseVersion);
    EXPECT_EQ(next.effects, candidate.effects);
    EXPECT_EQ(next.matchEnd, candidate.matchEnd);
    EXPECT_EQ(next.core, withCueSound(candidate.core, SoundKind::fireRail,
                                      ProjectileOwner::byActor(actorId(1, 1)), vec(5, 5, 5), {}));
}

}  // namespace
}  // namespace DeathCuesTest
}  // namespace QzGameMachine
