// The commit every command ends in, on a large valid state: 16384 catalog
// items with a cooldown each, 120 teleports with 8 targets each, 256 rewind
// frames, 32 NPCs, eight humans and a running training goal. The change is
// one slot's score, so the commit's cost is the settlement and the
// whole-state check.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/Core.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
using namespace QzGameMachine::TestStates;
using QzGamelogicModel::RespawnMode;

// Must stay above maxRewindFrames, because the frame times are found by unsigned subtraction from
// it.
constexpr uint64_t kNowMs = 100000;

// Keeps the builder's world and replaces only its items, filling the list up to maxWorldItems. The
// items stand one unit apart along x and are numbered by their index.
InstalledWorld largeWorld() {
    InstalledWorld w = builderWorld();
    // Powerups are off, so no item takes a wire number.
    w.items.items.clear();
    for (uint64_t i = 0; i < maxWorldItems; ++i) {
        w.items.items.push_back(InstalledWorldItem{at(static_cast<float>(i), 1, 2), 1, 1000,
                                                   static_cast<uint16_t>(i), 5});
    }
    return w;
}

// Each trigger targets the eight after it, wrapping at the end: trigger 119 targets 0 to 7. As k
// runs from 1 to 8 and there are 120 triggers, none targets itself or names a target twice.
std::vector<RuntimeTrigger> teleportChains() {
    std::vector<RuntimeTrigger> triggers(120);
    for (size_t i = 0; i < triggers.size(); ++i) {
        triggers[i].nextActivationAtMs = kNowMs + i;
        for (size_t k = 1; k <= 8; ++k)
            triggers[i].targets.push_back(static_cast<uint16_t>((i + k) % triggers.size()));
    }
    return triggers;
}

VersionedState largeState() {
    StateBuilder builder(RespawnMode::tdm);
    builder.gameTime(kNowMs).npcs(31, 1);
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot)
        builder.human(slot, SeatLife::alive,
                      slot % 2 == 0 ? QzGamelogicModel::RespawnTeam::cyan
                                    : QzGamelogicModel::RespawnTeam::gold);
    // The built state also supplies the epoch and revision for the state returned at the end; only
    // its core is enlarged.
    const VersionedState built = builder.state(1);
    Core core = built.core;
    core.installedWorld = Shared<InstalledWorld>(largeWorld());
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(teleportChains());

    std::vector<ItemCooldown> cooldowns;
    // Deadlines rise while item indices fall: the first entry is item 16383 at 100000 and the last
    // is item 0 at 116383. Each item appears once.
    for (uint64_t i = 0; i < maxWorldItems; ++i)
        cooldowns.push_back(ItemCooldown{kNowMs + i, static_cast<uint16_t>(maxWorldItems - 1 - i)});
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(std::move(cooldowns));

    // The clock is moved before each call so that the frames get different, rising times: with 256
    // frames, 99744 to 99999. It is put back to kNowMs afterwards, one step past the last frame.
    for (uint64_t f = 0; f < maxRewindFrames; ++f) {
        core.gameNow = GameTime{kNowMs - maxRewindFrames + f};
        core = retainRewindFrame(core);
    }
    core.gameNow = GameTime{kNowMs};

    TrainingGoalState goal;
    goal.actor = seatId(0);
    goal.kind = TrainingGoalKind::eliminateNpcs;
    goal.startAfterNpcDeaths = 1;
    goal.startedAt = GameTime{kNowMs - 500};
    goal.status = TrainingGoalStatus::running;
    core.trainingGoal = goal;
    return VersionedState{std::move(core), built.machineEpoch, built.revision};
}

// Works on a copy, so the state before the change stays usable as the commit's base. std::get
// throws unless slot 3 is active, which largeState ensures by seating a human in each slot.
Core oneSlotChanged(const VersionedState& state) {
    Core core = state.core;
    std::get<ActiveSlot>(core.slots[3].phase.value).actor.score += 1;
    return core;
}

void finishCommitOneSlotChange(benchmark::State& bench) {
    const VersionedState state = largeState();
    const Core changed = oneSlotChanged(state);
    // Both the starting state and the commit are checked once, untimed. A refused commit could
    // return early and make the benchmark look fast.
    if (!VersionedState::wellFormed(state) || !finishCommit(state, changed, {})) {
        bench.SkipWithError("the large state does not commit");
        return;
    }
    for (auto _ : bench) {
        // The copy of the changed core is the one copy a command makes.
        benchmark::DoNotOptimize(finishCommit(state, changed, {}));
    }
}
BENCHMARK(finishCommitOneSlotChange)->Unit(benchmark::kMicrosecond);

// The commit happens once, before the loop; what is timed is the envelope check alone.
void validateRequestEnvelopeOnCommittedState(benchmark::State& bench) {
    const VersionedState state = largeState();
    const std::expected<Commit, Error> commit = finishCommit(state, oneSlotChanged(state), {});
    if (!commit) {
        bench.SkipWithError("the large state does not commit");
        return;
    }
    // Epoch and revision come from the committed state itself, so the envelope matches it and is
    // not stale.
    const RequestEnvelope envelope{requestSchemaVersion, commit->state.machineEpoch,
                                   commit->state.revision};
    for (auto _ : bench) benchmark::DoNotOptimize(validateRequestEnvelope(commit->state, envelope));
}
BENCHMARK(validateRequestEnvelopeOnCommittedState)->Unit(benchmark::kMicrosecond);

}  // namespace
