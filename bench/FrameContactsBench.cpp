// One capture-the-flag frame's contact resolution on a large valid state:
// eight humans, two trigger touches (a teleport and a jump pad), a full
// catalog of 16384 items of which 100 are shown (the rest hidden by the
// noItem mask) and three are due, every item with a cooldown, a full rewind
// history and weapon journal, 120 rockets and 32 NPCs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/objectives/CtfInstall.hpp"
#include "machine/step/FrameContacts.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/LargeState.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

using namespace LargeState;

constexpr uint64_t kShownItems = 100;
constexpr uint64_t kDueItems = 3;
constexpr uint64_t kTeleports = 14;
constexpr uint16_t kTeleport = 0;
constexpr uint16_t kPush = kTeleports;

// Fourteen teleports chained to the next eight, then two jump pads; the
// first teleport leads far away from everybody.
std::vector<RuntimeTrigger> frameTriggers() {
    std::vector<RuntimeTrigger> triggers(kTeleports + 2);
    for (uint64_t i = 0; i < kTeleports; ++i) {
        for (uint64_t k = 1; k <= 8; ++k) {
            triggers[i].targets.push_back(static_cast<uint16_t>((i + k) % kTeleports));
        }
    }
    triggers[kTeleport].position = at(3000, 0, 0);
    for (uint64_t i = kTeleports; i < triggers.size(); ++i) {
        triggers[i].kind = RuntimeTriggerKind::push;
        triggers[i].velocity = at(0, 0, 800);
    }
    return triggers;
}

Core largeFrameCore() {
    Core core = largeCore(true);
    core.rules.mode = RespawnMode::ctf;
    core.rules.playerRadius = 16;
    core.rules.noItem = 16;  // health hidden
    InstalledWorld world = **core.installedWorld;
    world.ctfBases = InstalledCtfBaseCatalog{
        InstalledCtfBase{at(-5000, 0, 0), F32Bits{0x43480000u}, 8, ObjectiveTeam::cyan},
        InstalledCtfBase{at(5000, 0, 0), F32Bits{0x43480000u}, 9, ObjectiveTeam::gold}};
    // Slugs first, filling the wire numbers the flags, bases and triggers
    // leave, then hidden health items.
    for (uint64_t i = 0; i < world.items.items.size(); ++i) {
        world.items.items[i].kind = i < kShownItems ? 2 : 0;
    }
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    core.entities = *Step::Internal::installCtfObjectives(core.entities);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(frameTriggers());
    for (const SlotIndex slot : slotIndices) {
        ActiveSlot& active = std::get<ActiveSlot>(core.slots[slot.value()].phase.value);
        active.actor.team = slot.value() % 2 == 0 ? RespawnTeam::cyan : RespawnTeam::gold;
    }
    core.entities.ctf = setFlagState(*core.entities.ctf, ctfSecondFlag,
                                     CtfFlagState{CtfFlagState::Carried{ActorId{0, {}}}});
    std::vector<ItemCooldown> cooldowns = *core.entities.itemCooldowns;
    for (ItemCooldown& cooldown : cooldowns) {
        if (cooldown.item < kDueItems) {
            cooldown.availableAtMs = kNowMs;
        }
    }
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(cooldowns));
    return core;
}

const std::vector<RuntimeTriggerTouch> kTouches = {{ActorId{2, {}}, kTeleport},
                                                   {ActorId{1, {}}, kPush}};

void frameContactResolutionCtfLargeState(benchmark::State& state) {
    const VersionedState versioned{largeFrameCore(), kEpoch, Revision{1}};
    const std::expected<Commit, Error> once =
        applyResolveFrameContactsWithRuntimeTriggers(versioned, kTouches);
    if (!once) {
        state.SkipWithError("the large frame is refused");
        return;
    }
    uint64_t granted = 0;
    for (const SoundEntity& sound : *once->state.core.entities.sounds) {
        granted += sound.kind == SoundKind::itemAmmo ? 1 : 0;
    }
    if (granted != kDueItems) {
        state.SkipWithError("the large frame does not pick up its due items");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyResolveFrameContactsWithRuntimeTriggers(versioned, kTouches));
    }
}
BENCHMARK(frameContactResolutionCtfLargeState)->Unit(benchmark::kMicrosecond);

// The same frame without trigger touches.
void frameContactResolutionCtfLargeStateNoTouches(benchmark::State& state) {
    const VersionedState versioned{largeFrameCore(), kEpoch, Revision{1}};
    if (!applyResolveFrameContactsWithRuntimeTriggers(versioned, {})) {
        state.SkipWithError("the large frame is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(applyResolveFrameContactsWithRuntimeTriggers(versioned, {}));
    }
}
BENCHMARK(frameContactResolutionCtfLargeStateNoTouches)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The whole-state invariant alone on the same state, for comparison: every
// commit inside the resolution checks it.
void frameContactWholeStateInvariantLargeState(benchmark::State& state) {
    const VersionedState versioned{largeFrameCore(), kEpoch, Revision{1}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
BENCHMARK(frameContactWholeStateInvariantLargeState)->Unit(benchmark::kMicrosecond);

}  // namespace
