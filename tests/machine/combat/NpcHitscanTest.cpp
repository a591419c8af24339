/*
 * Pins down what a rail or shaft shot does to the NPCs named in its hit mask: the checks that
 * refuse it, the push, the damage, the deaths with their sounds, and the credit to the shooter.
 * The same rules are entered at three levels: applyNpcHitscanDamage turns a versioned state into a
 * commit, npcHitscanCore works on a bare core, and applyNpcHitscanToCandidate continues a
 * candidate opened by prepareHitscanAttack. Tests start from arena, adjust a few fields, wrap the
 * core with stateOf where a version is needed, and compare the result with the state they kept.
 * Velocities are compared exactly, so impulseOf must round in the same places as the code under
 * test.
 */
#include "machine/combat/NpcHitscan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "machine/combat/ProjectileFlight.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace NpcHitscanTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

constexpr uint64_t nowMs = 1000;
const ActorId shooter = seatId(0);
const View aim{5000, -1200};

using TestSupport::f32;

// Slot 0 shoots, slot 1 is dead. Three NPCs, all alive and active, moving
// with exact movement states; rail 100, shaft 7, knockback 90, absorb 0.5.
Core arena(RespawnMode mode = RespawnMode::ffa) {
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .seat(0, Seat{.name = "s"})
                    .seat(1, Seat{.life = SeatLife::dead, .name = "d", .respawnAtMs = 9000})
                    .npcs(3, 0)
                    .core();
    core.rules.railDamage = 100;
    core.rules.shaftDamage = 7;
    core.rules.knockback = 90;
    core.rules.weakFactor = f32(2.0f);
    core.rules.armorAbsorb = f32(0.5f);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    // The start velocities differ between NPCs, so a push added to the wrong body shows up in the
    // comparison.
    const double velocities[3][3] = {{1.5, -2.0, 0.25}, {0.0, 3.0, -7.5}, {9.0, 0.0, 1.0}};
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        AlivePlayer& body = std::get<AlivePlayer>(npcs[i].life.value);
        body.resources.health = 200;
        body.resources.armor = 10;
        // A double-precision velocity that single precision cannot hold.
        body.movement->velocity = Vec3{velocities[i][0] + 1e-9, velocities[i][1], velocities[i][2]};
        // The single-precision velocity is the projection of the exact one. It is set after the
        // exact one because hits are expected to keep this relation.
        body.velocity = MovementF64::projectVec(body.movement->velocity);
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    return core;
}

// The base revision is 4, so a successful commit is expected to carry 5. The core is taken by
// value, which leaves the caller's own copy free for comparison.
VersionedState stateOf(Core core) {
    return VersionedState{std::move(core), kEpoch, Revision{4}};
}

// Needs a living NPC: std::get throws on a dead one, so fetch the body before marking the NPC
// dead.
AlivePlayer& npcBody(std::vector<NpcEntity>& npcs, uint64_t i) {
    return std::get<AlivePlayer>(npcs[i].life.value);
}
template <typename F>
void editNpcs(Core& core, F&& change) {
    edit(core.entities.npcs, change);
}
// The slot must have an active occupant, because the result of activeOf is dereferenced without a
// check. The reference points into core.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}

// The push of one hit: the look direction scaled in single precision by the
// exact damage times knockback, then widened.
Vec3 impulseOf(uint64_t damage, uint64_t knockback) {
    const Vec3F32 look = ProjectileFlight::lookDirection(aim);
    // The product is formed in 64-bit integers and is exact as a double for the values used here,
    // so the step to float is the one rounding. For 100 and 90 the magnitude is exactly 9000.
    const float magnitude = static_cast<float>(static_cast<double>(damage * knockback));
    const auto component = [&](F32Bits c) {
        // Multiply in float first, widen second. A product taken in double would keep extra bits,
        // and the bitwise velocity checks would fail.
        return static_cast<double>(std::bit_cast<float>(c.bits) * magnitude);
    };
    return Vec3{component(look.x), component(look.y), component(look.z)};
}

// ---- Refusals and ignored bits, in the order they are checked ----

struct NpcShotCase {
    const char* name;
    // Runs on a fresh arena before the state is built; the default changes nothing, so a case
    // states just what differs.
    std::function<void(Core&)> change = [](Core&) {};
    ActorId actor = shooter;
    // Bit i selects the NPC at position i of the array.
    uint32_t mask = 0;
    bool strong = true;
    std::optional<Error> error;  // none: commits with nothing but the revision changed
};

// Several cases break two rules at once, and the expected error shows which check comes first: the
// shooter, then mask bits beyond the array, then the armour absorb, which is checked even when the
// mask is 0.
TEST(NpcHitscanDamage, CheckOrderAndQuietShots) {
    const F32Bits nan{0x7FC00000u};
    const F32Bits negative = f32(-0.5f);
    const auto badAbsorb = [nan](Core& core) { core.rules.armorAbsorb = nan; };
    const auto threshold = [](Core& core) {
        // No NPC is dead in the arena, so a threshold of one death leaves NPC 1 inactive.
        editNpcs(core, [](std::vector<NpcEntity>& npcs) { npcs[1].activationThreshold = 1; });
    };
    const auto deadSecond = [](Core& core) {
        editNpcs(core, [](std::vector<NpcEntity>& npcs) {
            // The DeadPlayer is built from the living body before the assignment replaces it, so
            // reading and writing the same NPC in one statement works.
            npcs[1].life = PlayerLife{DeadPlayer{npcBody(npcs, 1), GameTime{npcNeverRespawnMs}}};
        });
    };
    // With three NPCs, bits 0 to 2 are in range. 0b1001 is refused for bit 3 although bit 0 is a
    // good hit. A bit on an inactive NPC is ignored, whereas a bit on an active dead one makes the
    // mask invalid.
    const NpcShotCase cases[] = {
        {.name = "dead shooter before a bad mask",
         .change = badAbsorb,
         .actor = seatId(1),
         .mask = 0b1000,
         .error = Error::combatantNotAlive{seatId(1)}},
        {.name = "a free slot", .actor = seatId(5), .error = Error::actorUnavailable{seatId(5)}},
        {.name = "bit 3 of three before the absorb",
         .change = badAbsorb,
         .mask = 0b1001,
         .error = Error::invalidHitMask{}},
        {.name = "bit 31 of three", .mask = 0x8000'0000u, .error = Error::invalidHitMask{}},
        {.name = "NaN absorb with mask 0",
         .change = badAbsorb,
         .error = Error::unsupportedArmorAbsorb{nan.bits}},
        {.name = "negative absorb, weak",
         .change = [negative](Core& core) { core.rules.armorAbsorb = negative; },
         .strong = false,
         .error = Error::unsupportedArmorAbsorb{negative.bits}},
        {.name = "mask 0", .error = std::nullopt},
        {.name = "mask 0 without NPCs",
         .change = [](Core& core) { core.entities.npcs = Shared<std::vector<NpcEntity>>(); },
         .error = std::nullopt},
        {.name = "an inactive NPC is ignored",
         .change = threshold,
         .mask = 0b010,
         .error = std::nullopt},
        {.name = "an active dead NPC",
         .change = deadSecond,
         .mask = 0b111,
         .error = Error::invalidHitMask{}},
        {.name = "no movement state after a good hit",
         .change =
             [](Core& core) {
                 editNpcs(core, [](std::vector<NpcEntity>& npcs) {
                     // The mask 0b101 hits NPC 0 first, which is in order. The failure at NPC 2
                     // then refuses the whole shot, so no half-applied damage is returned.
                     npcBody(npcs, 2).movement = std::nullopt;
                 });
             },
         .mask = 0b101,
         .error = Error::invalidState{}},
    };
    for (const NpcShotCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arena();
        c.change(core);
        const VersionedState state = stateOf(core);
        // The outcome of these checks must not depend on the weapon.
        for (const HitscanWeapon weapon : {HitscanWeapon::rail, HitscanWeapon::shaft}) {
            const std::expected<Commit, Error> commit =
                applyNpcHitscanDamage(state, c.actor, weapon, aim, c.mask, c.strong);
            if (c.error.has_value()) {
                ASSERT_FALSE(commit.has_value());
                EXPECT_EQ(commit.error(), *c.error);
                continue;
            }
            ASSERT_TRUE(commit.has_value()) << repr(commit.error());
            // A shot that hits nothing still commits and moves the revision from 4 to 5.
            EXPECT_EQ(commit->state.revision, Revision{5});
            // Comparing whole cores covers the hit counters, the damage pulse and the generator,
            // so an ignored bit must not count as a hit either.
            EXPECT_EQ(commit->state.core, state.core);
            EXPECT_TRUE(commit->effects.empty());
        }
    }
}

// ---- Hits ----

TEST(NpcHitscanDamage, PushesAbsorbsKillsAndCounts) {
    Core core = arena();
    // Both bodies end at -30 by different routes: one has little health and much armour, the other
    // the reverse.
    editNpcs(core, [](std::vector<NpcEntity>& npcs) {
        npcBody(npcs, 0).resources.health = 30;
        npcBody(npcs, 0).resources.armor = 40;
        npcBody(npcs, 2).resources.health = 60;
        npcBody(npcs, 2).resources.armor = 10;
    });
    activeAt(core, 0).actor.damagePulse = 5;
    const VersionedState state = stateOf(core);
    // A copy taken before the shot; bodies, ids and the untouched NPC are compared with it.
    const std::vector<NpcEntity> before = *state.core.entities.npcs;

    // Mask 0b101 takes NPCs 0 and 2 and steps over NPC 1, which has to come out unchanged.
    const std::expected<Commit, Error> commit =
        applyNpcHitscanDamage(state, shooter, HitscanWeapon::rail, aim, 0b101, true);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    const std::vector<NpcEntity>& npcs = *after.entities.npcs;
    const Vec3 impulse = impulseOf(100, 90);

    for (const uint64_t i : {uint64_t{0}, uint64_t{2}}) {
        SCOPED_TRACE(i);
        const AlivePlayer& was = std::get<AlivePlayer>(before[i].life.value);
        const DeadPlayer* dead = std::get_if<DeadPlayer>(&npcs[i].life.value);
        ASSERT_NE(dead, nullptr);
        const AlivePlayer& body = dead->body;
        // The widened impulse is added in double precision, so the 1e-9 part of the start velocity
        // takes part in the sum.
        const Vec3 v{was.movement->velocity.x + impulse.x, was.movement->velocity.y + impulse.y,
                     was.movement->velocity.z + impulse.z};
        // Comparing bit patterns allows no tolerance and would even tell 0.0 from -0.0.
        EXPECT_EQ(std::bit_cast<uint64_t>(body.movement->velocity.x), std::bit_cast<uint64_t>(v.x));
        EXPECT_EQ(std::bit_cast<uint64_t>(body.movement->velocity.y), std::bit_cast<uint64_t>(v.y));
        EXPECT_EQ(std::bit_cast<uint64_t>(body.movement->velocity.z), std::bit_cast<uint64_t>(v.z));
        // The body's velocity is projected from the new exact velocity. Adding the impulse
        // separately in single precision could round differently and let the two drift apart.
        EXPECT_EQ(body.velocity, MovementF64::projectVec(v));
        // A hit changes velocity and not place: moving the body is left to later movement.
        EXPECT_EQ(body.movement->position, was.movement->position);
        EXPECT_EQ(body.position, was.position);
        EXPECT_EQ(body.previousPosition, was.previousPosition);
        EXPECT_EQ(dead->respawnAt, GameTime{2147483647});
        EXPECT_EQ(npcs[i].deathAtMs, nowMs);
    }
    // Cap 50: 40 absorbed of 30 health and 40 armour, 10 of 60 and 10.
    EXPECT_EQ(std::get<DeadPlayer>(npcs[0].life.value).body.resources,
              (Resources{.health = -30, .armor = 0}));
    // NPC 0 ends at 30 - (100 - 40) and this one at 60 - (100 - 10), both -30 with the armour used
    // up.
    EXPECT_EQ(std::get<DeadPlayer>(npcs[2].life.value).body.resources,
              (Resources{.health = -30, .armor = 0}));
    EXPECT_EQ(npcs[1], before[1]);

    // Full damage counts, armour included; one hit count for the shot.
    EXPECT_EQ(actorIn(after, 0).damagePulse, 205);
    EXPECT_EQ(after.railHits, state.core.railHits + 1);
    EXPECT_EQ(after.shaftHits, state.core.shaftHits);

    // Two cues in table order from the state's generator, then the sounds.
    const NpcDeathCueDraw first = drawNpcDeathCue(state.core.rng, before[0].id);
    const NpcDeathCueDraw second = drawNpcDeathCue(first.rng, before[2].id);
    EXPECT_EQ(after.rng, second.rng);
    const std::vector<SoundEntity>& sounds = *after.entities.sounds;
    // The two new sounds are appended behind those already there, so they are read from the end of
    // the list.
    ASSERT_EQ(sounds.size(), state.core.entities.sounds->size() + 2);
    const SoundEntity& a = sounds[sounds.size() - 2];
    const SoundEntity& b = sounds[sounds.size() - 1];
    EXPECT_EQ(a.kind, deathSoundKind(first.cue.variant));
    EXPECT_EQ(a.source, ProjectileOwner::byNpc(before[0].id));
    // The sound takes the velocity the body has after the push, not the one it had when it was
    // hit.
    EXPECT_EQ(a.velocity, std::get<DeadPlayer>(npcs[0].life.value).body.velocity);
    EXPECT_EQ(b.kind, deathSoundKind(second.cue.variant));
    EXPECT_EQ(b.source, ProjectileOwner::byNpc(before[2].id));
    EXPECT_TRUE(commit->effects.empty());
}

TEST(NpcHitscanDamage, SurvivorKeepsItsLifeAndThePulseSaturates) {
    Core core = arena();
    // 32760 plus the 7 damage of the shaft comes to 32767, the value expected below.
    activeAt(core, 0).actor.damagePulse = 32760;
    const VersionedState state = stateOf(core);
    const std::expected<Commit, Error> commit =
        applyNpcHitscanDamage(state, shooter, HitscanWeapon::shaft, aim, 0b010, true);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    const AlivePlayer& body = std::get<AlivePlayer>((*after.entities.npcs)[1].life.value);
    // Shaft 7, cap 3: 3 absorbed of 10 armour.
    EXPECT_EQ(body.resources, (Resources{.health = 196, .armor = 7}));
    EXPECT_EQ((*after.entities.npcs)[1].deathAtMs, 0u);
    EXPECT_EQ(actorIn(after, 0).damagePulse, 32767);
    EXPECT_EQ(after.shaftHits, state.core.shaftHits + 1);
    EXPECT_EQ(after.railHits, state.core.railHits);
    // Without a death no cue is drawn, so the generator and the sound list stay as they were. An
    // extra draw here would shift later random results.
    EXPECT_EQ(after.rng, state.core.rng);
    EXPECT_EQ(*after.entities.sounds, *state.core.entities.sounds);
}

struct DamageCase {
    const char* name;
    bool strong = true;
    // Divides the damage of a weak shot; a strong shot does not use it.
    float weakFactor = 2.0f;
    bool powerup = false;
    int64_t health = 0;  // left on a 200-health body without armour
};

// The third case fixes the order of the steps: 100 / 3 is cut to 33 and then tripled to 99, which
// leaves 101 of 200 health. Tripling first would give 300 / 3 = 100 and leave 100.
TEST(NpcHitscanDamage, WeakShotsDivideBeforeThePowerup) {
    const DamageCase cases[] = {
        {.name = "strong", .health = 100},
        {.name = "weak by 2", .strong = false, .health = 150},
        {.name = "weak by 3 then tripled: 33 * 3",
         .strong = false,
         .weakFactor = 3.0f,
         .powerup = true,
         .health = 101},
        {.name = "strong tripled", .powerup = true, .health = -100},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = arena();
        core.rules.weakFactor = f32(c.weakFactor);
        // With an absorb of 0 the 10 armour from the arena takes nothing, so the health lost is
        // the damage itself.
        core.rules.armorAbsorb = f32(0.0f);
        if (c.powerup) {
            // The powerup ends exactly at the current time and still applies.
            std::get<AlivePlayer>(activeAt(core, 0).actor.life.value).runtime.powerupUntil = nowMs;
        }
        const std::expected<Commit, Error> commit = applyNpcHitscanDamage(
            stateOf(core), shooter, HitscanWeapon::rail, aim, 0b001, c.strong);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const PlayerLife& life = (*commit->state.core.entities.npcs)[0].life;
        const AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value);
        // The strong tripled case deals 300 and kills, so the body may sit in either alternative.
        const AlivePlayer& body = alive != nullptr ? *alive : std::get<DeadPlayer>(life.value).body;
        EXPECT_EQ(body.resources.health, c.health);
        // The pulse starts at 0 and gains the full damage, which is the health lost: for the kill,
        // 200 - (-100) = 300.
        EXPECT_EQ(actorIn(commit->state.core, 0).damagePulse, 200 - c.health);
    }
}

// In this mode a hit leaves health, armour and the damage pulse alone, but it still pushes and
// still raises the rail hit count.
TEST(NpcHitscanDamage, MidairRocketOnlyPushes) {
    const Core core = arena(RespawnMode::midairRocket);
    const VersionedState state = stateOf(core);
    const std::expected<Commit, Error> commit =
        applyNpcHitscanDamage(state, shooter, HitscanWeapon::rail, aim, 0b011, true);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    // The push is worked out from the regular rail damage of 100, although none of it is taken
    // from health.
    const Vec3 impulse = impulseOf(100, 90);
    for (uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const AlivePlayer& was = std::get<AlivePlayer>((*core.entities.npcs)[i].life.value);
        // std::get also asserts that the NPC is alive, since it throws for a dead one.
        const AlivePlayer& body = std::get<AlivePlayer>((*after.entities.npcs)[i].life.value);
        EXPECT_EQ(body.resources, was.resources);
        const bool hit = i < 2;
        // NPCs 0 and 1 must show the push, and NPC 2, outside the mask, must not. That works as
        // long as aim gives the impulse a y component large enough to change the sum.
        EXPECT_EQ(body.movement->velocity.y == was.movement->velocity.y + impulse.y, hit);
    }
    EXPECT_EQ(after.railHits, core.railHits + 1);
    EXPECT_EQ(actorIn(after, 0).damagePulse, actorIn(core, 0).damagePulse);
}

TEST(NpcHitscanCore, PushAboveTwoToTheThirtyTwoIsRoundedNotWrapped) {
    // Beyond the legal rules, on the core alone: 200000 * 32767 passes 2^32.
    Core core = arena();
    core.rules.railDamage = 200000;
    core.rules.knockback = 32767;
    core.rules.armorAbsorb = f32(0.0f);
    // Called directly on the core, without a versioned state or a commit around it.
    const std::expected<Core, Error> after =
        npcHitscanCore(core, shooter, HitscanWeapon::rail, View{0, 0}, 0b001, true);
    ASSERT_TRUE(after.has_value());
    const AlivePlayer& was = std::get<AlivePlayer>((*core.entities.npcs)[0].life.value);
    // 200000 damage against 200 health kills, so the body is read from DeadPlayer.
    const AlivePlayer& body = std::get<DeadPlayer>((*after->entities.npcs)[0].life.value).body;
    const Vec3F32 look = ProjectileFlight::lookDirection(View{0, 0});
    // 200000 * 32767 = 6553400000, above 2^32 = 4294967296. Kept in 32 bits, it would wrap to
    // 2258432704.
    const float magnitude = 6553400000.0f;
    EXPECT_EQ(body.movement->velocity.z,
              was.movement->velocity.z +
                  static_cast<double>(std::bit_cast<float>(look.z.bits) * magnitude));
    // The wrapped product could not get near this bound, so the check tells rounding from wrapping
    // without relying on the exact sum above.
    EXPECT_LT(body.movement->velocity.z, -6.0e9);
}

// Follows a shot through its two stages: prepareHitscanAttack opens a candidate and charges the
// shooter, then the NPC hits are applied on top. The second stage must build on the candidate's
// core; starting again from the state would bring back the spent slug and lose the beam and the
// shot count.
TEST(NpcHitscanToCandidate, KeepsWhatTheShotWroteOnTheShooter) {
    Core core = arena();
    AlivePlayer& shooterBody = std::get<AlivePlayer>(activeAt(core, 0).actor.life.value);
    shooterBody.resources.slugs = 4;
    const VersionedState state = stateOf(core);
    std::expected<PreparedHitscan, Error> prepared =
        prepareHitscanAttack(HitscanWeapon::rail, state, shooter, aim, 0, 77, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << repr(prepared.error());
    // Keeps the candidate as the first stage left it, to compare with after the hits.
    const Candidate opened = prepared->candidate;
    const std::expected<Candidate, Error> candidate = applyNpcHitscanToCandidate(
        prepared->candidate, shooter, HitscanWeapon::rail, aim, 0b100, prepared->strong);
    ASSERT_TRUE(candidate.has_value()) << repr(candidate.error());
    // The base version has to survive the second stage, because finishCandidate is given the
    // candidate together with the state it was opened on.
    EXPECT_EQ(candidate->baseVersion, opened.baseVersion);
    EXPECT_EQ(candidate->effects, opened.effects);
    const Actor& occupant = actorIn(candidate->core, 0);
    const AlivePlayer& body = std::get<AlivePlayer>(occupant.life.value);
    // The shooter's body is exactly what the first stage left; the hits touch the pulse, which
    // sits on the actor beside the body.
    EXPECT_EQ(body, std::get<AlivePlayer>(actorIn(opened.core, 0).life.value));
    // One slug of the 4 was spent by the first stage, and the hits charge no second one.
    EXPECT_EQ(body.resources.slugs, 3);
    EXPECT_EQ(occupant.damagePulse, 100);
    EXPECT_EQ(*candidate->core.entities.beams, *opened.core.entities.beams);
    // The shot is counted once over both stages, and so is the hit on NPC 2.
    EXPECT_EQ(candidate->core.railShots, state.core.railShots + 1);
    EXPECT_EQ(candidate->core.railHits, state.core.railHits + 1);
    const std::expected<Commit, Error> commit = finishCandidate(state, *candidate);
    EXPECT_TRUE(commit.has_value());
}

}  // namespace
}  // namespace NpcHitscanTest
}  // namespace QzGameMachine
