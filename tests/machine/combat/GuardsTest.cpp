/*
 * Checks the small decisions made around damage: whether a hit is suppressed by mode, by team or
 * by spawn protection, whether an actor can take part in combat, and whether telefrag input and a
 * raw float are acceptable. The two suppression tests share one eight-slot cast from combatCore
 * and run each attacker and victim pair through all eight modes, comparing the answer with a bit
 * mask. The remaining tests use tables of boundary values or compare returned combatants and
 * errors. Ids must come from id() to match the cast, because an occupant is identified by slot and
 * epoch together.
 */
#include "machine/combat/Guards.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine::Combat {
namespace GuardsTest {
namespace {

using namespace QzGameMachine::CoreFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// The pair tests loop over this list, so a mode missing from it would go unchecked.
constexpr RespawnMode allModes[] = {
    RespawnMode::ffa,          RespawnMode::duel,      RespawnMode::tdm,  RespawnMode::ctf,
    RespawnMode::midairRocket, RespawnMode::clanArena, RespawnMode::dmm4, RespawnMode::sacrifice,
};

// Gives each mode one bit of a byte, so a set of modes can be written with | and tested with &.
// This holds only while mode values stay below 8; the cast would turn a higher one into 0, which
// reads as no mode.
constexpr uint8_t bit(RespawnMode mode) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(mode));
}
constexpr uint8_t noMode = 0;
constexpr uint8_t teamModes = bit(RespawnMode::tdm) | bit(RespawnMode::ctf) |
                              bit(RespawnMode::clanArena) | bit(RespawnMode::sacrifice);

// Occupant epoch of slot s is s + 1, so ids with another epoch are stale.
ActorId id(uint64_t slot) {
    return actorId(slot, slot + 1);
}
// Slot 1 is occupied under epoch 2, so epoch 9 names the right slot but not its occupant.
const ActorId staleSlot1 = actorId(1, 9);

Actor withTeam(Actor actor, RespawnTeam team) {
    actor.team = team;
    return actor;
}

// 0 human cyan, 1 human cyan, 2 human gold, 3 bot cyan, 4 human unassigned,
// 5 bot unassigned, 6 human cyan spectating, 7 bot cyan dead.
Core combatCore(RespawnMode mode) {
    Core core = coreIn(mode);
    // The position in this array is the slot number, and the tables below refer to actors by it.
    // Reordering the entries changes what the labelled cases mean.
    const Actor actors[maxPlayerSlots] = {
        withTeam(humanActor(10, aliveAt(vec(0, 0, 0))), RespawnTeam::cyan),
        withTeam(humanActor(11, aliveAt(vec(0, 0, 0))), RespawnTeam::cyan),
        withTeam(humanActor(12, aliveAt(vec(0, 0, 0))), RespawnTeam::gold),
        withTeam(botActor(aliveAt(vec(0, 0, 0))), RespawnTeam::cyan),
        withTeam(humanActor(14, aliveAt(vec(0, 0, 0))), RespawnTeam::unassigned),
        withTeam(botActor(aliveAt(vec(0, 0, 0))), RespawnTeam::unassigned),
        withTeam(humanActor(16, spectating()), RespawnTeam::cyan),
        withTeam(botActor(deadAt(vec(0x3F800000u, 0, 0), 7000)), RespawnTeam::cyan),
    };
    // setSlot returns the updated core, so the result has to be assigned back each time. The epoch
    // s + 1 given here is the one id() assumes.
    for (uint64_t s = 0; s < maxPlayerSlots; ++s)
        core = Core::setSlot(std::move(core), slot(s), activeCell(s + 1, actors[s]));
    return core;
}

// One row stands for eight checks: the guard must say true in the modes of the mask and false in
// all the others.
struct PairCase {
    const char* label;
    ActorId attacker;
    ActorId victim;
    uint8_t modes;  // the modes in which the answer is true
};

TEST(CombatGuards, ModePolicySuppressionByModeAndPair) {
    // Only clan arena suppresses self hits, and only clan arena and sacrifice suppress hits
    // between teammates; tdm and ctf let them through. A self hit is recognised from equal ids
    // even when the id is stale, while a stale id paired with someone else suppresses nothing. The
    // spectator in slot 6 still counts as a teammate, so this guard needs no body. Two unassigned
    // actors do not count as a team.
    const PairCase cases[] = {
        {"self hit", id(0), id(0), bit(RespawnMode::clanArena)},
        {"self hit of a stale id", staleSlot1, staleSlot1, bit(RespawnMode::clanArena)},
        {"human teammates", id(0), id(1),
         bit(RespawnMode::clanArena) | bit(RespawnMode::sacrifice)},
        {"bot on a human teammate", id(3), id(0),
         bit(RespawnMode::clanArena) | bit(RespawnMode::sacrifice)},
        {"teammate without a body", id(1), id(6),
         bit(RespawnMode::clanArena) | bit(RespawnMode::sacrifice)},
        {"opponents", id(0), id(2), noMode},
        {"both unassigned", id(4), id(5), noMode},
        {"unassigned attacker on a cyan victim", id(4), id(0), noMode},
        {"cyan attacker on an unassigned victim", id(0), id(4), noMode},
        {"stale victim", id(0), staleSlot1, noMode},
        {"stale attacker", staleSlot1, id(0), noMode},
    };
    for (const PairCase& c : cases) {
        for (const RespawnMode mode : allModes) {
            SCOPED_TRACE(testing::Message() << c.label << " in " << repr(mode));
            EXPECT_EQ(modePolicyDamageSuppressed(combatCore(mode), c.attacker, c.victim),
                      (c.modes & bit(mode)) != 0);
        }
    }
}

TEST(CombatGuards, BotTeammateHitsDroppedInEveryTeamMode) {
    // The attacker's kind matters here: a bot's hit on a teammate is dropped in tdm and ctf too,
    // where the mode policy above lets it pass, while a human's is not. Dead actors still count on
    // either side, but a spectator does not, unlike in the mode policy. A bot hitting itself is
    // not treated as hitting a teammate.
    const PairCase cases[] = {
        {"bot on a human teammate", id(3), id(0), teamModes},
        {"dead bot on a teammate", id(7), id(1), teamModes},
        {"bot on a dead teammate", id(3), id(7), teamModes},
        {"human on a teammate", id(1), id(0), noMode},
        {"bot on itself", id(3), id(3), noMode},
        {"bot on an opponent", id(3), id(2), noMode},
        {"unassigned bot on an unassigned human", id(5), id(4), noMode},
        {"bot on a teammate without a body", id(3), id(6), noMode},
        {"bot on a stale id", id(3), staleSlot1, noMode},
    };
    for (const PairCase& c : cases) {
        for (const RespawnMode mode : allModes) {
            SCOPED_TRACE(testing::Message() << c.label << " in " << repr(mode));
            EXPECT_EQ(suppressBotTeammateEffect(combatCore(mode), c.attacker, c.victim),
                      (c.modes & bit(mode)) != 0);
        }
    }
}

TEST(CombatGuards, SpawnProtectionForWeaponsInDmm4WhileBeforeItsEnd) {
    struct Case {
        RespawnMode mode;
        uint8_t cause;
        std::optional<uint64_t> protectedUntil;
        uint64_t nowMs;
        bool protectedFrom;
    };
    // Protection needs three things at once: dmm4, a cause from 1 to 4, and a clock strictly
    // before the end. With an end of 5000, time 4999 is protected and 5000 is not. An absent end
    // means no protection, even at time 0.
    const Case cases[] = {
        {RespawnMode::dmm4, 1, 5000, 4999, true},
        {RespawnMode::dmm4, 2, 5000, 4999, true},
        {RespawnMode::dmm4, 3, 5000, 0, true},
        {RespawnMode::dmm4, 4, 5000, 4999, true},
        {RespawnMode::dmm4, 1, 5000, 5000, false},  // ends exactly now
        {RespawnMode::dmm4, 1, 5000, 5001, false},
        {RespawnMode::dmm4, 1, std::nullopt, 0, false},
        {RespawnMode::dmm4, 0, 5000, 4999, false},
        {RespawnMode::dmm4, 5, 5000, 4999, false},  // telefrag
        {RespawnMode::dmm4, 6, 5000, 4999, false},
        {RespawnMode::dmm4, 7, 5000, 4999, false},
        {RespawnMode::dmm4, 8, 5000, 4999, false},
        {RespawnMode::ffa, 1, 5000, 4999, false},
        {RespawnMode::duel, 3, 5000, 4999, false},
        {RespawnMode::midairRocket, 2, 5000, 4999, false},
        {RespawnMode::clanArena, 4, 5000, 4999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << repr(c.mode) << " cause " << int{c.cause} << " now " << c.nowMs);
        Core core = coreIn(c.mode);
        // The time compared is the core's own game clock; the guard receives no separate time
        // argument.
        core.gameNow = GameTime{c.nowMs};
        AlivePlayer body = bodyAt(vec(0, 0, 0));
        body.runtime.protectedUntil = c.protectedUntil;
        EXPECT_EQ(spawnProtectedFrom(core, body, static_cast<DamageCause>(c.cause)),
                  c.protectedFrom);
    }
}

TEST(CombatGuards, CombatantsAliveOrRetained) {
    const Core core = combatCore(RespawnMode::tdm);
    const auto& alive = std::get<ActiveSlot>(Core::slotAt(core, slot(0)).phase.value);
    const auto& dead = std::get<ActiveSlot>(Core::slotAt(core, slot(7)).phase.value);
    // For a dead occupant the combatant is built from the body kept inside the dead state, so this
    // copy is what the retained lookup must return.
    const AlivePlayer deadBody = std::get<DeadPlayer>(dead.actor.life.value).body;

    const Combatant aliveCombatant{alive, std::get<AlivePlayer>(alive.actor.life.value)};
    EXPECT_EQ(requireAliveCombatant(core, id(0)), aliveCombatant);
    EXPECT_EQ(requireRetainedCombatant(core, id(0)), aliveCombatant);

    // The same dead actor separates the two lookups: the alive one refuses it, the retained one
    // accepts it.
    EXPECT_EQ(requireAliveCombatant(core, id(7)).error(), Error(Error::combatantNotAlive{id(7)}));
    EXPECT_EQ(requireRetainedCombatant(core, id(7)), (Combatant{dead, deadBody}));

    // A spectator passes neither.
    EXPECT_EQ(requireAliveCombatant(core, id(6)).error(), Error(Error::combatantNotAlive{id(6)}));
    EXPECT_EQ(requireRetainedCombatant(core, id(6)).error(),
              Error(Error::combatantNotAlive{id(6)}));

    // No such occupant: a stale epoch, a reserved slot, a free slot.
    Core other = Core::setSlot(core, slot(5), reservedCell(MachineEpoch{1}, 5, 6, 1, 99));
    other = Core::setSlot(std::move(other), slot(4), emptySlotCell);
    // Three different causes give one error, which carries the id that was asked for. This differs
    // from combatantNotAlive, which means the occupant exists but its state does not qualify.
    for (const ActorId missing : {staleSlot1, id(5), id(4)}) {
        SCOPED_TRACE(missing.slot);
        EXPECT_EQ(requireAliveCombatant(other, missing).error(),
                  Error(Error::actorUnavailable{missing}));
        EXPECT_EQ(requireRetainedCombatant(other, missing).error(),
                  Error(Error::actorUnavailable{missing}));
    }
}

TEST(CombatGuards, TelefragPairAndResources) {
    EXPECT_EQ(validateTelefragPair(id(2), id(2)).error(), Error(Error::selfTelefrag{id(2)}));
    EXPECT_TRUE(validateTelefragPair(id(2), id(3)).has_value());
    // The ids are compared whole, so epoch 2 and epoch 9 of slot 1 make a valid pair. No core is
    // passed, so nothing here looks up whether either occupant exists.
    EXPECT_TRUE(validateTelefragPair(id(1), staleSlot1).has_value());  // same slot, other epoch

    struct Case {
        int64_t health;
        int64_t armor;
        bool supported;
    };
    // Health must be at least 1, armor at least 0 and their sum at most 32767: 1 + 32766 just
    // fits, 1 + 32767 does not. Signed overflow is undefined in C++, so the INT64_MAX rows rule
    // out simply adding the two and then comparing.
    const Case cases[] = {
        {1, 32766, true},
        {1, 32767, false},
        {32767, 0, true},
        {32768, 0, false},
        {100, 0, true},
        {0, 50, false},
        {-5, 50, false},
        {100, -1, false},
        {INT64_MAX, INT64_MAX, false},  // the sum overflows
        {1, INT64_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.health << " + " << c.armor);
        // The last three resources are the same in each row, so the differing answers come from
        // health and armor alone.
        EXPECT_EQ(telefragResourcesSupported(Resources{c.health, c.armor, 7, 8, 9}), c.supported);
    }
}

TEST(CombatGuards, FloorOfNonnegativeFiniteSinglePrecision) {
    // Inputs are bit patterns because NaN variants, signed zeros and subnormals are hard to write
    // reliably as float literals.
    struct Case {
        uint32_t bits;
        std::optional<uint64_t> floor;
    };
    // Accepted are both zeros and positive normal values below 2^31. Subnormals are refused
    // although their floor would be 0, and so are negatives, infinities and NaNs. The result is
    // cut, not rounded: 2.9 gives 2. Just below 2^31 neighbouring floats lie 2^(30 - 23) = 128
    // apart, so 2147483648 - 128 = 2147483520 is the largest accepted value.
    const Case cases[] = {
        {0x00000000u, 0},             // +0.0
        {0x80000000u, 0},             // -0.0
        {0xBF800000u, std::nullopt},  // -1.0
        {0x80000001u, std::nullopt},  // negative subnormal
        {0xFF7FFFFFu, std::nullopt},  // most negative finite
        {0x00000001u, std::nullopt},  // subnormals
        {0x007FFFFFu, std::nullopt},
        {0x7F800000u, std::nullopt},  // +infinity
        {0xFF800000u, std::nullopt},  // -infinity
        {0x7FC00000u, std::nullopt},  // NaN
        {0x7F800001u, std::nullopt},
        {0x00800000u, 0},             // smallest normal
        {0x3F7FFFFEu, 0},             // 0.9999999
        {0x3F800000u, 1},             // 1.0
        {0x4039999Au, 2},             // 2.9
        {0x4B000000u, 8388608},       // 2^23
        {0x4B7FFFFFu, 16777215},      // 2^24 - 1
        {0x4B800001u, 16777218},      // 2^24 + 2
        {0x4EFFFFFFu, 2147483520},    // 2^31 - 128
        {0x4F000000u, std::nullopt},  // 2^31
        {0x4F800000u, std::nullopt},  // 2^32
        {0x7F7FFFFFu, std::nullopt},
    };
    for (const Case& c : cases) {
        // Hexadecimal output makes a failing trace match the table's own notation.
        SCOPED_TRACE(testing::Message() << std::hex << c.bits);
        EXPECT_EQ(floorNonnegativeFiniteF32(c.bits), c.floor);
    }
}

}  // namespace
}  // namespace GuardsTest
}  // namespace QzGameMachine::Combat
