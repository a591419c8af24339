/*
 * Tests what happens to players when a rocket fired by an NPC explodes. Most tests build one small
 * arena, explode a rocket in it through one helper and compare the returned candidate with the
 * input core; others call the damage step for a single victim directly, to reach kills without any
 * geometry. A run goes from the direct hit to the splash, then through deaths, score, sounds and
 * flag handling. The expected numbers depend on the fixed distances in the arena, so moving a body
 * there changes most of the tables below.
 */
#include "machine/combat/NpcRocketDamage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/machine/combat/RocketFixtures.hpp"

namespace QzGameMachine {
namespace NpcRocketDamageTest {
namespace {

using namespace RocketFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The NPC is known by both numbers. A test below changes only the second one to stand for a
// different NPC in the same place.
const DynamicEntityId shooterNpc{119, 0};

// The NPC that fired stands right at the point; slot 0 at distance 30 (the
// usual direct victim), slot 1 at 90, slot 2 out of reach at 200.
Core npcArena(RespawnMode mode = RespawnMode::ffa) {
    // The explosion point is (0, 100, 0), which is why the places set below give distances of 30,
    // 90 and 200. Slots 0 and 2 share a team and slot 1 is on the other, yet the expected damage
    // follows distance alone.
    Core core = StateBuilder(mode)
                    .gameTime(nowMs)
                    .seat(0, Seat{.team = RespawnTeam::cyan, .name = "p"})
                    .seat(1, Seat{.team = RespawnTeam::gold, .name = "q"})
                    .seat(2, Seat{.team = RespawnTeam::cyan, .name = "r"})
                    .npcs(1, 0)
                    .core();
    setRocketRules(core);
    place(core, 0, at(30, 100, 0));
    place(core, 1, at(0, 100, 90));
    place(core, 2, at(200, 100, 0));
    // The NPC gets a live body of its own at the point, at distance zero, so a splash that failed
    // to leave out its owner would show up at once.
    TestStates::edit(core.entities.npcs, [](std::vector<NpcEntity>& npcs) {
        AlivePlayer body = TestStates::bodyAt(point);
        body.resources.health = 100;
        npcs[0].life = PlayerLife{body};
    });
    return core;
}

// Runs the whole explosion, direct hit and splash, from the fixed point. The world has no surfaces
// unless a test passes some, so by default nothing shields a victim. Passing no direct victim
// gives a splash alone.
std::expected<Candidate, Error> explode(const Core& core, std::optional<ActorId> direct,
                                        const World::Geometry& world = worldOf({})) {
    return applyNpcRocketExplosion(world, candidateOn(core), shooterNpc, point, true, direct,
                                   upwards);
}

// Reads the first entry whatever its identity is, so after a test has replaced the NPC this is the
// score of the replacement.
int64_t npcScore(const Core& core) {
    return (*core.entities.npcs)[0].score;
}

enum class Setup : uint8_t { none, wall, fragile, protectedDmm4, protectedFfa, armored };

// The defaults describe a direct hit on slot 0 that harms nobody, so a row lists only what
// differs. The health array is indexed by slot, velocity0 belongs to slot 0 and armor1 is what
// slot 1 has left.
struct NpcRocketCase {
    const char* name;
    Setup setup = Setup::none;
    std::optional<ActorId> direct = seatId(0);
    int64_t health[3] = {100, 100, 100};
    Vec3F32 velocity0;
    int64_t armor1 = 0;
    int64_t score = 0;
};

// The rows share the same parts: the direct hit takes 14 and pushes 56 along y, the splash at
// distance 30 takes 75 and pushes 300 along x, and the splash at 90 takes 25. So slot 0 ends at
// 100 - 14 - 75 = 11, or at 86 behind the wall. The fragile victim goes from 10 to -4 and gets no
// 300 push, as it is dead before the splash. With 10 armour slot 1 loses 15 health instead of 25.
const NpcRocketCase npcRocketCases[] = {
    {.name = "direct then splash as a second blow",
     .health = {11, 75, 100},
     .velocity0 = at(300, 56, 0)},
    {.name = "splash only",
     .direct = std::nullopt,
     .health = {25, 75, 100},
     .velocity0 = at(300, 0, 0)},
    {.name = "killed by the direct hit, skipped by the splash",
     .setup = Setup::fragile,
     .health = {-4, 75, 100},
     .velocity0 = at(0, 56, 0),
     .score = 1},
    {.name = "a wall shields the splash but not the direct hit",
     .setup = Setup::wall,
     .health = {86, 75, 100},
     .velocity0 = at(0, 56, 0)},
    {.name = "spawn protection in dmm4: pushed, not hurt",
     .setup = Setup::protectedDmm4,
     .health = {100, 75, 100},
     .velocity0 = at(300, 56, 0)},
    {.name = "spawn protection plays no part outside dmm4",
     .setup = Setup::protectedFfa,
     .health = {11, 75, 100},
     .velocity0 = at(300, 56, 0)},
    {.name = "armour absorbs its floored share",
     .setup = Setup::armored,
     .health = {11, 85, 100},
     .velocity0 = at(300, 56, 0),
     .armor1 = 0},
};

TEST(NpcRocketOnPlayers, CaseTable) {
    for (const NpcRocketCase& c : npcRocketCases) {
        SCOPED_TRACE(c.name);
        // The mode has to be chosen when the arena is built; the other setups are applied to the
        // finished core.
        Core core =
            npcArena(c.setup == Setup::protectedDmm4 ? RespawnMode::dmm4 : RespawnMode::ffa);
        std::vector<World::Surface> surfaces;
        switch (c.setup) {
            case Setup::wall:
                // The wall at 20 stands between the point and slot 0 at 30. Slot 1 lies off along
                // z, so it still takes its 25.
                surfaces.push_back(wallAt(20, false));
                break;
            case Setup::fragile:
                bodyIn(core, 0).resources.health = 10;
                break;
            case Setup::protectedDmm4:
                // The armour is there to show that protection spares it too; without it the check
                // on armour further down would prove nothing.
                bodyIn(core, 0).resources.armor = 30;
                // One millisecond past the present is the shortest protection that is still
                // running.
                bodyIn(core, 0).runtime.protectedUntil = nowMs + 1;
                break;
            case Setup::protectedFfa:
                bodyIn(core, 0).runtime.protectedUntil = nowMs + 1;
                break;
            case Setup::armored:
                bodyIn(core, 1).resources.armor = 10;
                break;
            case Setup::none:
                break;
        }
        const std::expected<Candidate, Error> after = explode(core, c.direct, worldOf(surfaces));
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        const Core& out = after->core;
        for (uint64_t slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(healthIn(out, slot), c.health[slot]);
        }
        EXPECT_EQ(velocityIn(out, 0), c.velocity0);
        // Slot 2 stands out of reach, so it must get no push either, not merely keep its health.
        EXPECT_EQ(velocityIn(out, 2), at(0, 0, 0));
        if (c.setup == Setup::protectedDmm4) {
            EXPECT_EQ(bodyOf(out, 0).resources.armor, 30);
        }
        EXPECT_EQ(bodyOf(out, 1).resources.armor, c.armor1);
        EXPECT_EQ(npcScore(out), c.score);
        // The NPC's own body at the point is never touched, and no text is sent.
        EXPECT_EQ((*out.entities.npcs)[0].life, (*core.entities.npcs)[0].life);
        EXPECT_TRUE(after->effects.empty());
        // A direct hit followed by a splash is still one explosion, owned by the NPC.
        ASSERT_EQ(out.entities.explosions->size(), 1u);
        const ExplosionEntity& explosion = out.entities.explosions->front();
        EXPECT_EQ(explosion.owner, ProjectileOwner::byNpc(shooterNpc));
        EXPECT_EQ(explosion.position, point);
        EXPECT_EQ(explosion.startMs, nowMs);
        EXPECT_TRUE(explosion.strong);
    }
}

// The explosion and its sound must be recorded even when there is nobody to hurt. The second pass
// shows that running out of wire slots is no error: both entities are still made, only without a
// slot.
TEST(NpcRocketOnPlayers, AnExplosionWithNobodyInReach) {
    for (const bool freeWireSlot : {true, false}) {
        SCOPED_TRACE(freeWireSlot);
        Core core = npcArena();
        // Slot 2 is already out of reach at 200, so moving these two leaves the blast empty.
        for (const uint64_t slot : {uint64_t{0}, uint64_t{1}}) {
            place(core, slot, at(500, 100, 0));
        }
        if (!freeWireSlot) {
            // These 130 triggers use up the room for wire slots, so neither new entity can be
            // given one.
            core.runtimeTriggers =
                Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(130));
        }
        const std::expected<Candidate, Error> after = explode(core, std::nullopt);
        ASSERT_TRUE(after.has_value());
        const std::vector<SoundEntity>& sounds = *after->core.entities.sounds;
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].kind, SoundKind::boom);
        EXPECT_EQ(sounds[0].source, std::nullopt);
        EXPECT_EQ(sounds[0].position, point);
        const ExplosionEntity& explosion = after->core.entities.explosions->front();
        EXPECT_EQ(explosion.wireSlot.has_value(), freeWireSlot);
        EXPECT_EQ(sounds[0].wireSlot.has_value(), freeWireSlot);
        if (freeWireSlot) {
            // The explosion takes its slot first and the sound the next one, so the order of
            // creation shows on the wire.
            EXPECT_EQ(*sounds[0].wireSlot, *explosion.wireSlot + 1);
        }
        for (uint64_t slot = 0; slot < 3; ++slot) {
            // Whole actors are compared, which also catches a stray change to velocity, score or
            // timers.
            EXPECT_EQ(actorIn(after->core, slot), actorIn(core, slot));
        }
    }
}

// A direct victim has to be seated and alive, and the two failures are told apart: a dead one in
// slot 0 gives combatantNotAlive, an empty slot 5 gives actorUnavailable. In both cases the caller
// gets an error and no partly changed candidate.
TEST(NpcRocketOnPlayers, ADirectVictimThatIsNotAlive) {
    Core core = npcArena();
    PlayerLife& life = TestStates::activeAt(core, 0).actor.life;
    life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{nowMs}}};
    std::expected<Candidate, Error> after = explode(core, seatId(0));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), Error(Error::combatantNotAlive{seatId(0)}));
    after = explode(core, seatId(5));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), Error(Error::actorUnavailable{seatId(5)}));
}

// With no direct victim both deaths come from the splash: slot 0 goes from 20 to 20 - 75 = -55 and
// slot 1 to 20 - 25 = -5. Deaths are handled in slot order, which matters because each one draws
// from the shared random state.
TEST(NpcRocketOnPlayers, TwoKillsInSlotOrder) {
    Core core = npcArena();
    bodyIn(core, 0).resources.health = 20;
    bodyIn(core, 1).resources.health = 20;
    const std::expected<Candidate, Error> after = explode(core, std::nullopt);
    ASSERT_TRUE(after.has_value());
    const Core& out = after->core;
    ASSERT_NE(deadIn(out, 0), nullptr);
    ASSERT_NE(deadIn(out, 1), nullptr);
    EXPECT_EQ(npcScore(out), 2);
    // The dead body keeps its push and its damage.
    EXPECT_EQ(deadIn(out, 0)->body.velocity, at(300, 0, 0));
    EXPECT_EQ(deadIn(out, 0)->body.resources.health, -55);

    // Replays the draws by hand. The second starts from the state the first returned, so swapping
    // the victims would give other cues or another final state.
    const DeathCueDraw first =
        drawDeathCue(core.rng, seatId(0), deadIn(out, 0)->body, GameTime{nowMs});
    const DeathCueDraw second =
        drawDeathCue(first.rng, seatId(1), deadIn(out, 1)->body, GameTime{nowMs});
    // Equality here also means that the explosion made no further random draws.
    EXPECT_EQ(out.rng, second.rng);
    const std::vector<SoundEntity>& sounds = *out.entities.sounds;
    ASSERT_EQ(sounds.size(), 3u);
    EXPECT_EQ(sounds[0].kind, SoundKind::boom);
    EXPECT_EQ(sounds[1].kind, deathSoundKind(first.cue.variant));
    EXPECT_EQ(sounds[1].source, ProjectileOwner::byActor(seatId(0)));
    EXPECT_EQ(sounds[1].position, at(30, 100, 0));
    EXPECT_EQ(sounds[1].velocity, at(300, 0, 0));
    EXPECT_EQ(sounds[2].kind, deathSoundKind(second.cue.variant));
    EXPECT_EQ(sounds[2].source, ProjectileOwner::byActor(seatId(1)));
    // The victims' scores stay.
    EXPECT_EQ(actorIn(out, 0).score, 0);
}

// A death stores the time of the next respawn. In the timed modes that is the present plus 1000
// ms, while clan arena gets a fixed far value. UINT64_MAX - 1000 still fits exactly; one
// millisecond later the sum would wrap, and the kill is refused instead.
TEST(NpcRocketOnPlayers, RespawnTimeOfAKill) {
    struct Case {
        const char* name;
        RespawnMode mode;
        uint64_t now;
        std::optional<uint64_t> respawnAt;
    };
    const Case cases[] = {
        {"timed", RespawnMode::ffa, nowMs, nowMs + 1000},
        {"clan arena", RespawnMode::clanArena, nowMs, 2147483647},
        {"late but in range", RespawnMode::tdm, UINT64_MAX - 1000, UINT64_MAX},
        {"overflow", RespawnMode::tdm, UINT64_MAX - 999, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = npcArena(c.mode);
        // The clock is moved after the arena is built, so the fixture itself needs no extreme
        // times.
        core.gameNow = GameTime{c.now};
        // 500 damage is far above the 100 health, so the outcome depends only on the clock and the
        // mode.
        const std::expected<Candidate, Error> after = applyNpcDamageToHuman(
            candidateOn(core), shooterNpc, seatId(1), 500, Combat::DamageCause::rocketSplash);
        if (!c.respawnAt.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), Error(Error::deathDeadlineOverflow{seatId(1)}));
            continue;
        }
        ASSERT_TRUE(after.has_value());
        ASSERT_NE(deadIn(after->core, 1), nullptr);
        EXPECT_EQ(deadIn(after->core, 1)->respawnAt, GameTime{*c.respawnAt});
    }
}

// Credit is looked up by identity at the time of the kill. A dead NPC still scores, since its
// entry remains, and a replaced one does not; the victim dies in each case.
TEST(NpcRocketOnPlayers, FragCreditGoesToTheNpcWhereverItIs) {
    struct Case {
        const char* name;
        bool npcDead;
        bool npcGone;
        int64_t score;
    };
    const Case cases[] = {
        {"alive", false, false, 1}, {"dead", true, false, 1}, {"gone", false, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = npcArena();
        TestStates::edit(core.entities.npcs, [&c](std::vector<NpcEntity>& npcs) {
            npcs[0].score = 0;
            if (c.npcDead) {
                npcs[0].life =
                    PlayerLife{DeadPlayer{std::get<AlivePlayer>(npcs[0].life.value), GameTime{0}}};
            }
            if (c.npcGone) {
                npcs[0].id = DynamicEntityId{119, 1};  // a later NPC on that number
            }
        });
        const std::expected<Candidate, Error> after = applyNpcDamageToHuman(
            candidateOn(core), shooterNpc, seatId(1), 500, Combat::DamageCause::directRocket);
        ASSERT_TRUE(after.has_value());
        EXPECT_NE(deadIn(after->core, 1), nullptr);
        EXPECT_EQ(npcScore(after->core), c.score);
    }
    // Every entry of that identity is credited, no other one.
    Core core = npcArena();
    // Two entries carry the shooter's identity, with a stranger between them, so the update must
    // neither stop at the first match nor go by position.
    core.entities.npcs = Shared<std::vector<NpcEntity>>(
        {(*core.entities.npcs)[0], TestStates::npc(118, false), (*core.entities.npcs)[0]});
    const Core credited = incrementNpcScore(core, shooterNpc);
    EXPECT_EQ((*credited.entities.npcs)[0].score, 1);
    EXPECT_EQ((*credited.entities.npcs)[1].score, 0);
    EXPECT_EQ((*credited.entities.npcs)[2].score, 1);
}

// Killing a carrier also releases the flag, which adds sounds and a text to the candidate. The
// test then compares this with a kill where no flag is carried, and with a candidate that has no
// room for the text.
TEST(NpcRocketOnPlayers, AKilledFlagCarrierDropsTheFlag) {
    Core core = npcArena(RespawnMode::ctf);
    core.entities.ctf->first.state.value = CtfFlagState::Carried{seatId(1)};
    const Candidate before = candidateOn(core);
    const std::expected<Candidate, Error> after = applyNpcDamageToHuman(
        before, shooterNpc, seatId(1), 500, Combat::DamageCause::rocketSplash);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->effects.empty());
    EXPECT_FALSE(
        std::holds_alternative<CtfFlagState::Carried>(after->core.entities.ctf->first.state.value));
    // The release's own sound, the death sound, then one more flag-dropped.
    const std::vector<SoundEntity>& sounds = *after->core.entities.sounds;
    // Only the last two sounds are pinned, and the death sound may be any of three because its
    // variant is drawn at random.
    ASSERT_GE(sounds.size(), 2u);
    EXPECT_EQ(sounds.back().kind, SoundKind::flagDropped);
    EXPECT_EQ(sounds.back().source, std::nullopt);
    const SoundKind death = sounds[sounds.size() - 2].kind;
    EXPECT_TRUE(death == SoundKind::death1 || death == SoundKind::death2 ||
                death == SoundKind::death3);

    // Without an objective only the death sound.
    Core plain = npcArena(RespawnMode::ctf);
    const std::expected<Candidate, Error> died = applyNpcDamageToHuman(
        candidateOn(plain), shooterNpc, seatId(1), 500, Combat::DamageCause::rocketSplash);
    ASSERT_TRUE(died.has_value());
    EXPECT_TRUE(died->effects.empty());
    ASSERT_EQ(died->core.entities.sounds->size(), 1u);

    // The drop's announcement must fit the effect limit.
    Candidate full = before;
    // The list is filled exactly to its limit, so the single announcement of the drop is one too
    // many. The whole kill is refused then, rather than going through without its message.
    full.effects.assign(maxTransientEffectsPerCommit,
                        TransientEffect::sendText(MessageAudience::all(), "x", ""));
    const std::expected<Candidate, Error> refused =
        applyNpcDamageToHuman(full, shooterNpc, seatId(1), 500, Combat::DamageCause::rocketSplash);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error(Error::transientEffectLimitExceeded{}));
}

TEST(NpcRocketOnPlayers, AnUnsupportedArmourFactorIsRefused) {
    Core core = npcArena();
    // The bits are those of -0.5. A negative share is refused with the raw bits in the error,
    // although nobody in this arena wears armour.
    core.rules.armorAbsorb = F32Bits{0xBF000000u};
    const std::expected<Candidate, Error> after = explode(core, seatId(0));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), Error(Error::unsupportedArmorAbsorb{0xBF000000u}));
}

}  // namespace
}  // namespace NpcRocketDamageTest
}  // namespace QzGameMachine
