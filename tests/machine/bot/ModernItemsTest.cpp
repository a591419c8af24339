/*
 * Checks how a bot arms itself and goes after items: the weapon for a distance and an ammunition
 * stock, the worth of an item and the way round walls. The item functions build on each other: a
 * need score is weighted by sight and distance into a priority, and the choice takes the highest
 * priority. Where the surroundings matter, scripted see and wall callbacks answer for them through
 * a context built on the queries.
 */
#include "machine/bot/ModernItems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "tests/machine/bot/BotFixtures.hpp"
#include "tests/support/Bits.hpp"

namespace QzGameMachine {
namespace ModernItemsTest {
namespace {

using namespace BotFixtures;
using TestSupport::bits;

// Below 1800 the order is shaft, rail, rocket, and the rocket is taken even with none left. Beyond
// the shaft's reach the rocket wins up to 9000. From there the order is rail, rocket, shaft, with
// the shaft as the fallback that needs no cells.
TEST(ModernItems, WeaponByDistanceAndAmmunition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double distance;
        Resources resources;  // health, armour, slugs, rockets, cells
        double shaftRange;
        BotWeapon weapon;
    };
    // A shaftRange of 5000 lets the shaft reach 4000 and no farther. That reach is tested before
    // the 9000 limit: in longShaftRange slugs are held at 12000, yet the range of 20000 still
    // yields the shaft.
    const std::vector<Case> cases = {
        {"closeShaft", 1799.9, {100, 0, 5, 5, 5}, 5000, BotWeapon::shaft},
        {"closeRailWithoutCells", 1799.9, {100, 0, 5, 5, 0}, 5000, BotWeapon::rail},
        {"closeRocketEvenWithoutRockets", 1799.9, {100, 0, 0, 0, 0}, 5000, BotWeapon::rocket},
        {"rocketAt1800WithoutCells", 1800.0, {100, 0, 5, 5, 0}, 5000, BotWeapon::rocket},
        {"shaftUpTo4000Inclusive", 4000.0, {100, 0, 5, 5, 5}, 5000, BotWeapon::shaft},
        {"rocketJustBeyond", 4000.001, {100, 0, 5, 5, 5}, 5000, BotWeapon::rocket},
        {"rocketBelow9000", 8999.99, {100, 0, 5, 5, 5}, 5000, BotWeapon::rocket},
        {"railFrom9000", 9000.0, {100, 0, 5, 5, 5}, 5000, BotWeapon::rail},
        {"rocketFarWithoutSlugs", 9000.0, {100, 0, 0, 5, 5}, 5000, BotWeapon::rocket},
        {"shaftFarWithoutAnything", 20000.0, {100, 0, 0, 0, 0}, 5000, BotWeapon::shaft},
        {"shaftFarWithOnlyCells", 20000.0, {100, 0, 0, 0, 5}, 5000, BotWeapon::shaft},
        {"longShaftRange", 12000.0, {100, 0, 5, 5, 5}, 20000, BotWeapon::shaft},
        {"negativeAmmunitionIsNone", 1000.0, {100, 0, -1, -1, -1}, 5000, BotWeapon::rocket},
        // A NaN distance fails every comparison: the last rule decides.
        {"nanDistanceRail", nan, {100, 0, 5, 5, 5}, 5000, BotWeapon::rail},
        {"nanDistanceRocket", nan, {100, 0, 0, 5, 5}, 5000, BotWeapon::rocket},
        {"nanDistanceShaft", nan, {100, 0, 0, 0, 5}, 5000, BotWeapon::shaft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        DecisionContext context = quietContext(queries);
        context.resources = c.resources;
        context.shaftRange = c.shaftRange;
        EXPECT_EQ(intelligentWeapon(context, actorAt(4, {0, 0, -c.distance})), c.weapon);
    }
}

TEST(ModernItems, WithWeaponSetsExactlyOneFireButton) {
    PlayerInput start;
    start.view = View{5, 6};
    // With all three buttons pressed at the start, merely setting the chosen one would leave two
    // others on and fail the comparison.
    start.fire1 = start.fire2 = start.fire3 = true;
    start.forward = start.jump = start.ready = true;
    for (const BotWeapon weapon : {BotWeapon::rail, BotWeapon::rocket, BotWeapon::shaft}) {
        SCOPED_TRACE(static_cast<int>(weapon));
        const PlayerInput got = withWeapon(start, weapon);
        PlayerInput expected = start;
        expected.fire1 = weapon == BotWeapon::rail;
        expected.fire2 = weapon == BotWeapon::rocket;
        expected.fire3 = weapon == BotWeapon::shaft;
        EXPECT_EQ(got, expected);
    }
}

// The score is the smaller of the amount and what is missing up to a cap, times a weight. The rows
// fit caps of 180, 150, 20, 30 and 40 in resource order, with weight 4 for health, 3 for armour
// and 1 for ammunition. At 150 health, 30 are missing, so 50 offered score 30 * 4 = 120.
TEST(ModernItems, NeededItemScore) {
    const uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
    const int64_t minI64 = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        Resources resources;
        uint8_t kind;
        uint64_t amount;
        int64_t score;
    };
    // Held counts may be negative: -20 health misses 200 and scores 800. In the last row the
    // missing health alone exceeds int64_t, so the result must stop at the maximum instead of
    // wrapping.
    const std::vector<Case> cases = {
        {"healthDeficitOnly", {150, 0, 0, 0, 0}, 0, 50, 120},
        {"healthAtCap", {180, 0, 0, 0, 0}, 0, 50, 0},
        {"healthAboveCap", {250, 0, 0, 0, 0}, 0, 50, 0},
        {"healthWholeAmount", {100, 0, 0, 0, 0}, 0, 25, 100},
        {"armourFromZero", {100, 0, 0, 0, 0}, 1, 100, 300},
        {"armourDeficit", {100, 140, 0, 0, 0}, 1, 100, 30},
        {"slugs", {100, 0, 15, 0, 0}, 2, 10, 5},
        {"rockets", {100, 0, 0, 28, 0}, 3, 10, 2},
        {"cells", {100, 0, 0, 0, 10}, 4, 100, 30},
        {"kindSevenIsCells", {100, 0, 0, 0, 10}, 7, 100, 30},
        {"kindSevenFullCells", {100, 0, 0, 0, 40}, 7, 100, 0},
        {"negativeHealthNeedsMore", {-20, 0, 0, 0, 0}, 0, 500, 800},
        {"zeroAmount", {0, 0, 0, 0, 0}, 0, 0, 0},
        {"heldAtTheCeiling", {minI64, 0, 0, 0, 0}, 0, maxU64, std::numeric_limits<int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case lists kind before amount, but ItemCandidate takes the amount first.
        EXPECT_EQ(neededItemScore(c.resources, ItemCandidate{{}, c.amount, c.kind}), c.score);
    }
}

// Priority is the need score, times four when in sight, divided by the distance. The divisor is
// held at 1 or more, so an item at the bot's own position gives 480 instead of a division by zero;
// a NaN distance counts as 1 too.
TEST(ModernItems, ItemPriority) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Vec3 position;
        bool inSight;
        double priority;
    };
    // A 50-health item at 150 health scores 120.
    const std::vector<Case> cases = {
        {"inSight", {0, 0, -1000}, true, 480.0 / 1000.0},
        {"outOfSight", {0, 0, -1000}, false, 120.0 / 1000.0},
        {"insideTheBot", {0, 0, 0}, true, 480.0},
        {"closerThanOne", {0, 0.5, 0}, false, 120.0},
        {"nanDistance", {nan, 0, 0}, false, 120.0},
        {"oddDistance", {3, 0, 4}, true, 480.0 / 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        const bool inSight = c.inSight;
        queries.see = [inSight](const Vec3&) { return inSight; };
        DecisionContext context = quietContext(queries);
        context.resources.health = 150;
        EXPECT_EQ(bits(itemPriority(context, ItemCandidate{c.position, 50, 0})), bits(c.priority));
    }
}

// A later item must have a strictly higher priority to replace the choice. Items scoring zero are
// passed over even when alone, so a filled list can still give no result.
TEST(ModernItems, DesiredItem) {
    ScriptedQueries queries;
    queries.see = [](const Vec3& p) { return p.x >= 0.0; };  // the west is walled off
    DecisionContext context = quietContext(queries);         // health 100, armour 0
    const ItemCandidate fullRockets{{0, 0, -10}, 10, 3};     // rockets 40 of 30: scores 0
    const ItemCandidate health{{1000, 0, 0}, 50, 0};         // 200 in sight: 0.8
    const ItemCandidate healthHidden{{-1000, 0, 0}, 50, 0};  // 200 out of sight: 0.2
    const ItemCandidate healthTwin{{0, 0, 1000}, 50, 0};     // 0.8 again
    const ItemCandidate armour{{0, 0, -2000}, 100, 1};       // 1200 / 2000: 0.6

    // The twins are both 1000 away and in sight, 200 * 4 / 1000 = 0.8, so only their place in the
    // list can decide between them.
    const struct {
        const char* name;
        std::vector<ItemCandidate> items;
        std::optional<ItemCandidate> chosen;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"onlyScoreZero", {fullRockets}, std::nullopt},
        {"scoreZeroNeverChosenEvenWhenNearest", {fullRockets, healthHidden}, healthHidden},
        {"higherPriorityLater", {healthHidden, armour, health}, health},
        {"equalPrioritiesKeepTheFirst", {health, healthTwin}, health},
        {"equalPrioritiesKeepTheFirstReversed", {healthTwin, health}, healthTwin},
        {"lowerLaterKeepsTheChoice", {health, armour, healthHidden}, health},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context.items = c.items;
        EXPECT_EQ(tryDesiredItem(context), c.chosen);
    }
}

// Directions fan out from straight ahead: even slots try 0, 1, 7, 2, 6 first, odd slots the mirror
// image 0, 7, 1, 6, 2. The first with no wall within 1500 wins. When all eight are blocked the
// farthest wall wins, and a tie goes to the direction tried earlier.
TEST(ModernItems, ItemMovementDirection) {
    using Walls = std::map<uint64_t, std::optional<double>>;  // missing: nothing met
    struct Case {
        const char* name;
        uint64_t slot;
        Walls walls;
        uint64_t direction;
    };
    const std::optional<double> none;
    const std::vector<Case> cases = {
        {"openGround", 2, {}, 0},
        {"openGroundOddSlot", 3, {}, 0},
        {"wallAheadEvenGoesAheadRight", 2, {{0, 1200.0}}, 1},
        {"wallAheadOddGoesAheadLeft", 5, {{0, 1200.0}}, 7},
        {"exactly1500IsBlocked", 2, {{0, 1500.0}, {1, 1500.0}, {7, 1500.0001}}, 7},
        {"evenOrder", 2, {{0, 10.0}, {1, 10.0}, {7, 10.0}, {2, 10.0}}, 6},
        {"oddOrder", 1, {{0, 10.0}, {7, 10.0}, {1, 10.0}, {6, 10.0}}, 2},
        {"allBlockedFarthestWall",
         2,
         {{0, 100.0},
          {1, 200.0},
          {7, 900.0},
          {2, 300.0},
          {6, 900.0},
          {3, 1000.0},
          {5, 50.0},
          {4, 10.0}},
         3},
        {"allBlockedTiesKeepTheEarlierInOrder",
         3,
         {{0, 100.0},
          {7, 100.0},
          {1, 700.0},
          {6, 100.0},
          {2, 700.0},
          {5, 100.0},
          {3, 100.0},
          {4, 100.0}},
         1},
        {"allEqualIsAhead",
         4,
         {{0, 5.0}, {1, 5.0}, {2, 5.0}, {3, 5.0}, {4, 5.0}, {5, 5.0}, {6, 5.0}, {7, 5.0}},
         0},
        {"npcSlotParity", 9, {{0, 1200.0}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedQueries queries;
        Walls walls = c.walls;
        // The lookup below uses at(), which throws on a missing key, so all eight directions need
        // an entry. try_emplace fills the gaps and keeps the distances the case gave.
        for (uint64_t d = 0; d < 8; ++d) {
            walls.try_emplace(d, none);
        }
        queries.wall = [walls](const View&, uint64_t d) { return walls.at(d); };
        DecisionContext context = quietContext(queries);
        context.slot = c.slot;
        const View view{1234, -77};
        EXPECT_EQ(itemMovementDirection(context, view), c.direction);
        for (const auto& call : queries.wallCalls) {
            EXPECT_EQ(call.first, view);
        }
    }
}

}  // namespace
}  // namespace ModernItemsTest
}  // namespace QzGameMachine
