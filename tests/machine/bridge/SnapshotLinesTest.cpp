/*
 * Checks the renderers of single snapshot lines, apart from any whole document. A test builds one
 * value, renders it into a string and compares the complete text, so the literals fix order,
 * spacing and number form together. Floats appear as the decimal value of their bits: 1.0 is
 * 1065353216 and -1.0 is 3212836864. Rockets, explosions, beams and sounds are rendered with the
 * NPC list at hand, because an NPC owner is written as its position in that list, and their
 * renderers return whether they added any text.
 */
#include "machine/bridge/SnapshotLines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/bridge/schema/Enumerations.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SnapshotLinesTest {
namespace {

namespace Native = Bridge::Native;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;
using TestStates::at;

// The renderers append to the string they are given, so a fresh one is needed for the result to
// hold one line's text and nothing else.
template <typename Render>
std::string lineOf(Render&& render) {
    std::string out;
    render(out);
    return out;
}

// A field's value is the index of its token, counting the word rules as 0, so a swapped pair shows
// at once: gravity is token 14 and holds -14. The mode, the two booleans and the item radius can't
// follow this and have values of their own.
TEST(SnapshotRulesLine, EveryValueInTheRowsPlace) {
    Rules rules;
    rules.mode = RespawnMode::sacrifice;
    rules.powerups = true;
    rules.noItem = 3;
    rules.itemRadius = static_cast<int16_t>(40000 - 65536);  // stored form of 40000
    rules.playerRadius = 5;
    rules.friction = 6;
    rules.groundAccel = 7;
    rules.airAccel = 8;
    // F32Bits values go out as their raw bits, so 9 stays 9 and no float formatting takes part.
    rules.weakFactor = F32Bits{9};
    rules.selfFactor = F32Bits{10};
    rules.armorAbsorb = F32Bits{11};
    rules.jumpSpeed = 12;
    rules.maxSpeed = 13;
    rules.gravity = -14;
    rules.physicsMode = 15;
    rules.railDamage = 16;
    rules.knockback = 17;
    rules.rocketSpeed = F32Bits{18};
    rules.rocketRadius = F32Bits{19};
    rules.rocketDamage = 20;
    // The line does not follow the struct here: it writes health, slugs, rockets, cells and then
    // armor, which is why armor holds 25.
    rules.start =
        StartingResources{.health = 21, .armor = 25, .slugs = 22, .rockets = 23, .cells = 24};
    rules.shaftDamage = 26;
    rules.shaftReload = 27;
    rules.rocketReload = 28;
    rules.railReload = 29;
    rules.shaftRange = F32Bits{30};
    rules.healthRegen = 31;
    rules.armorRegen = 32;
    rules.fragLimit = 33;
    rules.timeLimit = 34;
    rules.selfDamage = true;
    rules.noWeapon = 36;
    rules.captureLimit = 37;
    rules.arenaRoundLimit = 38;
    rules.arenaRoundTimeLimit = 39;
    rules.railTrail = 40;
    // This value has no token. The line ends with the rail trail at index 40.
    rules.botInaccuracy = 41;
    EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotRulesLine(o, rules); }),
              "rules 7 1 3 -25536 5 6 7 8 9 10 11 12 13 -14 15 16 17 18 19 20 21 22 23 24 25 26 27 "
              "28 29 30 31 32 33 34 1 36 37 38 39 40");

    // Item radius before player radius, right after the noitem mask; the
    // masks keep all their 32 bits.
    Rules plain;
    plain.playerRadius = 20;
    plain.noItem = 0xFFFFFFFFu;
    const auto tokens = TestResponse::splitTokens(
        lineOf([&](std::string& o) { Native::renderSnapshotRulesLine(o, plain); }));
    // Stops the test before the indexing below if the line is short. The 41 tokens are the word
    // rules and 40 values.
    ASSERT_EQ(tokens.size(), 41u);
    EXPECT_EQ(tokens[3], "4294967295");
    // The default item radius. If the two radii were swapped, the 20 would stand here.
    EXPECT_EQ(tokens[4], "512");
    EXPECT_EQ(tokens[5], "20");
    // Every stored item radius is the host's signed 16-bit value.
    for (const auto& [stored, token] : std::vector<std::pair<int16_t, std::string>>{
             {32767, "32767"}, {INT16_MIN, "-32768"}, {-1, "-1"}, {0, "0"}}) {
        plain.itemRadius = stored;
        EXPECT_EQ(TestResponse::splitTokens(lineOf(
                      [&](std::string& o) { Native::renderSnapshotRulesLine(o, plain); }))[4],
                  token);
    }
}

TEST(SnapshotItemLine, KindsPickupsAndNumbers) {
    // The line reorders the item: its seventh and eighth values come first, then the pickup kind,
    // and the position goes last. A missing pickup kind is written as 5, and a legacy kind above
    // 5, such as 9 or 255, is also written as 5.
    struct Case {
        WorldItemProjection item;
        std::string line;
    };
    // Three different coordinates, so a change in their order would be visible.
    const Vec3F32 p = at(1, 0, -1);
    const std::vector<Case> table = {
        {{0, 25, p, 1000, 8, 0, 3, 0}, "item 3 0 0 25 1000 8 0 1065353216 0 3212836864"},
        {{3, 50, p, 2000, 13, 7000, 65535, 1},
         "item 65535 1 3 50 2000 13 7000 1065353216 0 3212836864"},
        {{std::nullopt, 1, p, 0, 11, 0, 9, 5}, "item 9 5 5 1 0 11 0 1065353216 0 3212836864"},
        {{std::nullopt, 1, p, 0, 12, 0, 0, 9}, "item 0 5 5 1 0 12 0 1065353216 0 3212836864"},
        {{std::nullopt, 1, p, 0, 12, 0, 0, 255}, "item 0 5 5 1 0 12 0 1065353216 0 3212836864"},
        // A pickup code past the five kinds is written as the last one.
        {{7, 1, p, 0, 9, UINT64_MAX, 1, 4},
         "item 1 4 4 1 0 9 18446744073709551615 1065353216 0 3212836864"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotWorldItemLine(o, c.item); }),
                  c.line);
    }
}

TEST(SnapshotItemLine, LegacyKindOfAHandBuiltCatalogItem) {
    // A kind byte of 9 only a hand-built catalog holds: shown as powerups
    // are, legacy kind 5 without a pickup kind.
    Core core = TestStates::StateBuilder(RespawnMode::ffa).core();
    core.rules.powerups = true;
    TestStates::editWorld(core, [](InstalledWorld& w) {
        w.items.items = {InstalledWorldItem{at(0, 0, 0), 1, 30000, 4, 9}};
    });
    const auto items = worldItemProjection(core);
    // Must hold before items[0] is read. The 8 in the expected text is the entity number, the
    // first one that an item gets in ffa.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotWorldItemLine(o, items[0]); }),
              "item 4 5 5 1 30000 8 0 0 0 0");
}

// Teams are written as 1 for cyan and 2 for gold, states as 0 at base, 1 carried and 2 dropped. A
// flag without a carrier gets slot 255 and epoch 0. Three vectors follow, then the time, and the
// home position ends the line although the struct holds it before the time.
TEST(SnapshotFlagLine, TeamsStatesAndSentinels) {
    const Vec3F32 base = at(900, 0, 0);
    struct Case {
        CtfFlagProjection flag;
        std::string line;
    };
    const std::vector<Case> table = {
        {{std::nullopt, at(0, 0, 0), at(0, 0, 0), at(0, 0, 0), base, 0, ObjectiveTeam::cyan,
          CtfFlagState::Tag::atBase},
         "flag 1 0 255 0 0 0 0 0 0 0 0 0 0 0 1147207680 0 0"},
        {{ActorId{6, OccupantEpoch{UINT64_MAX}}, at(1, 0, 0), at(2, 0, 0), at(0, 0, -1), base, 0,
          ObjectiveTeam::gold, CtfFlagState::Tag::carried},
         "flag 2 1 6 18446744073709551615 1065353216 0 0 1073741824 0 0 0 0 3212836864 0 "
         "1147207680 0 0"},
        {{std::nullopt, at(4, 0, 0), at(4, 0, 0), at(0, 0, 0), base, 31000, ObjectiveTeam::cyan,
          CtfFlagState::Tag::dropped},
         "flag 1 2 255 0 1082130432 0 0 1082130432 0 0 0 0 0 31000 1147207680 0 0"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotCtfFlagLine(o, c.flag); }),
                  c.line);
    }
}

// Colours, death time and brain keep their defaults, so a test that needs other values sets them
// on the returned NPC, as the first case below does.
NpcEntity npcWith(uint64_t index, uint64_t generation, PlayerLife life, uint8_t threshold = 0) {
    NpcEntity npc;
    npc.id = DynamicEntityId{index, generation};
    npc.life = std::move(life);
    npc.activationThreshold = threshold;
    return npc;
}

// The entity number is the index plus 8, so index 0 gives 8 and index 111 gives 119. After the two
// colours come the alive and active flags. An NPC is active once the death count has reached its
// threshold, whether it lives or not: threshold 2 is inactive at one death and active at two, and
// threshold 255 is still inactive at 254.
TEST(SnapshotNpcLine, IdentityLifeAndActivity) {
    AlivePlayer body = TestStates::bodyAt(at(2, 0, 0));
    body.view = View{-1, 2};
    body.resources = Resources{-5, 1, 2, 3, 4};
    const PlayerLife alive{body};
    AlivePlayer kept = TestStates::bodyAt(at(4, 0, 0));
    kept.velocity = at(0, 0, -1);
    // The time 9999 has no token. The kept body still supplies the position and velocity of the
    // dead NPC.
    const PlayerLife dead{DeadPlayer{kept, GameTime{9999}}};
    struct Case {
        NpcEntity npc;
        uint64_t deaths;
        std::string line;
    };
    NpcEntity timed = npcWith(0, 3, alive);
    timed.deathAtMs = 4500;
    timed.bodyRgb = 0xFFFFFF;
    timed.eyeRgb = 1;
    const std::vector<Case> table = {
        {timed, 0,
         "npc 8 3 16777215 1 1 1 1073741824 0 0 1073741824 0 0 0 0 0 -1 2 -5 1 2 3 4 4500"},
        {npcWith(111, 0, alive, 2), 1,
         "npc 119 0 0 0 1 0 1073741824 0 0 1073741824 0 0 0 0 0 -1 2 -5 1 2 3 4 0"},
        {npcWith(111, 0, alive, 2), 2,
         "npc 119 0 0 0 1 1 1073741824 0 0 1073741824 0 0 0 0 0 -1 2 -5 1 2 3 4 0"},
        {npcWith(5, 1, dead), 0,
         "npc 13 1 0 0 0 1 1082130432 0 0 1082130432 0 0 0 0 3212836864 0 0 0 0 0 0 0 0"},
        {npcWith(5, 1, dead, 255), 254,
         "npc 13 1 0 0 0 0 1082130432 0 0 1082130432 0 0 0 0 3212836864 0 0 0 0 0 0 0 0"},
        {npcWith(5, 1, PlayerLife{}), 0, "npc-invalid"},
    };
    // The last case has a life that is neither alive nor dead, so there is no body to take numbers
    // from and the renderer writes a marker instead.
    for (const auto& c : table) {
        EXPECT_EQ(
            lineOf([&](std::string& o) { Native::renderSnapshotNpcLine(o, c.deaths, c.npc); }),
            c.line);
    }
}

// The place is passed in by the caller because the trigger does not hold it. Kinds are written as
// 0 for teleport, 1 for kill and 2 for push.
TEST(SnapshotTriggerLine, PlaceKindAndTime) {
    struct Case {
        uint64_t place;
        RuntimeTriggerKind kind;
        std::string line;
    };
    const std::vector<Case> table = {
        {0, RuntimeTriggerKind::teleport, "trigger 0 777 0 1065353216 0 0"},
        {1, RuntimeTriggerKind::kill, "trigger 1 777 1 1065353216 0 0"},
        {2, RuntimeTriggerKind::push, "trigger 2 777 2 1065353216 0 0"},
    };
    for (const auto& c : table) {
        RuntimeTrigger trigger;
        trigger.kind = c.kind;
        trigger.position = at(1, 0, 0);
        // Has no token, even for a push trigger. If it were written, 5.0 would show up as
        // 1084227584 after the position.
        trigger.velocity = at(5, 5, 5);
        trigger.nextActivationAtMs = 777;
        EXPECT_EQ(lineOf([&](std::string& o) {
                      Native::renderSnapshotRuntimeTriggerLine(o, c.place, trigger);
                  }),
                  c.line);
    }
}

// An actor resolves to its slot whatever its epoch is, and needs no entry in the NPC list. An NPC
// must match in index and generation, and the answer is its position in the list, so 119 with
// generation 3 finds nothing although 119 with generation 2 is there.
TEST(SnapshotOwners, ActorsBySlotNpcsByTheirWholeIdentity) {
    std::vector<NpcEntity> npcs;
    // Indices fall from 119 while positions rise from 0, so an answer that gave the index in place
    // of the position would not pass.
    for (uint64_t i = 0; i < 6; ++i) npcs.push_back(npcWith(119 - i, 2, PlayerLife{}));
    npcs[5].id = DynamicEntityId{115, 2};  // the same identity as position 4: the first counts
    npcs[3].id = DynamicEntityId{115, 1};  // same index, another generation
    struct Case {
        ProjectileOwner owner;
        std::optional<Native::SnapshotOwner> expected;
    };
    const std::vector<Case> table = {
        {ProjectileOwner::byActor(ActorId{5, OccupantEpoch{9}}), Native::SnapshotOwner{false, 5}},
        {ProjectileOwner::byActor(ActorId{0, OccupantEpoch{0}}), Native::SnapshotOwner{false, 0}},
        {ProjectileOwner::byNpc(DynamicEntityId{119, 2}), Native::SnapshotOwner{true, 0}},
        {ProjectileOwner::byNpc(DynamicEntityId{115, 2}), Native::SnapshotOwner{true, 4}},
        {ProjectileOwner::byNpc(DynamicEntityId{115, 1}), Native::SnapshotOwner{true, 3}},
        {ProjectileOwner::byNpc(DynamicEntityId{119, 3}), std::nullopt},
        {ProjectileOwner::byNpc(DynamicEntityId{100, 2}), std::nullopt},
    };
    for (const auto& c : table) {
        const auto owner = Native::trySnapshotOwner(npcs, c.owner);
        // Has to hold before the fields are compared, because the expected value is dereferenced
        // whenever an owner was found.
        ASSERT_EQ(owner.has_value(), c.expected.has_value());
        if (owner) {
            EXPECT_EQ(owner->npc, c.expected->npc);
            EXPECT_EQ(owner->index, c.expected->index);
        }
    }
}

TEST(SnapshotShortLivedLines, NoSlotOrNoOwnerWritesNothing) {
    const std::vector<NpcEntity> npcs = {npcWith(119, 0, PlayerLife{})};
    const ProjectileOwner gone = ProjectileOwner::byNpc(DynamicEntityId{118, 0});
    const ProjectileOwner npc = ProjectileOwner::byNpc(DynamicEntityId{119, 0});
    // Text that is already there must survive. After all the refusals it still has to be x, so a
    // renderer may not write a part of a line and then give up.
    std::string out = "x";

    ProjectileEntity rocket = TestStates::rocket(0);
    // The owner is missing while the slot is set, and further down the slot is missing while the
    // owner is found, so that the two reasons to refuse are tested apart.
    rocket.owner = gone;
    rocket.wireSlot = 9;
    EXPECT_FALSE(Native::renderSnapshotRocketLine(out, npcs, rocket));
    rocket.owner = npc;
    rocket.wireSlot.reset();
    EXPECT_FALSE(Native::renderSnapshotRocketLine(out, npcs, rocket));
    ExplosionEntity explosion{gone, at(0, 0, 0), 9, 100, false};
    EXPECT_FALSE(Native::renderSnapshotExplosionLine(out, npcs, explosion));
    explosion.owner = npc;
    explosion.wireSlot.reset();
    EXPECT_FALSE(Native::renderSnapshotExplosionLine(out, npcs, explosion));
    BeamEntity beam;
    beam.owner = gone;
    beam.wireSlot = 9;
    EXPECT_FALSE(Native::renderSnapshotBeamLine(out, npcs, beam));
    beam.owner = npc;
    beam.wireSlot.reset();
    EXPECT_FALSE(Native::renderSnapshotBeamLine(out, npcs, beam));
    SoundEntity sound;
    sound.source = gone;
    sound.wireSlot = 9;
    EXPECT_FALSE(Native::renderSnapshotSoundLine(out, npcs, sound));
    // A sound may go without a source, so in this call the missing slot is the one reason to
    // refuse.
    sound.source.reset();
    sound.wireSlot.reset();
    EXPECT_FALSE(Native::renderSnapshotSoundLine(out, npcs, sound));
    EXPECT_EQ(out, "x");

    // A slot past the wire's numbers is the row's to refuse.
    rocket.wireSlot = 128;
    // The result is true because text was added, even though that text is the mismatch marker. The
    // beam test below shows that slot 127 still gives a proper line.
    EXPECT_TRUE(Native::renderSnapshotRocketLine(out, npcs, rocket));
    EXPECT_EQ(out, "xcodec-mismatch rocket");
}

// One line holds the current pulse up to its expiry time and then the previous origin, view,
// endpoint and start. The view and the sequence are signed decimals, tried here at their extremes.
// Of the owner the slot 7 is written, while its epoch has no token.
TEST(SnapshotShortLivedLines, BeamCarriesBothPulses) {
    BeamEntity beam;
    beam.owner = ProjectileOwner::byActor(ActorId{7, OccupantEpoch{1}});
    beam.wireSlot = 127;
    beam.shaft = true;
    beam.origin = at(1, 0, 0);
    beam.view = View{-32768, 32767};
    beam.endpoint = at(2, 0, 0);
    // The bits of 1.0, written unchanged between the endpoint and the activation sequence.
    beam.lengthBits = 0x3F800000u;
    beam.rangeBits = 0x40000000u;  // not written
    beam.activationSequence = INT64_MIN;
    beam.startMs = 10;
    beam.expiresAtMs = 20;
    beam.previousOrigin = at(3, 0, 0);
    beam.previousView = View{5, -6};
    beam.previousEndpoint = at(4, 0, 0);
    beam.previousStartMs = 7;
    EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotBeamLine(o, {}, beam); }),
              "beam 127 1 0 7 0 1065353216 0 0 -32768 32767 1073741824 0 0 1065353216 "
              "-9223372036854775808 10 20 1077936128 0 0 5 -6 1082130432 0 0 7");
}

TEST(SnapshotShortLivedLines, EverySoundKindByNameAndEverySource) {
    // The expected name is looked up in the schema table by the kind's code, so that table has to
    // keep the order of the enum.
    for (uint8_t code = 0; code < soundKindCount; ++code) {
        SoundEntity sound;
        sound.kind = static_cast<SoundKind>(code);
        sound.wireSlot = 3;
        sound.startMs = 5;
        const std::string name(Bridge::Schema::soundKindVariants[code].name);
        // A sound without a source has 0 0 after its name. Six zeros of position and velocity
        // follow, then the start time.
        EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotSoundLine(o, {}, sound); }),
                  "sound 3 " + name + " 0 0 0 0 0 0 0 0 5");
    }
    const std::vector<NpcEntity> npcs = {npcWith(119, 0, PlayerLife{}),
                                         npcWith(118, 0, PlayerLife{})};
    SoundEntity sound;
    sound.kind = SoundKind::flagCaptured;
    sound.wireSlot = 0;
    // For sounds the source is 1 for an actor and 2 for an NPC, because 0 already means no source.
    sound.source = ProjectileOwner::byActor(ActorId{4, OccupantEpoch{2}});
    EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotSoundLine(o, npcs, sound); }),
              "sound 0 flag-captured 1 4 0 0 0 0 0 0 0");
    // Index 118 is at position 1 of the list, and that position is what the line carries.
    sound.source = ProjectileOwner::byNpc(DynamicEntityId{118, 0});
    EXPECT_EQ(lineOf([&](std::string& o) { Native::renderSnapshotSoundLine(o, npcs, sound); }),
              "sound 0 flag-captured 2 1 0 0 0 0 0 0 0");
}

}  // namespace
}  // namespace SnapshotLinesTest
}  // namespace QzGameMachine
