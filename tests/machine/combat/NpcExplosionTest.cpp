/*
 * Pins down what a player's rocket explosion does to the NPCs around it: damage split between
 * armour and health, pushes, deaths with their sounds, and the hit count and damage pulse credited
 * to the shooter. Most tests build a core with an NPC array, run the explosion through explode and
 * compare the returned candidate with numbers worked out by hand; two feed single bodies straight
 * to damageNpcBody. NPCs are looked up by their position in the array, while their entity indices
 * run downwards from 119, so the two must not be mixed up.
 */
#include "machine/combat/NpcExplosion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine {
namespace NpcExplosionTest {
namespace {

using namespace RocketFixtures;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

const ActorId shooter = seatId(0);

// The index becomes the entity index, so 119 gives DynamicEntityId{119, 0}; it is not the place in
// the array by which the tests find the NPC.
NpcEntity npcAt(uint64_t index, const Vec3F32& position, int64_t health = 100, int64_t armor = 0) {
    NpcEntity npc = TestStates::npc(index, false);
    // The expected velocities below equal the bare push, so they rely on this body starting at
    // rest.
    AlivePlayer body = TestStates::bodyAt(position);
    body.resources.health = health;
    body.resources.armor = armor;
    npc.life = PlayerLife{body};
    return npc;
}

// The body lies 10 from the explosion point, well inside the reach, so a test can tell a corpse
// that is skipped from one that is merely too far away.
NpcEntity deadNpc(uint64_t index) {
    NpcEntity npc = npcAt(index, at(0, 100, 10));
    npc.life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(npc.life.value), GameTime{100}}};
    return npc;
}

// The shooter "s" far from the point, out of its reach, and the NPCs.
Core withNpcs(std::vector<NpcEntity> npcs) {
    Core core = StateBuilder().gameTime(nowMs).seat(0, Seat{.name = "s"}).core();
    setRocketRules(core);
    place(core, 0, at(-500, 100, 0));
    // The order given here is the order in which kills are reported, so tests choose it on
    // purpose.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    return core;
}

// Finds the body whether the NPC lived or died, because a killed NPC keeps its last body inside
// DeadPlayer. The reference points into core, which must outlive it.
const AlivePlayer& npcBody(const Core& core, uint64_t i) {
    const PlayerLife& life = (*core.entities.npcs)[i].life;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body;
    }
    return std::get<AlivePlayer>(life.value);
}
bool npcDead(const Core& core, uint64_t i) {
    return std::holds_alternative<DeadPlayer>((*core.entities.npcs)[i].life.value);
}

// Sets off one explosion at the fixture point. direct is a position in the NPC array, or nullopt
// when the rocket struck no NPC itself; the direct blow pushes along upwards, which is why its
// impulse shows up in y.
std::expected<Candidate, Error> explode(const Core& core, std::optional<uint64_t> direct,
                                        const World::Geometry& world = worldOf({}),
                                        bool strong = true) {
    return applyRocketExplosionToNpcs(world, candidateOn(core), shooter, point, strong, direct,
                                      upwards);
}

// NPC 0 at distance 30, NPC 1 at 90, NPC 2 out of reach at 200.
std::vector<NpcEntity> threeNpcs() {
    return {npcAt(119, at(30, 100, 0)), npcAt(118, at(0, 100, 90)), npcAt(117, at(200, 100, 0))};
}

// The numbers fit a splash of 100 that fades linearly to 0 at distance 120: 75 at 30 and 25 at 90,
// with a push away from the point of four times the damage. A direct hit adds 14 damage and a push
// of 56.
TEST(PlayerRocketOnNpcs, OneCombinedBlowForTheDirectNpc) {
    struct Case {
        const char* name;
        std::optional<uint64_t> direct;
        std::vector<World::Surface> world;
        int64_t health[3];
        Vec3F32 velocity[3];
        // Sum of the damage over the NPCs hit: 75 + 25 = 100 for the splash, 114 with the direct
        // 14, and 14 + 25 = 39 when the wall takes the splash off NPC 0.
        uint64_t pulse;
    };
    // In the combined case NPC 0 loses 75 + 14 = 89 and ends at 11. The wall at 20 stands between
    // the point and NPC 0 at 30, so the splash is dropped while the direct 14 still lands; NPC 1
    // lies off along z and is not shielded.
    const Case cases[] = {
        {"splash only",
         std::nullopt,
         {},
         {25, 75, 100},
         {at(300, 0, 0), at(0, 0, 100), at(0, 0, 0)},
         100},
        {"direct in reach: splash + direct, both impulses",
         0,
         {},
         {11, 75, 100},
         {at(300, 56, 0), at(0, 0, 100), at(0, 0, 0)},
         114},
        {"direct out of reach: exactly the direct amount",
         2,
         {},
         {25, 75, 86},
         {at(300, 0, 0), at(0, 0, 100), at(0, 56, 0)},
         114},
        {"direct behind a wall: exactly the direct amount",
         0,
         {wallAt(20, false)},
         {86, 75, 100},
         {at(0, 56, 0), at(0, 0, 100), at(0, 0, 0)},
         39},
        {"a wall shields a splash victim completely",
         std::nullopt,
         {wallAt(20, false)},
         {100, 75, 100},
         {at(0, 0, 0), at(0, 0, 100), at(0, 0, 0)},
         25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core core = withNpcs(threeNpcs());
        const std::expected<Candidate, Error> after = explode(core, c.direct, worldOf(c.world));
        ASSERT_TRUE(after.has_value());
        for (uint64_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(npcBody(after->core, i).resources.health, c.health[i]);
            EXPECT_EQ(npcBody(after->core, i).velocity, c.velocity[i]);
        }
        EXPECT_EQ(actorIn(after->core, 0).damagePulse, static_cast<int64_t>(c.pulse));
        // One explosion counts as one hit, whether it hurts one NPC or three.
        EXPECT_EQ(after->core.rocketHits, 1u);
        EXPECT_EQ(after->effects, candidateOn(core).effects);
        // Players are not this routine's business.
        EXPECT_EQ(actorIn(after->core, 0).life, actorIn(core, 0).life);
    }
}

TEST(PlayerRocketOnNpcs, PowerupTriplesDamageAndCreditButNotKnockback) {
    Core core = withNpcs(threeNpcs());
    // An end time equal to the current time still counts as active, so this sits on the inclusive
    // edge.
    bodyIn(core, 0).runtime.powerupUntil = nowMs;
    const std::expected<Candidate, Error> after = explode(core, 0);
    ASSERT_TRUE(after.has_value());
    // 89 and 25, tripled.
    EXPECT_EQ(npcBody(after->core, 0).resources.health, 100 - 267);
    EXPECT_TRUE(npcDead(after->core, 0));
    // The same velocity as without the powerup: the impulse comes from the damage before tripling.
    EXPECT_EQ(npcBody(after->core, 0).velocity, at(300, 56, 0));
    EXPECT_EQ(npcBody(after->core, 1).resources.health, 25);
    EXPECT_EQ(npcBody(after->core, 1).velocity, at(0, 0, 100));
    // 267 + 75 = 342. The credit is the full tripled blow, including the 167 points beyond the
    // health NPC 0 had.
    EXPECT_EQ(actorIn(after->core, 0).damagePulse, 342);
}

// Armour takes the smaller of what it holds and the floored share; health pays the rest. For 25
// against 50 armour the share 12.5 floors to 12, which leaves armour 38 and health 100 - 13 = 87.
// Against 10 armour, all 10 are used and health falls by 15. For 30 against 4 armour, health goes
// from 10 to 10 - 26 = -16.
TEST(PlayerRocketOnNpcs, DamageNpcBodyArmourHealthAndMovement) {
    struct Case {
        const char* name;
        int64_t health;
        int64_t armor;
        uint64_t amount;
        int64_t health2;
        int64_t armor2;
        // Death means health at or below 0: the pair of rows with 14 and 13 health sits on either
        // side of that edge.
        bool dead;
    };
    // armorAbsorb 0.5 throughout.
    const Case cases[] = {
        {"no armour", 100, 0, 25, 75, 0, false},
        {"armour below the share", 100, 10, 25, 85, 0, false},
        {"the share floored", 100, 50, 25, 87, 38, false},
        {"health 1 lives", 14, 0, 13, 1, 0, false},
        {"health 0 dies", 13, 0, 13, 0, 0, true},
        {"health goes negative", 10, 4, 30, -16, 0, true},
        {"amount 0", 100, 5, 0, 100, 5, false},
    };
    const Core core = withNpcs({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlivePlayer body = TestStates::bodyAt(at(1, 2, 3));
        // Velocity is kept twice, in single precision on the body and in double precision in the
        // movement state. Both start at (1, 0, 0) and both must receive the push.
        body.velocity = at(1, 0, 0);
        body.movement->velocity = {1.0, 0.0, 0.0};
        body.movement->position = {1.0000001, 2.0, 3.0};  // kept as it is
        // 7, 8 and 9 are markers in the remaining resources, which a blow must leave alone.
        body.resources = Resources{c.health, c.armor, 7, 8, 9};
        const std::expected<NpcBlow, Error> blow =
            damageNpcBody(core, shooter, body, c.amount, at(0.5f, 2, -3));
        ASSERT_TRUE(blow.has_value());
        // dealt is the whole amount, not the part that reached health, even where armour absorbed
        // some or the body had less health left.
        EXPECT_EQ(blow->dealt, c.amount);
        const AlivePlayer* alive = std::get_if<AlivePlayer>(&blow->life.value);
        const DeadPlayer* dead = std::get_if<DeadPlayer>(&blow->life.value);
        ASSERT_EQ(dead != nullptr, c.dead);
        const AlivePlayer& out = dead != nullptr ? dead->body : *alive;
        if (dead != nullptr) {
            EXPECT_EQ(dead->respawnAt, GameTime{2147483647});
        }
        EXPECT_EQ(out.resources, (Resources{c.health2, c.armor2, 7, 8, 9}));
        EXPECT_EQ(out.velocity, at(1.5f, 2, -3));
        EXPECT_EQ(out.position, body.position);
        ASSERT_TRUE(out.movement.has_value());
        EXPECT_EQ(out.movement->velocity.x, 1.5);
        EXPECT_EQ(out.movement->velocity.z, -3.0);
        // Single precision cannot hold this value, so the check fails if the position is ever
        // passed through a float on the way.
        EXPECT_EQ(out.movement->position.x, 1.0000001);
    }
}

// The first half expects a refusal that carries the raw bits of the absorb value, whatever the
// amount. The second half sets absorb to 1, so that the share equals the amount as far as single
// precision can express it.
TEST(PlayerRocketOnNpcs, UnsupportedArmourShares) {
    struct Case {
        const char* name;
        uint32_t absorb;
        uint64_t amount;
    };
    const Case cases[] = {
        {"negative", 0xBF000000u, 25},
        {"subnormal", 0x00000001u, 1},
        {"infinite", 0x7F800000u, 25},
        {"NaN", 0x7FC00000u, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = withNpcs({});
        core.rules.armorAbsorb = F32Bits{c.absorb};
        AlivePlayer body = TestStates::bodyAt(at(1, 2, 3));
        body.resources.health = 100;
        const std::expected<NpcBlow, Error> blow =
            damageNpcBody(core, shooter, body, c.amount, at(0, 0, 0));
        ASSERT_FALSE(blow.has_value());
        EXPECT_EQ(blow.error(), Error(Error::unsupportedArmorAbsorb{c.absorb}));
    }
    // Just below 2^31 floors; from 2^31 up, and above the amount, the share
    // counts as the amount: the armour takes what it holds.
    Core core = withNpcs({});
    core.rules.armorAbsorb = F32Bits::one;
    AlivePlayer body = TestStates::bodyAt(at(1, 2, 3));
    body.resources.health = 100;
    body.resources.armor = 30;
    // 2147483520 is 2^31 - 128, the largest single-precision value below 2^31.
    EXPECT_TRUE(damageNpcBody(core, shooter, body, 2147483520u, at(0, 0, 0)).has_value());
    // 2^24 + 3 has no single-precision form and rounds to 2^24 + 4, so the computed share is one
    // more than the amount and has to be capped.
    for (const uint64_t amount :
         {uint64_t{2147483648u}, uint64_t{4294967295u}, (uint64_t{1} << 24) + 3}) {
        SCOPED_TRACE(amount);
        const std::expected<NpcBlow, Error> blow =
            damageNpcBody(core, shooter, body, amount, at(0, 0, 0));
        ASSERT_TRUE(blow.has_value()) << repr(blow.error());
        const auto* dead = std::get_if<DeadPlayer>(&blow->life.value);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->body.resources.armor, 0);
        // The armour's 30 come off first, then health takes the rest: for 2^31 that is 100 -
        // (2147483648 - 30), which needs 64-bit arithmetic.
        EXPECT_EQ(dead->body.resources.health,
                  body.resources.health - (static_cast<int64_t>(amount) - 30));
    }
}

TEST(PlayerRocketOnNpcs, KillsGiveCuesAndSoundsInArrayOrder) {
    std::vector<NpcEntity> npcs = threeNpcs();
    // Mirrors NPC 1 on the other side of the point, at the same distance of 90 but with 20 health,
    // so the same 25 damage kills it.
    npcs.push_back(npcAt(116, at(0, 100, -90), 20));
    // NPC 0 dies to 75, NPC 1 lives with 25 of 100, NPC 3 dies to 25 of 20.
    npcs[0] = npcAt(119, at(30, 100, 0), 60);
    const Core core = withNpcs(npcs);
    const std::expected<Candidate, Error> after = explode(core, std::nullopt);
    ASSERT_TRUE(after.has_value());
    const Core& out = after->core;
    EXPECT_TRUE(npcDead(out, 0));
    EXPECT_FALSE(npcDead(out, 1));
    EXPECT_TRUE(npcDead(out, 3));
    EXPECT_EQ((*out.entities.npcs)[0].deathAtMs, nowMs);
    EXPECT_EQ((*out.entities.npcs)[1].deathAtMs, 0u);
    EXPECT_EQ((*out.entities.npcs)[3].deathAtMs, nowMs);
    // The killed body keeps its push and its damage.
    EXPECT_EQ(npcBody(out, 3).velocity, at(0, 0, -100));
    EXPECT_EQ(npcBody(out, 3).resources.health, -5);

    // Replays the draws by hand, the second starting from the generator the first left behind. A
    // match with out.rng also shows that the survivor drew nothing. Entity 119 comes before 116,
    // so the order follows the array and not ascending indices.
    const NpcDeathCueDraw first = drawNpcDeathCue(core.rng, DynamicEntityId{119, 0});
    const NpcDeathCueDraw second = drawNpcDeathCue(first.rng, DynamicEntityId{116, 0});
    EXPECT_EQ(out.rng, second.rng);
    const std::vector<SoundEntity>& sounds = *out.entities.sounds;
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].kind, deathSoundKind(first.cue.variant));
    EXPECT_EQ(sounds[0].source, ProjectileOwner::byNpc(DynamicEntityId{119, 0}));
    EXPECT_EQ(sounds[0].position, at(30, 100, 0));
    // The sound carries the velocity after the push, so it has to be made once the blow has been
    // applied.
    EXPECT_EQ(sounds[0].velocity, at(300, 0, 0));
    EXPECT_EQ(sounds[1].kind, deathSoundKind(second.cue.variant));
    EXPECT_EQ(sounds[1].source, ProjectileOwner::byNpc(DynamicEntityId{116, 0}));
    EXPECT_EQ(out.entities.explosions->size(), 0u);
}

TEST(PlayerRocketOnNpcs, DeathsCountedBeforeTheExplosionActivate) {
    // One NPC dead before; NPC 1 needs one death, NPC 2 needs two, which the
    // kill of NPC 0 by this very explosion would bring.
    std::vector<NpcEntity> npcs = {npcAt(119, at(30, 100, 0), 10), npcAt(118, at(0, 100, 90)),
                                   npcAt(117, at(0, 100, 60)), deadNpc(116)};
    npcs[1].activationThreshold = 1;
    npcs[2].activationThreshold = 2;
    const Core core = withNpcs(npcs);
    // NPC 2 is named as the direct victim and stands at 60, inside the reach, yet stays whole:
    // activation gates the direct blow as well as the splash.
    const std::expected<Candidate, Error> after = explode(core, 2);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(npcDead(after->core, 0));
    EXPECT_EQ(npcBody(after->core, 1).resources.health, 75);
    EXPECT_EQ((*after->core.entities.npcs)[2], npcs[2]);
    EXPECT_EQ((*after->core.entities.npcs)[3], npcs[3]);
}

// Two NPCs share one spot and have health to spare, so both survive. At 30 they take 75 each,
// which adds 150 to the pulse while the hit count goes from 7 to 8. At exactly 120 the amount is 0
// and counts for nothing, just like 121.
TEST(PlayerRocketOnNpcs, RocketHitsAndTheShootersPulse) {
    struct Case {
        const char* name;
        Vec3F32 npcAt;
        int64_t pulseBefore;
        uint64_t hits;
        int64_t pulseAfter;
    };
    const Case cases[] = {
        {"a hit counts once", at(30, 100, 0), 0, 8, 150},
        {"a graze of amount 0 at the radius", at(120, 100, 0), 5, 7, 5},
        {"out of reach", at(121, 100, 0), 5, 7, 5},
        {"the pulse is held at 32767", at(60, 100, 0), 32760, 8, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = withNpcs({npcAt(119, c.npcAt, 500), npcAt(118, c.npcAt, 500)});
        core.rocketHits = 7;
        TestStates::activeAt(core, 0).actor.damagePulse = c.pulseBefore;
        const std::expected<Candidate, Error> after = explode(core, std::nullopt);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->core.rocketHits, c.hits);
        // By the same falloff the blows at 60 are 50 each, which would take 32760 to 32860; the
        // pulse stops at 32767 instead of growing past it.
        EXPECT_EQ(actorIn(after->core, 0).damagePulse, c.pulseAfter);
    }
}

// These situations are not errors: the candidate comes back equal to the one passed in, even
// though direct names NPC 0.
TEST(PlayerRocketOnNpcs, NothingChangesWithoutNpcsOrWithoutTheShooter) {
    struct Case {
        const char* name;
        bool npcs;
        SeatLife shooterLife;
        // An occupant epoch of 1 stands for someone else in the same seat, whom the shooter id no
        // longer matches.
        bool shooterLeft;
    };
    const Case cases[] = {
        {"an empty NPC array", false, SeatLife::alive, false},
        {"a departed shooter", true, SeatLife::alive, true},
        {"a spectating shooter", true, SeatLife::spectating, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core =
            StateBuilder()
                .gameTime(nowMs)
                .seat(0, Seat{.life = c.shooterLife, .occupantEpoch = c.shooterLeft ? 1u : 0u})
                .core();
        setRocketRules(core);
        if (c.npcs) {
            // NPCs 0 and 1 are within reach, so an unchanged result is due to the shooter and not
            // to a miss.
            core.entities.npcs = Shared<std::vector<NpcEntity>>(threeNpcs());
        }
        const Candidate before = candidateOn(core);
        const std::expected<Candidate, Error> after = explode(core, 0);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, before);
    }
}

}  // namespace
}  // namespace NpcExplosionTest
}  // namespace QzGameMachine
