// States that every later frame used to refuse, reached through ordinary
// commands and accepted rules, now played through whole frames on the small
// world: a flag carrier changing team, a rocket hit whose armour share leaves
// the floor's range, a rocket too fast for its own flight, a body pushed past
// single precision, and a body with more resources than the damage handles.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/types/ExternalText.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace FrameFreezeTest {
namespace {

using FrameFixtures::hostCommand;
using FrameFixtures::NativeWorld;
using FrameFixtures::scene;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestStates::activeAt;
using TestStates::at;
using TestStates::editCore;
using TestStates::seatId;

const NativeWorld& freezeWorld() {
    static const NativeWorld world = FrameFixtures::smallNativeWorld();
    return world;
}

// Runs frames of 16 ms; every one must commit. The state advances.
void framesCommit(VersionedState& state, uint64_t& hostNs, int frames) {
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        hostNs += 16'000'000;
        const FrameInput input{state.machineEpoch, 1, 16, hostNs, 3, 200};
        std::expected<FrameReport, FrameError> frame =
            Machine::runFrameWith(freezeWorld().step(), state, input);
        ASSERT_TRUE(frame.has_value()) << repr(frame.error());
        state = std::move(frame->state);
    }
}

const Actor& occupantIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}

Commit commandCommits(const VersionedState& state, Command command) {
    std::expected<Commit, Error> result = Bridge::Native::executeFrameRequest(
        freezeWorld().view(), state, FrameFixtures::requestOn(state, std::move(command)));
    EXPECT_TRUE(result.has_value()) << repr(result.error());
    return result ? std::move(*result) : Commit{VersionedState::version(state), state, {}};
}

TransientEffect toEverybody(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), std::string());
}

// ---- A flag carrier changes team ----

// The ctf scene with every body held still, the gold flag taken in warmup by
// the cyan human in slot 0 standing on gold's base.
VersionedState warmupCarrier(uint64_t& hostNs) {
    VersionedState state = scene(freezeWorld(), RespawnMode::ctf);
    const Vec3F32 goldBase = TestStates::bases().second.position;
    editCore(state, [&](Core& core) {
        AlivePlayer& body = std::get<AlivePlayer>(activeAt(core, 0).actor.life.value);
        const Resources resources = body.resources;
        body = TestStates::bodyAt(at(std::bit_cast<float>(goldBase.x.bits), 24, 0));
        body.resources = resources;
    });
    framesCommit(state, hostNs, 1);
    return state;
}

TEST(FrameFreeze, AFlagCarrierWhoChangesTeamDropsTheFlagAndFramesGoOn) {
    uint64_t hostNs = 0;
    VersionedState state = warmupCarrier(hostNs);
    ASSERT_EQ(state.core.match.phase, MatchPhase::warmup);
    const CtfObjectiveState& taken = *state.core.entities.ctf;
    ASSERT_EQ(taken.second.state, (CtfFlagState{CtfFlagState::Carried{seatId(0)}}));

    const AlivePlayer carrier = std::get<AlivePlayer>(occupantIn(state.core, 0).life.value);
    const Commit changed =
        commandCommits(state, Command::toTeam{seatId(0), static_cast<uint8_t>(RespawnTeam::gold)});
    const CtfFlagState* flag = &changed.state.core.entities.ctf->second.state;
    const auto* dropped = std::get_if<CtfDroppedFlag>(&flag->value);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->position, carrier.position);
    EXPECT_EQ(dropped->velocity, carrier.velocity);
    EXPECT_EQ(occupantIn(changed.state.core, 0).team, RespawnTeam::gold);
    // The drop is announced before the switch.
    const std::string name = occupantIn(state.core, 0).name;
    ASSERT_GE(changed.effects.size(), 2u);
    EXPECT_EQ(changed.effects.list()[0], toEverybody(ctfDroppedText(name, ObjectiveTeam::gold)));
    EXPECT_EQ(changed.effects.list()[1], toEverybody(teamSwitchedText(name, RespawnTeam::gold)));

    state = changed.state;
    framesCommit(state, hostNs, 20);
}

TEST(FrameFreeze, ABotCarrierMovedByTheBalanceDropsTheFlag) {
    uint64_t hostNs = 0;
    VersionedState state = scene(freezeWorld(), RespawnMode::ctf);
    // The cyan bot in slot 2 holds the gold flag; the gold human leaving
    // for the spectators moves it to gold.
    ASSERT_EQ(occupantIn(state.core, 2).team, RespawnTeam::cyan);
    editCore(state, [](Core& core) {
        core.entities.ctf->second.state = CtfFlagState{CtfFlagState::Carried{seatId(2)}};
    });
    const AlivePlayer carrier = std::get<AlivePlayer>(occupantIn(state.core, 2).life.value);
    const Commit left = commandCommits(state, Command::toSpectator{seatId(1)});
    EXPECT_EQ(occupantIn(left.state.core, 2).team, RespawnTeam::gold);
    const auto* dropped =
        std::get_if<CtfDroppedFlag>(&left.state.core.entities.ctf->second.state.value);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->position, carrier.position);
    const TransientEffect drop =
        toEverybody(ctfDroppedText(occupantIn(state.core, 2).name, ObjectiveTeam::gold));
    const TransientEffect joined =
        toEverybody(teamJoinedText(occupantIn(state.core, 2).name, RespawnTeam::gold));
    const auto at = [&](const TransientEffect& effect) {
        for (size_t i = 0; i < left.effects.size(); ++i)
            if (left.effects.list()[i] == effect) return i;
        return left.effects.size();
    };
    ASSERT_LT(at(drop), left.effects.size());
    ASSERT_LT(at(joined), left.effects.size());
    EXPECT_LT(at(drop), at(joined));

    state = left.state;
    framesCommit(state, hostNs, 20);
}

TEST(FrameFreeze, ATeamChangeOfAPlayerWithoutTheFlagIsAsBefore) {
    uint64_t hostNs = 0;
    VersionedState state = scene(freezeWorld(), RespawnMode::ctf);
    const Commit changed =
        commandCommits(state, Command::toTeam{seatId(0), static_cast<uint8_t>(RespawnTeam::gold)});
    EXPECT_EQ(changed.state.core.entities.ctf, state.core.entities.ctf);
    ASSERT_FALSE(changed.effects.empty());
    EXPECT_EQ(changed.effects.list()[0],
              toEverybody(teamSwitchedText(occupantIn(state.core, 0).name, RespawnTeam::gold)));
    state = changed.state;
    framesCommit(state, hostNs, 5);
}

// ---- Armour shares past the floor's range ----

// A rocket of the shooter's, already in flight, put just before the target
// and heading at it.
VersionedState withRocketAt(VersionedState state, uint64_t shooterSlot, const Vec3F32& position,
                            const Vec3F32& velocity) {
    const Commit fired = commandCommits(state, Command::fireRocket{seatId(shooterSlot), View{}});
    state = fired.state;
    editCore(state, [&](Core& core) {
        std::vector<ProjectileEntity> rockets = *core.entities.projectiles;
        EXPECT_FALSE(rockets.empty());
        if (rockets.empty()) return;
        rockets.back().position = position;
        rockets.back().velocity = velocity;
        core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(std::move(rockets));
    });
    return state;
}

// A radius of 1e-7 is an accepted rule; the direct hit's amount saturates.
VersionedState tinyRadiusScene() {
    VersionedState state = scene(freezeWorld(), RespawnMode::ffa);
    const F32Bits tiny = TestSupport::f32(1e-7f);
    state = commandCommits(state, Command::changeRules{tiny.bits, RuleKey::rocketRadius}).state;
    return state;
}

TEST(FrameFreeze, ATinyRocketRadiusDirectHitKillsAPlayer) {
    uint64_t hostNs = 0;
    VersionedState state = tinyRadiusScene();
    // Slot 2 stands at (-300, 24, -300); the rocket comes along x.
    state = withRocketAt(std::move(state), 0, at(-325, 24, -300), at(900, 0, 0));
    editCore(state, [](Core& core) {
        std::get<AlivePlayer>(activeAt(core, 2).actor.life.value).resources.armor = 50;
    });
    framesCommit(state, hostNs, 1);
    EXPECT_TRUE(std::holds_alternative<DeadPlayer>(occupantIn(state.core, 2).life.value));
    framesCommit(state, hostNs, 5);
}

TEST(FrameFreeze, ATinyRocketRadiusDirectHitKillsAnNpc) {
    uint64_t hostNs = 0;
    VersionedState state = tinyRadiusScene();
    // NPC 0 stands at (-400, 24, 900); the rocket comes along z.
    state = withRocketAt(std::move(state), 0, at(-400, 24, 875), at(0, 0, 900));
    framesCommit(state, hostNs, 1);
    EXPECT_TRUE(std::holds_alternative<DeadPlayer>((*state.core.entities.npcs)[0].life.value));
    framesCommit(state, hostNs, 5);
}

// ---- A rocket faster than its flight ----

TEST(FrameFreeze, ARocketTooFastForItsFlightLeavesItAndFramesGoOn) {
    uint64_t hostNs = 0;
    VersionedState state = scene(freezeWorld(), RespawnMode::ffa);
    const F32Bits fast = TestSupport::f32(3e38f);
    state = commandCommits(state, Command::changeRules{fast.bits, RuleKey::rocketSpeed}).state;
    // Straight up into the open sky above the walls.
    state = withRocketAt(std::move(state), 0, at(0, 1000, 0), at(0, 3e38f, 0));
    ASSERT_EQ(state.core.entities.projectiles->size(), 1u);
    // About 70 frames of 16 ms carry it past the largest single value.
    framesCommit(state, hostNs, 100);
    EXPECT_TRUE(state.core.entities.projectiles->empty());
    // It left without exploding (the bots' rockets may have).
    for (const ExplosionEntity& explosion : *state.core.entities.explosions)
        EXPECT_NE(explosion.owner, ProjectileOwner::byActor(seatId(0)));
}

// A map's jump pad may push at any stable speed: a body pushed past what
// single precision can hold stops where it was, and frames go on.
TEST(FrameFreeze, ABodyPushedPastSinglePrecisionStopsAndFramesGoOn) {
    uint64_t hostNs = 0;
    VersionedState state = scene(freezeWorld(), RespawnMode::ffa);
    editCore(state, [](Core& core) {
        TestStates::edit(core.runtimeTriggers, [](std::vector<RuntimeTrigger>& triggers) {
            triggers[2].velocity = at(0, 3e38f, 0);
        });
        AlivePlayer& body = std::get<AlivePlayer>(activeAt(core, 0).actor.life.value);
        const Resources resources = body.resources;
        body = TestStates::bodyAt(at(0, 24, -600));
        body.resources = resources;
    });
    framesCommit(state, hostNs, 60);
    const auto& body = std::get<AlivePlayer>(occupantIn(state.core, 0).life.value);
    EXPECT_TRUE(Vec3F32::stable(body.position));
    EXPECT_GT(std::bit_cast<float>(body.position.y.bits), 1e30f);
}

// Starting resources may add up past what the damage handles: such a body
// takes no damage, and the frames that hit it go on.
TEST(FrameFreeze, ABodyBeyondTheResourceLimitTakesNoDamageAndFramesGoOn) {
    uint64_t hostNs = 0;
    VersionedState state = scene(freezeWorld(), RespawnMode::ffa);
    editCore(state, [](Core& core) {
        std::get<AlivePlayer>(activeAt(core, 2).actor.life.value).resources =
            Resources{30000, 3000, 0, 0, 0};
    });
    state = withRocketAt(std::move(state), 0, at(-325, 24, -300), at(900, 0, 0));
    framesCommit(state, hostNs, 5);
    const auto& body = std::get<AlivePlayer>(occupantIn(state.core, 2).life.value);
    EXPECT_EQ(body.resources.health, 30000);
    EXPECT_EQ(body.resources.armor, 3000);
}

}  // namespace
}  // namespace FrameFreezeTest
}  // namespace QzGameMachine
