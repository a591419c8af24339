/*
 * Checks how an NPC fires its three weapons: the hitscan rail and shaft through npcFireHitscan,
 * the rocket through applyNpcFireRocket. Most tests build a core with scene(), take a copy of its
 * NPC with a button held, and pass both to a fire function. What comes back is a new core, a new
 * NPC and a list of effects, or an error. The NPC's ammunition, reload time and score travel in
 * the returned NPC, not in the core's array, so a test that fires several times must carry both
 * core and NPC into the next call. Unchanged state is checked by restoring the expected
 * differences and comparing whole cores.
 */
#include "machine/npc/NpcWeapons.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/combat/ProjectileFlight.hpp"
#include "machine/commit/Commit.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Projection.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Machine {
namespace NpcWeaponsTest {
namespace {

using namespace TestStates;
using geometry_fixtures::surfaceOf;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
namespace World = QzGamelogicModel::Geometry::Float64;

// The clock of every fresh scene. Deadlines are written as offsets from it: a reload that ends at
// nowMs + 1 still blocks a shot, one that ends at nowMs does not.
constexpr uint64_t nowMs = 5000;
// The NPC stands here and looks along -z at the wall z = -1000.
const Vec3F32 npcAt = at(0, 50, 0);
const View ahead{0, 0};
// Half a turn from ahead, away from the wall: a shaft shot of range 800 from the NPC ends at (0,
// 50, 800).
const View behind{32768, 0};

using TestSupport::f32;

// The wall z = -1000 facing the NPC; nothing behind it.
const World::Geometry& wallAhead() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The normal (0, 0, 1) points back towards the NPC.
    static const World::Geometry world = World::geometryOfSurfaces(
        {surfaceOf({{-500, -500, -1000}, {500, -500, -1000}, {500, 500, -1000}, {-500, 500, -1000}},
                   {0, 0, 1})});
    return world;
}

// Hands out a reference into the core, so tests that read a result first copy its core into a
// local, non-const one. std::get throws if the slot's player is dead; where a death is expected,
// the tests ask for DeadPlayer instead.
AlivePlayer& aliveIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}

// Places the slot's body at rest at the position, with its health and armour.
void place(Core& core, uint64_t slot, const Vec3F32& position, int64_t health = 100,
           int64_t armor = 30) {
    AlivePlayer& body = aliveIn(core, slot);
    // Replaces the whole body, so health and armour must be written after it, and any velocity,
    // timer or ammunition set earlier is lost. Change those only after calling place.
    body = bodyAt(position);
    body.resources.health = health;
    body.resources.armor = armor;
}

// Two humans on the line of fire (slot 0 at 300, slot 1 at 600), one NPC
// armed with every weapon and 5 rounds of each. Rail 100, shaft 7, weak
// factor 2, armour absorbs half, knockback 4.
Core scene(RespawnMode mode = RespawnMode::ffa) {
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .human(0)
                    .human(1)
                    .npcs(1, 0)
                    .core();
    core.rules.railDamage = 100;
    core.rules.shaftDamage = 7;
    core.rules.railReload = 1500;
    core.rules.shaftReload = 50;
    core.rules.rocketReload = 800;
    core.rules.railTrail = 300;
    core.rules.knockback = 4;
    core.rules.weakFactor = f32(2.0f);
    core.rules.armorAbsorb = f32(0.5f);
    // Decides where a body is met: one centred 300 ahead on the line of fire is reached at 280.
    // The target cases near the wall and at the range depend on this 20.
    core.rules.playerRadius = 20;
    core.rules.rocketSpeed = f32(900.0f);
    // Shorter than the 1000 to the wall, so a shaft beam ends at its range even when the NPC looks
    // at the wall.
    core.rules.shaftRange = f32(800.0f);
    // Zero disables nothing. The cases that expect no shot set 1 to block the rail, 2 the rocket
    // and 4 the shaft.
    core.rules.noWeapon = 0;
    place(core, 0, at(0, 50, -300));
    place(core, 1, at(0, 50, -600));
    edit(core.entities.npcs, [](std::vector<NpcEntity>& npcs) {
        NpcEntity& npc = npcs[0];
        npc.loadout = NpcLoadout{WeaponSupply::armed, WeaponSupply::armed, WeaponSupply::armed};
        AlivePlayer body = bodyAt(npcAt);
        // Not zero, so that a sound carrying the shooter's velocity can be told from one carrying
        // none or the rocket's.
        body.velocity = at(1, 2, 3);
        // The body holds its velocity twice, in single and in double precision. Both are set from
        // one value so that they agree.
        body.movement->velocity = float64OfVec3F32(body.velocity);
        body.resources = Resources{100, 0, 5, 5, 5};
        npc.life = PlayerLife{body};
        npc.input.view = ahead;
    });
    return core;
}

// Returns a copy with the buttons pressed; the NPC inside the core keeps its old input. The fire
// functions act on the NPC passed to them, so changes to this copy need not be written into the
// core.
NpcEntity shooter(const Core& core, std::function<void(PlayerInput&)> press) {
    NpcEntity npc = (*core.entities.npcs)[0];
    press(npc.input);
    return npc;
}

// Valid only while the NPC lives, since std::get throws on a DeadPlayer. The mutable form lets a
// test empty a weapon or set a timer before firing.
AlivePlayer& bodyOf(NpcEntity& npc) {
    return std::get<AlivePlayer>(npc.life.value);
}

const AlivePlayer& bodyOf(const NpcEntity& npc) {
    return std::get<AlivePlayer>(npc.life.value);
}

void pressFire1(PlayerInput& input) {
    input.fire1 = true;
}
void pressFire2(PlayerInput& input) {
    input.fire2 = true;
}
void pressFire3(PlayerInput& input) {
    input.fire3 = true;
}

// Unwraps a shot that must not be refused. The error is read only when the check fails, because
// the macro evaluates the streamed text just then. After a failure an empty result is returned, so
// the test goes on and reports instead of dereferencing a missing value.
NpcFireResult fired(std::expected<NpcFireResult, Error> result) {
    EXPECT_TRUE(result.has_value()) << repr(result.error());
    return result.has_value() ? std::move(*result) : NpcFireResult{};
}

// ---- Who fires ----

TEST(NpcFire, AShotThatIsNotDueChangesNothingNotEvenTheTimer) {
    struct Case {
        std::string name;
        std::function<void(Core&, NpcEntity&)> change;
        bool rocket = false;
    };
    // Each case takes away what a shot needs. In "rail supply off, shaft on" both hitscan buttons
    // stay held and still nothing fires: a held rail button without supply does not fall back to
    // the shaft.
    const std::vector<Case> cases = {
        {"no button", [](Core&, NpcEntity& n) { n.input.fire1 = n.input.fire3 = false; }},
        {"dead",
         [](Core&, NpcEntity& n) {
             // The dead player is built from the living body before the assignment replaces it, so
             // position and ammunition stay the same and only the life state can stop the shot.
             n.life = PlayerLife{DeadPlayer{bodyOf(n), GameTime{2147483647}}};
         }},
        {"rail supply off, shaft on",
         [](Core&, NpcEntity& n) { n.loadout.rail = WeaponSupply::none; }},
        {"rail disabled by rule", [](Core& c, NpcEntity&) { c.rules.noWeapon = 1; }},
        {"reloading", [](Core&, NpcEntity& n) { bodyOf(n).runtime.nextFireAt = nowMs + 1; }},
        {"shaft supply off",
         [](Core&, NpcEntity& n) {
             // The rail button has to be released to test the shaft, because the rail goes first
             // when both are held.
             n.input.fire1 = false;
             n.loadout.shaft = WeaponSupply::none;
         }},
        {"shaft disabled by rule",
         [](Core& c, NpcEntity& n) {
             n.input.fire1 = false;
             c.rules.noWeapon = 4;
         }},
        {"rocket: no fire2", [](Core&, NpcEntity& n) { n.input.fire2 = false; }, true},
        {"rocket: dead",
         [](Core&, NpcEntity& n) {
             n.life = PlayerLife{DeadPlayer{bodyOf(n), GameTime{2147483647}}};
         },
         true},
        {"rocket: disabled by rule", [](Core& c, NpcEntity&) { c.rules.noWeapon = 2; }, true},
        {"rocket: reloading", [](Core&, NpcEntity& n) { bodyOf(n).runtime.nextFireAt = nowMs + 1; },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = scene();
        // All three buttons are held, so whatever a case removes is the sole reason for the
        // missing shot.
        NpcEntity npc = shooter(core, [](PlayerInput& i) { i.fire1 = i.fire2 = i.fire3 = true; });
        k.change(core, npc);
        const NpcFireResult result = fired(k.rocket ? applyNpcFireRocket(core, npc)
                                                    : npcFireHitscan(wallAhead(), core, npc));
        // Comparing the whole core and the whole NPC covers the reload time, ammunition and score
        // too: a refused trigger pull must not restart the reload.
        EXPECT_EQ(result.core, core);
        EXPECT_EQ(result.npc, npc);
        EXPECT_TRUE(result.effects.empty());
    }
}

// ---- Hitscan ----

TEST(NpcHitscanFire, AStrongRailShotHitsTheNearestBodyAndLeavesSoundThenBeam) {
    Core core = scene();
    // A velocity single precision holds but whose double sum would differ.
    AlivePlayer& victim = aliveIn(core, 0);
    victim.velocity = at(0.1f, 0, 3.3f);
    victim.movement->velocity = float64OfVec3F32(victim.velocity);
    // Counts that differ from each other and from the shooter's 5, so a shot that charged or
    // overwrote the victim's ammunition would show.
    victim.resources.slugs = 3;
    victim.resources.rockets = 4;
    victim.resources.cells = 6;
    // With both hitscan buttons held the rail wins: one slug is spent, 5 to 4, and the cells stay
    // at 5.
    const NpcEntity npc = shooter(core, [](PlayerInput& i) { i.fire1 = i.fire3 = true; });
    const NpcFireResult result = fired(npcFireHitscan(wallAhead(), core, npc));

    const AlivePlayer& after = bodyOf(result.npc);
    EXPECT_EQ(after.runtime.nextFireAt, nowMs + 1500);
    EXPECT_EQ(after.resources.slugs, 4);
    EXPECT_EQ(after.resources.cells, 5);
    EXPECT_EQ(result.npc.score, 0);
    EXPECT_TRUE(result.effects.empty());

    const std::vector<SoundEntity>& sounds = *result.core.entities.sounds;
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].kind, SoundKind::fireRail);
    EXPECT_EQ(sounds[0].source, ProjectileOwner::byNpc(npc.id));
    EXPECT_EQ(sounds[0].position, npcAt);
    EXPECT_EQ(sounds[0].velocity, at(1, 2, 3));
    const std::vector<BeamEntity>& beams = *result.core.entities.beams;
    ASSERT_EQ(beams.size(), 1u);
    const BeamEntity& beam = beams[0];
    // Taken from the core before the shot. The sound is placed first and gets the base slot, the
    // beam then gets the next one; swapping the two steps would swap the slots.
    const uint64_t base = transientSlotBase(core);
    EXPECT_EQ(sounds[0].wireSlot, std::optional<uint8_t>(base));
    EXPECT_EQ(beam.wireSlot, std::optional<uint8_t>(base + 1));
    EXPECT_FALSE(beam.shaft);
    EXPECT_TRUE(beam.strong);
    EXPECT_EQ(beam.owner, ProjectileOwner::byNpc(npc.id));
    EXPECT_EQ(beam.origin, npcAt);
    EXPECT_EQ(beam.view, ahead);
    // The beam ends at the wall, not at the body it hit.
    EXPECT_EQ(beam.endpoint, at(0, 50, -1000));
    EXPECT_EQ(beam.lengthBits, f32(1000.0f).bits);
    EXPECT_EQ(beam.rangeBits, f32(100000.0f).bits);
    EXPECT_EQ(beam.activationSequence, static_cast<int64_t>(nowMs));
    EXPECT_EQ(beam.startMs, nowMs);
    EXPECT_EQ(beam.expiresAtMs, nowMs + 300);

    // 100 damage: the armour takes its 30 of the 50 it could absorb; the
    // victim's ammunition stays.
    Core hurt = result.core;
    const AlivePlayer& body = aliveIn(hurt, 0);
    // Half of 100 is 50, more than the 30 armour left, so armour falls to 0 and the other 70 come
    // off health: 100 - 70 = 30.
    EXPECT_EQ(body.resources, (Resources{30, 0, 3, 4, 6}));
    // 400 along the look, added in single precision, then widened.
    const float z = 3.3f - 400.0f;
    EXPECT_EQ(body.velocity, at(0.1f, 0, z));
    EXPECT_EQ(body.movement->velocity, float64OfVec3F32(at(0.1f, 0, z)));
    EXPECT_EQ(body.movement->position, float64OfVec3F32(at(0, 50, -300)));
    EXPECT_EQ(body.position, at(0, 50, -300));
    // Nothing else moved: the far body, the generator, the NPC array.
    Core untouched = result.core;
    // Puts back the three things a rail hit may change, the victim's slot, the sounds and the
    // beams. Whatever else differed would then fail the comparison.
    activeAt(untouched, 0) = activeAt(core, 0);
    untouched.entities.sounds = core.entities.sounds;
    untouched.entities.beams = core.entities.beams;
    EXPECT_EQ(untouched, core);
}

TEST(NpcHitscanFire, WeakShotsFireAtTheReloadRateForHalfDamage) {
    Core core = scene();
    NpcEntity npc = shooter(core, pressFire1);
    // No slugs left makes the shot weak rather than impossible; the count stays at 0 and does not
    // go below.
    bodyOf(npc).resources.slugs = 0;
    const NpcFireResult first = fired(npcFireHitscan(wallAhead(), core, npc));
    EXPECT_EQ(bodyOf(first.npc).resources.slugs, 0);
    EXPECT_EQ(bodyOf(first.npc).runtime.nextFireAt, nowMs + 1500);
    ASSERT_EQ(first.core.entities.beams->size(), 1u);
    EXPECT_FALSE((*first.core.entities.beams)[0].strong);
    ASSERT_EQ(first.core.entities.sounds->size(), 1u);
    Core hurt = first.core;
    // 50 damage: the armour absorbs 25.
    EXPECT_EQ(aliveIn(hurt, 0).resources, (Resources{75, 5, 0, 0, 0}));
    EXPECT_EQ(aliveIn(hurt, 0).velocity, at(0, 0, -200));

    // Blocked until the reload is over, then weak again.
    Core later = first.core;
    // The last millisecond of the reload, which returns the core unchanged. One millisecond later
    // the clock equals nextFireAt and the shot goes off.
    later.gameNow = GameTime{nowMs + 1499};
    EXPECT_EQ(fired(npcFireHitscan(wallAhead(), later, first.npc)).core, later);
    later.gameNow = GameTime{nowMs + 1500};
    const NpcFireResult second = fired(npcFireHitscan(wallAhead(), later, first.npc));
    // A second rail shot adds a beam instead of renewing the first. The first expired at nowMs +
    // 300 but is still in the list, so firing does not clear out expired beams.
    EXPECT_EQ(second.core.entities.beams->size(), 2u);
    EXPECT_EQ(second.core.entities.sounds->size(), 2u);

    // A weak shaft shot is heard too; 7 / 2 floors to 3, the armour takes 1.
    NpcEntity shaftNpc = shooter(core, pressFire3);
    bodyOf(shaftNpc).resources.cells = 0;
    const NpcFireResult weakShaft = fired(npcFireHitscan(wallAhead(), core, shaftNpc));
    EXPECT_EQ(bodyOf(weakShaft.npc).resources.cells, 0);
    ASSERT_EQ(weakShaft.core.entities.sounds->size(), 1u);
    EXPECT_EQ((*weakShaft.core.entities.sounds)[0].kind, SoundKind::fireShaft);
    ASSERT_EQ(weakShaft.core.entities.beams->size(), 1u);
    EXPECT_FALSE((*weakShaft.core.entities.beams)[0].strong);
    Core shafted = weakShaft.core;
    // Of the 3 damage armour could take 1.5, which is cut to 1. The remaining 2 come off health,
    // giving 98 and 29.
    EXPECT_EQ(aliveIn(shafted, 0).resources, (Resources{98, 29, 0, 0, 0}));
}

// Fires the shaft five times in a row, carrying core and NPC forward. One beam is renewed in place
// by each shot, while the fire sound repeats only when 67 ms have passed since the last one began.
TEST(NpcHitscanFire, TheShaftRenewsItsBeamAndSoundsAtMostEvery67Ms) {
    Core core = scene();
    // A reload of 1 ms lets every listed time fire. It also sets the beam's life, which is twice
    // the reload, hence the expiry 2 ms after each shot.
    core.rules.shaftReload = 1;
    NpcEntity npc = shooter(core, pressFire3);
    struct Shot {
        uint64_t atMs;
        size_t sounds;  // fire sounds heard so far
    };
    // The first sound holds the next back until nowMs + 67. The shot at +66 is therefore silent,
    // the one at +67 is heard and moves the limit to +134, and the one at +68 is silent again.
    const std::vector<Shot> shots = {
        {nowMs, 1}, {nowMs + 1, 1}, {nowMs + 66, 1}, {nowMs + 67, 2}, {nowMs + 68, 2}};
    std::optional<uint8_t> wireSlot;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.atMs);
        core.gameNow = GameTime{shot.atMs};
        // Read before the shot, because the renewed beam replaces its start time and keeps the old
        // one as previousStartMs. With no beam yet the expected value is 0.
        const uint64_t lastStart =
            core.entities.beams->empty() ? 0 : (*core.entities.beams)[0].startMs;
        const NpcFireResult result = fired(npcFireHitscan(wallAhead(), core, npc));
        const std::vector<SoundEntity>& sounds = *result.core.entities.sounds;
        ASSERT_EQ(sounds.size(), shot.sounds);
        EXPECT_EQ(sounds.back().kind, SoundKind::fireShaft);
        ASSERT_EQ(result.core.entities.beams->size(), 1u);
        const BeamEntity& beam = (*result.core.entities.beams)[0];
        EXPECT_TRUE(beam.shaft);
        EXPECT_EQ(beam.startMs, shot.atMs);
        EXPECT_EQ(beam.previousStartMs, lastStart);
        EXPECT_EQ(beam.expiresAtMs, shot.atMs + 2);
        // No wall within the range: the beam ends at the range.
        EXPECT_EQ(beam.endpoint, at(0, 50, -800));
        EXPECT_EQ(beam.lengthBits, f32(800.0f).bits);
        // A renewed beam must keep the wire slot it was first given, so from the second shot on
        // the slot is compared with the previous one.
        if (wireSlot.has_value()) {
            EXPECT_EQ(beam.wireSlot, wireSlot);
        }
        wireSlot = beam.wireSlot;
        // The limit counts from the start of the last sound, not from the last shot. If silent
        // shots moved it, steady fire would never be heard again.
        const uint64_t soundAt = sounds.back().startMs;
        EXPECT_EQ(bodyOf(result.npc).runtime.shaftSoundUntil, soundAt + 67);
        EXPECT_EQ(bodyOf(result.npc).runtime.nextFireAt, shot.atMs + 1);
        core = result.core;
        npc = result.npc;
    }
    // 5 cells spent, the victim hit 5 times for 7.
    EXPECT_EQ(bodyOf(npc).resources.cells, 0);
    // Each hit takes 7 from health and armour together, however it is split, so the sum of 130
    // falls by 5 * 7 = 35.
    EXPECT_EQ(aliveIn(core, 0).resources.health + aliveIn(core, 0).resources.armor, 130 - 35);
}

TEST(NpcHitscanFire, TheShaftSoundSpacingIsHeldAtTheEndOfTheClock) {
    Core core = scene();
    // With no reload nextFireAt equals the current time, which does not block, so the NPC can fire
    // twice at the same clock value.
    core.rules.shaftReload = 0;
    core.gameNow = GameTime{UINT64_MAX - 10};
    const NpcFireResult first = fired(npcFireHitscan(wallAhead(), core, shooter(core, pressFire3)));
    // UINT64_MAX - 10 + 67 would wrap to a small number and let every shot sound. The limit is
    // held at the largest value instead, and the shot is not refused.
    EXPECT_EQ(bodyOf(first.npc).runtime.shaftSoundUntil, UINT64_MAX);
    EXPECT_EQ(bodyOf(first.npc).runtime.nextFireAt, UINT64_MAX - 10);
    ASSERT_EQ(first.core.entities.sounds->size(), 1u);
    // Still firing, but no second sound before the held end.
    const NpcFireResult second = fired(npcFireHitscan(wallAhead(), first.core, first.npc));
    EXPECT_EQ(second.core.entities.sounds->size(), 1u);
    // Both shots are paid for, 5 - 2 = 3, although only the first was heard.
    EXPECT_EQ(bodyOf(second.npc).resources.cells, 3);
}

TEST(NpcHitscanFire, BeamsEndAtTheWallTheRangeOrNowhereAndExpireWithinTheClock) {
    struct Case {
        std::string name;
        std::function<void(PlayerInput&)> press;
        View view;
        uint64_t nowMs;
        Vec3F32 endpoint;
        float length;
        uint64_t expiresAtMs;
    };
    // A rail that meets no wall reports a zero endpoint and zero length, while the shaft reports
    // the point at its range. Expiry is held at 2147483647: 2147483400 + 300 and 2147483600 + 2 *
    // 50 would both give 2147483700.
    const std::vector<Case> cases = {
        {"rail into the wall", pressFire1, ahead, nowMs, at(0, 50, -1000), 1000.0f, nowMs + 300},
        {"rail into the open", pressFire1, behind, nowMs, at(0, 0, 0), 0.0f, nowMs + 300},
        {"shaft into the open", pressFire3, behind, nowMs, at(0, 50, 800), 800.0f, nowMs + 100},
        {"rail past the clock", pressFire1, behind, 2147483400, at(0, 0, 0), 0.0f, 2147483647},
        {"shaft past the clock", pressFire3, behind, 2147483600, at(0, 50, 800), 800.0f,
         2147483647},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = scene();
        core.gameNow = GameTime{k.nowMs};
        NpcEntity npc = shooter(core, k.press);
        npc.input.view = k.view;
        const NpcFireResult result = fired(npcFireHitscan(wallAhead(), core, npc));
        ASSERT_EQ(result.core.entities.beams->size(), 1u);
        const BeamEntity& beam = (*result.core.entities.beams)[0];
        EXPECT_EQ(beam.endpoint, k.endpoint);
        EXPECT_EQ(beam.lengthBits, f32(k.length).bits);
        EXPECT_EQ(beam.expiresAtMs, k.expiresAtMs);
        // A new beam has no earlier shot to refer to, so its previous endpoint is its own endpoint
        // and its previous start is 0.
        EXPECT_EQ(beam.previousEndpoint, k.endpoint);
        EXPECT_EQ(beam.previousStartMs, 0u);
    }
    // Lifetimes whose sum with the clock passes 64 bits are held too.
    Core core = scene();
    core.rules.railTrail = UINT64_MAX;
    // This is 2 to the 63, so doubling it for the beam's life already passes 64 bits. The reload
    // itself still fits when added to nowMs, so the shot is not refused.
    core.rules.shaftReload = UINT64_MAX / 2 + 1;
    for (const bool shaft : {false, true}) {
        SCOPED_TRACE(shaft);
        const NpcFireResult result = fired(
            npcFireHitscan(wallAhead(), core, shooter(core, shaft ? pressFire3 : pressFire1)));
        ASSERT_EQ(result.core.entities.beams->size(), 1u);
        EXPECT_EQ((*result.core.entities.beams)[0].expiresAtMs, 2147483647u);
    }
}

// A kill touches the victim, the random state, the sounds and the shooter's score. The outcome is
// the same in the three modes listed.
TEST(NpcHitscanFire, AKillRecordsTheDeathTheCueTheSoundAndTheNpcsFragInEveryMode) {
    for (const RespawnMode mode : {RespawnMode::ffa, RespawnMode::clanArena, RespawnMode::dmm4}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Core core = scene(mode);
        // With 30 health and no armour the whole 100 damage reaches health, leaving -70. Health is
        // not cut off at 0, and the death cue is drawn from a body with that value.
        place(core, 0, at(0, 50, -300), 30, 0);
        // Spawn protection plays no part.
        aliveIn(core, 0).runtime.protectedUntil = nowMs + 5000;
        const NpcEntity npc = shooter(core, pressFire1);
        const NpcFireResult result = fired(npcFireHitscan(wallAhead(), core, npc));
        // The frag is counted in the returned NPC only; the copy in the core's array keeps the old
        // score. Whoever uses the result has to store that NPC, or the frag, ammunition and reload
        // are lost.
        EXPECT_EQ(result.npc.score, npc.score + 1);
        EXPECT_EQ((*result.core.entities.npcs)[0].score, npc.score);
        EXPECT_TRUE(result.effects.empty());

        Core after = result.core;
        const DeadPlayer* dead = std::get_if<DeadPlayer>(&activeAt(after, 0).actor.life.value);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->respawnAt, GameTime{nowMs + 1000});
        EXPECT_EQ(dead->body.resources.health, -70);
        EXPECT_EQ(dead->body.velocity, at(0, 0, -400));

        // Rebuilds the victim as it was at the moment of death, already hurt and pushed. Drawing
        // the cue from this body and from the random state before the shot must give the same
        // sound and the same next random state as the shot did.
        AlivePlayer victim = aliveIn(core, 0);
        victim.resources.health = -70;
        victim.velocity = at(0, 0, -400);
        victim.movement->velocity = float64OfVec3F32(victim.velocity);
        const DeathCueDraw draw = drawDeathCue(core.rng, seatId(0), victim, core.gameNow);
        EXPECT_EQ(after.rng, draw.rng);
        const std::vector<SoundEntity>& sounds = *after.entities.sounds;
        ASSERT_EQ(sounds.size(), 2u);
        EXPECT_EQ(sounds[0].kind, SoundKind::fireRail);
        EXPECT_EQ(sounds[1].kind, deathSoundKind(draw.cue.variant));
        EXPECT_EQ(sounds[1].source, ProjectileOwner::byActor(seatId(0)));
        // Slot 1 was behind the dead body and is not reached by the same shot.
        EXPECT_EQ(aliveIn(after, 1).resources.health, 100);
    }
}

// The first NPC of the core, armed with the rail, 300 behind the bot and
// looking at it; the bot has 1 health left, the rail deals 100.
NpcEntity railAtTheBot(Core& core) {
    // Also changes the core it is given: the bot is weakened in place. Any snapshot meant for
    // comparison or commit must be taken after this call.
    core.rules.railDamage = 100;
    AlivePlayer& bot = aliveIn(core, kBotId.slot);
    bot.resources.health = 1;
    bot.resources.armor = 0;
    NpcEntity npc = (*core.entities.npcs)[0];
    npc.loadout.rail = WeaponSupply::armed;
    // Placed 300 further along +z, so that looking along -z points straight at the bot wherever
    // the core put it.
    AlivePlayer body = bodyAt(ProjectileFlight::add(bot.position, at(0, 0, 300)));
    body.resources = Resources{100, 0, 5, 0, 0};
    npc.life = PlayerLife{body};
    // Clears whatever input the NPC had, so that only the rail trigger is held.
    npc.input = PlayerInput{};
    npc.input.view = ahead;
    npc.input.fire1 = true;
    return npc;
}

size_t soundsOfKind(const Core& core, SoundKind kind) {
    size_t count = 0;
    for (const SoundEntity& sound : *core.entities.sounds) {
        count += sound.kind == kind ? 1u : 0u;
    }
    return count;
}

// Killing a player who holds an objective must also release it, or the core would still name a
// dead carrier. Each case kills the bot, checks what became of its objective and then passes the
// result through finishCommit.
TEST(NpcHitscanFire, AKilledCarrierLetsGoOfItsObjectiveSoTheCommitHolds) {
    struct Case {
        std::string name;
        Core core;
        size_t effects;
        std::function<void(const Core&)> check;
    };
    Core extracting = sacrificeCore();
    SacrificeAssignedRound& round =
        std::get<SacrificeAssignedRound>(extracting.sacrificeRound->value);
    round.owner = ObjectiveTeam::gold;
    // The soul is being extracted by the bot, with 345 on its scoring clock. After the kill the
    // soul must be assigned again with that same 345, so the interrupted extraction does not reset
    // the clock.
    round.soul.value = SacrificeExtraction{SacrificeParticipant{kBotId, ObjectiveTeam::cyan}, 100,
                                           SacrificeScoringClock{345}};
    // Dropping the flag yields one effect and one flagDropped sound. Releasing a soul yields
    // neither, both when it is carried and when it is being extracted.
    const std::vector<Case> cases = {
        {"flag carrier", ctfCore(), 1,
         [](const Core& c) {
             EXPECT_TRUE(
                 std::holds_alternative<CtfDroppedFlag>(c.entities.ctf->second.state.value));
             EXPECT_EQ(soundsOfKind(c, SoundKind::flagDropped), 1u);
         }},
        {"soul carrier", sacrificeCore(), 0,
         [](const Core& c) {
             const auto& r = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             EXPECT_TRUE(std::holds_alternative<SacrificeDroppedSoul>(r.soul.value));
             EXPECT_EQ(soundsOfKind(c, SoundKind::flagDropped), 0u);
         }},
        {"soul extractor", extracting, 0,
         [](const Core& c) {
             const auto& r = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             EXPECT_EQ(r.soul.value, SacrificeAssignedSoul{SacrificeScoringClock{345}}.value);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = k.core;
        const NpcEntity npc = railAtTheBot(core);
        // Taken after the bot was weakened, so the shot is the only difference between this state
        // and the one committed. It must be well formed itself, otherwise a failed commit would
        // say nothing about the shot.
        const VersionedState before{core, kEpoch, Revision{3}};
        ASSERT_TRUE(VersionedState::wellFormed(before));
        const NpcFireResult result =
            fired(npcFireHitscan(World::geometryOfSurfaces({}), core, npc));
        EXPECT_EQ(result.npc.score, npc.score + 1);
        Core after = result.core;
        ASSERT_TRUE(
            std::holds_alternative<DeadPlayer>(activeAt(after, kBotId.slot).actor.life.value));
        EXPECT_EQ(result.effects.size(), k.effects);
        k.check(result.core);
        // The death sound comes after the release.
        EXPECT_NE(soundsOfKind(result.core, SoundKind::death1) +
                      soundsOfKind(result.core, SoundKind::death2) +
                      soundsOfKind(result.core, SoundKind::death3),
                  0u);
        // The effects go in together with the core they came from; for the flag carrier that
        // includes the one produced by the drop.
        const std::expected<Commit, Error> commit =
            finishCommit(before, result.core, result.effects);
        EXPECT_TRUE(commit.has_value()) << repr(commit.error());
    }
}

// A miss costs the same slug and the same reload as a hit. With sounds and beams put back the core
// equals the old one, so no player was touched.
TEST(NpcHitscanFire, AShotWithoutVictimStillPaysAndLeavesItsBeam) {
    Core core = scene();
    NpcEntity npc = shooter(core, pressFire1);
    npc.input.view = behind;
    const NpcFireResult result = fired(npcFireHitscan(wallAhead(), core, npc));
    EXPECT_EQ(bodyOf(result.npc).resources.slugs, 4);
    EXPECT_EQ(bodyOf(result.npc).runtime.nextFireAt, nowMs + 1500);
    EXPECT_EQ(result.core.entities.sounds->size(), 1u);
    EXPECT_EQ(result.core.entities.beams->size(), 1u);
    Core rest = result.core;
    rest.entities.sounds = core.entities.sounds;
    rest.entities.beams = core.entities.beams;
    EXPECT_EQ(rest, core);
}

TEST(NpcHitscanFire, PushesPastTwoToThe32AreRoundedOnceNotWrapped) {
    Core core = scene();
    // 100 / 1e-20 is about 1e22, far past 32 bits, so the damage is held at 4294967295 before
    // knockback is applied.
    core.rules.weakFactor = f32(1e-20f);  // weak damage held at 2^32 - 1
    core.rules.knockback = 32767;
    core.rules.armorAbsorb = f32(0.0f);
    NpcEntity npc = shooter(core, pressFire1);
    bodyOf(npc).resources.slugs = 0;
    Core after = fired(npcFireHitscan(wallAhead(), core, npc)).core;
    const DeadPlayer& dead = std::get<DeadPlayer>(activeAt(after, 0).actor.life.value);
    // About 1.4e14, computed in a wide integer so that the expected value cannot wrap. It is below
    // 2 to the 47, so the double holds it exactly and the only rounding is the one to float.
    const unsigned __int128 push = static_cast<unsigned __int128>(4294967295u) * 32767u;
    const float magnitude = static_cast<float>(static_cast<double>(push));
    EXPECT_EQ(dead.body.velocity, at(0, 0, -magnitude));
    // Guards the expected value itself: a push wrapped to 32 bits would stay below 4.3e9.
    EXPECT_GT(magnitude, 1e13f);
}

TEST(NpcHitscanFire, RefusalsForClocksAndArmour) {
    struct Case {
        std::string name;
        std::function<void(Core&)> change;
        Error error;
    };
    // Both clock cases pass the limit by exactly one, UINT64_MAX - 100 + 101 and UINT64_MAX - 999
    // + 1000. The respawn case sets the reload to 0 so that this check passes, and leaves the
    // victim 1 health so that the shot kills. Unlike a beam's expiry, these deadlines are refused
    // and not held.
    const std::vector<Case> cases = {
        {"reload past 64 bits",
         [](Core& c) {
             c.gameNow = GameTime{UINT64_MAX - 100};
             c.rules.railReload = 101;
         },
         Error::invalidState{}},
        {"respawn past 64 bits",
         [](Core& c) {
             c.gameNow = GameTime{UINT64_MAX - 999};
             c.rules.railReload = 0;
             place(c, 0, at(0, 50, -300), 1, 0);
         },
         Error::deathDeadlineOverflow{seatId(0)}},
        {"negative armour factor", [](Core& c) { c.rules.armorAbsorb = f32(-1.0f); },
         Error::unsupportedArmorAbsorb{f32(-1.0f).bits}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = scene();
        k.change(core);
        const std::expected<NpcFireResult, Error> result =
            npcFireHitscan(wallAhead(), core, shooter(core, pressFire1));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), k.error);
    }
}

// ---- Rocket ----

TEST(NpcRocketFire, ALaunchTakesTheNextIdTheWireSlotThenItsSound) {
    Core core = scene();
    // The next id to hand out is 41, so the rocket gets 41 and the counter moves on to 42.
    core.entities.projectileIds = CounterState::next(41);
    const NpcEntity npc = shooter(core, pressFire2);
    const NpcFireResult result = fired(applyNpcFireRocket(core, npc));
    EXPECT_EQ(bodyOf(result.npc).resources.rockets, 4);
    EXPECT_EQ(bodyOf(result.npc).runtime.nextFireAt, nowMs + 800);
    EXPECT_TRUE(result.effects.empty());

    const std::vector<ProjectileEntity>& rockets = *result.core.entities.projectiles;
    ASSERT_EQ(rockets.size(), 1u);
    const ProjectileEntity& rocket = rockets[0];
    const uint64_t base = transientSlotBase(core);
    EXPECT_EQ(rocket.owner, ProjectileOwner::byNpc(npc.id));
    EXPECT_EQ(rocket.position, npcAt);
    EXPECT_EQ(rocket.velocity, at(0, -0.0f, -900));
    // The rocket takes the first free wire slot and its sound the one after, so the rocket has to
    // be placed before the sound.
    EXPECT_EQ(rocket.wireSlot, std::optional<uint8_t>(base));
    EXPECT_EQ(rocket.id, 41u);
    EXPECT_EQ(rocket.launchedAtMs, nowMs);
    EXPECT_EQ(rocket.expiresAtMs, nowMs + 10000);
    EXPECT_TRUE(rocket.strong);
    EXPECT_EQ(result.core.entities.projectileIds, CounterState::next(42));
    const std::vector<SoundEntity>& sounds = *result.core.entities.sounds;
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].kind, SoundKind::fireRocket);
    EXPECT_EQ(sounds[0].source, ProjectileOwner::byNpc(npc.id));
    EXPECT_EQ(sounds[0].position, npcAt);
    // The launch sound moves with the rocket at 900 along the look, not with the shooter's (1, 2,
    // 3) as the rail sound does.
    EXPECT_EQ(sounds[0].velocity, at(0, -0.0f, -900));
    EXPECT_EQ(sounds[0].wireSlot, std::optional<uint8_t>(base + 1));

    // Nothing else of the core changes: no body is touched yet.
    Core rest = result.core;
    // Restores the rockets, the id counter and the sounds. Equality then shows that a launch hurts
    // and pushes nobody.
    rest.entities.projectiles = core.entities.projectiles;
    rest.entities.projectileIds = core.entities.projectileIds;
    rest.entities.sounds = core.entities.sounds;
    EXPECT_EQ(rest, core);
}

TEST(NpcRocketFire, AnEmptyLauncherKeepsFiringWeakRockets) {
    Core core = scene();
    NpcEntity npc = shooter(core, pressFire2);
    bodyOf(npc).resources.rockets = 0;
    // The second time is exactly when the 800 ms reload ends, the earliest moment another launch
    // is allowed. An empty launcher reloads no slower or faster than a full one.
    for (const uint64_t atMs : std::initializer_list<uint64_t>{nowMs, nowMs + 800}) {
        core.gameNow = GameTime{atMs};
        const NpcFireResult result = fired(applyNpcFireRocket(core, npc));
        EXPECT_EQ(bodyOf(result.npc).resources.rockets, 0);
        ASSERT_FALSE(result.core.entities.projectiles->empty());
        EXPECT_FALSE(result.core.entities.projectiles->back().strong);
        // Both must be carried on: the core holds the first rocket, the NPC its reload time.
        core = result.core;
        npc = result.npc;
    }
    EXPECT_EQ(core.entities.projectiles->size(), 2u);
}

TEST(NpcRocketFire, With120RocketsLiveTheShotIsSpentAndLaunchesNothing) {
    Core core = scene();
    // 120 copies of one rocket are enough here, as the test needs the list to be full and not the
    // ids to differ.
    edit(core.entities.projectiles,
         [](std::vector<ProjectileEntity>& rockets) { rockets.assign(120, rocket(1)); });
    const NpcFireResult result = fired(applyNpcFireRocket(core, shooter(core, pressFire2)));
    // Neither a rocket nor a launch sound is added and no id is used, yet the NPC still pays one
    // rocket and the full reload.
    EXPECT_EQ(result.core, core);
    EXPECT_EQ(bodyOf(result.npc).resources.rockets, 4);
    EXPECT_EQ(bodyOf(result.npc).runtime.nextFireAt, nowMs + 800);
}

TEST(NpcRocketFire, WithoutAFreeWireSlotTheRocketStillFlies) {
    Core core = scene();
    const uint64_t base = transientSlotBase(core);
    edit(core.entities.sounds, [&](std::vector<SoundEntity>& sounds) {
        // Occupies each wire slot from the base up to, but not including, maxTransientWireSlot, so
        // the launch finds none free.
        for (uint64_t slot = base; slot < maxTransientWireSlot; ++slot) {
            SoundEntity sound;
            sound.wireSlot = static_cast<uint8_t>(slot);
            sound.startMs = nowMs;
            sounds.push_back(sound);
        }
    });
    const NpcFireResult result = fired(applyNpcFireRocket(core, shooter(core, pressFire2)));
    ASSERT_EQ(result.core.entities.projectiles->size(), 1u);
    // Running out of wire slots is not an error: rocket and sound are both added to the core, just
    // without a slot.
    EXPECT_EQ((*result.core.entities.projectiles)[0].wireSlot, std::nullopt);
    EXPECT_EQ(result.core.entities.sounds->back().wireSlot, std::nullopt);
}

TEST(NpcRocketFire, Refusals) {
    struct Case {
        std::string name;
        std::function<void(Core&)> change;
        Error error;
    };
    // The rocket's life is 10000 ms, so UINT64_MAX - 9999 passes the limit by one; the reload is 0
    // there to keep the first check from failing. A launch without an id left is refused outright,
    // unlike one with 120 rockets in flight, which is spent quietly.
    const std::vector<Case> cases = {
        {"reload past 64 bits",
         [](Core& c) {
             c.gameNow = GameTime{UINT64_MAX - 100};
             c.rules.rocketReload = 101;
         },
         Error::invalidState{}},
        {"lifetime past 64 bits",
         [](Core& c) {
             c.gameNow = GameTime{UINT64_MAX - 9999};
             c.rules.rocketReload = 0;
         },
         Error::invalidState{}},
        {"no rocket id left", [](Core& c) { c.entities.projectileIds = CounterState::exhausted(); },
         Error::transactionIdsExhausted{}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = scene();
        k.change(core);
        const std::expected<NpcFireResult, Error> result =
            applyNpcFireRocket(core, shooter(core, pressFire2));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), k.error);
    }
}

// The weapons share nextFireAt, and the weapon fired last sets the wait: 800 ms after a rocket,
// 1500 ms after the rail, whichever weapon comes next.
TEST(NpcFire, OneReloadTimeIsSharedByRocketRailAndShaft) {
    Core core = scene();
    const NpcFireResult rocketShot = fired(applyNpcFireRocket(core, shooter(core, pressFire2)));
    for (const auto& press : {pressFire1, pressFire3}) {
        NpcEntity npc = rocketShot.npc;
        // Releases the rocket button left over from the first shot, so only the weapon under test
        // is held.
        npc.input = PlayerInput{};
        press(npc.input);
        Core later = rocketShot.core;
        later.gameNow = GameTime{nowMs + 799};
        EXPECT_EQ(fired(npcFireHitscan(wallAhead(), later, npc)).npc, npc);
        later.gameNow = GameTime{nowMs + 800};
        EXPECT_NE(fired(npcFireHitscan(wallAhead(), later, npc)).npc, npc);
    }
    // Fired from the fresh core and not after the rocket, whose reload would still block it at
    // nowMs.
    const NpcFireResult railShot =
        fired(npcFireHitscan(wallAhead(), core, shooter(core, pressFire1)));
    NpcEntity npc = railShot.npc;
    npc.input.fire2 = true;
    Core later = railShot.core;
    later.gameNow = GameTime{nowMs + 1499};
    EXPECT_EQ(fired(applyNpcFireRocket(later, npc)).core, later);
    later.gameNow = GameTime{nowMs + 1500};
    EXPECT_NE(fired(applyNpcFireRocket(later, npc)).core, later);
}

TEST(NpcHitscanTarget, TheNearestLivingOccupantStrictlyBeforeTheWall) {
    struct Case {
        std::string name;
        Vec3F32 slot0;
        Vec3F32 slot1;
        bool slot0Dead = false;
        std::optional<uint64_t> victim;
        float range = 100000.0f;
    };
    // With radius 20 a body is met 20 before its centre: one at -1019 is met at 999 and hit, one
    // at -1020 is met at 1000, level with the wall, and is not. The range works the same way, 320
    // - 20 = 300 being already too far. A slot at z = 600 stands behind the NPC and is out of
    // play.
    const std::vector<Case> cases = {
        {"the nearer of two", at(0, 50, -300), at(0, 50, -600), false, 0},
        {"the nearer in the higher slot", at(0, 50, -600), at(0, 50, -300), false, 1},
        {"a tie goes to the lower slot", at(5, 50, -300), at(-5, 50, -300), false, 0},
        {"the dead are not hit", at(0, 50, -300), at(0, 50, -600), true, 1},
        {"met just before the wall", at(0, 50, -1019), at(0, 50, 600), false, 0},
        {"met exactly at the wall", at(0, 50, -1020), at(0, 50, 600), false, std::nullopt},
        {"behind the wall", at(0, 50, -1100), at(0, 50, 600), false, std::nullopt},
        {"beside the line", at(30, 50, -300), at(0, 50, 600), false, std::nullopt},
        {"within the range", at(0, 50, -300), at(0, 50, 600), false, 0, 300.0f},
        {"met exactly at the range", at(0, 50, -320), at(0, 50, 600), false, std::nullopt, 300.0f},
    };
    // The boundary cases need the wall at exactly 1000, so this is checked first; a rounded
    // distance would make "exactly at the wall" meaningless.
    std::optional<World::Hit> wall = World::traceRay(wallAhead(), {0, 50, 0}, {0, 0, -1}, 1e5);
    ASSERT_TRUE(wall.has_value());
    ASSERT_EQ(wall->time, 1000.0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Core core = scene();
        place(core, 0, k.slot0);
        place(core, 1, k.slot1);
        if (k.slot0Dead) {
            // The dead player keeps its place on the line of fire, so it is passed over for being
            // dead and not for where it is.
            activeAt(core, 0).actor.life = PlayerLife{DeadPlayer{aliveIn(core, 0), GameTime{9000}}};
        }
        const std::optional<ActorId> victim =
            tryNpcHitscanTarget(wallAhead(), core, bodyAt(npcAt), ahead, f32(k.range));
        // An absent victim stays absent; the slot number is turned into a seat id only when the
        // case names one.
        EXPECT_EQ(victim, k.victim ? std::optional<ActorId>(seatId(*k.victim)) : std::nullopt);
    }
}

}  // namespace
}  // namespace NpcWeaponsTest
}  // namespace QzGameMachine::Machine
