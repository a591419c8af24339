// The whole-state invariant on a large valid state (a full rewind history,
// 16384 catalog items with a cooldown each, teleport chains, 120 rockets, 32
// NPCs, eight occupied slots and a full weapon decision journal) and on a
// typical one (60 items, 20 triggers, eight players, a full rewind history):
// the full check, the check before a command on a committed state, and the
// check a commit makes.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "machine/Step.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Invariant.hpp"

namespace {

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

constexpr MachineEpoch kEpoch{3};
constexpr MapId kMap{kEpoch, MapRevision{0}};
constexpr uint64_t kNowMs = 100000;

Vec3F32 at(float x, float y, float z) {
    return Vec3F32{
        {std::bit_cast<uint32_t>(x)}, {std::bit_cast<uint32_t>(y)}, {std::bit_cast<uint32_t>(z)}};
}

AlivePlayer bodyAt(const Vec3F32& position) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.movement = canonicalMovementAt(position);
    return body;
}

// Items of kind 5 are powerups, and powerups are off, so none of them takes a
// wire number; a typical map's items are ordinary ones.
InstalledWorld worldOf(uint64_t items, uint8_t kind) {
    InstalledWorld w;
    w.mapId = kMap;
    for (uint64_t i = 0; i < maxSpawnSites; ++i) {
        w.spawns.sites.push_back(
            SpawnSiteF32{at(static_cast<float>(i), 0, 0), 0, RespawnTeam::unassigned});
    }
    for (uint64_t i = 0; i < items; ++i) {
        w.items.items.push_back(InstalledWorldItem{at(static_cast<float>(i), 1, 2), 1, 1000,
                                                   static_cast<uint16_t>(i),
                                                   static_cast<uint8_t>(kind == 5 ? 5 : i % 5)});
    }
    return w;
}

std::vector<RuntimeTrigger> triggerChains(size_t count) {
    std::vector<RuntimeTrigger> triggers(count);
    for (size_t i = 0; i < triggers.size(); ++i) {
        triggers[i].nextActivationAtMs = kNowMs + i;
        for (size_t k = 1; k <= 8; ++k) {
            triggers[i].targets.push_back(static_cast<uint16_t>((i + k) % triggers.size()));
        }
    }
    return triggers;
}

struct Shape {
    uint64_t items;
    uint8_t itemKind;
    size_t triggers;
    uint64_t npcs;
    uint64_t rockets;
    bool fullJournal;
};

constexpr Shape largeShape(bool fullJournal) {
    return Shape{maxWorldItems, 5, 120, maxNpcs, 120, fullJournal};
}
constexpr Shape typicalShape(bool fullJournal) {
    return Shape{60, 0, 20, 0, 6, fullJournal};
}

Core coreOf(const Shape& shape) {
    Core core = Core::initial(Rules{}, MonotonicDurationNs{1000000}, 1);
    core.rules.mode = RespawnMode::tdm;
    core.rules.armorAbsorb = F32Bits{0x3F000000u};
    core.rules.rocketSpeed = F32Bits{0x44610000u};
    core.mapRevisions = CounterState::next(1);
    core.installedWorld = Shared<InstalledWorld>(worldOf(shape.items, shape.itemKind));
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(triggerChains(shape.triggers));
    core.gameNow = GameTime{kNowMs};

    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    for (const SlotIndex slot : slotIndices) {
        ActiveSlot active;
        active.actor.kind = ActorKind::human(HumanClient{100 + slot.value(), {}, false});
        active.actor.life = PlayerLife{bodyAt(at(static_cast<float>(slot.value()), 5, 5))};
        core.slots[slot.value()] = SlotCell{CounterState::next(1), SlotPhase::active(active)};
        poses[slot.value()] =
            rewindPoseSampleOf(ActiveSlot::actorId(slot, active), bodyAt(at(1, 2, 3)));
    }

    std::array<CounterState, maxDynamicEntitySlots> generations{};
    std::vector<NpcEntity> npcs;
    for (uint64_t n = 0; n < shape.npcs; ++n) {
        NpcEntity npc;
        npc.id = DynamicEntityId{119 - n, 0};
        npc.brain = BotBrain{BotBrain::Dummy{}};
        npc.life = PlayerLife{bodyAt(at(static_cast<float>(n), 9, 9))};
        generations[119 - n] = CounterState::next(1);
        npcs.push_back(npc);
    }
    core.entities.entityGenerations =
        Shared<std::array<CounterState, maxDynamicEntitySlots>>(generations);
    core.entities.npcs = Shared<std::vector<NpcEntity>>(npcs);

    std::vector<ProjectileEntity> rockets;
    for (uint64_t id = 0; id < shape.rockets; ++id) {
        ProjectileEntity p;
        p.owner = ProjectileOwner::byActor(ActorId{id % 8, OccupantEpoch{0}});
        p.position = at(static_cast<float>(id), 0, 0);
        p.velocity = at(0, 900, 0);
        p.id = shape.rockets - 1 - id;
        p.launchedAtMs = kNowMs - 10;
        p.expiresAtMs = kNowMs + 1000;
        rockets.push_back(p);
    }
    core.entities.projectileIds = CounterState::next(shape.rockets);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(rockets);

    std::vector<ItemCooldown> cooldowns;
    for (uint64_t i = 0; i < shape.items; ++i) {
        cooldowns.push_back(ItemCooldown{kNowMs + i, static_cast<uint16_t>(shape.items - 1 - i)});
    }
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(cooldowns);

    for (uint64_t f = 0; f < maxRewindFrames; ++f) {
        core.rewind =
            retainRewindFrameOf(core.rewind, poses, *core.entities.npcs, kNowMs - 256 + f);
    }

    if (!shape.fullJournal) {
        return core;  // no command fills the journal
    }
    // 256 decisions per slot, each cached by its recipient.
    std::vector<WeaponDecision> journal;
    std::array<std::optional<WeaponRecipientState>, maxPlayerSlots> recipients;
    for (const SlotIndex slot : slotIndices) {
        WeaponRecipientState r;
        r.actor = ActorId{slot.value(), OccupantEpoch{0}};
        r.decidedThrough = 256;
        recipients[slot.value()] = r;
    }
    for (uint64_t number = 1; number <= maxWeaponJournalEntries; ++number) {
        const uint64_t slot = (number - 1) % 8;
        const uint64_t sequence = (number - 1) / 8 + 1;
        WeaponDecision d;
        d.key = WeaponDecisionKey{kMap, number};
        d.request.actor = ActorId{slot, OccupantEpoch{0}};
        d.request.map = kMap;
        d.request.sequence = sequence;
        d.outcome.form = WeaponDecisionOutcome::Fired{{at(1, 1, 1), at(2, 2, 2)}};
        d.decidedAtMs = kNowMs - 1;
        journal.push_back(d);
        recipients[slot]->decisionCache.push_back(
            WeaponCachedDecision{sequence, d.key, d.decidedAtMs});
    }
    core.deliveries.journalNumbers = CounterState::next(maxWeaponJournalEntries + 1);
    core.deliveries.journal = Shared<std::vector<WeaponDecision>>(journal);
    core.deliveries.recipients =
        Shared<std::array<std::optional<WeaponRecipientState>, maxPlayerSlots>>(recipients);
    return core;
}

void wholeStateInvariantLargeState(benchmark::State& state) {
    const VersionedState versioned{coreOf(largeShape(state.range(0) != 0)), kEpoch, Revision{1}};
    if (!VersionedState::wellFormed(versioned)) {
        state.SkipWithError("the large state is not well formed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
// Argument 1: also a full weapon decision journal of 2048 decisions.
BENCHMARK(wholeStateInvariantLargeState)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void wholeStateInvariantFreshState(benchmark::State& state) {
    Rules rules;
    rules.armorAbsorb = F32Bits{0x3F000000u};
    rules.rocketSpeed = F32Bits{0x44610000u};
    const VersionedState versioned{Core::initial(rules, MonotonicDurationNs{1000}, 1), kEpoch,
                                   Revision{0}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionedState::wellFormed(versioned));
    }
}
BENCHMARK(wholeStateInvariantFreshState);

// A state as the machine holds it: the result of a commit.
VersionedState committedStateOf(const Shape& shape) {
    const VersionedState base{coreOf(shape), kEpoch, Revision{1}};
    return finishCommit(base, base.core, {})->state;
}

// The next command's core: one player's input changed, everything large shared.
Core nextCommandCore(const VersionedState& state) {
    Core core = state.core;
    std::get<ActiveSlot>(core.slots[1].phase.value).actor.input.ready = true;
    return core;
}

Shape shapeOfArg(int64_t arg) {
    return arg >= 2 ? typicalShape(arg == 3) : largeShape(arg == 1);
}

// The envelope check before a command, on the committed state.
void checkBeforeCommand(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const RequestEnvelope envelope{supportedRequestVersion, committed.machineEpoch,
                                   committed.revision};
    if (!validateRequestEnvelope(committed, envelope)) {
        state.SkipWithError("the committed state is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(validateRequestEnvelope(committed, envelope));
    }
}
// Argument 0: the large state; 1: with a full journal; 2: the typical state;
// 3: the typical state with a full journal.
BENCHMARK(checkBeforeCommand)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The commit of a small change on top of the committed state: the new state's
// check, with the copy of the core the command made.
void checkAtCommit(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const Core next = nextCommandCore(committed);
    if (!finishCommit(committed, next, {})) {
        state.SkipWithError("the commit is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(finishCommit(committed, next, {}));
    }
}
BENCHMARK(checkAtCommit)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The copy alone, to read the commit's check as the difference.
void copyCoreOnly(benchmark::State& state) {
    const VersionedState committed = committedStateOf(shapeOfArg(state.range(0)));
    const Core next = nextCommandCore(committed);
    for (auto _ : state) {
        Core copy = next;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(copyCoreOnly)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
