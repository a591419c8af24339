/*
 * Drives applyDirectDamage, and then effectiveDamageAmount and addDamagePulse on their own, over
 * small hand-built game states. A test builds a Core, edits its slots through bodyIn and activeAt,
 * wraps it in a Candidate and checks the Candidate or Error that comes back. The edits have to be
 * made before the wrapping. The result of a hit is spread over the core (life, score, pulse,
 * sounds, match state) and the effects and matchEnd that travel beside it, so the tests look at
 * both. Tables of cases hold the arithmetic and the limits, mostly as pairs on either side of a
 * boundary.
 */
#include "machine/combat/Damage.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Combat {
namespace DamageTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// The game clock that duelists sets. Powerup, protection and respawn times in the cases are
// written relative to it.
constexpr uint64_t nowMs = 5000;
// The armour share is stored as raw single-precision bits; these are the patterns of 0.0, 0.5 and
// 1.0.
constexpr uint32_t absorbZero = 0x00000000u;
constexpr uint32_t absorbHalf = 0x3F000000u;
constexpr uint32_t absorbOne = 0x3F800000u;

const ActorId attacker = seatId(0);
const ActorId victim = seatId(1);

// Slot 0 "a" attacks slot 1 "v"; both alive with 100 health.
Core duelists(RespawnMode mode = RespawnMode::ffa, MatchPhase phase = MatchPhase::warmup,
              RespawnTeam attackerTeam = RespawnTeam::unassigned,
              RespawnTeam victimTeam = RespawnTeam::unassigned) {
    return StateBuilder(mode)
        .gameTime(nowMs)
        .phase(phase)
        .seat(0, Seat{.team = attackerTeam, .name = "a"})
        .seat(1, Seat{.team = victimTeam, .name = "v"})
        .core();
}

// Starts a candidate on the given core with a fixed epoch and revision, so two candidates made
// from equal cores compare equal and "unchanged" can be tested with a single comparison.
Candidate candidateOn(const Core& core) {
    return Candidate::start(VersionedState{core, kEpoch, Revision{3}});
}

// Works only while the player in the slot is alive: std::get throws for a dead or absent one. A
// test that replaces the life has to read or edit the body first.
AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
// Dereferences the active phase without a check, so the slot must be occupied.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
// Gives null for a player who is alive or absent, which lets a test check for the death before it
// reads the body.
const DeadPlayer* deadIn(const Core& core, uint64_t slot) {
    return std::get_if<DeadPlayer>(&actorIn(core, slot).life.value);
}
const AlivePlayer* aliveIn(const Core& core, uint64_t slot) {
    return std::get_if<AlivePlayer>(&actorIn(core, slot).life.value);
}
// The sounds sit behind a pointer in the entity table, so the reference must not outlive what
// holds that list.
const std::vector<SoundEntity>& soundsOf(const Core& core) {
    return *core.entities.sounds;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}
// Texts to a single actor carry "major" as their last argument where toAll passes an empty one;
// the comparison of effects covers it, so the two helpers are not interchangeable.
TransientEffect toActor(ActorId actor, const std::string& text) {
    return TransientEffect::sendText(MessageAudience::actor(actor), text, "major");
}

// ---- Checks and arithmetic ----

enum class Expect : uint8_t { survives, dies, unchanged, refused };

// One hit and its expected result. The defaults describe a plain rail hit in ffa on a victim with
// 100 health, no armour and an absorb of 1/2, so a row names only what differs. For unchanged and
// refused rows the expected numbers are not read. For the others health2 starts at 0, so a
// surviving row has to give it.
struct HitCase {
    const char* name;
    RespawnMode mode = RespawnMode::ffa;
    uint32_t absorb = absorbHalf;
    int64_t health = 100;
    // Negative armour, or health and armour that together pass 32767, make the hit pass over the
    // victim: 100 + 32668 is 32768, one too many.
    int64_t armor = 0;
    // The amount before any powerup. It is unsigned and 64 bits wide, so rows can go past 2^32 and
    // show that it is not wrapped on the way.
    uint64_t amount = 0;
    DamageCause cause = DamageCause::rail;
    // Kills whatever the amount: the row with amount 0 ends with health 0, and its 40 armour is
    // gone too.
    bool lethal = false;
    // Makes the attacker its own target. Rail, shaft and unspecified causes are then refused,
    // while rocket causes hurt, except in clan arena, where the hit changes nothing.
    bool selfHit = false;
    // The attacker's powerup end, which is inclusive: at nowMs an amount of 10 still counts as 30,
    // at nowMs - 1 it stays 10.
    std::optional<uint64_t> powerupUntil = std::nullopt;
    // The victim's protection end, which is exclusive: at nowMs the hit lands, at nowMs + 1 it
    // does not, and only in dmm4.
    std::optional<uint64_t> protectedUntil = std::nullopt;
    Expect expect = Expect::survives;
    int64_t health2 = 0;  // health and armour after the hit
    int64_t armor2 = 0;
    // Grows by the amount after the powerup but before the armour takes its share: 30 absorbed in
    // full still adds 30. It also counts damage beyond the victim's health, stays as it was for
    // self hits and stops at 32767.
    int64_t pulse = 0;  // the attacker's pulse after it
    // Chosen by the health that is left: 84 gives pain100, 70 gives pain75, 50 gives pain50 and 1
    // gives pain25. An empty value means that no sound may be made, as when the hit takes no
    // health.
    std::optional<SoundKind> sound = std::nullopt;
    // Must be set in each refused row, because the test dereferences it there.
    std::optional<Error> error = std::nullopt;
};

// The armour takes floor(amount x absorb), held to the amount and to the armour present, and the
// health takes the rest. With absorb 1/2, 50 armour and an amount of 31 the share is 15, leaving
// 35 armour and 84 health. With 10 armour and an amount of 60 the share of 30 drops to 10, leaving
// 50 health. The large rows probe single precision: above 2^24 only even numbers are exact, so
// 2^24 + 3 rounds to 2^24 + 4, more than the hit itself.
const HitCase hitCases[] = {
    {.name = "absorb 0 takes nothing from the armour",
     .absorb = absorbZero,
     .armor = 50,
     .amount = 30,
     .health2 = 70,
     .armor2 = 50,
     .pulse = 30,
     .sound = SoundKind::pain75},
    {.name = "absorb 1 with armour above the amount keeps the health",
     .absorb = absorbOne,
     .armor = 80,
     .amount = 30,
     .health2 = 100,
     .armor2 = 50,
     .pulse = 30},
    {.name = "absorb 1/2 floors the share",
     .armor = 50,
     .amount = 31,
     .health2 = 84,
     .armor2 = 35,
     .pulse = 31,
     .sound = SoundKind::pain100},
    {.name = "a share above the armour absorbs the armour",
     .armor = 10,
     .amount = 60,
     .health2 = 50,
     .armor2 = 0,
     .pulse = 60,
     .sound = SoundKind::pain50},
    {.name = "amount 0", .armor = 5, .amount = 0, .health2 = 100, .armor2 = 5},
    {.name = "a lethal hit of amount 0 kills",
     .mode = RespawnMode::midairRocket,
     .armor = 40,
     .cause = DamageCause::directRocket,
     .lethal = true,
     .expect = Expect::dies,
     .health2 = 0,
     .armor2 = 0},
    {.name = "a kill leaves negative health",
     .amount = 150,
     .expect = Expect::dies,
     .health2 = -50,
     .armor2 = 0,
     .pulse = 150},
    {.name = "health 1 after the hit survives",
     .absorb = absorbZero,
     .amount = 99,
     .health2 = 1,
     .pulse = 99,
     .sound = SoundKind::pain25},
    {.name = "a powerup ending now triples",
     .absorb = absorbZero,
     .amount = 10,
     .powerupUntil = nowMs,
     .health2 = 70,
     .pulse = 30,
     .sound = SoundKind::pain75},
    {.name = "a powerup that ended does not",
     .absorb = absorbZero,
     .amount = 10,
     .powerupUntil = nowMs - 1,
     .health2 = 90,
     .pulse = 10,
     .sound = SoundKind::pain100},
    {.name = "protection ending now no longer protects",
     .mode = RespawnMode::dmm4,
     .absorb = absorbZero,
     .amount = 10,
     .protectedUntil = nowMs,
     .health2 = 90,
     .pulse = 10,
     .sound = SoundKind::pain100},
    {.name = "protection protects from weapons",
     .mode = RespawnMode::dmm4,
     .amount = 10,
     .protectedUntil = nowMs + 1,
     .expect = Expect::unchanged},
    {.name = "protection is only for dmm4",
     .absorb = absorbZero,
     .amount = 10,
     .protectedUntil = nowMs + 1,
     .health2 = 90,
     .pulse = 10,
     .sound = SoundKind::pain100},
    // A share that single precision lifts above the amount, or that reaches
    // 2^31, counts as the amount itself.
    {.name = "2^24 + 3 under absorb 1 rounds above the amount and counts as it",
     .absorb = absorbOne,
     .armor = 40,
     .amount = (uint64_t{1} << 24) + 3,
     .expect = Expect::dies,
     .health2 = 100 - ((int64_t{1} << 24) + 3 - 40),
     .armor2 = 0,
     .pulse = 32767},
    {.name = "2^24 + 4 under absorb 1 is exact",
     .absorb = absorbOne,
     .amount = (uint64_t{1} << 24) + 4,
     .expect = Expect::dies,
     .health2 = 100 - (int64_t{1} << 24) - 4,
     .pulse = 32767},
    {.name = "a share of 2^31 counts as the amount",
     .absorb = absorbOne,
     .armor = 50,
     .amount = uint64_t{1} << 31,
     .expect = Expect::dies,
     .health2 = 100 - ((int64_t{1} << 31) - 50),
     .armor2 = 0,
     .pulse = 32767},
    {.name = "an amount past 2^32 is rounded, not wrapped, and its share counts as it",
     .armor = 50,
     .amount = (uint64_t{1} << 33) + 1,
     .expect = Expect::dies,
     .health2 = 100 - ((int64_t{1} << 33) + 1 - 50),
     .armor2 = 0,
     .pulse = 32767},
    {.name = "the largest saturated rocket amount kills",
     .absorb = absorbHalf,
     .armor = 100,
     .amount = 4294967295u,
     .cause = DamageCause::directRocket,
     .expect = Expect::dies,
     .health2 = 100 - (4294967295 - 100),
     .armor2 = 0,
     .pulse = 32767},
    {.name = "an amount past 2^32 without armour rule kills",
     .absorb = absorbZero,
     .amount = uint64_t{1} << 33,
     .expect = Expect::dies,
     .health2 = 100 - (int64_t{1} << 33),
     .pulse = 32767},
    {.name = "a rail self hit",
     .amount = 10,
     .selfHit = true,
     .expect = Expect::refused,
     .error = Error::selfTelefrag{attacker}},
    {.name = "a shaft self hit",
     .amount = 10,
     .cause = DamageCause::shaft,
     .selfHit = true,
     .expect = Expect::refused,
     .error = Error::selfTelefrag{attacker}},
    {.name = "an unspecified self hit",
     .amount = 10,
     .cause = DamageCause::unspecified,
     .selfHit = true,
     .expect = Expect::refused,
     .error = Error::selfTelefrag{attacker}},
    {.name = "a rocket self hit hurts and adds no pulse",
     .absorb = absorbZero,
     .amount = 10,
     .cause = DamageCause::rocketSplash,
     .selfHit = true,
     .health2 = 90,
     .sound = SoundKind::pain100},
    {.name = "a direct rocket self hit",
     .absorb = absorbZero,
     .amount = 10,
     .cause = DamageCause::directRocket,
     .selfHit = true,
     .health2 = 90,
     .sound = SoundKind::pain100},
    {.name = "clan arena suppresses a rocket self hit",
     .mode = RespawnMode::clanArena,
     .amount = 10,
     .cause = DamageCause::rocketSplash,
     .selfHit = true,
     .expect = Expect::unchanged},
    {.name = "clan arena suppresses a rail self hit first",
     .mode = RespawnMode::clanArena,
     .amount = 10,
     .selfHit = true,
     .expect = Expect::unchanged},
    // Resources the pipeline cannot handle make the victim take no damage;
    // a refusal would refuse every frame that hits it.
    {.name = "health + armour above 32767",
     .health = 100,
     .armor = 32668,
     .amount = 1,
     .expect = Expect::unchanged},
    {.name = "negative armour", .armor = -1, .amount = 1, .expect = Expect::unchanged},
    {.name = "no health", .health = 0, .amount = 1, .expect = Expect::unchanged},
};

TEST(ApplyDirectDamage, ChecksAndArithmetic) {
    for (const HitCase& c : hitCases) {
        SCOPED_TRACE(c.name);
        Core core = duelists(c.mode);
        core.rules.armorAbsorb = F32Bits{c.absorb};
        // The slot and the id have to change together: the slot is where the test edits and reads
        // the victim, the id is what applyDirectDamage is given.
        const uint64_t victimSlot = c.selfHit ? 0 : 1;
        const ActorId target = c.selfHit ? attacker : victim;
        bodyIn(core, victimSlot).resources.health = c.health;
        bodyIn(core, victimSlot).resources.armor = c.armor;
        bodyIn(core, victimSlot).runtime.protectedUntil = c.protectedUntil;
        // The powerup goes on slot 0 whoever is hit, because it belongs to the attacker; in a self
        // hit both times land on the same body.
        bodyIn(core, 0).runtime.powerupUntil = c.powerupUntil;
        const Candidate before = candidateOn(core);

        const std::expected<Candidate, Error> after =
            applyDirectDamage(before, attacker, target, c.amount, c.cause, c.lethal);

        if (c.expect == Expect::refused) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        if (c.expect == Expect::unchanged) {
            // Compares the whole candidate, so a hit that is passed over may not leave a pulse, a
            // sound or an effect behind.
            EXPECT_EQ(*after, before);
            continue;
        }
        const Core& result = after->core;
        // Checked ahead of the split into dead and alive, since a killing hit adds to the pulse as
        // well.
        EXPECT_EQ(actorIn(result, 0).damagePulse, c.pulse);
        const AlivePlayer* body = nullptr;
        if (c.expect == Expect::dies) {
            const DeadPlayer* dead = deadIn(result, victimSlot);
            ASSERT_NE(dead, nullptr);
            // A dead player keeps the body it died with, final health included, so health2 may be
            // negative here.
            body = &dead->body;
        } else {
            body = aliveIn(result, victimSlot);
            ASSERT_NE(body, nullptr);
            // A hit that is survived sends no texts; those come with a death.
            EXPECT_TRUE(after->effects.empty());
            const std::vector<SoundEntity>& sounds = soundsOf(result);
            if (c.sound.has_value()) {
                ASSERT_EQ(sounds.size(), 1u);
                EXPECT_EQ(sounds[0].kind, *c.sound);
                EXPECT_EQ(sounds[0].source, ProjectileOwner::byActor(target));
                // Making a pain sound also sets the earliest time for the next one.
                EXPECT_EQ(body->runtime.nextPainSoundAt, nowMs + painSoundSpacingMs);
            } else {
                EXPECT_TRUE(sounds.empty());
                // A silent hit must not use up the spacing: the time stays at its starting value
                // of 0.
                EXPECT_EQ(body->runtime.nextPainSoundAt, 0u);
            }
        }
        EXPECT_EQ(body->resources.health, c.health2);
        EXPECT_EQ(body->resources.armor, c.armor2);
    }
}

// Refusals and early results in the order the checks run: each case breaks
// two checks, and the earlier one decides.
TEST(ApplyDirectDamage, TheFirstFailingCheckDecides) {
    // Slot 1 is occupied, but not by an actor with this id, so the lookup fails with
    // actorUnavailable although the slot is in use.
    const ActorId stale = seatId(1, 5);
    struct Case {
        const char* name;
        // Edits a freshly built core just before the hit, so no case sees what another one broke.
        // The lambdas capture nothing and so convert to a plain function pointer.
        void (*breakIt)(Core&);
        ActorId from;
        ActorId to;
        std::optional<Error> error;  // none: the candidate comes back unchanged
    };
    // The raw absorb patterns are 1.5, a NaN and negative zero. The NaN is reported with its bits
    // unchanged, ahead of the stale attacker. Negative zero counts as zero and passes, which is
    // why its row falls through to the attacker check.
    const Case cases[] = {
        {"mode policy before self hits", [](Core& c) { c.rules.mode = RespawnMode::clanArena; },
         attacker, attacker, std::nullopt},
        {"self hit before the armour rule",
         [](Core& c) { c.rules.armorAbsorb = F32Bits{0x3FC00000u}; }, attacker, attacker,
         Error::selfTelefrag{attacker}},
        {"armour rule before the attacker",
         [](Core& c) { c.rules.armorAbsorb = F32Bits{0x7FC00000u}; }, stale, victim,
         Error::unsupportedArmorAbsorb{0x7FC00000u}},
        {"negative zero absorb is supported",
         [](Core& c) { c.rules.armorAbsorb = F32Bits{0x80000000u}; }, stale, victim,
         Error::actorUnavailable{stale}},
        {"attacker before the victim",
         [](Core& c) { activeAt(c, 1).actor.life = PlayerLife{PlayerLife::Absent{}}; }, stale,
         victim, Error::actorUnavailable{stale}},
        {"a spectating attacker",
         [](Core& c) { activeAt(c, 0).actor.life = PlayerLife{PlayerLife::Absent{}}; }, attacker,
         victim, Error::combatantNotAlive{attacker}},
        {"victim before its resources",
         [](Core& c) {
             // The body is copied out while the player is still alive, then stored in the
             // DeadPlayer with armour that would by itself make the hit pass over. The refusal
             // shows that the life is looked at first.
             AlivePlayer body = bodyIn(c, 1);
             body.resources.armor = -1;
             activeAt(c, 1).actor.life = PlayerLife{DeadPlayer{body, GameTime{0}}};
         },
         attacker, victim, Error::combatantNotAlive{victim}},
        {"resources pass over the hit before the score",
         [](Core& c) {
             // Armour of -1 makes the hit pass over the victim, and a score of 32768 is one above
             // the range. The unchanged candidate shows that the score was not reached.
             bodyIn(c, 1).resources.armor = -1;
             activeAt(c, 0).actor.score = 32768;
         },
         attacker, victim, std::nullopt},
        {"score before spawn protection",
         [](Core& c) {
             // A protected victim would leave the candidate unchanged, but the score is one below
             // -32768 and is refused first. So a score out of range is an error even for a hit
             // that would do nothing.
             c.rules.mode = RespawnMode::dmm4;
             bodyIn(c, 1).runtime.protectedUntil = nowMs + 1;
             activeAt(c, 0).actor.score = -32769;
         },
         attacker, victim, Error::combatScoreOverflow{attacker}},
        {"spawn protection before the share",
         [](Core& c) {
             // The amount is far beyond the victim's health, so an unchanged candidate shows that
             // the protection ends the hit before any share is worked out.
             c.rules.mode = RespawnMode::dmm4;
             bodyIn(c, 1).runtime.protectedUntil = nowMs + 1;
             c.rules.armorAbsorb = F32Bits{absorbOne};
         },
         attacker, victim, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists();
        c.breakIt(core);
        const Candidate before = candidateOn(core);
        const uint64_t amount = (uint64_t{1} << 24) + 3;  // refused by the share under absorb 1
        const std::expected<Candidate, Error> after =
            applyDirectDamage(before, c.from, c.to, amount, DamageCause::rail, false);
        if (c.error.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
        } else {
            ASSERT_TRUE(after.has_value()) << repr(after.error());
            EXPECT_EQ(*after, before);
        }
    }
}

// A player who has died still hurts with the rocket it fired.
TEST(ApplyDirectDamage, ADeadAttackerStillDoesDamage) {
    Core core = duelists();
    core.rules.armorAbsorb = F32Bits{absorbZero};
    const AlivePlayer body = bodyIn(core, 0);
    // The pulse belongs to the actor and not to the living body, so it can still grow after the
    // life has been replaced: 40 here, with the victim going from 100 to 60.
    activeAt(core, 0).actor.life = PlayerLife{DeadPlayer{body, GameTime{9000}}};
    const auto after = applyDirectDamage(candidateOn(core), attacker, victim, 40,
                                         DamageCause::rocketSplash, false);
    ASSERT_TRUE(after.has_value()) << repr(after.error());
    EXPECT_EQ(aliveIn(after->core, 1)->resources.health, 60);
    EXPECT_EQ(actorIn(after->core, 0).damagePulse, 40);
}

// The first hit sounds at nowMs. A second one is silent up to 332 ms later and sounds again at
// exactly 333 ms.
TEST(ApplyDirectDamage, PainSoundsAre333MsApart) {
    Core core = duelists();
    core.rules.armorAbsorb = F32Bits{absorbZero};
    std::expected<Candidate, Error> hit =
        applyDirectDamage(candidateOn(core), attacker, victim, 5, DamageCause::shaft, false);
    ASSERT_TRUE(hit.has_value());
    const struct {
        uint64_t laterMs;
        size_t sounds;
    } steps[] = {{200, 1}, {332, 1}, {333, 2}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.laterMs);
        // Each step starts again from the first hit and not from the step before. The delay is
        // thus measured from the first sound, and the health is 100 - 5 - 5 = 90 in each step,
        // sound or no sound.
        Candidate later = *hit;
        later.core.gameNow = GameTime{nowMs + step.laterMs};
        const auto again = applyDirectDamage(later, attacker, victim, 5, DamageCause::shaft, false);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(soundsOf(again->core).size(), step.sounds);
        EXPECT_EQ(aliveIn(again->core, 1)->resources.health, 90);
    }
}

// ---- Deaths ----

TEST(ApplyDirectDamage, AKillScoresAndAnnounces) {
    Core core = duelists(RespawnMode::ffa, MatchPhase::active);
    activeAt(core, 0).actor.score = 4;
    // 32700 + 250 would be 32950, so this kill also runs into the pulse cap of 32767.
    activeAt(core, 0).actor.damagePulse = 32700;
    Candidate before = candidateOn(core);
    // Effects the candidate already carries must stay in front, with the texts of the kill
    // appended behind them.
    before.effects.push_back(toAll("earlier"));

    const auto after = applyDirectDamage(before, attacker, victim, 250, DamageCause::rail, false);

    ASSERT_TRUE(after.has_value()) << repr(after.error());
    const Core& result = after->core;
    EXPECT_EQ(actorIn(result, 0).score, 5);
    EXPECT_EQ(actorIn(result, 0).damagePulse, 32767);
    EXPECT_EQ(actorIn(result, 1).score, 0);
    const DeadPlayer* dead = deadIn(result, 1);
    ASSERT_NE(dead, nullptr);
    // The respawn time is the clock at death plus 1000 ms, here 6000.
    EXPECT_EQ(dead->respawnAt, GameTime{nowMs + 1000});
    // Death changes nothing in the body but the health, 100 - 250 = -150; comparing the whole body
    // catches any other change.
    AlivePlayer expectedBody = bodyIn(core, 1);
    expectedBody.resources.health = -150;
    EXPECT_EQ(dead->body, expectedBody);
    // The cue is drawn from the generator before the hit: one step.
    const DeathCueDraw draw = drawDeathCue(core.rng, victim, expectedBody, GameTime{nowMs});
    EXPECT_EQ(result.rng, draw.rng);
    ASSERT_EQ(soundsOf(result).size(), 1u);
    EXPECT_EQ(soundsOf(result)[0].kind, deathSoundKind(draw.cue.variant));
    EXPECT_EQ(soundsOf(result)[0].source, ProjectileOwner::byActor(victim));
    const std::vector<TransientEffect> effects{toAll("earlier"), toAll("'v' was railed by 'a'."),
                                               toActor(attacker, "You fragged v.")};
    EXPECT_EQ(after->effects, effects);
    EXPECT_EQ(after->matchEnd, std::nullopt);
    // An ffa frag touches only the attacker's own score, so the match state, team scores included,
    // has to stay equal.
    EXPECT_EQ(result.match, core.match);
}

// While the match is active a frag gives the attacker +1 and a self kill or team kill gives -1; in
// warmup and after the match the score stays at 3. Team scores, cyan first and gold second, follow
// only in tdm: a gold self kill takes the attacker from 3 to 2 and the teams to {0, -1}, while the
// same kinds of kill in ctf leave them at {0, 0}.
TEST(ApplyDirectDamage, ScoresByKindOfKill) {
    struct Case {
        const char* name;
        RespawnMode mode;
        MatchPhase phase;
        RespawnTeam attackerTeam;
        RespawnTeam victimTeam;
        bool selfKill;
        int64_t score;  // attacker's, from 3
        TeamScores teams;
        // Two texts for killing someone else, the announcement and the note to the attacker, team
        // kills included. A self kill has only the announcement.
        size_t texts;
    };
    const RespawnTeam none = RespawnTeam::unassigned;
    const RespawnTeam cyan = RespawnTeam::cyan;
    const RespawnTeam gold = RespawnTeam::gold;
    const Case cases[] = {
        {"ffa frag", RespawnMode::ffa, MatchPhase::active, none, none, false, 4, {0, 0}, 2},
        {"ffa self kill", RespawnMode::ffa, MatchPhase::active, none, none, true, 2, {0, 0}, 1},
        {"warmup frag", RespawnMode::ffa, MatchPhase::warmup, none, none, false, 3, {0, 0}, 2},
        {"warmup self kill", RespawnMode::tdm, MatchPhase::warmup, cyan, cyan, true, 3, {0, 0}, 1},
        {"tdm frag", RespawnMode::tdm, MatchPhase::active, gold, cyan, false, 4, {0, 1}, 2},
        {"tdm team kill", RespawnMode::tdm, MatchPhase::active, cyan, cyan, false, 2, {-1, 0}, 2},
        {"tdm self kill", RespawnMode::tdm, MatchPhase::active, gold, gold, true, 2, {0, -1}, 1},
        {"ctf frag keeps team scores",
         RespawnMode::ctf,
         MatchPhase::active,
         cyan,
         gold,
         false,
         4,
         {0, 0},
         2},
        {"ctf team kill", RespawnMode::ctf, MatchPhase::active, cyan, cyan, false, 2, {0, 0}, 2},
        {"after the match",
         RespawnMode::ffa,
         MatchPhase::postMatch,
         none,
         none,
         false,
         3,
         {0, 0},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists(c.mode, c.phase, c.attackerTeam, c.victimTeam);
        activeAt(core, 0).actor.score = 3;
        const ActorId target = c.selfKill ? attacker : victim;
        const auto after = applyDirectDamage(candidateOn(core), attacker, target, 500,
                                             DamageCause::rocketSplash, false);
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        EXPECT_EQ(actorIn(after->core, 0).score, c.score);
        EXPECT_NE(deadIn(after->core, c.selfKill ? 0 : 1), nullptr);
        EXPECT_EQ(after->core.match.teamScores, c.teams);
        ASSERT_EQ(after->effects.size(), c.texts);
        // A self kill has its own wording and names the player once; the other kills name victim
        // and attacker.
        const std::string expected =
            c.selfKill ? "'a' was caught in their own rocket blast." : "'v' was rocketed by 'a'.";
        EXPECT_EQ(after->effects[0], toAll(expected));
        EXPECT_EQ(after->matchEnd, std::nullopt);
    }
}

// Scores may run from -32768 to 32767, and the step past either end refuses the whole hit. In
// warmup nothing is scored, so a frag at 32767 goes through. The respawn time is now + 1000 and
// may equal latestDeathDeadlineMs: a death at latest - 1000 is accepted, one at latest - 999 is
// refused.
TEST(ApplyDirectDamage, ScoreAndDeadlineBounds) {
    struct Case {
        const char* name;
        RespawnMode mode;
        MatchPhase phase;
        int64_t score;
        bool selfKill;
        uint64_t now;
        std::optional<Error> error;
        // Read only when no error is expected. Clan arena gives the latest deadline whatever the
        // clock says, so there even a clock of UINT64_MAX is no overflow.
        uint64_t deadline;
    };
    const uint64_t latest = latestDeathDeadlineMs;
    const Case cases[] = {
        {"a frag at 32767", RespawnMode::ffa, MatchPhase::active, 32767, false, nowMs,
         Error::combatScoreOverflow{attacker}, 0},
        {"a self kill at -32768", RespawnMode::ffa, MatchPhase::active, -32768, true, nowMs,
         Error::combatScoreOverflow{attacker}, 0},
        {"a frag at 32767 in warmup", RespawnMode::ffa, MatchPhase::warmup, 32767, false, nowMs,
         std::nullopt, nowMs + 1000},
        {"a self kill at -32767", RespawnMode::ffa, MatchPhase::active, -32767, true, nowMs,
         std::nullopt, nowMs + 1000},
        {"the latest deadline", RespawnMode::ffa, MatchPhase::warmup, 0, false, latest - 1000,
         std::nullopt, latest},
        {"past the latest deadline", RespawnMode::ffa, MatchPhase::warmup, 0, false, latest - 999,
         Error::deathDeadlineOverflow{victim}, 0},
        {"past the game clock", RespawnMode::ffa, MatchPhase::warmup, 0, false, UINT64_MAX,
         Error::deathDeadlineOverflow{victim}, 0},
        {"clan arena has no respawn timer", RespawnMode::clanArena, MatchPhase::warmup, 0, false,
         UINT64_MAX, std::nullopt, latest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists(c.mode, c.phase);
        core.gameNow = GameTime{c.now};
        activeAt(core, 0).actor.score = c.score;
        const ActorId target = c.selfKill ? attacker : victim;
        const auto after = applyDirectDamage(candidateOn(core), attacker, target, 500,
                                             DamageCause::directRocket, false);
        if (c.error.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        const DeadPlayer* dead = deadIn(after->core, c.selfKill ? 0 : 1);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->respawnAt, GameTime{c.deadline});
    }
}

// The limit is compared after the frag has been scored: with a limit of 3, a score of 2 becomes 3
// and ends the match, 1 becomes 2 and does not. A limit of 0 means none. Tdm looks at the team
// scores instead, and either team may be the one that meets the limit. Negative team scores must
// stay below it, so they may not be compared as unsigned numbers.
TEST(ApplyDirectDamage, FragLimitByMode) {
    struct Case {
        const char* name;
        RespawnMode mode;
        uint64_t limit;
        int64_t score;  // the attacker's before the frag
        TeamScores teams;
        bool ends;
    };
    const Case cases[] = {
        {"ffa reaches", RespawnMode::ffa, 3, 2, {0, 0}, true},
        {"ffa below", RespawnMode::ffa, 3, 1, {0, 0}, false},
        {"ffa past a lowered limit", RespawnMode::ffa, 3, 7, {0, 0}, true},
        {"no limit", RespawnMode::ffa, 0, 7, {0, 0}, false},
        {"duel", RespawnMode::duel, 1, 0, {0, 0}, true},
        {"midair rocket", RespawnMode::midairRocket, 1, 0, {0, 0}, true},
        {"dmm4", RespawnMode::dmm4, 2, 1, {0, 0}, true},
        {"tdm by the attacker's team", RespawnMode::tdm, 5, 0, {0, 4}, true},
        {"tdm below", RespawnMode::tdm, 5, 9, {3, 3}, false},
        {"tdm by the other team", RespawnMode::tdm, 5, 0, {6, 0}, true},
        {"tdm negative scores", RespawnMode::tdm, 5, 0, {-9, -9}, false},
        {"ctf never", RespawnMode::ctf, 1, 9, {9, 9}, false},
        {"clan arena never", RespawnMode::clanArena, 1, 9, {9, 9}, false},
        {"sacrifice never", RespawnMode::sacrifice, 1, 9, {1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attacker is gold and the victim cyan in each mode, so the kill is never a team kill.
        // In tdm it lifts the second team score: {0, 4} becomes {0, 5} and meets the limit of 5,
        // while {3, 3} becomes {3, 4} and does not, even with the attacker's own score at 9.
        Core core = duelists(c.mode, MatchPhase::active, RespawnTeam::gold, RespawnTeam::cyan);
        core.rules.fragLimit = c.limit;
        core.match.teamScores = c.teams;
        activeAt(core, 0).actor.score = c.score;
        const auto after =
            applyDirectDamage(candidateOn(core), attacker, victim, 500, DamageCause::rail, false);
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        if (c.ends) {
            // The request names the attacker who made the frag, even in the row where the other
            // team is the one past the limit.
            EXPECT_EQ(after->matchEnd, (MatchEndRequest{attacker, MatchEndCause::fragLimit}));
        } else {
            EXPECT_EQ(after->matchEnd, std::nullopt);
        }
        // The commit of the candidate ends the match.
        EXPECT_EQ(after->core.match.phase, MatchPhase::active);
        // This field is for an end inside a contact resolution; outside one the request travels in
        // matchEnd alone.
        EXPECT_EQ(after->core.postMatchActor, std::nullopt);
    }
}

// In dmm4 at the time limit with the seats tied, the frag that breaks the
// tie ends the match for the leader at once.
TEST(ApplyDirectDamage, SuddenDeathEndsWithTheLeader) {
    struct Case {
        const char* name;
        // Decides where the end is noted: in postMatchActor of the core while a contact resolution
        // is open, otherwise in matchEnd of the candidate.
        bool contactOpen;
        bool selfKill;
        // The time limit is set to nowMs, 5000. A start at 0 has used it up exactly, a start at 1
        // has run for 4999 ms and is still inside it.
        uint64_t startedAt;
        // The attacker has 3, so 3 is a tie before the kill and 2 is not. Without the tie, this
        // rule does not end the match.
        int64_t victimScore;
    };
    const Case cases[] = {
        {"a frag", false, false, 0, 3},
        {"a self kill hands it to the other", false, true, 0, 3},
        {"inside a contact resolution", true, false, 0, 3},
        {"before the time limit", false, false, 1, 3},
        {"not tied before the frag", false, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists(RespawnMode::dmm4, MatchPhase::active);
        core.rules.timeLimit = nowMs;
        // Far out of reach, so that an end of the match can only come from the time limit.
        core.rules.fragLimit = 100;
        core.match.startedAt = GameTime{c.startedAt};
        core.contactResolutionOpen = c.contactOpen;
        activeAt(core, 0).actor.score = 3;
        activeAt(core, 1).actor.score = c.victimScore;
        activeAt(core, 1).actor.input.ready = true;
        const ActorId target = c.selfKill ? attacker : victim;
        const auto after = applyDirectDamage(candidateOn(core), attacker, target, 500,
                                             DamageCause::rocketSplash, false);
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        const bool sudden = c.startedAt == 0 && c.victimScore == 3;
        if (!sudden) {
            EXPECT_EQ(after->matchEnd, std::nullopt);
            EXPECT_EQ(after->core.match.phase, MatchPhase::active);
            continue;
        }
        // A frag lifts the attacker from 3 to 4. A self kill drops it to 2, which leaves the
        // victim's 3 in the lead without the victim having done anything.
        const ActorId leader = c.selfKill ? victim : attacker;
        const MatchEndRequest end{leader, MatchEndCause::timeLimit};
        const MatchState& match = after->core.match;
        // Unlike a frag limit outside a contact resolution, which leaves the phase active until
        // the commit, this end puts phase, result and end time into the core at once.
        EXPECT_EQ(match.phase, MatchPhase::postMatch);
        EXPECT_EQ(match.result, SlotIndex::tryOf(leader.slot));
        EXPECT_EQ(match.endedAt, GameTime{nowMs});
        if (c.contactOpen) {
            EXPECT_EQ(after->core.postMatchActor,
                      (PostMatchActor{leader, MatchEndCause::timeLimit}));
            EXPECT_EQ(after->matchEnd, std::nullopt);
        } else {
            EXPECT_EQ(after->matchEnd, end);
            EXPECT_EQ(after->core.postMatchActor, std::nullopt);
        }
    }
}

// With a contact resolution open, the first frag (0 + 1 against a limit of 1) puts the match into
// postMatch in the core and is noted in postMatchActor. The request beside the core stays empty,
// so the end is recorded in one place only.
TEST(ApplyDirectDamage, AFragLimitInsideAContactResolutionEndsTheMatchInTheCore) {
    Core core = duelists(RespawnMode::ffa, MatchPhase::active);
    core.rules.fragLimit = 1;
    core.contactResolutionOpen = true;
    const auto after =
        applyDirectDamage(candidateOn(core), attacker, victim, 500, DamageCause::rail, false);
    ASSERT_TRUE(after.has_value()) << repr(after.error());
    EXPECT_EQ(after->core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(after->core.match.result, SlotIndex::tryOf(0));
    EXPECT_EQ(after->core.postMatchActor, (PostMatchActor{attacker, MatchEndCause::fragLimit}));
    EXPECT_EQ(after->matchEnd, std::nullopt);
}

// Once an end is pending, in the core or in the candidate, no frag ends the
// match again.
TEST(ApplyDirectDamage, NoSecondMatchEnd) {
    // A third seat is needed: someone other than the two duelists has to make a frag after the
    // first end is pending.
    Core core = StateBuilder(RespawnMode::ffa)
                    .gameTime(nowMs)
                    .phase(MatchPhase::active)
                    .seat(0, Seat{.name = "a"})
                    .seat(1, Seat{.name = "v"})
                    .seat(2, Seat{.name = "w"})
                    .core();
    core.rules.fragLimit = 1;
    const auto first =
        applyDirectDamage(candidateOn(core), attacker, victim, 500, DamageCause::rail, false);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->matchEnd, (MatchEndRequest{attacker, MatchEndCause::fragLimit}));
    // Goes on from the first candidate, which already carries a request. Seat 2 still gets its
    // point and so meets the limit of 1 as well, but the request has to keep naming the first
    // attacker.
    const auto second =
        applyDirectDamage(*first, seatId(2), attacker, 500, DamageCause::rail, false);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->matchEnd, first->matchEnd);
    EXPECT_EQ(actorIn(second->core, 2).score, 1);

    // The second way to be pending: the core already holds an end by capture limit. The frag meets
    // the limit, yet it adds no request, leaves the stored actor alone and does not change the
    // phase.
    Core pending = core;
    pending.postMatchActor = PostMatchActor{seatId(2), MatchEndCause::captureLimit};
    const auto blocked =
        applyDirectDamage(candidateOn(pending), attacker, victim, 500, DamageCause::rail, false);
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(blocked->matchEnd, std::nullopt);
    EXPECT_EQ(blocked->core.postMatchActor, pending.postMatchActor);
    EXPECT_EQ(blocked->core.match.phase, MatchPhase::active);
}

// A kill here adds two texts and a candidate may hold 4080 effects: 4078 + 2 just fits, 4079 + 2
// is refused. A hit that is survived adds none, so it passes even when the list is full.
TEST(ApplyDirectDamage, EffectLimitRefusesOnlyKills) {
    struct Case {
        size_t already;
        uint64_t amount;
        bool refused;
    };
    const Case cases[] = {
        {4080, 10, false}, {4080, 500, true}, {4079, 500, true}, {4078, 500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.already);
        SCOPED_TRACE(c.amount);
        Candidate before = candidateOn(duelists());
        before.effects.assign(c.already, toAll("x"));
        const auto after =
            applyDirectDamage(before, attacker, victim, c.amount, DamageCause::rail, false);
        if (c.refused) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), Error(Error::transientEffectLimitExceeded{}));
        } else {
            ASSERT_TRUE(after.has_value()) << repr(after.error());
        }
    }
}

// A carrier's death drops the flag: the release's texts follow the frag
// texts, and its flag sound comes before the death sound.
TEST(ApplyDirectDamage, ACarrierDeathReleasesItsFlagFirst) {
    Core core = ctfCore();
    // Sets a known health, so that the 500 below is sure to be a kill.
    bodyIn(core, kBotId.slot).resources.health = 100;
    const auto after =
        applyDirectDamage(candidateOn(core), kHumanId, kBotId, 500, DamageCause::rail, false);
    ASSERT_TRUE(after.has_value()) << repr(after.error());
    const std::string human = actorIn(core, kHumanId.slot).name;
    const std::string bot = actorIn(core, kBotId.slot).name;
    ASSERT_GE(after->effects.size(), 3u);
    EXPECT_EQ(after->effects[0], toAll("'" + bot + "' was railed by '" + human + "'."));
    EXPECT_EQ(after->effects[1], toActor(kHumanId, "You fragged " + bot + "."));
    // The release is run by itself on the core as it was before the hit, which gives the expected
    // texts without copying their wording into this test.
    const auto release = Step::Internal::releaseObjectiveParticipationBy(core, kBotId);
    ASSERT_TRUE(release.has_value());
    ASSERT_FALSE(release->effects.empty());
    // Everything after the two frag texts must be exactly what the release gives, in the same
    // order and with nothing behind it.
    EXPECT_EQ(std::vector<TransientEffect>(after->effects.begin() + 2, after->effects.end()),
              release->effects);
    const std::vector<SoundEntity>& sounds = soundsOf(after->core);
    // Other sounds may come earlier in the list, so only the last two are checked: the dropped
    // flag, then the one made by the carrier who died.
    ASSERT_GE(sounds.size(), 2u);
    EXPECT_EQ(sounds[sounds.size() - 2].kind, SoundKind::flagDropped);
    EXPECT_EQ(sounds.back().source, ProjectileOwner::byActor(kBotId));
    EXPECT_NE(after->core.entities.ctf, core.entities.ctf);
}

// ---- The parts used on their own ----

TEST(EffectiveDamageAmount, TriplesWhileThePowerupLasts) {
    struct Case {
        const char* name;
        std::optional<uint64_t> until;
        bool dead;
        uint64_t amount;
        uint64_t expected;
    };
    // The end time is inclusive, as in the hits above: 7 becomes 21 at nowMs and stays 7 one
    // millisecond after the end. A dead attacker keeps its powerup, because the body stays in
    // DeadPlayer. Three times UINT64_MAX / 2 does not fit in 64 bits and is held at UINT64_MAX
    // instead of wrapping to a smaller amount.
    const Case cases[] = {
        {"no powerup", std::nullopt, false, 7, 7},
        {"ends later", nowMs + 1, false, 7, 21},
        {"ends now", nowMs, false, 7, 21},
        {"ended", nowMs - 1, false, 7, 7},
        {"a dead attacker's powerup", nowMs, true, 7, 21},
        {"held at the top", nowMs, false, UINT64_MAX / 2, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists();
        bodyIn(core, 0).runtime.powerupUntil = c.until;
        if (c.dead) {
            // A copy and not a reference, because the assignment on the next line replaces the
            // life that bodyIn refers to.
            const AlivePlayer body = bodyIn(core, 0);
            activeAt(core, 0).actor.life = PlayerLife{DeadPlayer{body, GameTime{0}}};
        }
        EXPECT_EQ(effectiveDamageAmount(core, attacker, c.amount), c.expected);
    }
    // An absent player has no body to read a powerup from and is refused as not alive. An id with
    // no actor behind it gives the other error, so callers can tell the two apart.
    Core spectator = duelists();
    activeAt(spectator, 0).actor.life = PlayerLife{PlayerLife::Absent{}};
    EXPECT_EQ(effectiveDamageAmount(spectator, attacker, 7).error(),
              Error(Error::combatantNotAlive{attacker}));
    EXPECT_EQ(effectiveDamageAmount(spectator, seatId(5), 7).error(),
              Error(Error::actorUnavailable{seatId(5)}));
}

TEST(AddDamagePulse, GrowsUpToTheCap) {
    struct Case {
        const char* name;
        int64_t pulse;
        ActorId from;
        ActorId to;
        uint64_t amount;
        int64_t expected;
    };
    // 32760 + 7 lands exactly on the cap of 32767, and UINT64_MAX must be held there too, without
    // the addition wrapping. Self damage and an attacker id that does not match the occupant of
    // slot 0 leave the pulse at 10 and give no error.
    const Case cases[] = {
        {"grows", 10, attacker, victim, 5, 15},
        {"to the cap", 32760, attacker, victim, 7, 32767},
        {"held at the cap", 32760, attacker, victim, UINT64_MAX, 32767},
        {"self damage counts nothing", 10, attacker, attacker, 5, 10},
        {"a stale attacker counts nothing", 10, seatId(0, 4), victim, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = duelists();
        activeAt(core, 0).actor.damagePulse = c.pulse;
        // The core passed in is left alone and a new one is returned, so the victim's actor can be
        // compared with its earlier state below.
        const Core after = addDamagePulse(core, DamagePulse{c.from, c.to, c.amount});
        EXPECT_EQ(actorIn(after, 0).damagePulse, c.expected);
        EXPECT_EQ(actorIn(after, 1), actorIn(core, 1));
    }
}

}  // namespace
}  // namespace DamageTest
}  // namespace QzGameMachine::Combat
