// One whole frame through the native step on the 2000-polygon arena: eight
// bots of the five profiles, eight active NPCs, rockets in flight, items and
// a full rewind history; and, beside it, the frame's all-movement
// transaction alone on the same state and world. The same frame with 32
// NPCs, and on the arena of four times the side (31940 polygons); each of
// the three also on its world without the index, the list walks alone.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "machine/Frame.hpp"
#include "machine/bridge/FrameRequest.hpp"
#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/RecordWriters.hpp"
#include "tests/support/WideArena.hpp"

namespace {

using namespace QzGameMachine;
using namespace QzGameMachine::FrameFixtures;

// Static because FrameWorld is given the geometry's address: the world has to stay in place for as
// long as a step built over it is used.
const World::Geometry& arena() {
    static const World::Geometry geometry =
        World::geometryOfSurfaces(TestSupport::arenaSurfacesYUp());
    return geometry;
}

const World::Geometry& wideArena() {
    static const World::Geometry geometry =
        World::geometryOfSurfaces(TestSupport::wideArenaSurfacesYUp(4));
    return geometry;
}

// The same worlds without their index: every query walks its candidate
// list, as before the index, with the same answers.
World::Geometry withoutIndex(World::Geometry geometry) {
    geometry.index = QzGamelogicModel::Geometry::Float64::SurfaceIndex{};
    return geometry;
}

// Built from the same surfaces as arena(), so a scene made there can be run here and differ in
// nothing but the missing index.
const World::Geometry& arenaByList() {
    static const World::Geometry geometry =
        withoutIndex(World::geometryOfSurfaces(TestSupport::arenaSurfacesYUp()));
    return geometry;
}

const World::Geometry& wideArenaByList() {
    static const World::Geometry geometry =
        withoutIndex(World::geometryOfSurfaces(TestSupport::wideArenaSurfacesYUp(4)));
    return geometry;
}

constexpr BotProfile kModernProfiles[] = {BotProfile::noviceV1, BotProfile::modernV1,
                                          BotProfile::expertV1};

// A scene counts as usable when ready is true, which buildScene sets at its very end; an early
// return leaves it false. nowNs is the time of the frame to be measured, one step past the last
// one run.
struct FrameScene {
    VersionedState state;
    uint64_t nowNs = 0;
    bool ready = false;
};

// Successive frames differ in nowNs and in the epoch read from the state; the other fields are the
// same for all of them.
FrameInput frameAt(const VersionedState& state, uint64_t nowNs) {
    return FrameInput{state.machineEpoch, 1, 16, nowNs, 3, 200};
}

// Eight bots spread over the arena run 260 frames unarmed to fill the
// rewind history; then the weapons are enabled, eight NPCs placed among them
// and four rockets fired.
FrameScene buildScene(const World::Geometry& geometry, uint64_t npcCount) {
    // The order matters: bodies are placed first, then brains set, history filled, weapons
    // enabled, NPCs spawned and rockets fired, so that the NPCs and rockets are fresh when the
    // measured frame starts.
    TestStates::StateBuilder builder;
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) builder.bot(slot);
    Core core = builder.gameTime(10000).core();
    core.bots = {};  // each brain from its command below
    core.rules = playingRules(RespawnMode::ffa);
    core.rules.fragLimit = 0;
    core.rules.noWeapon = 7;  // nobody is shot while the history fills
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        // Expects an active slot with a living body; std::get throws for anything else.
        AlivePlayer& body =
            std::get<AlivePlayer>(TestStates::activeAt(core, slot).actor.life.value);
        // Slot 0 stands at x = -1400 and slot 7 at 1400, in turn at z = -600 and 600. The cast to
        // int is needed: with the unsigned slot, -1400 would wrap to a huge positive number.
        const float x = static_cast<float>(-1400 + 400 * static_cast<int>(slot));
        const float z = static_cast<float>(slot % 2 == 0 ? -600 : 600);
        // Replaces the whole body, so the resources have to be set after it.
        body = TestStates::bodyAt(TestStates::at(x, 20, z));
        body.resources = Resources{100, 25, 10, 10, 100};
    }
    // The core is moved from here on. The reference below names the state inside the scene, so
    // later updates land in what is returned.
    FrameScene scene{VersionedState{std::move(core), TestStates::kEpoch, Revision{0}}, 0, false};
    VersionedState& state = scene.state;
    const Bridge::Native::FrameWorld world{&geometry, {}};
    // Applies one command to the current state and keeps the outcome. A refusal leaves the state
    // as it was and is not reported here; a missing NPC or rocket shows in the counts at the end.
    const auto hostCommand = [&state, &world](Command command) {
        auto result =
            Bridge::Native::executeFrameRequest(world, state, requestOn(state, std::move(command)));
        if (result) state = std::move(result->state);
    };
    // Five profiles for eight seats, so seats 5, 6 and 7 repeat the first three. Each brain gets
    // its own number, 500 to 507.
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot)
        hostCommand(
            Command::initializeBotBrain{TestStates::seatId(slot), 500 + slot, kProfiles[slot % 5]});
    const FrameStep step = Bridge::Native::frameStepOver(world);
    scene.nowNs = 1'000'000'000;
    // The history holds 256 frames, so 260 fill it with four to spare. A refused frame ends the
    // build with ready still false.
    for (int frame = 0; frame < 260; ++frame) {
        scene.nowNs += 16'000'000;
        auto result = Machine::runFrameWith(step, state, frameAt(state, scene.nowNs));
        if (!result) return scene;
        state = std::move(result->state);
    }
    // Takes noWeapon from 7 to 0, after the filling frames and before the rockets are fired.
    hostCommand(Command::changeRules{0, RuleKey::noWeapon});
    // Rows of eight: the first along z = 0, the others beside it.
    constexpr float rowZ[] = {0, -300, 300, 900};
    // Three loadouts in rotation: i = 0 arms the first supply, i = 1 the second and i = 2 the
    // third, which is decisionOnly in the other two.
    for (uint64_t i = 0; i < npcCount; ++i) {
        const NpcLoadout loadout{i % 3 == 0 ? WeaponSupply::armed : WeaponSupply::none,
                                 i % 3 == 1 ? WeaponSupply::armed : WeaponSupply::none,
                                 i % 3 == 2 ? WeaponSupply::armed : WeaponSupply::decisionOnly};
        // NPC 10 takes column 2 and row 1: x = -600, z = -300. Four rows hold 32 NPCs; a 33rd
        // would be given the place of the first.
        const float x = static_cast<float>(-1400 + 400 * static_cast<int>(i % 8));
        const float z = rowZ[(i / 8) % 4];
        hostCommand(Command::spawnNpc{loadout, NpcPose{TestStates::at(x, 20, z), 0}, 900 + i,
                                      kModernProfiles[i % 3]});
    }
    for (uint64_t slot = 0; slot < 4; ++slot)
        hostCommand(Command::fireRocket{TestStates::seatId(slot), View{16384, -800}});
    // The measured frame comes 16 ms after the last one run: 5'160'000'000 becomes 5'176'000'000
    // ns.
    scene.nowNs += 16'000'000;
    uint64_t aliveNpcs = 0;
    for (const NpcEntity& npc : *state.core.entities.npcs)
        aliveNpcs += std::holds_alternative<AlivePlayer>(npc.life.value) ? 1 : 0;
    uint64_t aliveBots = 0;
    // activeOf gives null for a slot that is not active, and such a slot is not counted.
    for (const SlotCell& cell : state.core.slots)
        if (const ActiveSlot* active = SlotPhase::activeOf(cell.phase))
            aliveBots += std::holds_alternative<AlivePlayer>(active->actor.life.value) ? 1 : 0;
    // Confirms what the benchmark claims to measure: a full history, all four rockets in flight,
    // and every NPC asked for and all eight bots alive. Otherwise a cheaper frame would be timed
    // without notice.
    scene.ready = state.core.rewind.size() == 256 && state.core.entities.projectiles->size() == 4 &&
                  aliveNpcs == npcCount && aliveBots == 8;
    return scene;
}

// Built on the first call and kept, since the library may call a benchmark function several times
// while it settles the iteration count.
const FrameScene& scene() {
    static const FrameScene built = buildScene(arena(), 8);
    return built;
}

const FrameScene& sceneOf32Npcs() {
    static const FrameScene built = buildScene(arena(), 32);
    return built;
}

// Bots and NPCs are placed at the same coordinates as on the small arena; it is the world around
// them that grows.
const FrameScene& wideScene() {
    static const FrameScene built = buildScene(wideArena(), 8);
    return built;
}

// Each pass starts from the scene's own state and drops the result, so the same frame is timed
// throughout. The geometry must be the scene's own world or its twin without the index.
void runFullFrame(benchmark::State& bench, const FrameScene& s, const World::Geometry& geometry) {
    if (!s.ready) {
        bench.SkipWithError("the scene did not build");
        return;
    }
    const FrameStep step = Bridge::Native::frameStepOver(Bridge::Native::FrameWorld{&geometry, {}});
    const FrameInput input = frameAt(s.state, s.nowNs);
    uint64_t commits = 0;
    uint64_t npcs = 0;
    for (auto _ : bench) {
        std::expected<FrameReport, FrameError> result = Machine::runFrameWith(step, s.state, input);
        if (!result) {
            bench.SkipWithError("the frame was refused");
            return;
        }
        // The scene's revision already counts the commands and frames that built it, so the
        // difference gives this frame's commits. The counters show the last pass.
        commits = result->state.revision.value - s.state.revision.value;
        npcs = result->state.core.entities.npcs->size();
        benchmark::DoNotOptimize(result);
    }
    bench.counters["commits"] = static_cast<double>(commits);
    bench.counters["npcs"] = static_cast<double>(npcs);
    // Taken from the state before the frame, so it is the number of rockets the frame starts with.
    bench.counters["rockets"] = static_cast<double>(s.state.core.entities.projectiles->size());
}

void fullFrame(benchmark::State& bench) {
    runFullFrame(bench, scene(), arena());
}

void fullFrameWith32Npcs(benchmark::State& bench) {
    runFullFrame(bench, sceneOf32Npcs(), arena());
}

void fullFrameOnTheWideArena(benchmark::State& bench) {
    runFullFrame(bench, wideScene(), wideArena());
}

// Uses the scene built with the index, so both runs start from one state and the difference in
// time comes from the queries.
void fullFrameByList(benchmark::State& bench) {
    runFullFrame(bench, scene(), arenaByList());
}

void fullFrameWith32NpcsByList(benchmark::State& bench) {
    runFullFrame(bench, sceneOf32Npcs(), arenaByList());
}

void fullFrameOnTheWideArenaByList(benchmark::State& bench) {
    runFullFrame(bench, wideScene(), wideArenaByList());
}

// The request is made once for the scene's state. It stays valid in each pass because that state
// never changes; the commit is dropped. The 16 equals the frame length in frameAt.
void allMovementOnTheFrameState(benchmark::State& bench) {
    const FrameScene& s = scene();
    if (!s.ready) {
        bench.SkipWithError("the scene did not build");
        return;
    }
    const Bridge::Native::FrameWorld world{&arena(), {}};
    const Request request = requestOn(s.state, Command::allMovement{16});
    for (auto _ : bench) {
        std::expected<Commit, Error> commit =
            Bridge::Native::executeFrameRequest(world, s.state, request);
        if (!commit) {
            bench.SkipWithError("the movement was refused");
            return;
        }
        benchmark::DoNotOptimize(commit);
    }
}

// The full frame again, with each command's share of the time: counters in
// microseconds per frame by command.
void fullFrameByCommand(benchmark::State& bench) {
    const FrameScene& s = scene();
    if (!s.ready) {
        bench.SkipWithError("the scene did not build");
        return;
    }
    const FrameStep inner = Bridge::Native::frameStepOver(Bridge::Native::FrameWorld{&arena(), {}});
    // One cell for each command constructor, indexed by its number, so the sums need no lookup. It
    // is local and starts at zero in each call.
    std::array<double, Command::constructorCount> seconds{};
    // Wraps the real step and passes its result on unchanged, so the frame runs as usual. A
    // command issued several times in a frame adds up in its cell.
    const FrameStep timed = [&](const VersionedState& state, const Request& request) {
        const auto start = std::chrono::steady_clock::now();
        std::expected<Commit, Error> result = inner(state, request);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds[request.command.constructor()] += took.count();
        return result;
    };
    const FrameInput input = frameAt(s.state, s.nowNs);
    for (auto _ : bench) {
        std::expected<FrameReport, FrameError> result =
            Machine::runFrameWith(timed, s.state, input);
        benchmark::DoNotOptimize(result);
    }
    // Sums over all passes become a mean per frame: 0.05 s in 1000 passes gives 50 microseconds.
    // Work done by the frame outside its steps is in none of the counters, so they need not add up
    // to the full frame.
    const auto perFrameUs = [&](uint8_t constructor) {
        return seconds[constructor] * 1e6 / static_cast<double>(bench.iterations());
    };
    // The empty commands here and below are never run; they serve to ask for the constructor
    // number.
    bench.counters["sweep"] = perFrameUs(Command(Command::sweepTimeouts{}).constructor());
    bench.counters["advance"] = perFrameUs(Command(Command::advanceGameBy{}).constructor());
    bench.counters["npcs"] = perFrameUs(Command(Command::advanceNpcs{}).constructor());
    bench.counters["bots"] = perFrameUs(Command(Command::decideBot{}).constructor());
    bench.counters["movement"] = perFrameUs(Command(Command::allMovement{}).constructor());
    bench.counters["fire"] = perFrameUs(Command(Command::fireWeapon{}).constructor());
    bench.counters["flight"] = perFrameUs(Command(Command::advanceProjectilesBy{}).constructor());
    bench.counters["contacts"] = perFrameUs(Command(Command::resolveFrameContacts{}).constructor());
    bench.counters["respawn"] = perFrameUs(Command(Command::respawn{}).constructor());
}

// The same frame through the C interface: the record decoded, the frame
// run, its response rendered, checked and copied, and the commit. The cell
// is put back to the scene before every frame, so each runs on that state.
void fullFrameThroughTheExport(benchmark::State& bench) {
    const FrameScene& s = scene();
    if (!s.ready) {
        bench.SkipWithError("the scene did not build");
        return;
    }
    // The machine owns its geometry through a shared pointer, so the arena is built again for it.
    // The trigger surfaces are empty, as in the worlds of the other benchmarks.
    Bridge::Native::NativeMachine machine = Bridge::Native::NativeMachine::fresh(s.state);
    machine.geometry = std::make_shared<const World::Geometry>(
        World::geometryOfSurfaces(TestSupport::arenaSurfacesYUp()));
    machine.triggerSurfaces = std::make_shared<const Bridge::Native::NativeMachine::Surfaces>();
    const auto start = std::make_shared<const Bridge::Native::NativeMachine>(std::move(machine));
    const std::vector<uint8_t> record =
        TestRecords::bytesOfWords(TestRecords::frameWordsOf(frameAt(s.state, s.nowNs)));
    Bridge::Native::MachineCell cell{start};
    uint64_t bytes = 0;
    for (auto _ : bench) {
        // Only the pointer is set back, which costs little; the starting machine is const and
        // shared. Without this each frame would run on the result of the one before.
        cell.machine = start;
        qz_game_machine_response_buffer out{nullptr, 0};
        if (qz_game_machine_run_frame(&cell, record.data(), record.size(), 1, &out) != 0) {
            bench.SkipWithError("the export refused the frame");
            return;
        }
        bytes = out.length;
        qz_game_machine_buffer_free(&out);
    }
    bench.counters["response_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(fullFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameThroughTheExport)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameWith32Npcs)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameOnTheWideArena)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameByList)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameWith32NpcsByList)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameOnTheWideArenaByList)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrameByCommand)->Unit(benchmark::kMicrosecond);
BENCHMARK(allMovementOnTheFrameState)->Unit(benchmark::kMicrosecond);

}  // namespace
