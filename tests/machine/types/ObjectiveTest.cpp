/*
 * Checks the rules for team objectives: mapping teams, scoring sacrifice rounds, and deciding
 * which flag, dropped soul and round states are acceptable. Small builders assemble states from
 * raw float bits and times, and table-driven tests run them through the static check functions.
 * The checks nest: a flag pair is refused for a radius that the single-flag check refuses, and a
 * round is refused for a badly formed dropped soul inside it. Winner lookup is tested apart from
 * well-formedness, so a badly formed round can still report a winner.
 */
#include "machine/types/Objective.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace ObjectiveTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The arguments are raw float bit patterns, not numeric values: vec(1, 0, 0) gives x the smallest
// positive subnormal, not 1.0.
Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// A zero exponent with a nonzero fraction makes a subnormal, the kind of value the numerical
// checks refuse although it is finite.
constexpr uint32_t subnormal = 0x00000001u;
constexpr uint32_t nan = 0x7FC00000u;
const ActorId cyanActor{1, OccupantEpoch{4}};
const ActorId goldActor{2, OccupantEpoch{9}};

TEST(ObjectiveTeams, MappingAndOpposites) {
    EXPECT_EQ(tryOfRespawnTeam(RespawnTeam::cyan), ObjectiveTeam::cyan);
    EXPECT_EQ(tryOfRespawnTeam(RespawnTeam::gold), ObjectiveTeam::gold);
    // An unassigned player has no objective team, so the lookup must come back empty instead of
    // falling back to either side.
    EXPECT_EQ(tryOfRespawnTeam(RespawnTeam::unassigned), std::nullopt);
    EXPECT_EQ(other(ObjectiveTeam::cyan), ObjectiveTeam::gold);
    EXPECT_EQ(other(ObjectiveTeam::gold), ObjectiveTeam::cyan);
    EXPECT_EQ(other(SacrificeObelisk::first), SacrificeObelisk::second);
    EXPECT_EQ(other(SacrificeObelisk::second), SacrificeObelisk::first);
}

TEST(TeamScores, SacrificeLiveAndWinner) {
    // Cut to 32 bits, 2 + big becomes 2 and 1 - big becomes 1. A check that narrowed the scores
    // would then see 2 : 0 or 2 : 1 and wrongly name cyan the winner.
    const int64_t big = int64_t{1} << 40;  // beyond 32 bits, still seen by the checks
    struct Case {
        TeamScores scores;
        bool live;
        std::optional<ObjectiveTeam> winner;
    };
    // A winner needs exactly 2 against a score of 0 or 1. A score that is not live need not have a
    // winner: 2 : 2, 3 : 0 and scores with a negative side are neither live nor won.
    const std::vector<Case> cases = {
        {{0, 0}, true, std::nullopt},         {{1, 1}, true, std::nullopt},
        {{2, 1}, false, ObjectiveTeam::cyan}, {{0, 2}, false, ObjectiveTeam::gold},
        {{1, 2}, false, ObjectiveTeam::gold}, {{2, 2}, false, std::nullopt},
        {{2, -1}, false, std::nullopt},       {{-1, 0}, false, std::nullopt},
        {{3, 0}, false, std::nullopt},        {{2 + big, 0}, false, std::nullopt},
        {{2, 1 - big}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scores.cyan << " : " << c.scores.gold);
        EXPECT_EQ(TeamScores::sacrificeLive(c.scores), c.live);
        EXPECT_EQ(TeamScores::trySacrificeWinner(c.scores), c.winner);
    }
}

TEST(TeamScores, AwardAddsOneToTheNamedTeamOnly) {
    EXPECT_EQ(TeamScores::awardSacrificeRound({1, 0}, ObjectiveTeam::cyan), (TeamScores{2, 0}));
    EXPECT_EQ(TeamScores::awardSacrificeRound({1, 0}, ObjectiveTeam::gold), (TeamScores{1, 1}));
    // The award saturates: adding one to the largest int64_t would be signed overflow, which is
    // undefined, so the score stays at max. The other team's -5 passes through untouched.
    const int64_t max = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(TeamScores::awardSacrificeRound({max, -5}, ObjectiveTeam::cyan),
              (TeamScores{max, -5}));
}

// The generation is fixed at 1, so flags built here differ in id only by index. The entity takes
// its state before radius and team, unlike the parameter order.
CtfFlagEntity flag(uint64_t index, ObjectiveTeam team, uint32_t radiusBits, CtfFlagState state) {
    return CtfFlagEntity{DynamicEntityId{index, 1}, state, F32Bits{radiusBits}, team};
}

CtfFlagState dropped(const Vec3F32& position, const Vec3F32& previous, const Vec3F32& velocity,
                     uint64_t returnAt) {
    return CtfFlagState{CtfDroppedFlag{position, previous, velocity, GameTime{returnAt}}};
}

TEST(CtfFlag, NumericalSupport) {
    const Vec3F32 zero = vec(0, 0, 0);
    const CtfFlagState atBase{CtfFlagState::AtBase{}};
    const CtfFlagState carried{CtfFlagState::Carried{cyanActor}};
    struct Case {
        std::string name;
        uint32_t radius;
        CtfFlagState state;
        bool supported;
    };
    // The radius rows keep the flag at base and vary only the bits; the radius must be positive,
    // finite and normal. The dropped rows keep a good radius and spoil at most one part of the
    // motion. Negative zero is refused as a radius but accepted as a position coordinate, and a
    // return time of 0 is refused.
    const std::vector<Case> cases = {
        {"normal radius at base", 0x42C80000u, atBase, true},
        {"carried", 0x42C80000u, carried, true},
        {"smallest normal radius", 0x00800000u, atBase, true},
        {"+0 radius", 0x00000000u, atBase, false},
        {"-0 radius", 0x80000000u, atBase, false},
        {"negative radius", 0xC2C80000u, atBase, false},
        {"subnormal radius", subnormal, atBase, false},
        {"infinite radius", 0x7F800000u, atBase, false},
        {"NaN radius", nan, atBase, false},
        {"dropped and sound", 0x42C80000u, dropped(vec(0x80000000u, 0, 0), zero, zero, 5), true},
        {"dropped returning at 0", 0x42C80000u, dropped(zero, zero, zero, 0), false},
        {"dropped with subnormal position", 0x42C80000u,
         dropped(vec(0, subnormal, 0), zero, zero, 5), false},
        {"dropped with NaN previous position", 0x42C80000u, dropped(zero, vec(0, 0, nan), zero, 5),
         false},
        {"dropped with infinite velocity", 0x42C80000u,
         dropped(zero, zero, vec(0xFF800000u, 0, 0), 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            CtfFlagEntity::numericallySupported(flag(3, ObjectiveTeam::cyan, c.radius, c.state)),
            c.supported);
    }
}

TEST(CtfObjective, StructuralWellFormedness) {
    const CtfFlagState atBase{CtfFlagState::AtBase{}};
    const CtfFlagEntity cyanFlag = flag(0, ObjectiveTeam::cyan, 0x42C80000u, atBase);
    const CtfFlagEntity goldFlag = flag(1, ObjectiveTeam::gold, 0x42C80000u, atBase);
    EXPECT_TRUE(CtfObjectiveState::structurallyWellFormed({cyanFlag, goldFlag}));
    // Position in the pair matters: cyan comes first and gold second, so the same two sound flags
    // are refused when swapped.
    EXPECT_FALSE(CtfObjectiveState::structurallyWellFormed({goldFlag, cyanFlag}));

    CtfFlagEntity sameTeam = goldFlag;
    sameTeam.team = ObjectiveTeam::cyan;
    EXPECT_FALSE(CtfObjectiveState::structurallyWellFormed({cyanFlag, sameTeam}));

    // The ids {0, 1} and {0, 2} are unequal as whole values, so the check has to compare indexes
    // alone to refuse this pair.
    CtfFlagEntity sameIndex = goldFlag;
    sameIndex.id = DynamicEntityId{0, 2};  // ids differ by generation only
    EXPECT_FALSE(CtfObjectiveState::structurallyWellFormed({cyanFlag, sameIndex}));

    // Team order and indexes are still right here, so the refusal shows that the structural check
    // also covers each flag's numbers.
    CtfFlagEntity badRadius = goldFlag;
    badRadius.radius = F32Bits::negZero;
    EXPECT_FALSE(CtfObjectiveState::structurallyWellFormed({cyanFlag, badRadius}));
}

// The immunity end is the first argument but the last member, while the return time goes inside
// the motion. All vectors are zero, so by default only the two times can make a soul badly formed.
SacrificeDroppedSoul droppedSoul(uint64_t immunityEndsAt, uint64_t returnAt) {
    return SacrificeDroppedSoul{
        SacrificeSoulMotion{vec(0, 0, 0), vec(0, 0, 0), vec(0, 0, 0), GameTime{returnAt}},
        cyanActor, GameTime{immunityEndsAt}};
}

TEST(SacrificeDroppedSoul, WellFormedness) {
    // The times must satisfy 0 < immunityEndsAt < returnAt, both strictly. So 1 and 2 pass, 5 and
    // 5 fail for being equal, 6 and 5 for being reversed, and 0 and 5 for the zero immunity end.
    EXPECT_TRUE(SacrificeDroppedSoul::wellFormed(droppedSoul(1, 2)));
    EXPECT_FALSE(SacrificeDroppedSoul::wellFormed(droppedSoul(5, 5)));
    EXPECT_FALSE(SacrificeDroppedSoul::wellFormed(droppedSoul(6, 5)));
    EXPECT_FALSE(SacrificeDroppedSoul::wellFormed(droppedSoul(0, 5)));
    EXPECT_FALSE(SacrificeDroppedSoul::wellFormed(droppedSoul(0, 0)));
    // The times 1 and 2 were accepted above, so only the subnormal velocity component can cause
    // this refusal.
    SacrificeDroppedSoul unstable = droppedSoul(1, 2);
    unstable.motion.velocity.y = F32Bits{subnormal};
    EXPECT_FALSE(SacrificeDroppedSoul::wellFormed(unstable));
}

// Wraps an assigned round in the round state. The obelisk is always the second one, so the cases
// vary only points, soul and owner.
SacrificeRoundState assigned(SacrificeRoundPoints points, SacrificeAssignedSoul soul,
                             ObjectiveTeam owner) {
    return SacrificeRoundState{
        SacrificeAssignedRound{points, soul, SacrificeObelisk::second, owner}};
}

TEST(SacrificeRound, WellFormednessAndWinner) {
    const SacrificeRoundPoints running{SacrificeRoundPoints::Running{40, 12}};
    const SacrificeRoundPoints cyanWon{SacrificeRoundPoints::Decided{37, ObjectiveTeam::cyan}};
    const SacrificeParticipant cyanCarrier{cyanActor, ObjectiveTeam::cyan};
    const SacrificeParticipant goldCarrier{goldActor, ObjectiveTeam::gold};
    const SacrificeAssignedSoul securedZero{SacrificeScoringClock{0}};
    // A clock of 250 is fine while the round is running but not once it is decided, when a secured
    // soul must have its clock at 0.
    const SacrificeAssignedSoul securedPartial{SacrificeScoringClock{250}};
    const SacrificeAssignedSoul carriedByCyan{cyanCarrier};
    const SacrificeAssignedSoul extractedByGold{
        SacrificeExtraction{goldCarrier, 1200, SacrificeScoringClock{300}}};
    const SacrificeAssignedSoul extractedByCyan{
        SacrificeExtraction{cyanCarrier, 0, SacrificeScoringClock{0}}};
    const SacrificeOpeningSoul waiting{SacrificeOpeningSoul::Waiting{GameTime{900}}};
    const SacrificeOpeningSoul available{SacrificeOpeningSoul::Available{}};

    struct Case {
        std::string name;
        SacrificeRoundState state;
        bool wellFormed;
        std::optional<ObjectiveTeam> winner;
    };
    // In a running round an extraction must come from the team that does not own the soul: gold
    // extracting from cyan passes, cyan extracting from cyan fails. A decided round needs a
    // secured soul, a clock of 0 and an owner equal to the winner. The last three rows each break
    // one of these, yet still expect cyan as winner, because the winner is read from the points
    // without checking the rest.
    const std::vector<Case> cases = {
        {"opening waiting", {waiting}, true, std::nullopt},
        {"opening available", {available}, true, std::nullopt},
        {"opening carried", {SacrificeOpeningSoul{goldCarrier}}, true, std::nullopt},
        {"opening dropped", {SacrificeOpeningSoul{droppedSoul(3, 9)}}, true, std::nullopt},
        {"opening dropped returning as it drops",
         {SacrificeOpeningSoul{droppedSoul(9, 9)}},
         false,
         std::nullopt},
        {"running, carried by the owner", assigned(running, carriedByCyan, ObjectiveTeam::cyan),
         true, std::nullopt},
        {"running, secured with a partial clock",
         assigned(running, securedPartial, ObjectiveTeam::cyan), true, std::nullopt},
        {"running, extracted by the other team",
         assigned(running, extractedByGold, ObjectiveTeam::cyan), true, std::nullopt},
        {"running, extracted by the owner's team",
         assigned(running, extractedByCyan, ObjectiveTeam::cyan), false, std::nullopt},
        {"running, dropped ill formed",
         assigned(running, SacrificeAssignedSoul{droppedSoul(0, 9)}, ObjectiveTeam::gold), false,
         std::nullopt},
        {"decided by the owner, secured at 0", assigned(cyanWon, securedZero, ObjectiveTeam::cyan),
         true, ObjectiveTeam::cyan},
        {"decided, soul still carried", assigned(cyanWon, carriedByCyan, ObjectiveTeam::cyan),
         false, ObjectiveTeam::cyan},
        {"decided, clock not 0", assigned(cyanWon, securedPartial, ObjectiveTeam::cyan), false,
         ObjectiveTeam::cyan},
        {"decided for the other team", assigned(cyanWon, securedZero, ObjectiveTeam::gold), false,
         ObjectiveTeam::cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SacrificeRoundState::wellFormed(c.state), c.wellFormed);
        EXPECT_EQ(SacrificeRoundState::tryWinner(c.state), c.winner);
        // A round is terminal exactly when it has a winner, and this holds for the badly formed
        // rows too.
        EXPECT_EQ(SacrificeRoundState::terminal(c.state), c.winner.has_value());
    }
}

TEST(SacrificeRound, PointsWinner) {
    // The winner comes from which alternative is held, not from comparing points: a running 100 to
    // 100 has none, while a decided round holding 0 still names gold.
    EXPECT_EQ(SacrificeRoundPoints::tryWinner({SacrificeRoundPoints::Running{100, 100}}),
              std::nullopt);
    EXPECT_EQ(
        SacrificeRoundPoints::tryWinner({SacrificeRoundPoints::Decided{0, ObjectiveTeam::gold}}),
        ObjectiveTeam::gold);
}

TEST(SacrificeRound, DefaultsAreTheFirstAlternatives) {
    // A fresh round: the soul waits for game time 0, and no points are scored.
    const SacrificeOpeningSoul soul{};
    // Asserting the index first stops the test with a clear failure; std::get on the wrong
    // alternative would throw instead.
    ASSERT_EQ(soul.value.index(), 0u);
    EXPECT_EQ(std::get<SacrificeOpeningSoul::Waiting>(soul.value).releaseAt, GameTime{0});
    const SacrificeRoundState state{};
    // A default-constructed variant holds its first alternative, so reordering the alternatives
    // would change what a fresh round is.
    ASSERT_EQ(state.value.index(), 0u);
    EXPECT_EQ(std::get<SacrificeOpeningSoul>(state.value), soul);
    EXPECT_TRUE(SacrificeRoundState::wellFormed(state));

    const SacrificeRoundPoints points{};
    EXPECT_EQ(points, (SacrificeRoundPoints{SacrificeRoundPoints::Running{0, 0}}));
    const SacrificeAssignedRound round{};
    EXPECT_EQ(round.points, points);
    EXPECT_EQ(round.soul.value.index(), 0u);  // carried
}

TEST(SacrificeParticipant, EqualityNeedsActorAndTeam) {
    const SacrificeParticipant p{cyanActor, ObjectiveTeam::cyan};
    EXPECT_EQ(p, (SacrificeParticipant{cyanActor, ObjectiveTeam::cyan}));
    EXPECT_NE(p, (SacrificeParticipant{cyanActor, ObjectiveTeam::gold}));
    // The actor index is still 1 and only the epoch moves from 4 to 5, so a later occupant of the
    // same slot does not count as the same participant.
    EXPECT_NE(p, (SacrificeParticipant{ActorId{1, OccupantEpoch{5}}, ObjectiveTeam::cyan}));
}

}  // namespace
}  // namespace ObjectiveTest
}  // namespace QzGameMachine
