/*
 * Exercises Machine::decideBotWithContext on one small fixed state, first with requests that must
 * be refused and then with decisions that must be committed. The helpers build a state, a decision
 * context and a request that agree with each other, and the refusal cases then alter the request,
 * the context or the stored brain. The inaccuracy travels twice, as raw bits in the command and as
 * a double in the context, and the two have to match bit for bit. Accepted commits are compared
 * with a direct call of decideBot on the same brain, input and context.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/bot/Dispatch.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MachineDecideBotTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;
using Result = std::expected<Commit, Error>;

// Kept as bits because the command carries bits; contextFor turns the same pattern into the double
// 352.0.
constexpr uint64_t kInaccuracyBits = 0x4076000000000000u;  // 352.0

std::string describe(const Result& result) {
    return result ? "commit of revision " + std::to_string(result->state.revision.value)
                  : repr(result.error());
}

// Team deathmatch at 7000 ms: slot 0 an alive human, 1 an alive cyan bot
// with a legacy brain, 2 a dead bot, 3 an alive gold bot.
VersionedState botState() {
    Core core = StateBuilder(RespawnMode::tdm)
                    .gameTime(7000)
                    .human(0, SeatLife::alive, RespawnTeam::cyan)
                    .bot(1, SeatLife::alive, RespawnTeam::cyan)
                    .bot(2, SeatLife::dead, RespawnTeam::gold)
                    .bot(3, SeatLife::alive, RespawnTeam::gold)
                    .core();
    // Brains are indexed by slot, so this entry belongs to the bot in slot 1. The refusal test
    // empties it in a copy, and the commit test compares it.
    core.bots[1] = BotBrain::initialize(BotProfile::legacyV1, 7);
    // The held view and pressed fire give the legacy brain an input to replace: the commit test
    // expects its decision to differ from this one.
    activeAt(core, 1).actor.input.view = View{300, -20};
    activeAt(core, 1).actor.input.fire1 = true;
    // Revision 9 is the base of both tests: 8 counts as stale, and a commit must carry 10.
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{9}};
}

// Throws std::bad_variant_access when the slot holds no active occupant. The reference points into
// core, so core has to outlive it.
const Actor& occupantAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

// The context of the bot in the slot of state: everything in sight, no wall.
DecisionContext contextFor(const VersionedState& state, uint64_t slot, uint64_t bits) {
    // The five fields filled below are the ones the refusal cases later change one at a time.
    DecisionContext context = emptyDecisionContext();
    context.slot = slot;
    context.team = occupantAt(state.core, slot).team;
    context.now = state.core.gameNow;
    context.mode = state.core.rules.mode;
    // bit_cast keeps all 64 bits, NaN payload included. A numeric conversion would yield a huge
    // number instead of 352.0.
    context.inaccuracy = std::bit_cast<double>(bits);
    return context;
}

// The version comes from the state, so the envelope passes; actor and bits stay free so that a
// case can name a wrong seat or another pattern.
Request decideRequest(const VersionedState& state, ActorId actor, uint64_t bits) {
    return Request{state.version(), Command::decideBot{actor, bits}, requestSchemaVersion};
}

TEST(MachineDecideBot, RefusesInOrderAndKeepsTheState) {
    const VersionedState state = botState();
    const ActorId bot = seatId(1);
    const DecisionContext good = contextFor(state, 1, kInaccuracyBits);
    // Works on a fresh copy of the good context, so one case's change never leaks into the next.
    auto changed = [&](auto change) {
        DecisionContext context = good;
        change(context);
        return context;
    };
    VersionedState emptyBrain = state;
    TestStates::editCore(emptyBrain, [](Core& core) { core.bots[1] = BotBrain{}; });
    // The state is held by pointer, so state and emptyBrain must outlive the table.
    struct Case {
        const char* name;
        const VersionedState* state;
        Request request;
        DecisionContext context;
        Error error;
    };
    const MachineVersion stale{state.machineEpoch, Revision{8}};
    // The expected errors fix the order of the checks: envelope, command kind, actor, then
    // context. In the slot 6, 0 and 2 cases the context slot is changed to match the request,
    // while its team still comes from slot 1. Adding 1 to the bits moves 352.0 by just 2^-44, and
    // that already counts as a mismatch.
    const std::vector<Case> cases = {
        {"the envelope before the command", &state,
         Request{stale, Command::advanceGameBy{16}, requestSchemaVersion}, good,
         Error::staleRevision{Revision{8}, Revision{9}}},
        {"another command", &state,
         Request{state.version(), Command::advanceGameBy{16}, requestSchemaVersion}, good,
         Error::invalidState{}},
        {"an old occupant epoch", &state, decideRequest(state, seatId(1, 1), kInaccuracyBits), good,
         Error::actorUnavailable{seatId(1, 1)}},
        {"a free slot before the context", &state, decideRequest(state, seatId(6), kInaccuracyBits),
         changed([](DecisionContext& c) { c.slot = 6; }), Error::actorUnavailable{seatId(6)}},
        {"a slot out of range", &state, decideRequest(state, seatId(8), kInaccuracyBits), good,
         Error::actorUnavailable{seatId(8)}},
        {"a human before the context", &state, decideRequest(state, seatId(0), kInaccuracyBits),
         changed([](DecisionContext& c) { c.slot = 0; }), Error::wrongActorKind{seatId(0)}},
        {"a dead bot", &state, decideRequest(state, seatId(2), kInaccuracyBits),
         changed([](DecisionContext& c) { c.slot = 2; }), Error::wrongActorKind{seatId(2)}},
        {"another slot", &state, decideRequest(state, bot, kInaccuracyBits),
         changed([](DecisionContext& c) { c.slot = 3; }), Error::invalidState{}},
        {"another team", &state, decideRequest(state, bot, kInaccuracyBits),
         changed([](DecisionContext& c) { c.team = RespawnTeam::gold; }), Error::invalidState{}},
        {"one millisecond late", &state, decideRequest(state, bot, kInaccuracyBits),
         changed([](DecisionContext& c) { c.now = GameTime{7001}; }), Error::invalidState{}},
        {"one millisecond early", &state, decideRequest(state, bot, kInaccuracyBits),
         changed([](DecisionContext& c) { c.now = GameTime{6999}; }), Error::invalidState{}},
        {"another mode", &state, decideRequest(state, bot, kInaccuracyBits),
         changed([](DecisionContext& c) { c.mode = RespawnMode::ctf; }), Error::invalidState{}},
        {"an inaccuracy one bit off", &state, decideRequest(state, bot, kInaccuracyBits),
         changed(
             [](DecisionContext& c) { c.inaccuracy = std::bit_cast<double>(kInaccuracyBits + 1); }),
         Error::invalidState{}},
        // Equal as numbers, not as patterns.
        {"negative zero for zero", &state, decideRequest(state, bot, 0),
         changed([](DecisionContext& c) { c.inaccuracy = -0.0; }), Error::invalidState{}},
        {"the empty brain", &emptyBrain, decideRequest(emptyBrain, bot, kInaccuracyBits), good,
         Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = *c.state;
        const Result result = Machine::decideBotWithContext(*c.state, c.request, c.context);
        // Has to stop here on a success, since reading error() from a result that holds a commit
        // is undefined.
        ASSERT_FALSE(result.has_value()) << describe(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(*c.state, before);
        EXPECT_EQ(c.state->revision, Revision{9});
    }
}

TEST(MachineDecideBot, StoresTheDecidedInputAndBrainInOneRevision) {
    const VersionedState legacy = botState();
    // A dummy brain whose input is already what it decides.
    VersionedState settledDummy = legacy;
    // Runs the dummy once and stores its decision as the held input, so that deciding again should
    // change nothing. Only the time is set in this context; the loop below confirms the result
    // still holds with the full one.
    TestStates::editCore(settledDummy, [](Core& core) {
        core.bots[1] = BotBrain{BotBrain::Dummy{}};
        Actor& actor = activeAt(core, 1).actor;
        DecisionContext context = emptyDecisionContext();
        context.now = core.gameNow;
        actor.input = decideBot(core.bots[1], actor.input, context).input;
    });
    // A NaN never equals itself as a number, so this case passes only if the patterns are
    // compared.
    const uint64_t nan = 0x7FF8000000000123u;
    struct Case {
        const char* name;
        const VersionedState* state;
        uint64_t bits;
        bool inputChanges;
    };
    const Case cases[] = {
        {"a legacy brain", &legacy, kInaccuracyBits, true},
        {"a NaN inaccuracy matched by its pattern", &legacy, nan, true},
        {"a dummy brain deciding what it holds", &settledDummy, kInaccuracyBits, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState& state = *c.state;
        const DecisionContext context = contextFor(state, 1, c.bits);
        const Actor& before = occupantAt(state.core, 1);
        // Predicts the outcome independently of the machine. This relies on decideBot returning
        // equal results for equal arguments.
        const BotDecisionResult decided = decideBot(state.core.bots[1], before.input, context);
        // Checks the table's own claim first, so the dummy case really is one without an input
        // change.
        EXPECT_EQ(decided.input != before.input, c.inputChanges);

        const Result result =
            Machine::decideBotWithContext(state, decideRequest(state, seatId(1), c.bits), context);
        ASSERT_TRUE(result.has_value()) << describe(result);
        EXPECT_EQ(result->baseVersion, state.version());
        // The revision moves from 9 to 10 even when the decided input equals the held one.
        EXPECT_EQ(result->state.revision, Revision{10});
        EXPECT_TRUE(result->effects.empty());
        // Only the input and the brain of slot 1 are replaced, so a commit that touches anything
        // else in the core fails the comparison.
        Core expected = state.core;
        activeAt(expected, 1).actor.input = decided.input;
        expected.bots[1] = decided.brain;
        EXPECT_EQ(result->state.core, expected);
    }
}

}  // namespace
}  // namespace MachineDecideBotTest
}  // namespace QzGameMachine
