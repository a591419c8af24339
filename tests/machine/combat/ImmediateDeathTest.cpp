/*
 * Tests of two ways to kill at once, applyImmediateDeath and applyRespawnTelefrag, run on a small
 * two-player core. A case builds the core through pair, alters it in place, wraps it with
 * candidateOn and then reads what comes back: an error, an unchanged candidate, or a death with
 * its score and messages. Edits have to come before candidateOn, because the candidate is built
 * from the core as it stands at that call. Slot 0 is the usual killer and slot 1 the usual victim;
 * a self case aims slot 0 at itself.
 */
#include "machine/combat/ImmediateDeath.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Combat {
namespace ImmediateDeathTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

constexpr uint64_t nowMs = 7000;
const ActorId killer = seatId(0);
const ActorId victim = seatId(1);

// Both seats are alive at nowMs. The names "k" and "v" matter, because the expected message texts
// quote them.
Core pair(RespawnMode mode, MatchPhase phase, RespawnTeam killerTeam, RespawnTeam victimTeam) {
    return StateBuilder(mode)
        .gameTime(nowMs)
        .phase(phase)
        .seat(0, Seat{.team = killerTeam, .name = "k"})
        .seat(1, Seat{.team = victimTeam, .name = "v"})
        .core();
}

Candidate candidateOn(const Core& core) {
    return Candidate::start(VersionedState{core, kEpoch, Revision{0}});
}

// The slot must hold an alive player: std::get throws std::bad_variant_access once the life has
// been replaced by a dead or absent one. Take what is needed from the body before changing the
// life.
AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}
// Works for dead actors too, since it stops at the actor and leaves the life to the caller. The
// slot must be active, as the pointer from activeOf is followed without a test.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}

// Three outcomes are told apart: refused with an error, suppressed with the candidate left equal,
// and a real death. The same teammate telefrag kills in tdm at a cost of one point but is
// suppressed in clan arena and sacrifice. A self telefrag is an error in ffa, yet in clan arena it
// is merely suppressed.
TEST(ApplyImmediateDeath, KillsOrIsSuppressedByCause) {
    const RespawnTeam none = RespawnTeam::unassigned;
    const RespawnTeam cyan = RespawnTeam::cyan;
    const RespawnTeam gold = RespawnTeam::gold;
    struct Case {
        const char* name;
        RespawnMode mode;
        MatchPhase phase;
        RespawnTeam killerTeam;
        RespawnTeam victimTeam;
        ImmediateDeathCause cause;
        // When set, slot 0 is the target as well as the killer, so the messages name 'k' as the
        // one who died.
        bool self;
        // An expected error ends the case early; dies, score and text are then not looked at.
        std::optional<Error> error;
        // False without an error means suppressed: the whole candidate must equal the one passed
        // in, effects included, and score and text are unused.
        bool dies;
        int64_t score;  // the killer's, from 0
        std::string text;
    };
    const Case cases[] = {
        {"a telefrag", RespawnMode::ffa, MatchPhase::active, none, none,
         ImmediateDeathCause::telefrag, false, std::nullopt, true, 1,
         "'v' was telefragged by 'k'."},
        {"a teammate telefrag in tdm", RespawnMode::tdm, MatchPhase::active, cyan, cyan,
         ImmediateDeathCause::telefrag, false, std::nullopt, true, -1,
         "'v' was telefragged by 'k'."},
        {"a teammate telefrag in clan arena", RespawnMode::clanArena, MatchPhase::active, cyan,
         cyan, ImmediateDeathCause::telefrag, false, std::nullopt, false, 0, ""},
        {"a teammate telefrag in sacrifice", RespawnMode::sacrifice, MatchPhase::warmup, gold, gold,
         ImmediateDeathCause::telefrag, false, std::nullopt, false, 0, ""},
        {"an opponent telefrag in clan arena", RespawnMode::clanArena, MatchPhase::active, cyan,
         gold, ImmediateDeathCause::telefrag, false, std::nullopt, true, 1,
         "'v' was telefragged by 'k'."},
        {"a self telefrag", RespawnMode::ffa, MatchPhase::active, none, none,
         ImmediateDeathCause::telefrag, true, Error::selfTelefrag{killer}, false, 0, ""},
        {"a self telefrag in clan arena", RespawnMode::clanArena, MatchPhase::active, cyan, cyan,
         ImmediateDeathCause::telefrag, true, std::nullopt, false, 0, ""},
        {"a suicide in warmup", RespawnMode::ffa, MatchPhase::warmup, none, none,
         ImmediateDeathCause::suicide, true, std::nullopt, true, 0, "'k' chose to respawn."},
        {"a suicide in clan arena", RespawnMode::clanArena, MatchPhase::active, cyan, cyan,
         ImmediateDeathCause::suicide, true, std::nullopt, true, -1, "'k' chose to respawn."},
        {"a deadly trigger", RespawnMode::tdm, MatchPhase::active, gold, gold,
         ImmediateDeathCause::environment, true, std::nullopt, true, -1,
         "'k' succumbed to the environment."},
        {"a deadly trigger on another", RespawnMode::ffa, MatchPhase::active, none, none,
         ImmediateDeathCause::environment, false, std::nullopt, true, 1,
         "'v' was inexplicably fragged by 'k'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = pair(c.mode, c.phase, c.killerTeam, c.victimTeam);
        const ActorId target = c.self ? killer : victim;
        const uint64_t targetSlot = target.slot;
        // Every immediate death kills: armour absorbs at most itself.
        core.rules.armorAbsorb = F32Bits{0x3F800000u};
        // Health 20 sits behind ten times as much armour, so a death that went through ordinary
        // absorption at full strength could leave the victim standing. The last three values are
        // there to show that death leaves them alone.
        bodyIn(core, targetSlot).resources = Resources{20, 200, 1, 2, 3};
        // Protection runs until 7010 while the clock is at 7000, so every case that dies does so
        // under active spawn protection.
        bodyIn(core, targetSlot).runtime.protectedUntil = nowMs + 10;
        const Candidate before = candidateOn(core);
        const auto after = applyImmediateDeath(before, killer, target, c.cause);
        if (c.error.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        if (!c.dies) {
            EXPECT_EQ(*after, before);
            continue;
        }
        const auto* dead = std::get_if<DeadPlayer>(&actorIn(after->core, targetSlot).life.value);
        ASSERT_NE(dead, nullptr);
        // Health and armour both drop to zero, and the other three resources stay in the dead
        // body.
        EXPECT_EQ(dead->body.resources, (Resources{0, 0, 1, 2, 3}));
        // The score is read from slot 0 even for a self death: a suicide in the active phase gives
        // -1, one in warmup leaves 0.
        EXPECT_EQ(actorIn(after->core, 0).score, c.score);
        ASSERT_FALSE(after->effects.empty());
        EXPECT_EQ(after->effects[0], TransientEffect::sendText(MessageAudience::all(), c.text, ""));
        // Killing someone else adds a second effect after the message to all; a self death has the
        // message alone. Only the count of the second is checked here.
        EXPECT_EQ(after->effects.size(), c.self ? 1u : 2u);
    }
}

// Spawn protection never holds back an immediate death, in dmm4 either.
TEST(ApplyImmediateDeath, IgnoresSpawnProtection) {
    for (const ImmediateDeathCause cause :
         {ImmediateDeathCause::telefrag, ImmediateDeathCause::environment}) {
        Core core = pair(RespawnMode::dmm4, MatchPhase::warmup, RespawnTeam::unassigned,
                         RespawnTeam::unassigned);
        bodyIn(core, 1).runtime.protectedUntil = nowMs + 10;
        const auto after = applyImmediateDeath(candidateOn(core), killer, victim, cause);
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        EXPECT_TRUE(std::holds_alternative<DeadPlayer>(actorIn(after->core, 1).life.value));
    }
}

// One core serves all three checks: slot 1 is dead throughout, slot 4 was never seated, and slot 0
// is alive until its resources are changed for the last check.
TEST(ApplyImmediateDeath, RefusesAVictimNotAlive) {
    Core core = pair(RespawnMode::ffa, MatchPhase::warmup, RespawnTeam::unassigned,
                     RespawnTeam::unassigned);
    // Copied by value on purpose: the next statement replaces the life that holds the original,
    // and a reference would dangle.
    const AlivePlayer body = bodyIn(core, 1);
    activeAt(core, 1).actor.life = PlayerLife{DeadPlayer{body, GameTime{0}}};
    // The victim is checked before the pair: a dead self telefrag is not alive.
    EXPECT_EQ(applyImmediateDeath(candidateOn(core), victim, victim, ImmediateDeathCause::telefrag)
                  .error(),
              Error(Error::combatantNotAlive{victim}));
    EXPECT_EQ(
        applyImmediateDeath(candidateOn(core), killer, seatId(4), ImmediateDeathCause::suicide)
            .error(),
        Error(Error::actorUnavailable{seatId(4)}));
    // Resources past the limit: no death, and nothing refused.
    bodyIn(core, 0).resources = Resources{1, 32767, 0, 0, 0};
    // Held by value in a named variable so that the candidate inside can be compared. Success here
    // means the input came back unchanged, not that the player died.
    const std::expected<Candidate, Error> passed =
        applyImmediateDeath(candidateOn(core), killer, killer, ImmediateDeathCause::suicide);
    ASSERT_TRUE(passed.has_value()) << repr(passed.error());
    EXPECT_EQ(*passed, candidateOn(core));
}

// Several cases break two rules at once, and the error returned shows which is checked first:
// self, phase, armour rule, spawner, then victim. Reordering those checks changes the answer for
// the doubled cases.
TEST(ApplyRespawnTelefrag, ChecksInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; each
        // works only on the core it is given.
        void (*breakIt)(Core&);
        ActorId spawner;
        ActorId target;
        std::optional<Error> error;
    };
    // The base core is in warmup, so a case that leaves the phase alone passes that check. "A
    // victim gone" changes nothing: it asks for slot 1 under occupant epoch 3, which is not who
    // sits there, and gets actorUnavailable rather than combatantNotAlive.
    const Case cases[] = {
        {"self before the phase", [](Core& c) { c.match.phase = MatchPhase::postMatch; }, killer,
         killer, Error::selfTelefrag{killer}},
        {"phase before the armour rule",
         [](Core& c) {
             c.match.phase = MatchPhase::postMatch;
             // The smallest single-precision value above 1, just over the absorb of exactly 1 used
             // in the first test.
             c.rules.armorAbsorb = F32Bits{0x3F800001u};
         },
         killer, victim, Error::unsupportedCombatPhase{}},
        {"armour rule before the spawner",
         [](Core& c) {
             // This is -1 as a float. The error carries the raw bits back, so the comparison is
             // exact.
             c.rules.armorAbsorb = F32Bits{0xBF800000u};
             activeAt(c, 0).actor.life = PlayerLife{PlayerLife::Absent{}};
         },
         killer, victim, Error::unsupportedArmorAbsorb{0xBF800000u}},
        {"a dead spawner",
         [](Core& c) {
             const AlivePlayer body = bodyIn(c, 0);
             activeAt(c, 0).actor.life = PlayerLife{DeadPlayer{body, GameTime{0}}};
             // The victim is unfit as well, yet the error must name the spawner, which proves the
             // order of the two checks.
             activeAt(c, 1).actor.life = PlayerLife{PlayerLife::Absent{}};
         },
         killer, victim, Error::combatantNotAlive{killer}},
        {"a spectating victim",
         [](Core& c) { activeAt(c, 1).actor.life = PlayerLife{PlayerLife::Absent{}}; }, killer,
         victim, Error::combatantNotAlive{victim}},
        {"a dead victim",
         [](Core& c) {
             const AlivePlayer body = bodyIn(c, 1);
             activeAt(c, 1).actor.life = PlayerLife{DeadPlayer{body, GameTime{0}}};
         },
         killer, victim, Error::combatantNotAlive{victim}},
        {"a victim gone", [](Core&) {}, killer, seatId(1, 3),
         Error::actorUnavailable{seatId(1, 3)}},
        {"a telefrag in the match", [](Core& c) { c.match.phase = MatchPhase::active; }, killer,
         victim, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = pair(RespawnMode::ffa, MatchPhase::warmup, RespawnTeam::unassigned,
                         RespawnTeam::unassigned);
        // The core is new for each case, so one breakage cannot leak into the next.
        c.breakIt(core);
        const auto after = applyRespawnTelefrag(candidateOn(core), c.spawner, c.target);
        if (c.error.has_value()) {
            ASSERT_FALSE(after.has_value());
            EXPECT_EQ(after.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(after.has_value()) << repr(after.error());
        EXPECT_EQ(actorIn(after->core, 0).score, 1);
        EXPECT_EQ(
            after->effects.at(0),
            TransientEffect::sendText(MessageAudience::all(), "'v' was telefragged by 'k'.", ""));
    }
}

}  // namespace
}  // namespace ImmediateDeathTest
}  // namespace QzGameMachine::Combat
