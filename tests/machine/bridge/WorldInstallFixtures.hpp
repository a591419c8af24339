// Worlds as the host sends them, for installation through the managed
// entry points and the exports: the frame fixtures' walled arena with its
// three trigger pads as a world record, and fresh machines made from the
// host's default configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/bridge/ConfigRecord.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/RecordWriters.hpp"

namespace QzGameMachine::WorldInstallFixtures {

using Bridge::Native::DecodedWorld;
using Bridge::Native::NativeMachine;
using QzGamelogicModel::RespawnTeam;

inline SpawnSiteF32 site(float x, float z, int64_t yaw = 0,
                         RespawnTeam team = RespawnTeam::unassigned) {
    return SpawnSiteF32{TestStates::at(x, 24, z), yaw, team};
}

// Spawn sites in the four corners' quarters, away from the pads.
inline std::vector<SpawnSiteF32> arenaSites() {
    return {site(-900, 900, 0), site(900, -900, 32768), site(900, 0, 16384), site(-900, 0, -16384)};
}

// The arena of the frame fixtures: its surfaces and pads, the teleport on
// pad 0 that puts a body onto pad 1 and is linked to the teleport there, a
// jump pad, two items.
inline DecodedWorld arenaWorld(std::vector<SpawnSiteF32> sites = arenaSites()) {
    DecodedWorld world;
    StagedWorld& s = world.staged;
    s.itemRadius = 512;
    s.items = {InstalledWorldItem{TestStates::at(300, 24, -300), 25, 20000, 0, 0},
               InstalledWorldItem{TestStates::at(-300, 24, 300), 10, 15000, 1, 1}};
    s.spawns = std::move(sites);
    s.triggers = FrameFixtures::smallWorldTriggers();
    for (RuntimeTrigger& trigger : s.triggers) trigger.targets.clear();
    s.triggers[0].position = s.triggers[1].position;
    s.triggerLinks = {{0, 1}};
    world.collisionSurfaces = FrameFixtures::smallWorldSurfaces();
    for (const auto& pad : FrameFixtures::kPads)
        world.triggerSurfaces.push_back(
            FrameFixtures::floorSquare(false, pad.x, pad.y + 10, pad.z, 40));
    return world;
}

// A second arena: a bare floor, one jump pad, eight spawn sites far apart.
inline DecodedWorld otherWorld() {
    DecodedWorld world;
    StagedWorld& s = world.staged;
    s.itemRadius = 256;
    s.spawns = {site(0, 0),        site(1500, 1500, 16384), site(-1500, 1500, 32768),
                site(1500, -1500), site(-1500, -1500),      site(0, 1500),
                site(0, -1500),    site(1500, 0, -16384)};
    RuntimeTrigger push;
    push.kind = RuntimeTriggerKind::push;
    push.position = TestStates::at(400, 24, 400);
    push.velocity = TestStates::at(0, 700, 0);
    s.triggers = {push};
    world.collisionSurfaces = {FrameFixtures::floorSquare(true, 0, 0, 0, 2000)};
    world.triggerSurfaces = {FrameFixtures::floorSquare(false, 400, 10, 400, 40)};
    return world;
}

inline std::vector<uint8_t> recordOf(const DecodedWorld& world) {
    return TestRecords::bytesOfWords(TestRecords::worldWordsOf(world));
}

// The configuration record of the host's defaults at this epoch and mode.
inline std::vector<uint8_t> configRecord(
    uint64_t epoch = 1, QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa) {
    TestRecords::ConfigValues config = TestRecords::hostDefaultConfig();
    config.epoch = epoch;
    config.rules.mode = mode;
    return TestRecords::bytesOfWords(TestRecords::configWordsOf(config));
}

inline NativeMachine freshMachine(
    uint64_t epoch = 1, QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa) {
    std::optional<NativeMachine> machine =
        Bridge::Native::machineNewManaged(configRecord(epoch, mode));
    QZ_ASSERT(machine.has_value());
    return std::move(*machine);
}

}  // namespace QzGameMachine::WorldInstallFixtures
