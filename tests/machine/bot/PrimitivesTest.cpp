/*
 * Checks the arithmetic under the bots' decisions against fixed results: angles become 16-bit turn
 * units, turns wrap while aim offsets do not, and times and step limits stop at the top of their
 * range. Further tests cover random draws, movement buttons, the order of a floating-point sum and
 * the choice of an enemy. Most tests walk a local table of cases with SCOPED_TRACE naming the row,
 * so a failure points at its input. Results are compared exactly throughout, so a change in
 * rounding direction or in the order of operations fails here.
 */
#include "machine/bot/Primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "machine/bot/BotInternal.hpp"
#include "tests/machine/bot/BotFixtures.hpp"
#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace PrimitivesTest {
namespace {

using namespace BotFixtures;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestSupport::bits;

// The ends of the 64-bit ranges, used where a plain sum, difference or product would overflow.
constexpr uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t minI64 = std::numeric_limits<int64_t>::min();
constexpr int64_t maxI64 = std::numeric_limits<int64_t>::max();

// The angle is scaled by 65535 / 2 pi, floored, and then cut to a signed 16-bit value. Floor
// rather than truncation shows on the negative side: -pi / 2 scales to -16383.75 and gives -16384,
// while truncation would give -16383. NaN gives 0 instead of an unspecified conversion.
TEST(BotPrimitives, Angle16) {
    constexpr double pi = std::numbers::pi;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double radians;
        int64_t units;
    };
    const std::vector<Case> cases = {
        {0.0, 0},
        {-0.0, 0},
        {pi / 2, 16383},  // floor of 16383.75
        {-pi / 2, -16384},
        {pi, 32767},  // 65535 / 2 pi, not 65536: 65536 would make it -32768
        {-pi, -32768},
        {pi / 4, 8191},
        {3 * pi / 2, -16385},  // 49151 wrapped
        {2 * pi, -1},          // 65535 wrapped
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {inf, -1},  // 2^63 - 1 before the wrap
        {-inf, 0},  // -2^63 before the wrap
        {1e300, -1},
        {-1e300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radians);
        EXPECT_EQ(angle16(c.radians), c.units);
    }
}

// The result is to minus from, modulo 65536, brought into -32768..32767. From 32000 to -32000 is
// -64000, and adding 65536 gives 1536, the short way over the wrap. An exact half turn comes out
// negative whichever sign it was given with.
TEST(BotPrimitives, SignedAngleDifferenceWraps) {
    struct Case {
        int64_t from;
        int64_t to;
        int64_t difference;
    };
    // In the last two rows the true difference is 2^64 - 1 either way, too large for int64_t, so a
    // plain signed subtraction would overflow; its low 16 bits still give -1 and 1.
    const std::vector<Case> cases = {
        {-32768, 32767, -1},    {32767, -32768, 1},   {32000, -32000, 1536},
        {-32000, 32000, -1536}, {100, 100, 0},        {0, -32768, -32768},
        {0, 32768, -32768},     {minI64, maxI64, -1}, {maxI64, minI64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(signedAngleDifference(c.from, c.to), c.difference);
    }
}

// The step is the wrapped difference held to the limit on either side, and the sum is wrapped
// again: 32700 plus 136 is 32836, which becomes -32700. The limit is unsigned, so its largest
// value has to mean no limit; read as a signed number it would be -1.
TEST(BotPrimitives, ApproachAngleTurnsTheShortWayWithinTheLimit) {
    struct Case {
        int64_t current;
        int64_t target;
        uint64_t limit;
        int64_t result;
    };
    const std::vector<Case> cases = {
        {32700, -32700, 50, 32750},    // difference 136 held to 50
        {32700, -32700, 200, -32700},  // the whole way, across the wrap
        {-32700, 32700, 50, -32750},
        {100, 5000, 0, 100},
        {100, -5000, 0, 100},
        {0, 10000, 300, 300},
        {0, -10000, 300, -300},
        {0, 10000, 10000, 10000},
        {32700, -32700, maxU64, -32700},
        {0, -32768, maxU64, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.target << " by " << c.limit);
        EXPECT_EQ(approachAngleBy(c.current, c.target, c.limit), c.result);
    }
    // Yaw and pitch each by the same limit.
    EXPECT_EQ(approachViewBy(View{32700, 0}, View{-32700, -1000}, 50), (View{32750, -50}));
    // One axis can arrive while the other is still held: yaw covers its 20 units, pitch stops
    // after 300 of its 1000.
    EXPECT_EQ(approachViewBy(View{0, 0}, View{20, -1000}, 300), (View{20, -300}));
}

// Unlike approachAngleBy, this treats yaw and pitch as plain numbers, so values beyond 16 bits
// stay as they are. The distance between the two ends of int64_t is 2^64 - 1, which only an
// unsigned value holds; a limit of maxU64 therefore just reaches the goal, and a limit of 1 moves
// each axis by one toward it.
TEST(BotPrimitives, ApproachOffsetNeverWraps) {
    struct Case {
        View current;
        View goal;
        uint64_t limit;
        View result;
    };
    const std::vector<Case> cases = {
        {{0, 0}, {4000, -4000}, 100, {100, -100}},
        {{0, 0}, {4000, -4000}, 10000, {4000, -4000}},
        {{32000, 0}, {40000, 0}, 5000, {37000, 0}},  // an angle would wrap here
        {{-32000, 5}, {-40000, 5}, maxU64, {-40000, 5}},
        {{7, 7}, {-7, 9}, 0, {7, 7}},
        {{minI64, maxI64}, {maxI64, minI64}, maxU64, {maxI64, minI64}},
        {{minI64, maxI64}, {maxI64, minI64}, 1, {minI64 + 1, maxI64 - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.current.yaw << "," << c.current.pitch << " by " << c.limit);
        EXPECT_EQ(approachOffsetBy(c.current, c.goal, c.limit), c.result);
    }
}

TEST(BotPrimitives, DeadlinesAndStepLimitsSaturate) {
    EXPECT_EQ(deadlineAfter(GameTime{1000}, 180), GameTime{1180});
    // The sum may land exactly on the largest value. Where it would go past it, as in the next
    // line, the start time comes back unchanged, not the largest value.
    EXPECT_EQ(deadlineAfter(GameTime{maxU64 - 420}, 420), GameTime{maxU64});
    EXPECT_EQ(deadlineAfter(GameTime{maxU64 - 10}, 420), GameTime{maxU64 - 10});
    EXPECT_EQ(deadlineAfter(GameTime{maxU64}, 1), GameTime{maxU64});

    EXPECT_EQ(stepLimitFor(12, 33), 396u);
    EXPECT_EQ(stepLimitFor(70, 0), 0u);
    // The largest product that still fits is 15 below maxU64, so it can be told apart from the
    // saturated result. One more millisecond overflows and gives maxU64.
    EXPECT_EQ(stepLimitFor(70, maxU64 / 70), maxU64 / 70 * 70);
    EXPECT_EQ(stepLimitFor(70, maxU64 / 70 + 1), maxU64);
    EXPECT_EQ(stepLimitFor(10, maxU64), maxU64);
}

// One draw moves the generator on by exactly one step and leaves both counters alone, so the
// caller has to store the returned motor or the next draw repeats the same value.
TEST(BotPrimitives, MotorDrawKeepsTheLow31BitsAndTheCounters) {
    // Masking gives 0x7FFFFFFF, 0 and 0x09ABCDEF: bit 31 and everything above it is dropped.
    for (const uint64_t output : {maxU64, uint64_t{0x80000000u}, uint64_t{0x123456789ABCDEFu}}) {
        SCOPED_TRACE(output);
        const ModernBotMotorStateV1 motor{rngWithOutputAt(0, output), 7, -3};
        const MotorDraw d = draw(motor);
        EXPECT_EQ(d.value, output & 0x7FFFFFFFu);
        EXPECT_EQ(d.motor.rng, GameplayRng::next(motor.rng).rng);
        EXPECT_EQ(d.motor.burstTicksLeft, 7);
        EXPECT_EQ(d.motor.movesLeft, -3);
    }
}

TEST(BotPrimitives, MovementInputWritesAllFourButtons) {
    struct Case {
        uint64_t direction;
        bool forward, back, left, right;
    };
    // Directions go clockwise from forward in eighths of a turn, so odd values press two buttons.
    // Values from 8 up release all four.
    const std::vector<Case> cases = {
        {0, true, false, false, false},  {1, true, false, false, true},
        {2, false, false, false, true},  {3, false, true, false, true},
        {4, false, true, false, false},  {5, false, true, true, false},
        {6, false, false, true, false},  {7, true, false, true, false},
        {8, false, false, false, false}, {maxU64, false, false, false, false},
    };
    // All four movement buttons start pressed, so a helper that only sets buttons and never clears
    // them would fail. The other fields are filled in to show that they pass through unchanged.
    PlayerInput start;
    start.view = View{123, -45};
    start.sequence = 9;
    start.rewindClaim = RewindClaim{1, 2, 1};
    start.gameTime = 77;
    start.forward = start.back = start.left = start.right = true;
    start.jump = start.fire2 = start.kill = start.ready = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        const PlayerInput got = BotDecision::Internal::movementInput(start, c.direction);
        PlayerInput expected = start;
        expected.forward = c.forward;
        expected.back = c.back;
        expected.left = c.left;
        expected.right = c.right;
        EXPECT_EQ(got, expected);
    }
}

// Floating-point addition is not associative, so regrouping the three squares can change the last
// bit of the root. Comparing bit patterns pins the grouping.
TEST(BotPrimitives, DistanceSumsInTheWrittenOrder) {
    const Vec3 from{0.0, 0.0, 0.0};
    const Vec3 to{0.030534474937409795, 3.0, 3.0};
    // (dx*dx + dy*dy) + dz*dz; summing dy*dy + dz*dz first ends one bit higher.
    EXPECT_EQ(bits(distanceBetween(from, to)), bits(0x1.0f8939aa1ae40p+2));
}

// Slot 2 is the deciding bot's own and is passed over even when it is nearest. Only a strictly
// smaller distance replaces the candidate held so far, so ties go to the earlier entry in the
// list, not to the lower slot: with three actors 300 away, slot 6 wins because it comes first.
TEST(BotPrimitives, NearestEnemy) {
    ScriptedQueries queries;
    struct Case {
        const char* name;
        RespawnMode mode;
        RespawnTeam ownTeam;
        std::vector<ActorCandidate> actors;
        std::optional<uint64_t> slot;  // of the enemy found
    };
    const RespawnTeam cyan = RespawnTeam::cyan;
    const RespawnTeam gold = RespawnTeam::gold;
    const RespawnTeam none = RespawnTeam::unassigned;
    // Teams count only in team modes, and unassigned is no team: two unassigned actors are enemies
    // even in tdm.
    const std::vector<Case> cases = {
        {"nobody", RespawnMode::ffa, none, {}, std::nullopt},
        {"onlyItself", RespawnMode::ffa, none, {actorAt(2, {5, 0, 0})}, std::nullopt},
        {"itselfNearerIsSkipped",
         RespawnMode::ffa,
         none,
         {actorAt(2, {0, 0, 0}), actorAt(5, {900, 0, 0})},
         5},
        {"equalDistancesKeepTheFirst",
         RespawnMode::ffa,
         none,
         {actorAt(6, {0, 0, 300}), actorAt(1, {0, -300, 0}), actorAt(3, {300, 0, 0})},
         6},
        {"strictlyNearerReplaces",
         RespawnMode::ffa,
         none,
         {actorAt(1, {0, 0, 300}), actorAt(3, {0, 0, -299})},
         3},
        {"ownTeamValueInFreeForAllIsAnEnemy",
         RespawnMode::ffa,
         cyan,
         {actorAt(4, {10, 0, 0}, 1, cyan), actorAt(5, {20, 0, 0}, 1, gold)},
         4},
        {"teammateSkippedInATeamMode",
         RespawnMode::tdm,
         cyan,
         {actorAt(4, {10, 0, 0}, 1, cyan), actorAt(5, {20, 0, 0}, 1, gold)},
         5},
        {"onlyTeammates", RespawnMode::ctf, gold, {actorAt(4, {10, 0, 0}, 1, gold)}, std::nullopt},
        {"noOwnTeamFightsEverybody",
         RespawnMode::tdm,
         none,
         {actorAt(4, {10, 0, 0}, 1, none), actorAt(5, {20, 0, 0}, 1, gold)},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionContext context = quietContext(queries);
        context.mode = c.mode;
        context.team = c.ownTeam;
        context.actors = c.actors;
        const std::optional<ActorCandidate> found = tryNearestEnemy(context);
        // Stops before the slot is read, as either optional may be empty.
        ASSERT_EQ(found.has_value(), c.slot.has_value());
        if (found) {
            EXPECT_EQ(found->actor.slot, *c.slot);
        }
    }
    // The queries object is shared by all rows, so this covers every case: the nearest enemy is
    // chosen by distance and team without asking for sight or walls.
    EXPECT_TRUE(queries.seeCalls.empty());
    EXPECT_TRUE(queries.wallCalls.empty());
}

}  // namespace
}  // namespace PrimitivesTest
}  // namespace QzGameMachine
