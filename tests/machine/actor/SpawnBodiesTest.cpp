/*
 * Tests how a player's body, input and forced view are made at spawn, and the check that a map
 * with spawn sites is installed. Starting resources come from the rules and the respawn mode, and
 * aliveAtSpawn joins them with the site, the game time and a pose revision. Running out of clock
 * range or view revisions must give a refusal and not a wrapped number. Most results are compared
 * as whole values, so a field that is set by mistake shows up.
 */
#include "machine/actor/SpawnBodies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Step::Internal {
namespace SpawnBodiesTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// All five amounts differ, so two swapped fields cannot cancel out. They are health, armour,
// slugs, rockets and cells; midair rocket changes only the rockets, from 10 to 999.
constexpr StartingResources kRulesStart{250, 30, 7, 10, 40};

TEST(SpawnResources, ByMode) {
    struct Case {
        RespawnMode mode;
        Resources expected;
    };
    const std::vector<Case> cases = {
        {RespawnMode::ffa, {250, 30, 7, 10, 40}},
        {RespawnMode::dmm4, {250, 30, 7, 10, 40}},
        {RespawnMode::midairRocket, {250, 30, 7, 999, 40}},
        // Clan arena's own record replaces the rules, and its 100 rockets
        // stay: only midair rocket has 999.
        {RespawnMode::clanArena, {100, 150, 100, 100, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Rules rules;
        rules.mode = c.mode;
        rules.start = kRulesStart;
        // The mode goes in twice: through the rules, which yield the constants, and directly,
        // which decides on the 999 rockets.
        EXPECT_EQ(resourcesAtSpawn(c.mode, spawnConstantsForMode(rules)), c.expected);
    }
    // The plain conversion copies field by field and knows nothing of modes.
    EXPECT_EQ(resourcesFromRules(kRulesStart), (Resources{250, 30, 7, 10, 40}));
}

TEST(AliveAtSpawn, FillsEveryFieldOfTheBody) {
    // -0.0 in x survives the exact widening and the projection back.
    const SpawnSiteF32 site{
        Vec3F32{F32Bits{0x80000000u}, F32Bits{0x3FC00000u}, F32Bits{0xC2C80000u}}, -12345,
        RespawnTeam::gold};
    const std::expected<AlivePlayer, Error> body =
        aliveAtSpawn(RespawnMode::ffa, GameTime{777}, PoseRevision{5}, kRulesStart, site);
    ASSERT_TRUE(body.has_value());

    AlivePlayer expected;
    expected.position = site.position;
    expected.previousPosition = site.position;
    expected.velocity = Vec3F32{};
    expected.movement = canonicalMovementAt(site.position);
    expected.view = View{-12345, 0};
    expected.resources = Resources{250, 30, 7, 10, 40};
    // The three times all start at the spawn time 777, and the optional fields are empty because
    // free for all gives no spawn protection.
    expected.runtime = PlayerRuntime{std::nullopt, std::nullopt, std::nullopt, 777, 777, 777, 0, 0};
    expected.poseRevision = PoseRevision{5};
    EXPECT_EQ(*body, expected);
    // Checked by bits because -0.0 and 0.0 compare equal as floats, so a lost sign could otherwise
    // go unnoticed.
    EXPECT_EQ(body->position.x.bits, 0x80000000u);
}

TEST(AliveAtSpawn, Dmm4ProtectionMustEndBelowTwoToThe31) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // The last time at which 2000 ms of protection still fits: 2147481647 + 2000 = 2147483647,
    // which is 2^31 - 1.
    constexpr uint64_t kLastNow = (uint64_t{1} << 31) - 1 - 2000;
    struct Case {
        std::string name;
        RespawnMode mode;
        uint64_t nowMs;
        std::optional<uint64_t> protectedUntil;  // none: refused
    };
    // In the overflow case kMax - 1999 + 2000 wraps to 0, which would pass a bare check against
    // 2^31, so the sum itself must be guarded. The modes without protection accept times far
    // beyond the limit, since they add nothing to the clock.
    const std::vector<Case> cases = {
        {"dmm4 at zero", RespawnMode::dmm4, 0, 2000},
        {"dmm4 ends at 2^31 - 1", RespawnMode::dmm4, kLastNow, (uint64_t{1} << 31) - 1},
        {"dmm4 ends at 2^31", RespawnMode::dmm4, kLastNow + 1, std::nullopt},
        {"dmm4 sum overflows", RespawnMode::dmm4, kMax - 1999, std::nullopt},
        {"ffa never protects", RespawnMode::ffa, kMax, std::nullopt},
        {"duel never protects", RespawnMode::duel, kLastNow + 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<AlivePlayer, Error> body =
            aliveAtSpawn(c.mode, GameTime{c.nowMs}, PoseRevision{0}, kRulesStart, interimSpawnSite);
        // Outside dmm4 an empty protectedUntil means that the body is made without protection, not
        // that the spawn is refused.
        if (c.mode != RespawnMode::dmm4) {
            ASSERT_TRUE(body.has_value());
            EXPECT_EQ(body->runtime.protectedUntil, std::nullopt);
            EXPECT_EQ(body->runtime.nextFireAt, c.nowMs);
        } else if (c.protectedUntil) {
            ASSERT_TRUE(body.has_value());
            EXPECT_EQ(body->runtime.protectedUntil, c.protectedUntil);
        } else {
            ASSERT_FALSE(body.has_value());
            EXPECT_EQ(body.error(), Error(Error::gameClockOverflow{}));
        }
    }
}

TEST(FreshPlayerInput, OnlyTheIssueTimeIsSet) {
    PlayerInput expected;
    expected.gameTime = 4321;
    EXPECT_EQ(freshPlayerInput(GameTime{4321}), expected);
}

TEST(ForceView, ReplacesThePendingViewAndDropsTheLock) {
    const ActorId actor{3, OccupantEpoch{9}};
    const MapId map{MachineEpoch{4}, MapRevision{2}};
    // Shares machine epoch, map and actor with the new delivery, so the two ids differ only in the
    // revision, 7 against 8.
    const ForcedViewDelivery old{ForcedViewId{MachineEpoch{4}, map, actor, ViewRevision{7}},
                                 View{1, 2}};
    const ForcedViewState before{old, ClientForcedViewLock{old, 5}, ViewRevision{7}};

    const std::optional<ForcedViewGrant> grant =
        tryForceView(MachineEpoch{4}, map, actor, before, View{-300, 0});
    ASSERT_TRUE(grant.has_value());
    const ForcedViewDelivery fresh{ForcedViewId{MachineEpoch{4}, map, actor, ViewRevision{8}},
                                   View{-300, 0}};
    // The same delivery is returned and stored as pending, under the next revision. The lock held
    // for the old view is gone.
    EXPECT_EQ(grant->view, fresh);
    EXPECT_EQ(grant->state, (ForcedViewState{fresh, std::nullopt, ViewRevision{8}}));

    // At the largest revision there is no next one. The grant is refused, because wrapping to 0
    // would reuse old revisions.
    const ForcedViewState last{std::nullopt, std::nullopt,
                               ViewRevision{std::numeric_limits<uint64_t>::max()}};
    EXPECT_FALSE(tryForceView(MachineEpoch{4}, map, actor, last, View{}).has_value());
}

TEST(RequireInstalledSpawnCatalog, MapBeforeSpawns) {
    using TestStates::StateBuilder;
    const Core none = StateBuilder().withoutWorld().core();
    EXPECT_EQ(requireInstalledSpawnCatalog(none).error(), Error(Error::mapNotInstalled{}));

    Core empty = StateBuilder().core();
    // The world stays installed with an empty site list, which tells the missing spawn error apart
    // from the missing map error above.
    TestStates::editWorld(empty, [](InstalledWorld& w) { w.spawns.sites.clear(); });
    EXPECT_EQ(requireInstalledSpawnCatalog(empty).error(), Error(Error::missingSpawn{}));

    const Core installed = StateBuilder().core();
    const std::expected<const InstalledWorld*, Error> world =
        requireInstalledSpawnCatalog(installed);
    ASSERT_TRUE(world.has_value());
    // Compares pointers: the result points at the core's own world and is not a copy, so it must
    // not be used after that core is gone.
    EXPECT_EQ(*world, Core::worldOf(installed));
}

}  // namespace
}  // namespace SpawnBodiesTest
}  // namespace QzGameMachine::Step::Internal
