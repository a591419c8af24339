/*
 * Times the rendering of a step response to text for two machines, one with everyday values and
 * one with the widest values. The largest machine is derived from the typical one: it copies that
 * core and overwrites selected fields, so a change to the typical machine reaches both benchmarks.
 * Machines are built before the loop, and each benchmark renders once more after it to report the
 * text's size.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/bridge/StepResponse.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

using namespace QzGameMachine;
using Bridge::Native::NativeMachine;
using Bridge::Native::NativeOutcome;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Epoch 7 is the epoch both machines are given, so the view id belongs to them. Only the actor
// varies between calls.
ForcedViewDelivery forcedViewOf(ActorId actor) {
    return ForcedViewDelivery{ForcedViewId{MachineEpoch{7}, MapId{MachineEpoch{7}, MapRevision{1}},
                                           actor, ViewRevision{3}},
                              View{-1200, 300}};
}

// Eight occupants: four humans (two with a pending forced view), four bots of
// two modern profiles, two of the eight dead; a duel queue; a commit with
// three effects.
NativeMachine typicalMachine() {
    TestStates::StateBuilder builder(RespawnMode::tdm);
    builder.gameTime(60000).phase(MatchPhase::active);
    for (uint64_t s = 0; s < 8; ++s) {
        TestStates::Seat seat;
        seat.kind = s < 4 ? TestStates::SeatKind::human : TestStates::SeatKind::bot;
        // Slots 2 and 6 are dead, one human and one bot, so both kinds are rendered in both lives.
        seat.life = (s == 2 || s == 6) ? TestStates::SeatLife::dead : TestStates::SeatLife::alive;
        seat.team = s % 2 ? RespawnTeam::gold : RespawnTeam::cyan;
        // Cast to signed before the subtraction, or slots 0 and 1 would wrap. The scores run from
        // -4 to 17, so negative numbers are rendered too.
        seat.score = static_cast<int64_t>(s) * 3 - 4;
        seat.name = "player " + std::to_string(s);
        seat.occupantEpoch = s;
        seat.respawnAtMs = 61000;
        builder.seat(s, seat);
    }
    Core core = builder.core();
    // Brains are set on the finished core: slots 4 and 6 get modernV1, slots 5 and 7 expertV1,
    // each with its slot number as the second argument.
    for (uint64_t s = 4; s < 8; ++s)
        core.bots[s] = BotBrain::initialize(s % 2 ? BotProfile::expertV1 : BotProfile::modernV1, s);
    for (uint64_t s = 0; s < 2; ++s) {
        auto& active = std::get<ActiveSlot>(core.slots[s].phase.value);
        // The occupant epoch is read back from the slot, so that the pending view names the actor
        // who is really seated there.
        active.actor.forcedView.pending = forcedViewOf(ActorId{s, active.occupantEpoch});
    }
    core.match.duelQueue = {3, 1, 5};
    const std::vector<TransientEffect> effects = {
        TransientEffect{TransientEffect::ClockRegressed{5, 9}},
        TransientEffect::sendText(MessageAudience{MessageAudience::All{}},
                                  "player 1 fragged player 2", ""),
        TransientEffect::sendText(
            MessageAudience{MessageAudience::ToActor{ActorId{1, OccupantEpoch{1}}}},
            "You fragged player 2", "major"),
    };
    return NativeMachine::withOutcome(
        NativeMachine::fresh(VersionedState{std::move(core), MachineEpoch{7}, Revision{1234}}),
        NativeOutcome::committed{effects});
}

// The widest values a valid state holds in ordinary play, eight modern bots
// and the fourteen longest texts of a match end.
NativeMachine largestMachine() {
    // What the loop does not overwrite stays as it was, such as the duel queue, the two dead
    // players and the pending views of slots 0 and 1.
    NativeMachine typical = typicalMachine();
    Core core = typical.state.core;
    for (uint64_t s = 0; s < 8; ++s) {
        auto& active = std::get<ActiveSlot>(core.slots[s].phase.value);
        auto& actor = active.actor;
        // All eight become bots, including the four humans, so each slot also needs the brain set
        // at the end of the loop.
        actor.kind = ActorKind::bot();
        // The byte 0xff never occurs in valid UTF-8, so names and texts made of it are the hard
        // case for a text renderer.
        actor.name = std::string(16, '\xff');
        // INT64_MIN prints as 20 characters, sign included, one more than INT64_MAX. UINT64_MAX
        // has 20 digits as well.
        actor.score = INT64_MIN;
        actor.damagePulse = INT64_MIN;
        actor.input.view = View{INT64_MIN, INT64_MIN};
        actor.input.sequence = INT64_MIN;
        actor.input.gameTime = UINT64_MAX;
        actor.forcedView.clientLock =
            ClientForcedViewLock{forcedViewOf(ActorId{s, active.occupantEpoch}), INT64_MIN};
        // Subtracting the slot keeps the eight values different while each still has 20 digits.
        core.bots[s] = BotBrain::initialize(BotProfile::expertV1, UINT64_MAX - s);
    }
    // One effect is built and copied transientEffectsPerMatchEnd times. Its two texts are 96 bytes
    // each.
    std::vector<TransientEffect> effects(
        transientEffectsPerMatchEnd,
        TransientEffect::sendText(
            MessageAudience{MessageAudience::ToActor{ActorId{7, OccupantEpoch{UINT64_MAX}}}},
            std::string(96, '\xff'), std::string(96, '\xff')));
    return NativeMachine::withOutcome(NativeMachine::fresh(VersionedState{
                                          std::move(core), MachineEpoch{7}, Revision{UINT64_MAX}}),
                                      NativeOutcome::committed{effects});
}

void BM_RenderResponseTypical(benchmark::State& state) {
    const NativeMachine machine = typicalMachine();
    for (auto _ : state) {
        std::string text = Bridge::Native::renderResponse(machine, 99);
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] =
        static_cast<double>(Bridge::Native::renderResponse(machine, 99).size());
}
BENCHMARK(BM_RenderResponseTypical);

// The second argument is UINT64_MAX here and 99 in the typical case, so that number is at its
// widest as well.
void BM_RenderResponseLargest(benchmark::State& state) {
    const NativeMachine machine = largestMachine();
    for (auto _ : state) {
        std::string text = Bridge::Native::renderResponse(machine, UINT64_MAX);
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] =
        static_cast<double>(Bridge::Native::renderResponse(machine, UINT64_MAX).size());
}
BENCHMARK(BM_RenderResponseLargest);

}  // namespace
