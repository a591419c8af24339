/*
 * Applies whole rocket explosions to small hand-built states and checks who is hurt, who is only
 * pushed, and what is recorded. The vector steps are checked first, then reach, line of sight and
 * the midair test, and finally the transaction that combines them. In the transaction the direct
 * victim is handled first, then the explosion and its boom are recorded, then the splash goes
 * through the slots in order. Health, deaths, sounds, wire slots and messages all depend on that
 * order. An unusable point or direct victim gives an error in place of a new candidate.
 */
#include "machine/combat/RocketTransaction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/combat/RocketSplash.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine {
namespace RocketTransactionTest {
namespace {

using namespace RocketFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Takes raw bits for each component, so that expected vectors are exact to the last place and can
// hold NaN, negative zero or subnormals.
Vec3F32 bitsVec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{F32Bits{x}, F32Bits{y}, F32Bits{z}};
}

constexpr uint32_t nanBits = 0x7FC00000u;

// ---- Single-precision vector steps ----

TEST(RocketVectors, NormalizeDividesOnceThenMultiplies) {
    // The length is inverted once and each component is multiplied by that rounded reciprocal: (3,
    // 4, 0) has length 5, so 3 and 4 are multiplied by 0.2. Dividing each component by the length
    // can differ in the last place. A length of zero, one whose squares underflow, or a NaN length
    // gives the zero vector, so no NaN or infinity gets into a velocity.
    struct Case {
        const char* name;
        Vec3F32 v;
        Vec3F32 unit;
    };
    const Case cases[] = {
        {"3-4-0", at(3, 4, 0), bitsVec(0x3F19999Au, 0x3F4CCCCDu, 0)},
        {"ones", at(1, 1, 1), bitsVec(0x3F13CD3Au, 0x3F13CD3Au, 0x3F13CD3Au)},
        // Three divisions would give ...8F and ...7C in x and z.
        {"one reciprocal, three products", at(9, 37, 49),
         bitsVec(0x3E148290u, 0x3F18A2A2u, 0x3F4A237Du)},
        {"mixed", at(0.001f, -2, 5), bitsVec(0x3942B737u, 0xBEBE26EBu, 0x3F6DB0A6u)},
        {"zero", at(0, 0, 0), bitsVec(0, 0, 0)},
        {"negative zeros give positive zeros", bitsVec(0x80000000u, 0x80000000u, 0),
         bitsVec(0, 0, 0)},
        // The squares underflow to 0.
        {"tiny", at(1e-30f, 0, 0), bitsVec(0, 0, 0)},
        {"NaN length", bitsVec(nanBits, 0x3F800000u, 0), bitsVec(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rocketNormalize(c.v), c.unit);
    }
}

// The first distance is sqrt(9 + 16 + 25) = sqrt(50). A NaN coordinate is passed on as a NaN
// distance and not hidden, which matters because the radius test counts NaN as within.
TEST(RocketVectors, DistanceAndLargeKnockbackProducts) {
    EXPECT_EQ(rocketDistanceTo(at(1, 2, 3), at(4, 6, 8)).bits, 0x40E24630u);
    EXPECT_EQ(rocketDistanceTo(at(0.1f, 0.2f, 0.3f), at(0, 0, 0)).bits, 0x3EBF92A8u);
    EXPECT_EQ(rocketDistanceTo(at(120, 100, 0), point), radius120);
    EXPECT_TRUE(
        std::isnan(std::bit_cast<float>(rocketDistanceTo(bitsVec(nanBits, 0, 0), point).bits)));

    // The exact product rounded once; wrapping at 2^32 would give 0x4F0AD075.
    EXPECT_EQ(rocketKnockbackScale(983010000, 32767).bits, 0x55EA5C57u);
    // The largest 32-bit amount times 32767 is close to 2^47, so the product must be formed in a
    // wider integer and rounded to a float only once.
    EXPECT_EQ(rocketKnockbackScale(4294967295u, 32767),
              F32Bits::fromInt(static_cast<__int128>(4294967295u) * 32767));
    EXPECT_EQ(rocketKnockbackScale(0, 32767), F32Bits::zero);
    EXPECT_EQ(rocketKnockbackScale(50, 4), F32Bits::fromNat(200));
}

// An impulse is a unit direction times amount * knockback. For a splash the direction runs from
// the explosion point to the body, and the body is the first argument; swapping the two would pull
// bodies in. For a direct hit it is the rocket's velocity, whose speed does not matter.
TEST(RocketVectors, KnockbackImpulses) {
    struct Case {
        const char* name;
        Vec3F32 impulse;
        Vec3F32 expected;
    };
    // The first row has the direction (0.6, 0.8, 0) and the scale 7 * 3 = 21, which gives 12.6 and
    // 16.8. Where there is no direction, as for a body on the point or a rocket at rest, the
    // impulse is zero whatever the amount.
    const Case cases[] = {
        {"splash points from the origin to the body",
         rocketKnockbackImpulse(at(3, 4, 0), at(0, 0, 0), 7, 3),
         bitsVec(0x4149999Au, 0x41866667u, 0)},
        {"splash along -x", rocketKnockbackImpulse(at(-60, 100, 0), point, 50, 4), at(-200, 0, 0)},
        {"a body on the point is not pushed", rocketKnockbackImpulse(point, point, 50, 4),
         at(0, 0, 0)},
        {"direct along the velocity", rocketDirectKnockbackImpulse(at(0.001f, -2, 5), 14, 4),
         bitsVec(0x3C2A6050u, 0xC1A6620Eu, 0x424FFA91u)},
        {"a rocket at rest pushes nothing", rocketDirectKnockbackImpulse(at(0, 0, 0), 14, 4),
         at(0, 0, 0)},
        {"no knockback", rocketDirectKnockbackImpulse(upwards, 14, 0), at(0, 0, 0)},
        {"a product above 2^32 does not wrap",
         rocketDirectKnockbackImpulse(upwards, 983010000, 32767), bitsVec(0, 0x55EA5C57u, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.impulse, c.expected);
    }
}

// ---- Reach, sight and midair ----

TEST(RocketReach, RadiusIsInclusiveAndFrontFacesShield) {
    // The float right after the radius of 120. The body shares y and z with the point, so its
    // distance is this x itself.
    const float justBeyond = std::bit_cast<float>(0x42F00001u);
    struct Case {
        const char* name;
        Vec3F32 body;
        std::vector<World::Surface> world;
        bool reached;
    };
    // A face blocks only when its front is turned to the body, so the same wall at x = 50 shields
    // in one row and lets the blast through in the other. Sight is therefore not symmetric, and
    // the order of body and point in the line test matters.
    const Case cases[] = {
        {"exactly at the radius", at(120, 100, 0), {}, true},
        {"the next float beyond", at(justBeyond, 100, 0), {}, false},
        {"inside", at(0, 100, 90), {}, true},
        {"a face turned to the body shields it", at(100, 100, 0), {wallAt(50, false)}, false},
        {"a face turned to the point does not", at(100, 100, 0), {wallAt(50, true)}, true},
        {"a wall beyond the body does not", at(100, 100, 0), {wallAt(110, false)}, true},
        {"the floor below does not", at(-60, 100, 0), {floorSurface()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = StateBuilder().human(0).core();
        setRocketRules(core);
        place(core, 0, c.body);
        const World::Geometry world = worldOf(c.world);
        const std::optional<RocketSplashTarget> target =
            tryRocketSplashTarget(world, core, SlotIndex::at<0>(), point);
        EXPECT_EQ(target.has_value(), c.reached);
        // Rows without a world have a clear line even beyond the radius. In the rows with a world
        // the body is well within 120, so there sight alone decides whether it is reached.
        EXPECT_EQ(rocketLineClear(world, c.body, point), c.world.empty() || c.reached);
        if (target.has_value()) {
            EXPECT_EQ(target->victim, seatId(0));
            EXPECT_EQ(target->position, c.body);
            EXPECT_EQ(target->distance, rocketDistanceTo(c.body, point));
        }
    }
    // A NaN distance counts as within the radius.
    EXPECT_TRUE(RocketSplash::withinRadius(F32Bits{nanBits}, radius120));
}

TEST(RocketReach, SplashSkipsDeadSpectatingAndFreeSlots) {
    Core core = StateBuilder()
                    .seat(0, Seat{.life = SeatLife::dead})
                    .seat(1, Seat{.life = SeatLife::spectating})
                    .core();
    setRocketRules(core);
    // The dead body lies on the explosion point itself, at distance 0 in an empty world, so only
    // its being dead can keep it from being a target.
    place(core, 0, point);
    const World::Geometry world = worldOf({});
    // Goes through all slots, so that those never seated are also seen to give no target rather
    // than fail.
    for (const SlotIndex slot : slotIndices) {
        EXPECT_FALSE(tryRocketSplashTarget(world, core, slot, point).has_value());
    }
}

TEST(RocketReach, MidairMeansNoSurfaceWithinTwoRadiiBelow) {
    const World::Geometry world = worldOf({floorSurface()});
    struct Case {
        const char* name;
        float height;
        bool midair;
    };
    // playerRadius is 16: the trace reaches 32 below the body.
    const Case cases[] = {{"standing", 0, false},
                          {"31 up", 31, false},
                          {"32 up is beyond the trace", 32, true},
                          {"high", 100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = StateBuilder().human(0).core();
        place(core, 0, at(5, c.height, 5));
        EXPECT_EQ(midairRocketVictim(world, candidateOn(core), seatId(0)), c.midair);
    }
    // A dead victim is not midair even 100 above the floor, and a slot without an occupant answers
    // false instead of failing.
    Core dead = StateBuilder().seat(0, Seat{.life = SeatLife::dead}).core();
    place(dead, 0, at(5, 100, 5));
    EXPECT_FALSE(midairRocketVictim(world, candidateOn(dead), seatId(0)));
    EXPECT_FALSE(midairRocketVictim(world, candidateOn(dead), seatId(1)));
}

// ---- A player's rocket on players ----

// Slot 0 the attacker "a" at distance 60, slot 1 "v" at 30 (the usual direct
// victim), slot 2 "w" at 90, slot 3 "x" out of reach at 200; 100 health each.
Core arena(RespawnMode mode) {
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .seat(0, Seat{.name = "a"})
                    .seat(1, Seat{.name = "v"})
                    .seat(2, Seat{.name = "w"})
                    .seat(3, Seat{.name = "x"})
                    .core();
    setRocketRules(core);
    // The bodies stand on different sides of the point, so each push has its own direction. Before
    // any halving the splash amounts are 50 for slot 0, 75 for slot 1, 25 for slot 2 and none for
    // slot 3.
    place(core, 0, at(-60, 100, 0));
    place(core, 1, at(30, 100, 0));
    place(core, 2, at(0, 100, 90));
    place(core, 3, at(200, 100, 0));
    return core;
}

// The one thing in which a case departs from the arena. Most values are carried out by applyTweak;
// weak changes no state and reaches the explosion as its strong argument.
enum class Tweak : uint8_t {
    none,
    attackerLeft,        // slot 0 taken by a later occupant
    attackerSpectating,  // slot 0 without a body
    attackerDead,
    victimDead,
    noSelfDamageRule,
    powerup,
    victimOnTheFloor,  // slot 1 stands 10 above the floor
    weak,
    unstablePoint,
    subnormalPoint,
};

// Health after the explosion, or dead; pushed says the velocity changed.
struct SlotExpect {
    // The defaults describe an untouched slot. Health is read from the body kept at death too, so
    // it can be zero or negative for a killed player.
    int64_t health = 100;
    bool pushed = false;
    bool dead = false;
};

// One row of the table, written with designated initializers, which must follow the order of the
// fields. The defaults are a free-for-all with no tweak, slot 1 as direct victim and success.
struct PlayerRocketCase {
    const char* name;
    RespawnMode mode = RespawnMode::ffa;
    Tweak tweak = Tweak::none;
    std::optional<ActorId> direct = seatId(1);
    // When set, the whole explosion must be refused with this error, and the slots of the row are
    // not looked at.
    std::optional<Error> error = std::nullopt;
    SlotExpect slots[4] = {};
};

// In the plain case slot 1 loses 14 directly and 75 by splash, leaving 11, and slot 0 loses 50 / 2
// = 25. A weak rocket takes 7 + 37 = 44 from slot 1 and 12 from slot 0, whose 50 is halved twice
// with floors. The powerup triples amounts that are already rounded: the direct 14 becomes 42, not
// ceil(300 * 16 / 120) = 40, so slot 1 ends at 100 - 42 - 225 = -167.
const PlayerRocketCase playerRocketCases[] = {
    {.name = "direct hit then splash, self hurt by half",
     .slots = {{75, true}, {11, true}, {75, true}, {100, false}}},
    {.name = "no direct victim",
     .direct = std::nullopt,
     .slots = {{75, true}, {25, true}, {75, true}, {100, false}}},
    {.name = "self-damage rule off: the attacker is only pushed",
     .tweak = Tweak::noSelfDamageRule,
     .slots = {{100, true}, {11, true}, {75, true}, {100, false}}},
    {.name = "clan arena allows no self damage",
     .mode = RespawnMode::clanArena,
     .slots = {{100, true}, {11, true}, {75, true}, {100, false}}},
    {.name = "weak rocket halves each amount",
     .tweak = Tweak::weak,
     .slots = {{88, true}, {56, true}, {88, true}, {100, false}}},
    {.name = "powerup triples the damage",
     .tweak = Tweak::powerup,
     .slots = {{25, true}, {-167, true, true}, {25, true}, {100, false}}},
    {.name = "midair: only the direct victim is hurt, and killed",
     .mode = RespawnMode::midairRocket,
     .slots = {{100, true}, {0, true, true}, {100, true}, {100, false}}},
    {.name = "midair: a direct victim near the floor is only pushed",
     .mode = RespawnMode::midairRocket,
     .tweak = Tweak::victimOnTheFloor,
     .slots = {{100, true}, {100, true}, {100, true}, {100, false}}},
    {.name = "a departed attacker touches nobody",
     .tweak = Tweak::attackerLeft,
     .slots = {{100, false}, {100, false}, {100, false}, {100, false}}},
    {.name = "a spectating attacker touches nobody",
     .tweak = Tweak::attackerSpectating,
     .slots = {{100, false}, {100, false}, {100, false}, {100, false}}},
    {.name = "a departed attacker's direct victim is not looked at",
     .tweak = Tweak::attackerLeft,
     .direct = seatId(5),
     .slots = {{100, false}, {100, false}, {100, false}, {100, false}}},
    {.name = "a dead attacker still hurts the living",
     .tweak = Tweak::attackerDead,
     .slots = {{100, false, true}, {11, true}, {75, true}, {100, false}}},
    {.name = "a dead direct victim",
     .tweak = Tweak::victimDead,
     .error = Error::invalidRocketGeometryAnswer{}},
    {.name = "a direct victim that is not there",
     .direct = seatId(5),
     .error = Error::invalidRocketGeometryAnswer{}},
    {.name = "a NaN point",
     .tweak = Tweak::unstablePoint,
     .error = Error::invalidRocketGeometryAnswer{}},
    {.name = "a subnormal point",
     .tweak = Tweak::subnormalPoint,
     .error = Error::invalidRocketGeometryAnswer{}},
};

// Changes the state or the explosion point for one case. It must run after arena, since it
// replaces bodies and lives that arena has set up.
void applyTweak(Core& core, Tweak tweak, Vec3F32& at0) {
    switch (tweak) {
        case Tweak::attackerLeft:
            // The rocket still names seatId(0) as its attacker, but the slot now belongs to
            // another epoch, so the two no longer match. The slot's counter is moved on as well,
            // to stay ahead of the epoch in use.
            TestStates::activeAt(core, 0).occupantEpoch = OccupantEpoch{1};
            core.slots[0].occupantEpochs = CounterState::next(2);
            break;
        case Tweak::attackerSpectating:
            TestStates::activeAt(core, 0).actor.life = PlayerLife{PlayerLife::Absent{}};
            break;
        case Tweak::attackerDead:
        case Tweak::victimDead: {
            const uint64_t slot = tweak == Tweak::attackerDead ? 0 : 1;
            PlayerLife& life = TestStates::activeAt(core, slot).actor.life;
            // The body is kept with its health of 100, so a dead slot that the blast leaves alone
            // still reads 100 and not 0.
            life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{nowMs}}};
            break;
        }
        case Tweak::noSelfDamageRule:
            core.rules.selfDamage = false;
            break;
        case Tweak::powerup:
            // The powerup ends at the very millisecond of the explosion, and the case expects
            // triple damage, so the end time itself still counts.
            bodyIn(core, 0).runtime.powerupUntil = nowMs;
            break;
        case Tweak::victimOnTheFloor:
            // The floor is 10 below, within the midair trace of 32. The distance to the point is
            // sqrt(30^2 + 90^2), about 95, so the splash still reaches the body and can push it.
            place(core, 1, at(30, 10, 0));
            break;
        case Tweak::unstablePoint:
            // A single bad component is enough to make the point unusable; here it is a NaN, and
            // in the next case the smallest subnormal.
            at0 = Vec3F32{point.x, F32Bits{nanBits}, point.z};
            break;
        case Tweak::subnormalPoint:
            at0 = Vec3F32{point.x, point.y, F32Bits{0x00000001u}};
            break;
        case Tweak::none:
        case Tweak::weak:
            break;
    }
}

TEST(PlayerRocketOnPlayers, CaseTable) {
    const World::Geometry world = worldOf({floorSurface()});
    for (const PlayerRocketCase& c : playerRocketCases) {
        SCOPED_TRACE(c.name);
        Core core = arena(c.mode);
        Vec3F32 explosionAt = point;
        applyTweak(core, c.tweak, explosionAt);
        // The explosion works on a candidate made from core, so core remains the state before it
        // and serves for the comparisons below.
        const std::expected<Candidate, Error> after =
            applyRocketExplosionToCandidate(world, candidateOn(core), seatId(0), explosionAt,
                                            c.tweak != Tweak::weak, c.direct, upwards);
        if (c.error.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        const Core& out = after->core;
        for (uint64_t slot = 0; slot < 4; ++slot) {
            SCOPED_TRACE(slot);
            const SlotExpect& e = c.slots[slot];
            // healthIn and velocityIn fetch a body with std::get, which throws for a life that
            // holds none, such as the spectating attacker's. For such a slot the whole actor must
            // be unchanged instead.
            if (!PlayerLife::physicallyPresent(actorIn(out, slot).life)) {
                EXPECT_EQ(actorIn(out, slot), actorIn(core, slot));
                continue;
            }
            EXPECT_EQ(healthIn(out, slot), e.health);
            EXPECT_EQ(deadIn(out, slot) != nullptr, e.dead);
            // Only tells whether the velocity changed at all; the exact impulses are checked in
            // the next test.
            EXPECT_EQ(velocityIn(out, slot) != velocityIn(core, slot), e.pushed);
        }
        // The explosion and its boom are there whoever is hurt.
        ASSERT_EQ(out.entities.explosions->size(), 1u);
        const ExplosionEntity& explosion = out.entities.explosions->front();
        // The explosion keeps the identity that fired the rocket, even when the attacker has left
        // or is spectating.
        EXPECT_EQ(explosion.owner, ProjectileOwner::byActor(seatId(0)));
        EXPECT_EQ(explosion.position, explosionAt);
        EXPECT_EQ(explosion.startMs, nowMs);
        EXPECT_EQ(explosion.strong, c.tweak != Tweak::weak);
        EXPECT_EQ(std::count_if(out.entities.sounds->begin(), out.entities.sounds->end(),
                                [](const SoundEntity& s) { return s.kind == SoundKind::boom; }),
                  1);
    }
}

// Knockback uses the amounts after rounding, halving and tripling, not the raw damage. For the
// attacker that is 25 * 4 = 100 along -x, or 75 * 4 = 300 with the powerup. Since the bodies start
// at rest, the velocities afterwards are the impulses themselves.
TEST(PlayerRocketOnPlayers, DirectVictimTakesBothImpulsesFromTheEffectiveAmounts) {
    const World::Geometry world = worldOf({});
    for (const bool powerup : {false, true}) {
        SCOPED_TRACE(powerup);
        Core core = arena(RespawnMode::ffa);
        if (powerup) {
            bodyIn(core, 0).runtime.powerupUntil = nowMs + 1;
        }
        const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
            world, candidateOn(core), seatId(0), point, true, seatId(1), upwards);
        ASSERT_TRUE(after.has_value());
        // Direct 14 (or 42) up, splash 75 (or 225) along +x, times 4.
        const float factor = powerup ? 3.0f : 1.0f;
        EXPECT_EQ(velocityIn(after->core, 1), at(300 * factor, 56 * factor, 0));
        const AlivePlayer* attacker = aliveIn(after->core, 0);
        ASSERT_NE(attacker, nullptr);
        EXPECT_EQ(attacker->velocity, at(-100 * factor, 0, 0));
        // The exact movement state follows the stored velocity.
        ASSERT_TRUE(attacker->movement.has_value());
        EXPECT_EQ(attacker->movement->velocity.x, -100.0 * static_cast<double>(factor));
    }
}

// The direct hit needs no line of sight, so slot 1 at x = 30 loses just 14 and gets only the
// upward push of 14 * 4 = 56. The line from slot 2 to the point stays at x = 0 and never meets the
// wall at x = 20.
TEST(PlayerRocketOnPlayers, AWallShieldsTheSplashButNotTheDirectHit) {
    // Slot 1 behind a face turned to it; slot 2 in the open.
    const World::Geometry world = worldOf({wallAt(20, false)});
    Core core = arena(RespawnMode::ffa);
    const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
        world, candidateOn(core), seatId(0), point, true, seatId(1), upwards);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(healthIn(after->core, 1), 86);
    EXPECT_EQ(velocityIn(after->core, 1), at(0, 56, 0));
    EXPECT_EQ(healthIn(after->core, 2), 75);
}

TEST(PlayerRocketOnPlayers, BotRocketsSpareTeammates) {
    const World::Geometry world = worldOf({});
    Core core = StateBuilder(RespawnMode::tdm)
                    .gameTime(nowMs)
                    .seat(0, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "b"})
                    .seat(1, Seat{.team = RespawnTeam::cyan, .name = "mate"})
                    .seat(2, Seat{.team = RespawnTeam::gold, .name = "foe"})
                    .core();
    setRocketRules(core);
    place(core, 0, at(-60, 100, 0));
    place(core, 1, at(30, 100, 0));
    place(core, 2, at(0, 100, 90));
    // The direct hit and the splash are separate steps, and each has to spare the teammate;
    // without a direct victim only the splash is tried.
    for (const std::optional<ActorId> direct :
         {std::optional<ActorId>{}, std::optional{seatId(1)}}) {
        SCOPED_TRACE(direct.has_value());
        const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
            world, candidateOn(core), seatId(0), point, true, direct, upwards);
        ASSERT_TRUE(after.has_value());
        // The whole actor is compared, so a spared teammate is not even pushed, unlike the
        // attacker when self damage is off.
        EXPECT_EQ(actorIn(after->core, 1), actorIn(core, 1));
        EXPECT_EQ(healthIn(after->core, 2), 75);
        // The bot's own body is pushed and hurt.
        EXPECT_EQ(healthIn(after->core, 0), 75);
    }
}

TEST(PlayerRocketOnPlayers, OrderOfSoundsAndWireSlots) {
    const World::Geometry world = worldOf({});
    const Core core = arena(RespawnMode::ffa);
    const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
        world, candidateOn(core), seatId(0), point, true, seatId(1), upwards);
    ASSERT_TRUE(after.has_value());
    const std::vector<SoundEntity>& sounds = *after->core.entities.sounds;
    // The direct hit's pain, the boom, then the splash slot by slot; slot 1's
    // second blow comes within the pain spacing and stays silent.
    ASSERT_EQ(sounds.size(), 4u);
    EXPECT_EQ(sounds[0].source, ProjectileOwner::byActor(seatId(1)));
    EXPECT_EQ(sounds[1].kind, SoundKind::boom);
    EXPECT_EQ(sounds[1].source, std::nullopt);
    EXPECT_EQ(sounds[1].position, point);
    EXPECT_EQ(sounds[1].velocity, at(0, 0, 0));
    EXPECT_EQ(sounds[2].source, ProjectileOwner::byActor(seatId(0)));
    EXPECT_EQ(sounds[3].source, ProjectileOwner::byActor(seatId(2)));
    const std::optional<uint8_t> explosionSlot = after->core.entities.explosions->front().wireSlot;
    ASSERT_TRUE(explosionSlot.has_value() && sounds[0].wireSlot && sounds[1].wireSlot);
    // Wire slots are handed out in the order in which things are recorded: the direct victim's
    // pain, then the explosion, then the boom. Recording the explosion before the direct hit would
    // break this sequence.
    EXPECT_EQ(*explosionSlot, *sounds[0].wireSlot + 1);
    EXPECT_EQ(*sounds[1].wireSlot, *explosionSlot + 1);
}

TEST(PlayerRocketOnPlayers, WithoutAFreeWireSlotTheExplosionIsStillRecorded) {
    const World::Geometry world = worldOf({});
    Core core = arena(RespawnMode::ffa);
    // The triggers use up the wire slots before the rocket explodes. Lacking one must neither drop
    // the explosion or its sounds nor turn the call into an error.
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(130));
    const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
        world, candidateOn(core), seatId(0), point, true, std::nullopt, upwards);
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->core.entities.explosions->size(), 1u);
    EXPECT_EQ(after->core.entities.explosions->front().wireSlot, std::nullopt);
    const std::vector<SoundEntity>& sounds = *after->core.entities.sounds;
    ASSERT_EQ(sounds.size(), 4u);  // the boom and three pains
    EXPECT_EQ(sounds.front().kind, SoundKind::boom);
    for (const SoundEntity& sound : sounds) {
        EXPECT_EQ(sound.wireSlot, std::nullopt);
    }
}

// With 5 health each blow kills: 14 directly on slot 1, then 25 by splash on slot 0 and 25 on slot
// 2. The attacker dies before slot 2 is reached, yet the splash goes on and slot 2's death still
// names 'a'.
TEST(PlayerRocketOnPlayers, KillsCarryTheRocketFragTexts) {
    const World::Geometry world = worldOf({});
    Core core = arena(RespawnMode::ffa);
    for (const uint64_t slot : {uint64_t{0}, uint64_t{1}, uint64_t{2}}) {
        bodyIn(core, slot).resources.health = 5;
    }
    const std::expected<Candidate, Error> after = applyRocketExplosionToCandidate(
        world, candidateOn(core), seatId(0), point, true, seatId(1), upwards);
    ASSERT_TRUE(after.has_value());
    std::vector<std::string> texts;
    for (const TransientEffect& effect : after->effects) {
        const auto* text = std::get_if<TransientEffect::SendText>(&effect.value);
        // Keeps only the texts sent to everybody, in the order of the effects, so messages for a
        // narrower audience cannot disturb the comparison.
        if (text != nullptr && std::holds_alternative<MessageAudience::All>(text->audience.form)) {
            texts.push_back(text->text);
        }
    }
    // The direct kill first, then the splash in slot order: the attacker's
    // own body (slot 0) and slot 2; slot 1 is dead by then.
    const std::vector<std::string> expected = {
        "'v' ate the direct rocket of 'a'.",
        "'a' was caught in their own rocket blast.",
        "'w' was rocketed by 'a'.",
    };
    EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace RocketTransactionTest
}  // namespace QzGameMachine
