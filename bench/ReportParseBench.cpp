// The host's step report parser on the responses of an eight-player frame:
// time and heap allocations per parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bridge/report.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "tests/support/StateBuilder.hpp"

namespace {

// Only ever counts up, so readers take the difference between two readings. Its constant initial
// value is in place before any dynamic initialiser runs, so allocations made during start-up can
// already use it.
uint64_t allocationCount = 0;

}  // namespace

// Every heap allocation of the process is counted; the parse's share is the
// difference around it. GCC takes the replaced pair for a mismatch once both
// are inlined into the same function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The standard array form of operator new forwards here by default, so arrays are counted too.
void* operator new(std::size_t size) {
    ++allocationCount;
    // malloc may return null for a size of zero, which would look like exhausted memory here,
    // while operator new has to return a valid pointer; hence at least one byte is requested.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it must go back through free. Both
// delete forms are replaced because the compiler may call either one.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace m = QzGameMachine;
using m::Bridge::Native::NativeMachine;
using m::Bridge::Native::NativeOutcome;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Epoch 7 is also the epoch of the states rendered below. The actor is part of the id, so every
// human's view differs from the others'.
m::ForcedViewDelivery forcedViewOf(m::ActorId actor) {
    return m::ForcedViewDelivery{
        m::ForcedViewId{m::MachineEpoch{7}, m::MapId{m::MachineEpoch{7}, m::MapRevision{1}}, actor,
                        m::ViewRevision{3}},
        m::View{-1200, 300}};
}

// dmm4 in play, eight occupants with every per-actor line among them: four
// humans with view locks (one with a pending forced view), four modern bots,
// six alive with spawn protection, one dead, one queued spectator.
m::Core frameCore() {
    // Builds the seats first, then patches into the finished core what the seats do not set:
    // protection, view locks, bot brains and inputs.
    m::TestStates::StateBuilder builder(RespawnMode::dmm4);
    builder.gameTime(60000).phase(m::MatchPhase::active);
    for (uint64_t s = 0; s < 8; ++s) {
        m::TestStates::Seat seat;
        seat.kind = s < 4 ? m::TestStates::SeatKind::human : m::TestStates::SeatKind::bot;
        // Seat 2 is dead and seat 5 spectates, which leaves six alive: humans 0, 1 and 3 and bots
        // 4, 6 and 7.
        seat.life = s == 2   ? m::TestStates::SeatLife::dead
                    : s == 5 ? m::TestStates::SeatLife::spectating
                             : m::TestStates::SeatLife::alive;
        seat.team = s % 2 ? RespawnTeam::gold : RespawnTeam::cyan;
        // Scores run from -4 for seat 0 to 17 for seat 7, so the parser also meets negative
        // numbers.
        seat.score = static_cast<int64_t>(s) * 3 - 4;
        seat.name = "player " + std::to_string(s);
        // Other places name occupants by this epoch: seat 0 is 10 and seat 1 is 11. Changing the
        // offset means changing the actor ids written out below.
        seat.occupantEpoch = s + 10;
        seat.respawnAtMs = 61000;
        builder.seat(s, seat);
    }
    m::Core core = builder.core();
    for (uint64_t s = 0; s < 8; ++s) {
        // std::get throws if a slot is not active, so all eight seats must have been filled above.
        auto& active = std::get<m::ActiveSlot>(core.slots[s].phase.value);
        const m::ActorId id{s, active.occupantEpoch};
        // Gives null for the dead seat and the spectator, which therefore get no protection. The
        // end at 62000 lies after the game time of 60000, so the protection is still running.
        if (auto* alive = std::get_if<m::AlivePlayer>(&active.actor.life.value)) {
            alive->runtime.protectedUntil = 62000;
        }
        if (s < 4) {
            active.actor.forcedView.clientLock = m::ClientForcedViewLock{forcedViewOf(id), 40};
        } else {
            // Odd slots 5 and 7 get the expert profile, even slots 4 and 6 the modern one.
            core.bots[s] = m::BotBrain::initialize(
                s % 2 ? m::BotProfile::expertV1 : m::BotProfile::modernV1, s);
        }
        active.actor.input.sequence = 1000 + static_cast<int64_t>(s);
        // 16 before the frame's game time of 60000.
        active.actor.input.gameTime = 59984;
        active.actor.input.forward = true;
    }
    // Seat 0 has epoch 10, so this is the same delivery that its client lock already holds.
    std::get<m::ActiveSlot>(core.slots[0].phase.value).actor.forcedView.pending =
        forcedViewOf(m::ActorId{0, m::OccupantEpoch{10}});
    // Seat 5 is the spectator from the seat loop.
    core.match.duelQueue = {5};
    return core;
}

// Twelve text effects alternate between one addressed to seat 1 alone and one to everybody, six of
// each, so both kinds of audience are in the text.
std::string frameText() {
    std::vector<m::TransientEffect> effects;
    for (uint64_t i = 0; i < 12; ++i) {
        effects.push_back(i % 2 ? m::TransientEffect::sendText(m::MessageAudience::all(),
                                                               "player 1 fragged player 2", "")
                                : m::TransientEffect::sendText(m::MessageAudience::actor(m::ActorId{
                                                                   1, m::OccupantEpoch{11}}),
                                                               "You fragged player 2", "major"));
    }
    const NativeMachine machine = NativeMachine::withOutcome(
        NativeMachine::fresh(m::VersionedState{frameCore(), m::MachineEpoch{7}, m::Revision{1234}}),
        NativeOutcome::committed{effects});
    return m::Bridge::Native::renderResponse(machine, 99);
}

// Uses the same core as the committed frame but with a rejected outcome and no effects, so the two
// benchmarks differ in what the response says about the command.
std::string refusedText() {
    const NativeMachine machine = NativeMachine::withOutcome(
        NativeMachine::fresh(m::VersionedState{frameCore(), m::MachineEpoch{7}, m::Revision{1234}}),
        NativeOutcome::rejected{m::Error::invalidState{}});
    return m::Bridge::Native::renderResponse(machine, 100);
}

// Parses once before timing, so that a text the parser refuses ends the benchmark with an error
// instead of being measured as a quick failure.
void parseBench(benchmark::State& state, const std::string& text) {
    if (!qz_game_machine::decoder::parse_report(text)) {
        state.SkipWithError("the response does not parse");
        return;
    }
    // Read after the trial parse, whose allocations are therefore left out.
    const uint64_t before = allocationCount;
    for (auto _ : state) {
        auto report = qz_game_machine::decoder::parse_report(text);
        benchmark::DoNotOptimize(report);
    }
    // kAvgIterations divides the total by the number of iterations, which gives allocations per
    // parse. The byte count below is the size of one text and needs no division.
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocationCount - before),
                                                  benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseReportEightPlayerFrame(benchmark::State& state) {
    // The text is rendered once, before the loop, and the temporary lives until parseBench
    // returns.
    parseBench(state, frameText());
}
BENCHMARK(BM_ParseReportEightPlayerFrame);

void BM_ParseReportRefusedCommand(benchmark::State& state) {
    parseBench(state, refusedText());
}
BENCHMARK(BM_ParseReportRefusedCommand);

}  // namespace
