/*
 * Times one shot in two ways on one prepared state: a lag-compensated rail against the arena's
 * geometry, and hitscan damage to NPCs, which is given no geometry and no timing. The state is
 * built before the timed loop and is const, so each pass fires the same shot and drops its commit.
 * A refused shot ends the run with an error, so that no refusal is timed as a hit.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "machine/combat/LagCompensatedHitscan.hpp"
#include "machine/combat/NpcHitscan.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/Arena.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;

const ActorId shooter{0, OccupantEpoch{0}};
const View aim{1200, -300};

// The large state (8 players, 32 NPCs) with armed players and a full history
// of 256 frames 16 ms apart in which every body and NPC stood where it
// stands now, so every target's track is continuous.
VersionedState trackedState() {
    // Every slot must be active with a living body, else std::get throws. The bodies and NPCs are
    // set up before the history is recorded, because the frames are taken from this core.
    Core core = LargeState::largeCore(false);
    core.rules.railDamage = 50;
    core.rules.railReload = 1500;
    core.rules.knockback = 100;
    core.rules.playerRadius = 32;
    for (SlotCell& cell : core.slots) {
        auto& body = std::get<AlivePlayer>(std::get<ActiveSlot>(cell.phase.value).actor.life.value);
        body.resources.health = 100;
        body.resources.slugs = 10;
    }
    // The list is edited as a copy and put back as a new shared one. Dead NPCs keep their state
    // but still get the threshold.
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    for (NpcEntity& npc : npcs) {
        if (auto* body = std::get_if<AlivePlayer>(&npc.life.value)) {
            body->resources.health = 1000;
        }
        npc.activationThreshold = 0;
    }
    core.entities.npcs = Shared<std::vector<NpcEntity>>(std::move(npcs));
    // Kept aside because the loop below moves the core's clock.
    const uint64_t nowMs = core.gameNow.value;
    core.rewind = RewindHistory();
    // Oldest first: with 256 frames, k = 0 is recorded at now - 4096 and k = 255 at now - 16. The
    // subtraction is unsigned, so the game time must be at least 4096.
    for (uint64_t k = 0; k < maxRewindFrames; ++k) {
        core.gameNow = GameTime{nowMs - 16 * (maxRewindFrames - k)};
        core = retainRewindFrame(std::move(core));
    }
    // Back to the present; otherwise the shot would be fired at the time of the last recorded
    // frame.
    core.gameNow = GameTime{nowMs};
    return VersionedState{std::move(core), LargeState::kEpoch, Revision{10}};
}

// Claimed 16 ms ago and issued long before: clamped to the full second back,
// so each track is checked through about 62 frames.
FireWeaponTiming timingOf(const VersionedState& state) {
    // The claimed time is that of the newest recorded frame, and the 1000 ms limit lies well
    // within the 4096 ms of history.
    const uint64_t nowMs = state.core.gameNow.value;
    return FireWeaponTiming{.sequence = 7,
                            .issuedAtMs = 1,
                            .claimedTimeMs = nowMs - 16,
                            .maxRewindMs = 1000,
                            .rewind = true};
}

void lagCompensatedRail(benchmark::State& bench) {
    const VersionedState state = trackedState();
    const QzGamelogicModel::Geometry::Float64::Geometry world =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces(TestSupport::arenaSurfacesYUp());
    const FireWeaponTiming timing = timingOf(state);
    for (auto _ : bench) {
        auto commit =
            applyAuthoritativeHitscan(world, state, shooter, aim, HitscanWeapon::rail, timing);
        if (!commit.has_value()) {
            bench.SkipWithError("the shot was refused");
            break;
        }
        benchmark::DoNotOptimize(commit);
    }
}

void npcHitscanOnAll(benchmark::State& bench) {
    const VersionedState state = trackedState();
    for (auto _ : bench) {
        auto commit =
            applyNpcHitscanDamage(state, shooter, HitscanWeapon::rail, aim, 0xFFFF'FFFFu, true);
        if (!commit.has_value()) {
            bench.SkipWithError("the shot was refused");
            break;
        }
        benchmark::DoNotOptimize(commit);
    }
}

}  // namespace

BENCHMARK(lagCompensatedRail);
BENCHMARK(npcHitscanOnAll);
