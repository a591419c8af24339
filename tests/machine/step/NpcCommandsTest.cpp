/*
 * Checks the two NPC commands, applySpawnNpc and applyConfigureNpcActivation, by applying them to
 * built states and comparing the resulting NPC table and the rest of the Core. The spawn tests
 * cover the new NPC's contents, its entity number and generation, and both sides of the limits on
 * count, wire numbers and game clock. The activation test covers which pairs of ordinal and
 * threshold are accepted. Where the rest of the Core is compared, the part that may change is
 * first put back to its old value.
 */
#include "machine/step/NpcCommands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/actor/SpawnBodies.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace NpcCommandsTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestStates::StateBuilder;

// Shared by the tests in which the site itself is not the subject.
const SpawnSiteF32 kSite{TestStates::at(64, -32, 16), 16384, RespawnTeam::unassigned};

// Unwraps the result without a check, so raw has to be a valid loadout; the tests pass 0, 2 and
// 33.
NpcLoadout loadout(uint64_t raw) {
    return *NpcLoadout::tryOfRaw(raw);
}

// The reference is good only while the commit lives, so the commit has to be kept in a variable.
const std::vector<NpcEntity>& npcsOf(const Commit& commit) {
    return *commit.state.core.entities.npcs;
}

// Builds the complete expected NPC and compares it as a whole, so that a field filled from the
// wrong source is noticed.
TEST(SpawnNpc, BuildsTheFirstNpcOnEntity119) {
    VersionedState state = StateBuilder(RespawnMode::ffa).gameTime(1234).state(2);
    // The five values all differ, so a mix-up between them would show in the comparison.
    editCore(state,
             [&](Core& changed) { changed.rules.start = StartingResources{80, 20, 5, 6, 7}; });
    const std::expected<Commit, Error> commit =
        applySpawnNpc(state, BotProfile::expertV1, loadout(33), kSite, 77);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->state.revision, Revision{3});
    EXPECT_TRUE(commit->effects.empty());
    ASSERT_EQ(npcsOf(*commit).size(), 1u);

    // The body comes from the spawn function with the same mode, time, start resources and site
    // that the command sees. Only the resources are then replaced: 80 and 20 carry over, while the
    // starting 5, 6 and 7 do not reach the NPC.
    AlivePlayer body =
        *Step::Internal::aliveAtSpawn(RespawnMode::ffa, GameTime{1234}, PoseRevision{0},
                                      StartingResources{80, 20, 5, 6, 7}, kSite);
    // Loadout 33: rail 1, rocket 0, shaft 2; only the armed shaft gets ammunition.
    body.resources = Resources{80, 20, 0, 0, 999};
    NpcEntity expected;
    expected.id = DynamicEntityId{119, 0};
    expected.spawnSite = kSite;
    expected.loadout = loadout(33);
    // The brain depends on the profile and on the last argument of the command, 77 in both places.
    expected.brain = BotBrain::initialize(BotProfile::expertV1, 77);
    expected.life = PlayerLife{body};
    expected.bodyRgb = 0x0060F0u;
    expected.eyeRgb = 0xFFE040u;
    EXPECT_EQ(npcsOf(*commit)[0], expected);

    Core rest = commit->state.core;
    // Generation 0 went into the new id, so the counter now offers 1.
    EXPECT_EQ((*rest.entities.entityGenerations)[119], CounterState::next(1));
    // Putting the old table back leaves only differences outside the entities, and there must be
    // none.
    rest.entities = state.core.entities;
    EXPECT_EQ(rest, state.core);  // nothing else changed
}

// Dummy and modern share one colour. The legacy profile has no row because spawning it is refused,
// as Refusals checks.
TEST(SpawnNpc, EyeColourByProfile) {
    const VersionedState state = StateBuilder().state();
    struct Case {
        BotProfile profile;
        uint32_t eye;
    };
    for (const Case& c : std::vector<Case>{{BotProfile::dummyV1, 0xF0F0F0u},
                                           {BotProfile::noviceV1, 0x606060u},
                                           {BotProfile::modernV1, 0xF0F0F0u},
                                           {BotProfile::expertV1, 0xFFE040u}}) {
        SCOPED_TRACE(static_cast<int>(c.profile));
        const std::expected<Commit, Error> commit =
            applySpawnNpc(state, c.profile, loadout(0), kSite, 3);
        ASSERT_TRUE(commit.has_value());
        EXPECT_EQ(npcsOf(*commit)[0].eyeRgb, c.eye);
    }
}

// Entity numbers run down from 119 in order of spawning, so the NPC with ordinal 31 gets 119 - 31
// = 88. The second spawn starts from the state of the first commit, where the table is full.
TEST(SpawnNpc, TheThirtySecondTakesEntity88AndTheNextIsRefused) {
    const VersionedState state = StateBuilder().npcs(30, 1).state();
    const std::expected<Commit, Error> last =
        applySpawnNpc(state, BotProfile::dummyV1, loadout(0), kSite, 0);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(npcsOf(*last).back().id, (DynamicEntityId{88, 0}));
    EXPECT_EQ(applySpawnNpc(last->state, BotProfile::dummyV1, loadout(0), kSite, 0).error(),
              Error(Error::invalidState{}));
}

// The id takes the value the counter offers, 41, and the counter moves on to 42, so a reused
// entity number still gives a new id.
TEST(SpawnNpc, TakesTheNextGenerationOfItsEntity) {
    VersionedState state = StateBuilder().state();
    TestStates::editCore(state, [](Core& changed) {
        TestStates::edit(changed.entities.entityGenerations,
                         [](auto& generations) { generations[119] = CounterState::next(41); });
    });
    const std::expected<Commit, Error> commit =
        applySpawnNpc(state, BotProfile::dummyV1, loadout(0), kSite, 0);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(npcsOf(*commit)[0].id, (DynamicEntityId{119, 41}));
    EXPECT_EQ((*commit->state.core.entities.entityGenerations)[119], CounterState::next(42));
}

// A world whose items and triggers leave room for exactly free NPCs.
VersionedState crowdedWorld(RespawnMode mode, uint64_t npcs) {
    VersionedState state = StateBuilder(mode).npcs(npcs, 0).state();
    TestStates::editCore(state, [](Core& changed) {
        TestStates::editWorld(changed, [](InstalledWorld& world) {
            // The 110 items and three triggers use 113 of the 120 wire numbers, which leaves
            // seven. With six NPCs one more fits, and with seven none does.
            world.items.items.clear();
            for (uint16_t key = 0; key < 110; ++key) {
                world.items.items.push_back(InstalledWorldItem{
                    TestStates::at(static_cast<float>(key), 0, 0), 25, 1000, key, 0});
            }
        });
        changed.runtimeTriggers = Shared(TestStates::baseTriggers());  // three
    });
    return state;
}

TEST(SpawnNpc, Refusals) {
    const F32Bits nan{0x7FC00000u};
    const F32Bits infinity{0x7F800000u};
    // The smallest positive subnormal. It is finite but still refused, unlike the negative zero in
    // AcceptedSites.
    const F32Bits subnormal{0x00000001u};
    const F32Bits one{0x3F800000u};
    const auto siteAt = [](F32Bits x, F32Bits y, F32Bits z) {
        return SpawnSiteF32{Vec3F32{x, y, z}, 0, RespawnTeam::unassigned};
    };
    // Two NPCs hold 119 and 118, so the next spawn needs entity 117, whose generations are used
    // up.
    VersionedState exhausted = StateBuilder().npcs(2, 0).state();
    TestStates::editCore(exhausted, [](Core& changed) {
        TestStates::edit(changed.entities.entityGenerations,
                         [](auto& generations) { generations[117] = CounterState::exhausted(); });
    });

    struct Case {
        std::string name;
        VersionedState state;
        BotProfile profile;
        SpawnSiteF32 site;
        Error error;
    };
    // The dmm4 case starts 2000 before 2^31, so protection would end exactly at 2^31, one past the
    // last permitted time. It is the only row with the clock error; the others expect
    // invalidState.
    const std::vector<Case> cases = {
        {"NaN x", StateBuilder().state(), BotProfile::dummyV1, siteAt(nan, one, one),
         Error::invalidState{}},
        {"infinite y", StateBuilder().state(), BotProfile::dummyV1, siteAt(one, infinity, one),
         Error::invalidState{}},
        {"subnormal z", StateBuilder().state(), BotProfile::dummyV1, siteAt(one, one, subnormal),
         Error::invalidState{}},
        {"33rd", StateBuilder().npcs(32, 0).state(), BotProfile::dummyV1, kSite,
         Error::invalidState{}},
        {"wire entities full", crowdedWorld(RespawnMode::ffa, 7), BotProfile::dummyV1, kSite,
         Error::invalidState{}},
        {"legacy profile", StateBuilder().state(), BotProfile::legacyV1, kSite,
         Error::invalidState{}},
        {"exhausted generation", exhausted, BotProfile::dummyV1, kSite, Error::invalidState{}},
        {"dmm4 protection past 2^31",
         StateBuilder(RespawnMode::dmm4).gameTime((uint64_t{1} << 31) - 2000).state(),
         BotProfile::dummyV1, kSite, Error::gameClockOverflow{}},
        // The site is tested before the count.
        {"NaN on a full table", StateBuilder().npcs(32, 0).state(), BotProfile::legacyV1,
         siteAt(nan, one, one), Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting states themselves are valid, so the refusal comes from the command's own
        // tests.
        ASSERT_TRUE(VersionedState::wellFormed(c.state));
        const std::expected<Commit, Error> commit =
            applySpawnNpc(c.state, c.profile, loadout(2), c.site, 0);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
    }
}

TEST(SpawnNpc, AcceptedSites) {
    // The near side of the limits in Refusals. Starting dmm4 one unit earlier ends protection at
    // 2^31 - 1. Clan arena with seven NPCs still has room, because its 110 items take no wire
    // numbers. Negative zero is a permitted coordinate, and so is the -5 in the site's second
    // field.
    const struct {
        std::string name;
        VersionedState state;
        SpawnSiteF32 site;
    } cases[] = {
        {"-0.0 everywhere",
         StateBuilder().state(),
         {Vec3F32{F32Bits{0x80000000u}, F32Bits{0x80000000u}, F32Bits{0x80000000u}}, -5,
          RespawnTeam::gold}},
        {"last wire entity", crowdedWorld(RespawnMode::ffa, 6), kSite},
        {"clan arena counts no items", crowdedWorld(RespawnMode::clanArena, 7), kSite},
        {"dmm4 protection ends at 2^31 - 1",
         StateBuilder(RespawnMode::dmm4).gameTime((uint64_t{1} << 31) - 2001).state(), kSite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> commit =
            applySpawnNpc(c.state, BotProfile::modernV1, loadout(0), c.site, 0);
        ASSERT_TRUE(commit.has_value());
        // The stored site must equal the one passed in; the new NPC is the last in the table.
        EXPECT_EQ(npcsOf(*commit).back().spawnSite, c.site);
    }
}

// Ordinals count from zero, so the NPC with ordinal n has n NPCs before it. The threshold may
// equal n but not exceed it, and the ordinal has to exist.
TEST(ConfigureNpcActivation, WaitsOnlyForEarlierNpcs) {
    struct Case {
        std::string name;
        uint64_t npcs;
        uint8_t ordinal;
        uint8_t threshold;
        bool accepted;
    };
    // Ordinal 2 with threshold 2 is the highest accepted pair for that NPC, and threshold 3 is
    // refused. With five NPCs the last ordinal is 4, so 5 is missing even with threshold 0.
    const std::vector<Case> cases = {
        {"threshold above ordinal", 3, 2, 3, false},
        {"threshold above ordinal, ordinal missing too", 1, 2, 3, false},
        {"no such ordinal", 5, 5, 0, false},
        {"waits for two", 3, 2, 2, true},
        {"first NPC active at once", 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = StateBuilder().npcs(c.npcs, 0).state();
        const std::expected<Commit, Error> commit =
            applyConfigureNpcActivation(state, c.ordinal, c.threshold);
        ASSERT_EQ(commit.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(commit.error(), Error(Error::invalidState{}));
            // A refused case has no commit, so the checks below must not run for it.
            continue;
        }
        EXPECT_EQ(commit->state.revision, Revision{1});
        EXPECT_TRUE(commit->effects.empty());
        // Copies the old table and changes one threshold, so a change to another NPC or another
        // field fails the comparison.
        std::vector<NpcEntity> expected = *state.core.entities.npcs;
        expected[c.ordinal].activationThreshold = c.threshold;
        EXPECT_EQ(npcsOf(*commit), expected);
        Core rest = commit->state.core;
        // With the old NPC list put back, the Core must equal the input, including the generation
        // counters, which configuring leaves alone.
        rest.entities.npcs = state.core.entities.npcs;
        EXPECT_EQ(rest, state.core);
    }
}

}  // namespace
}  // namespace NpcCommandsTest
}  // namespace QzGameMachine
