/*
 * Exercises moving all NPCs forward by one frame and the shooting that follows, mostly over a flat
 * floor. A command first steps each NPC against the state it began with, then runs the fire pass
 * over the stepped records in index order, and commits the outcome as one new revision. Stepping
 * is therefore independent of order, while firing is not: a later shot meets the core the earlier
 * shots left. The helpers build a core, replace its NPC array as a whole and advance by 16 ms.
 * Several tests rebuild the expected result from the single step or the fire pass and compare
 * whole values, so a stray change anywhere in the core is caught.
 */
#include "machine/npc/NpcAdvance.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/combat/ProjectileFlight.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/model/MovementFloatState.hpp"
#include "machine/npc/NpcStep.hpp"
#include "machine/npc/NpcWeapons.hpp"
#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/EntityTable.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Machine {
namespace NpcAdvanceTest {
namespace {

using namespace TestStates;
using geometry_fixtures::surfaceOf;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;
namespace World = QzGamelogicModel::Geometry::Float64;
using World::Vec3;

// 1500.0, the frame run's aim error.
constexpr uint64_t inaccuracyBits = 0x4097700000000000ull;

// A world with no surfaces at all, for cases where only the frame length and the revision matter.
// The static local is built on the first call and lives to the end of the program, so the returned
// reference stays valid.
const World::Geometry& openWorld() {
    static const World::Geometry world = World::geometryOfSurfaces({});
    return world;
}

// With no NPC to move, the frame length is not checked: 0, 65 and 1000 are accepted just like 1
// and 64. The commit still counts, taking revision 4 to 5, though the core stays equal.
TEST(NpcAdvance, WithoutNpcsAnyLengthCommitsOneRevision) {
    const VersionedState state = StateBuilder().gameTime(500).human(0).state(4);
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{0, 1, 64, 65, 1000}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{5});
        EXPECT_EQ(commit->state.core, state.core);
        EXPECT_TRUE(commit->effects.empty());
    }
}

// One living NPC is enough to bring the length check in. The values sit on both sides of its
// limits: 0 and 65 are refused, 1 and 64 accepted, and every refusal carries the same error.
TEST(NpcAdvance, WithNpcsTheFrameLengthIsChecked) {
    const VersionedState state = StateBuilder().gameTime(500).human(0).npcs(2, 1).state(4);
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{0, 65, 1000}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), Error{Error::unsupportedGeometryQueryInput{}});
    }
    for (const uint64_t deltaMs : std::initializer_list<uint64_t>{1, 64}) {
        SCOPED_TRACE(deltaMs);
        const std::expected<Commit, Error> commit =
            advanceNpcsWithGeometry(openWorld(), state, deltaMs, inaccuracyBits);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{5});
    }
}

// One square floor at y = 0, reaching 3000 from the origin along x and z with its normal pointing
// up. Bodies have to be placed inside that range to have ground beneath them.
const World::Geometry& floorWorld() {
    static const World::Geometry world = World::geometryOfSurfaces({surfaceOf(
        {{-3000, 0, -3000}, {-3000, 0, 3000}, {3000, 0, 3000}, {3000, 0, -3000}}, {0, 1, 0})});
    return world;
}

using TestSupport::f32;

void withMovementRules(Core& core) {
    TestSupport::useStandardMovement(core.rules);
}

// Position and velocity are stored twice in a body: as doubles in the movement state and projected
// to 32-bit floats beside it. Both copies are set from the same arguments here, because a body
// whose two copies disagree would not be a state that a move leaves behind.
AlivePlayer movingAt(const Vec3& position, const Vec3& velocity) {
    AlivePlayer body = bodyAt(MovementF64::projectVec(position));
    body.movement = CanonicalMovementState{position, velocity};
    body.velocity = MovementF64::projectVec(velocity);
    return body;
}

// Replaces the whole array. Callers copy the current one out, edit the copy and hand it back here,
// so an edit to the copy has no effect on the core until this call.
void setNpcs(Core& core, std::vector<NpcEntity> npcs) {
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
}

// One 16 ms advance over the floor. A failure is recorded here but does not stop the caller, so a
// caller that reads the commit must assert that it has a value first.
std::expected<Commit, Error> advanced(const VersionedState& state) {
    std::expected<Commit, Error> commit =
        advanceNpcsWithGeometry(floorWorld(), state, 16, inaccuracyBits);
    EXPECT_TRUE(commit.has_value()) << repr(commit.error());
    return commit;
}

// Two humans and four NPCs, two of them rushing at each other, one dead.
VersionedState crowdedState() {
    Core core =
        StateBuilder().gameTime(7000).phase(MatchPhase::active).human(0).human(1).npcs(3, 1).core();
    withMovementRules(core);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    // NPCs 0 and 1 start 40 apart and head for each other along x, so a step that saw the other's
    // already moved body could come out differently. NPC 2 stands well away from both, and index 3
    // is the dead one.
    npcs[0].life = PlayerLife{movingAt({0, 20, 0}, {2000, 0, 0})};
    npcs[1].life = PlayerLife{movingAt({40, 20, 0}, {-2000, 0, 0})};
    npcs[2].life = PlayerLife{movingAt({300, 20, 300}, {0, 0, 0})};
    setNpcs(core, npcs);
    return VersionedState{std::move(core), kEpoch, Revision{9}};
}

TEST(NpcAdvance, EveryNpcStepsAgainstTheStateTheCommandBeganWith) {
    const VersionedState state = crowdedState();
    const std::expected<Commit, Error> commit = advanced(state);
    ASSERT_TRUE(commit.has_value());
    const std::vector<NpcEntity>& before = *state.core.entities.npcs;
    const std::vector<NpcEntity>& after = *commit->state.core.entities.npcs;
    ASSERT_EQ(after.size(), before.size());
    for (uint64_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        // The expected record comes from stepping this NPC by itself with the starting state and
        // the starting array. An advance that fed NPC 0's new body into NPC 1's step would not
        // match. The length 16 and the error 1500.0 must stay the same as those the helper passes.
        const std::expected<NpcEntity, Error> alone =
            stepNpc(floorWorld(), state, before, i, before[i], 16, 1500.0);
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(after[i], *alone);
    }
    // Keeps the loop from passing on an advance that does nothing: a rushing NPC has to change,
    // while the dead one must come through untouched.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[3], before[3]);
    // Nobody fired: apart from the NPCs the core is as it was.
    Core rest = commit->state.core;
    // Puts the starting NPC array back, so that the comparison covers everything in the core
    // except the records that were meant to change.
    rest.entities.npcs = state.core.entities.npcs;
    EXPECT_EQ(rest, state.core);
    EXPECT_TRUE(commit->effects.empty());
}

TEST(NpcAdvance, AFailingStepOfTheThirdNpcRefusesTheWholeAdvance) {
    VersionedState state = crowdedState();
    editCore(state, [](Core& core) {
        std::vector<NpcEntity> npcs = *core.entities.npcs;
        // Without its movement state a living, active NPC cannot be stepped. NPCs 0 and 1 come
        // earlier in the array and are still sound, yet the caller gets an error in place of a
        // commit, so no partly advanced state exists.
        std::get<AlivePlayer>(npcs[2].life.value).movement.reset();
        setNpcs(core, npcs);
    });
    const std::expected<Commit, Error> commit =
        advanceNpcsWithGeometry(floorWorld(), state, 16, inaccuracyBits);
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error(), Error{Error::invalidState{}});
}

TEST(NpcAdvance, DeadNpcsStayAndActivationCountsDeathsAtTheStart) {
    VersionedState state = crowdedState();
    editCore(state, [](Core& core) {
        std::vector<NpcEntity> npcs = *core.entities.npcs;
        // NPC 2 now waits for two dead NPCs while only NPC 3 is dead, so it has to hold the idle
        // input.
        npcs[2].activationThreshold = 2;
        setNpcs(core, npcs);
    });
    const NpcEntity dead = (*state.core.entities.npcs)[3];
    // Each round starts from the state the last one committed, which shows that waiting does not
    // wear off after repeated advances.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::expected<Commit, Error> commit = advanced(state);
        ASSERT_TRUE(commit.has_value());
        state = commit->state;
        EXPECT_EQ((*state.core.entities.npcs)[3], dead);
        EXPECT_EQ((*state.core.entities.npcs)[2].input, npcIdleInput());
    }
    // A second NPC dies between two advances: the next one wakes NPC 2.
    editCore(state, [](Core& core) {
        std::vector<NpcEntity> npcs = *core.entities.npcs;
        const AlivePlayer body = std::get<AlivePlayer>(npcs[1].life.value);
        npcs[1].life = PlayerLife{DeadPlayer{body, GameTime{2147483647}}};
        setNpcs(core, npcs);
    });
    // NPCs 1 and 3 are now dead, which reaches the threshold of 2. The ready flag tells the two
    // cases apart: a brain that runs sets it, and the idle input leaves it false.
    const std::expected<Commit, Error> woken = advanced(state);
    ASSERT_TRUE(woken.has_value());
    EXPECT_TRUE((*woken->state.core.entities.npcs)[2].input.ready);
}

// Three humans and six NPCs make nine bodies. The result is dropped on purpose, since the helper
// already records a failure if the advance is refused.
TEST(NpcAdvance, NineAndMoreBodiesStillMove) {
    Core core = StateBuilder().gameTime(7000).human(0).human(1).human(2).npcs(6, 0).core();
    withMovementRules(core);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        // The bodies stand 100 apart, from x = 0 to x = 500.
        npcs[i].life = PlayerLife{movingAt({100.0 * static_cast<double>(i), 20, -500}, {0, 0, 0})};
    }
    setNpcs(core, npcs);
    advanced(VersionedState{std::move(core), kEpoch, Revision{1}});
}

TEST(NpcAdvance, AnNpcsJumpIsSilent) {
    Core core = StateBuilder().gameTime(7000).npcs(1, 0).core();
    withMovementRules(core);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    npcs[0].brain = BotBrain::initialize(BotProfile::legacyV1, 5);
    npcs[0].life = PlayerLife{movingAt({0, 40, 0}, {0, 0, 0})};
    setNpcs(core, npcs);
    VersionedState state{std::move(core), kEpoch, Revision{1}};
    bool jumped = false;
    // At most 400 frames of 16 ms, which is 6400 ms of game time, and the loop ends at the first
    // jump.
    for (int frame = 0; frame < 400 && !jumped; ++frame) {
        const uint64_t before =
            std::get<AlivePlayer>((*state.core.entities.npcs)[0].life.value).runtime.nextJumpAt;
        // An advance leaves the game clock as it is, so the clock is moved by hand, by the same 16
        // ms as the frame. Otherwise no time would pass for the brain or for the jump delay.
        editCore(state, [](Core& c) { c.gameNow = GameTime{c.gameNow.value + 16}; });
        const std::expected<Commit, Error> commit = advanced(state);
        ASSERT_TRUE(commit.has_value());
        state = commit->state;
        const uint64_t after =
            std::get<AlivePlayer>((*state.core.entities.npcs)[0].life.value).runtime.nextJumpAt;
        // A jump is recognised by its mark on the body, the changed time of the next allowed jump.
        // The sound list is checked after this in the same pass, so the frame of the jump itself
        // is covered too.
        jumped = after != before;
        EXPECT_TRUE(state.core.entities.sounds->empty());
    }
    // Without this the test would also pass for an NPC that never left the ground, where silence
    // proves nothing.
    EXPECT_TRUE(jumped);
}

// ---- The fire pass ----

// Humans in slots 0 and 1 on the line of fire (300 and 600 ahead), four
// NPCs at the origin looking at them, every weapon armed.
Core firingCore() {
    Core core =
        StateBuilder().gameTime(7000).phase(MatchPhase::active).human(0).human(1).npcs(4, 0).core();
    // Damage equals the full health of 100 given below, so one rail hit kills a human unless a
    // test changes the health first.
    core.rules.railDamage = 100;
    core.rules.shaftDamage = 7;
    core.rules.railReload = 1500;
    core.rules.shaftReload = 50;
    core.rules.rocketReload = 800;
    core.rules.knockback = 4;
    core.rules.noWeapon = 0;
    core.rules.armorAbsorb = f32(0.0f);
    core.rules.rocketSpeed = f32(900.0f);
    // Both humans share the x and y of the NPCs and differ only in z, so one line of fire runs
    // through both and the nearer one, slot 0, shields slot 1.
    std::get<AlivePlayer>(activeAt(core, 0).actor.life.value) = bodyAt(at(0, 50, -300));
    std::get<AlivePlayer>(activeAt(core, 1).actor.life.value) = bodyAt(at(0, 50, -600));
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1}) {
        std::get<AlivePlayer>(activeAt(core, slot).actor.life.value).resources.health = 100;
    }
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (NpcEntity& npc : npcs) {
        npc.loadout = NpcLoadout{WeaponSupply::armed, WeaponSupply::armed, WeaponSupply::armed};
        AlivePlayer body = bodyAt(at(0, 50, 0));
        body.resources = Resources{100, 0, 5, 5, 5};
        npc.life = PlayerLife{body};
        // Clears the triggers, so that a test fires exactly the shots it switches on itself.
        npc.input = PlayerInput{};
    }
    setNpcs(core, npcs);
    return core;
}

// Runs the pass over records that travel apart from the core's own array. On an error it reports
// the failure and returns an empty pass, so callers check sizes before they index into it.
NpcFirePass firePass(const Core& core, const std::vector<NpcEntity>& stepped) {
    std::expected<NpcFirePass, Error> pass = fireNpcs(floorWorld(), core, stepped);
    EXPECT_TRUE(pass.has_value()) << repr(pass.error());
    return pass.has_value() ? std::move(*pass) : NpcFirePass{};
}

TEST(NpcFirePass, EachShotFindsTheCoreTheShotsBeforeItLeft) {
    Core core = firingCore();
    // The numbers tell the two orders of events apart. NPC 0's 100 damage kills slot 0 at 50
    // health and scores; NPC 1's shot then takes slot 1 from 150 to 50. Had both shots met the
    // starting core, both would have struck slot 0 and slot 1 would still have 150.
    std::get<AlivePlayer>(activeAt(core, 0).actor.life.value).resources.health = 50;
    std::get<AlivePlayer>(activeAt(core, 1).actor.life.value).resources.health = 150;
    std::vector<NpcEntity> stepped = *core.entities.npcs;
    stepped[0].input.fire1 = true;
    stepped[1].input.fire1 = true;
    const NpcFirePass pass = firePass(core, stepped);
    ASSERT_EQ(pass.npcs.size(), 4u);
    EXPECT_EQ(pass.npcs[0].score, 1);
    EXPECT_EQ(pass.npcs[1].score, 0);
    EXPECT_EQ(pass.npcs[2], stepped[2]);
    EXPECT_EQ(pass.npcs[3], stepped[3]);
    Core after = pass.core;
    EXPECT_TRUE(std::holds_alternative<DeadPlayer>(activeAt(after, 0).actor.life.value));
    // NPC 1 found slot 0 dead and hit the body behind it.
    EXPECT_EQ(std::get<AlivePlayer>(activeAt(after, 1).actor.life.value).resources.health, 50);
    EXPECT_EQ(after.entities.beams->size(), 2u);
    // The core's NPC array is left as it came; the records travel apart.
    EXPECT_EQ(*after.entities.npcs, *core.entities.npcs);
}

TEST(NpcFirePass, Fire2WithARocketSupplyLaunchesAndNothingElse) {
    Core core = firingCore();
    // Starting the counter at 70 makes the launch order visible in the ids: NPC 0 takes 70 and NPC
    // 2 takes 71, with no id spent on the NPC that fired a rail or on the dead one.
    core.entities.projectileIds = CounterState::next(70);
    std::vector<NpcEntity> stepped = *core.entities.npcs;
    for (NpcEntity& npc : stepped) {
        // All three triggers are held at once, so what each NPC fires depends on its precedence
        // and supply rather than on its input.
        npc.input.fire1 = npc.input.fire2 = npc.input.fire3 = true;
    }
    stepped[1].loadout.rocket = WeaponSupply::none;          // the rail instead
    stepped[2].loadout.rocket = WeaponSupply::decisionOnly;  // enabled: a rocket
    stepped[3].life =
        PlayerLife{DeadPlayer{std::get<AlivePlayer>(stepped[3].life.value), GameTime{2147483647}}};
    const NpcFirePass pass = firePass(core, stepped);
    const std::vector<ProjectileEntity>& rockets = *pass.core.entities.projectiles;
    ASSERT_EQ(rockets.size(), 2u);
    EXPECT_EQ(rockets[0].owner, ProjectileOwner::byNpc(stepped[0].id));
    EXPECT_EQ(rockets[0].id, 70u);
    EXPECT_EQ(rockets[1].owner, ProjectileOwner::byNpc(stepped[2].id));
    EXPECT_EQ(rockets[1].id, 71u);
    ASSERT_EQ(pass.core.entities.beams->size(), 1u);
    EXPECT_EQ((*pass.core.entities.beams)[0].owner, ProjectileOwner::byNpc(stepped[1].id));
    // A rocket leaves the slugs at 5, while the rail shot takes one and leaves 4. This proves that
    // NPC 0 did not fire its rail as well, although that trigger was held.
    EXPECT_EQ(std::get<AlivePlayer>(pass.npcs[0].life.value).resources.slugs, 5);
    EXPECT_EQ(std::get<AlivePlayer>(pass.npcs[1].life.value).resources.slugs, 4);
    EXPECT_EQ(pass.npcs[3], stepped[3]);
}

TEST(NpcFirePass, ADisabledLauncherDoesNotFallBackToTheRail) {
    Core core = firingCore();
    // This value of the rule switches the launcher off. NPC 0 has a rocket supply, so the launcher
    // is still its choice and it fires nothing; NPC 1 has no supply, so its choice falls to the
    // rail. The supply settles the weapon before the rule is applied, and a refusal does not
    // reopen the choice.
    core.rules.noWeapon = 2;
    std::vector<NpcEntity> stepped = *core.entities.npcs;
    stepped[0].input.fire1 = stepped[0].input.fire2 = true;
    stepped[1].input.fire1 = stepped[1].input.fire2 = true;
    stepped[1].loadout.rocket = WeaponSupply::none;
    const NpcFirePass pass = firePass(core, stepped);
    // The whole record must be equal, so the refused launch costs no ammunition and starts no
    // reload.
    EXPECT_EQ(pass.npcs[0], stepped[0]);
    ASSERT_EQ(pass.core.entities.beams->size(), 1u);
    EXPECT_EQ((*pass.core.entities.beams)[0].owner, ProjectileOwner::byNpc(stepped[1].id));
    EXPECT_TRUE(pass.core.entities.projectiles->empty());
}

TEST(NpcFirePass, TheEffectsComeInNpcOrder) {
    // The bot carries the gold flag, the human the cyan one; NPC 0 kills the
    // bot (slot 2), NPC 1 the human (slot 1).
    Core core = ctfCore();
    core.rules.railDamage = 100;
    CtfObjectiveState objective = *core.entities.ctf;
    objective.first.state.value = CtfFlagState::Carried{kHumanId};
    core.entities.ctf = objective;
    const Vec3F32 botAt = at(2000, 50, 0);
    const Vec3F32 humanAt = at(-2000, 50, 0);
    const std::vector<std::pair<uint64_t, Vec3F32>> victims = {{kBotId.slot, botAt},
                                                               {kHumanId.slot, humanAt}};
    for (const auto& [slot, position] : victims) {
        AlivePlayer body = bodyAt(position);
        // With 1 health left, the single rail hit of 100 is certain to kill and so to release the
        // carried flag.
        body.resources.health = 1;
        activeAt(core, slot).actor.life = PlayerLife{body};
    }
    std::vector<NpcEntity> stepped = *core.entities.npcs;
    // Each shooter stands 300 from its victim on the +z side, facing it with the default view. The
    // pairs are 4000 apart in x, so neither shot can reach the other victim. There are just two
    // positions, one per NPC of the core, so the core must not hold more NPCs than that.
    const std::vector<Vec3F32> from = {ProjectileFlight::add(botAt, at(0, 0, 300)),
                                       ProjectileFlight::add(humanAt, at(0, 0, 300))};
    for (size_t i = 0; i < stepped.size(); ++i) {
        stepped[i].loadout.rail = WeaponSupply::armed;
        AlivePlayer body = bodyAt(from[i]);
        body.resources = Resources{100, 0, 5, 0, 0};
        stepped[i].life = PlayerLife{body};
        stepped[i].input = PlayerInput{};
        stepped[i].input.fire1 = true;
    }
    // The expected effects come from releasing each carrier's flag directly on the starting core.
    // Each release has to yield exactly one effect, and the two must differ, or the check of their
    // order below could not fail.
    const std::expected<Step::Internal::ObjectiveReleaseResult, Error> botDrop =
        Step::Internal::releaseObjectiveParticipationBy(core, kBotId);
    const std::expected<Step::Internal::ObjectiveReleaseResult, Error> humanDrop =
        Step::Internal::releaseObjectiveParticipationBy(core, kHumanId);
    ASSERT_TRUE(botDrop.has_value() && humanDrop.has_value());
    ASSERT_EQ(botDrop->effects.size(), 1u);
    ASSERT_EQ(humanDrop->effects.size(), 1u);
    ASSERT_NE(botDrop->effects, humanDrop->effects);

    const NpcFirePass pass = firePass(core, stepped);
    EXPECT_EQ(pass.npcs[0].score, stepped[0].score + 1);
    EXPECT_EQ(pass.npcs[1].score, stepped[1].score + 1);
    EXPECT_EQ(pass.effects,
              (std::vector<TransientEffect>{botDrop->effects[0], humanDrop->effects[0]}));
}

TEST(NpcAdvance, TheCommittedArrayIsTheFiredRecords) {
    // Legacy brains shoot at a visible enemy at once.
    Core core = firingCore();
    withMovementRules(core);
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        npcs[i].brain = BotBrain::initialize(BotProfile::legacyV1, 11 + i);
        // The NPCs stand 100 apart, at x = 0, 100, 200 and 300, which gives each its own angle to
        // the humans.
        npcs[i].life = PlayerLife{movingAt({100.0 * static_cast<double>(i), 50, 0}, {0, 0, 0})};
    }
    setNpcs(core, npcs);
    const VersionedState state{std::move(core), kEpoch, Revision{2}};
    const std::expected<Commit, Error> commit = advanced(state);
    ASSERT_TRUE(commit.has_value());

    // Repeats the advance by hand: every NPC is stepped against the unchanged starting array, and
    // only when all are done are the records installed and fired.
    std::vector<NpcEntity> stepped;
    for (uint64_t i = 0; i < npcs.size(); ++i) {
        const std::expected<NpcEntity, Error> next =
            stepNpc(floorWorld(), state, npcs, i, npcs[i], 16, 1500.0);
        ASSERT_TRUE(next.has_value());
        stepped.push_back(*next);
    }
    Core start = state.core;
    setNpcs(start, stepped);
    const NpcFirePass pass = firePass(start, stepped);
    const std::vector<NpcEntity>& committed = *commit->state.core.entities.npcs;
    EXPECT_EQ(committed, pass.npcs);
    for (uint64_t i = 0; i < committed.size(); ++i) {
        SCOPED_TRACE(i);
        // The clock stands at 7000, so a later next fire time shows that this NPC did shoot.
        // Without it the comparison could hold for a pass in which nobody fired.
        EXPECT_GT(std::get<AlivePlayer>(committed[i].life.value).runtime.nextFireAt, 7000u);
    }
    Core rest = commit->state.core;
    // The pass leaves its core's own NPC array as it was before the shots, while the commit holds
    // the fired records. The arrays are made equal here so that damage, beams and the rest of the
    // core can be compared.
    rest.entities.npcs = pass.core.entities.npcs;
    EXPECT_EQ(rest, pass.core);
}

}  // namespace
}  // namespace NpcAdvanceTest
}  // namespace QzGameMachine::Machine
