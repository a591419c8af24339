// Small worlds for whole frames through the native machine's step: a walled
// floor with a pillar and three trigger pads, rules to play with, and a
// scene of humans, bots of every profile and NPCs built through commands.
// Header-only, so that the long-run driver shares it with the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/Machine.hpp"
#include "machine/base/Assert.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/MovementNumbers.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::FrameFixtures {

namespace World = QzGamelogicModel::Geometry::Float64;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// The native machine's side of a world: the collision geometry and one
// surface per runtime trigger.
struct NativeWorld {
    World::Geometry geometry;
    std::vector<World::Surface> triggerSurfaces;

    Bridge::Native::FrameWorld view() const { return {&geometry, triggerSurfaces}; }
    FrameStep step() const { return Bridge::Native::frameStepOver(view()); }
};

inline World::Surface quad(bool solid, World::Vec3 a, World::Vec3 b, World::Vec3 c, World::Vec3 d,
                           World::Vec3 normal) {
    return World::tryMakeSurfaceWithNormal(solid, {a, b, c, d}, normal).value();
}

// A horizontal square facing up, half the side across, at height y.
inline World::Surface floorSquare(bool solid, double x, double y, double z, double half) {
    return quad(solid, {x - half, y, z + half}, {x + half, y, z + half}, {x + half, y, z - half},
                {x - half, y, z - half}, {0, 1, 0});
}

// The trigger pads: a teleport, its destination, a jump pad.
inline const World::Vec3 kPads[3] = {{-600, 0, -600}, {600, 0, 600}, {0, 0, -600}};

// A floor of 3000 by 3000 at y = 0, four walls 400 high facing inward and a
// pillar of 64 by 64, 200 high, at (256, 0, 256).
inline std::vector<World::Surface> smallWorldSurfaces() {
    const double h = 1500;
    const double top = 400;
    std::vector<World::Surface> s;
    s.push_back(floorSquare(true, 0, 0, 0, h));
    s.push_back(quad(true, {-h, 0, -h}, {h, 0, -h}, {h, top, -h}, {-h, top, -h}, {0, 0, 1}));
    s.push_back(quad(true, {h, 0, h}, {-h, 0, h}, {-h, top, h}, {h, top, h}, {0, 0, -1}));
    s.push_back(quad(true, {-h, 0, h}, {-h, 0, -h}, {-h, top, -h}, {-h, top, h}, {1, 0, 0}));
    s.push_back(quad(true, {h, 0, -h}, {h, 0, h}, {h, top, h}, {h, top, -h}, {-1, 0, 0}));
    const double x0 = 224, x1 = 288, z0 = 224, z1 = 288, y1 = 200;
    s.push_back(quad(true, {x0, 0, z1}, {x1, 0, z1}, {x1, y1, z1}, {x0, y1, z1}, {0, 0, 1}));
    s.push_back(quad(true, {x1, 0, z0}, {x0, 0, z0}, {x0, y1, z0}, {x1, y1, z0}, {0, 0, -1}));
    s.push_back(quad(true, {x1, 0, z1}, {x1, 0, z0}, {x1, y1, z0}, {x1, y1, z1}, {1, 0, 0}));
    s.push_back(quad(true, {x0, 0, z0}, {x0, 0, z1}, {x0, y1, z1}, {x0, y1, z0}, {-1, 0, 0}));
    s.push_back(floorSquare(true, 256, y1, 256, 32));
    return s;
}

inline NativeWorld smallNativeWorld() {
    NativeWorld world{World::geometryOfSurfaces(smallWorldSurfaces()), {}};
    for (const World::Vec3& pad : kPads)
        world.triggerSurfaces.push_back(floorSquare(false, pad.x, pad.y + 10, pad.z, 40));
    return world;
}

// The runtime triggers standing on the pads, in pad order.
inline std::vector<RuntimeTrigger> smallWorldTriggers() {
    std::vector<RuntimeTrigger> triggers = TestStates::baseTriggers();
    for (size_t i = 0; i < triggers.size(); ++i)
        triggers[i].position =
            TestStates::at(static_cast<float>(kPads[i].x), 24, static_cast<float>(kPads[i].z));
    triggers[1].view = View{16384, 0};
    triggers[2].velocity = TestStates::at(0, 900, 0);
    return triggers;
}

using TestSupport::f32;

// Rules a match can be played with.
inline Rules playingRules(RespawnMode mode) {
    Rules r = TestStates::validRules(mode);
    const MovementConstants& m = TestSupport::standardMovement;
    r.gravity = m.gravity;
    r.jumpSpeed = m.jumpSpeed;
    r.maxSpeed = m.maxSpeed;
    r.groundAccel = m.groundAccel;
    r.airAccel = m.airAccel;
    r.friction = m.friction;
    r.start = StartingResources{100, 25, 10, 10, 100};
    r.railDamage = 80;
    r.railReload = 1500;
    r.shaftDamage = 7;
    r.shaftReload = 50;
    r.rocketDamage = 100;
    r.rocketReload = 800;
    r.rocketRadius = f32(120.0f);
    r.selfFactor = f32(2.0f);
    r.weakFactor = f32(2.0f);
    r.selfDamage = true;
    r.knockback = 100;
    r.shaftRange = f32(768.0f);
    r.botInaccuracy = std::bit_cast<uint64_t>(100.0);
    r.railTrail = 500;
    r.fragLimit = 6;
    return r;
}

// A request on the state's own version, as the host's single commands are.
inline Request requestOn(const VersionedState& state, Command command) {
    return Request{VersionedState::version(state), std::move(command), requestSchemaVersion};
}

// One host command through the native step; the state stays on a refusal.
inline bool hostCommand(const NativeWorld& world, VersionedState& state, Command command) {
    std::expected<Commit, Error> result = Bridge::Native::executeFrameRequest(
        world.view(), state, requestOn(state, std::move(command)));
    if (!result) return false;
    state = std::move(result->state);
    return true;
}

// Human clients that the sweep never times out.
inline void keepClients(Core& core) {
    for (SlotCell& cell : core.slots)
        if (auto* active = std::get_if<ActiveSlot>(&cell.phase.value))
            if (auto* human = std::get_if<HumanClient>(&active->actor.kind.value))
                human->activityDeadline = MonotonicTimeNs{UINT64_MAX};
}

inline constexpr BotProfile kProfiles[] = {BotProfile::legacyV1, BotProfile::dummyV1,
                                           BotProfile::noviceV1, BotProfile::modernV1,
                                           BotProfile::expertV1};

// NPCs decide with the modern brains or stand still; the legacy brain is
// not theirs.
inline constexpr BotProfile kNpcProfiles[] = {BotProfile::noviceV1, BotProfile::dummyV1,
                                              BotProfile::expertV1};

// Free for all in warmup at 1 s: humans in slots 0 and 1, bots of the five
// profiles in slots 2 to 6 (each brain set through its command), slot 7
// free, three NPCs of different loadouts, the three triggers on their pads.
// Bodies stand 24 above the floor, spread over the arena.
inline VersionedState scene(const NativeWorld& world, RespawnMode mode = RespawnMode::ffa) {
    TestStates::StateBuilder builder(mode);
    builder.gameTime(1000);
    const bool teams = QzGamelogicModel::teamMode(mode);
    for (uint64_t slot = 0; slot < 7; ++slot) {
        const RespawnTeam team = !teams          ? RespawnTeam::unassigned
                                 : slot % 2 == 0 ? RespawnTeam::cyan
                                                 : RespawnTeam::gold;
        if (slot < 2)
            builder.human(slot, TestStates::SeatLife::alive, team);
        else
            builder.bot(slot, TestStates::SeatLife::alive, team);
    }
    Core core = builder.core();
    core.rules = playingRules(mode);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(smallWorldTriggers());
    keepClients(core);
    // The bots' brains come from their commands below.
    for (uint64_t slot = 2; slot < 7; ++slot) core.bots[slot] = BotBrain{};
    for (uint64_t slot = 0; slot < 7; ++slot) {
        AlivePlayer& body =
            std::get<AlivePlayer>(TestStates::activeAt(core, slot).actor.life.value);
        const float x = static_cast<float>(-900 + 300 * static_cast<int>(slot));
        const float z = static_cast<float>(slot % 2 == 0 ? -300 : 300);
        body = TestStates::bodyAt(TestStates::at(x, 24, z));
        body.resources = Resources{100, 25, 10, 10, 100};
    }
    VersionedState state{std::move(core), TestStates::kEpoch, Revision{0}};
    for (uint64_t slot = 2; slot < 7; ++slot) {
        const bool initialized =
            hostCommand(world, state,
                        Command::initializeBotBrain{TestStates::seatId(slot), 1000 + slot,
                                                    kProfiles[slot - 2]});
        QZ_ASSERT(initialized);
    }
    const NpcLoadout loadouts[3] = {
        NpcLoadout{WeaponSupply::armed, WeaponSupply::none, WeaponSupply::none},
        NpcLoadout{WeaponSupply::none, WeaponSupply::armed, WeaponSupply::none},
        NpcLoadout{WeaponSupply::decisionOnly, WeaponSupply::none, WeaponSupply::armed},
    };
    for (uint64_t i = 0; i < 3; ++i) {
        const bool spawned = hostCommand(
            world, state,
            Command::spawnNpc{
                loadouts[i],
                NpcPose{
                    TestStates::at(static_cast<float>(-400 + 400 * static_cast<int>(i)), 24, 900),
                    static_cast<int64_t>(32768)},
                77 + i, kNpcProfiles[i]});
        QZ_ASSERT(spawned);
    }
    return state;
}

}  // namespace QzGameMachine::FrameFixtures
