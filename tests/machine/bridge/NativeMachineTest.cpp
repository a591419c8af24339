// The native machine value: a fresh machine, folding a step's result into
// the next value, and the machine's forms of the per-request step.
#include "machine/bridge/NativeMachine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

using NativeMachineFixtures::sceneMachine;
using NativeMachineFixtures::sharesWorld;

// Effects numbered by their index, {0, 1}, {1, 2} and so on, so a lost, repeated or reordered one
// makes the lists differ.
std::vector<TransientEffect> nativeMachineEffects(uint64_t count) {
    std::vector<TransientEffect> effects;
    for (uint64_t i = 0; i < count; ++i)
        effects.push_back(TransientEffect{TransientEffect::ClockRegressed{i, i + 1}});
    return effects;
}

TEST(NativeMachineValue, AFreshMachineHasNothingBesideItsState) {
    const VersionedState state = TestStates::StateBuilder().withoutWorld().state();
    const NativeMachine machine = NativeMachine::fresh(state);
    EXPECT_EQ(machine.state, state);
    EXPECT_EQ(machine.outcome, NativeOutcome(NativeOutcome::initialized{}));
    EXPECT_EQ(machine.triggerSurfaces, nullptr);
    EXPECT_EQ(machine.geometry, nullptr);
    EXPECT_FALSE(machine.lastFrameTick);
    // The frame's view must cope with a machine that has no world: null surfaces become an empty
    // span, and the geometry stays a null pointer.
    const FrameWorld view = NativeMachine::frameWorld(machine);
    EXPECT_EQ(view.geometry, nullptr);
    EXPECT_TRUE(view.triggerSurfaces.empty());
}

// surfaceOutcome folds a step's result, a commit or an error, into the next machine. On an error
// it carries everything over except the outcome.
TEST(NativeMachineValue, ARefusalChangesOnlyTheOutcome) {
    NativeMachine machine = sceneMachine();
    // A tick and an earlier outcome are set by hand, so the test can tell that the tick is kept
    // and the old outcome is replaced.
    machine.lastFrameTick = 12;
    machine.outcome = NativeOutcome::invalidCommand{3};
    const Error error = Error::playerNotAlive{ActorId{2, OccupantEpoch{5}}};
    const NativeMachine next = NativeMachine::surfaceOutcome(machine, std::unexpected(error));
    EXPECT_EQ(next.state, machine.state);
    EXPECT_EQ(next.outcome, NativeOutcome(NativeOutcome::rejected{error}));
    EXPECT_TRUE(sharesWorld(machine, next));
    EXPECT_EQ(next.lastFrameTick, std::optional<uint64_t>(12));
}

TEST(NativeMachineValue, ACommitGivesItsStateAndMovesItsEffectsOut) {
    NativeMachine machine = sceneMachine();
    machine.lastFrameTick = 4;
    const VersionedState newState = TestStates::StateBuilder().human(3).state(9);
    // A list of exactly the allowed maximum must still be accepted, and makes this the largest
    // commit there can be.
    std::optional<TransientEffects> effects =
        TransientEffects::tryOfList(nativeMachineEffects(maxTransientEffectsPerCommit));
    ASSERT_TRUE(effects);
    Commit commit{VersionedState::version(machine.state), newState, std::move(*effects)};
    // Taken before the commit is moved from. Moving a vector keeps its buffer, so finding this
    // address again in the outcome proves that the effects were moved through and not copied.
    const TransientEffect* storage = commit.effects.list().data();

    const NativeMachine next = NativeMachine::surfaceOutcome(machine, std::move(commit));
    EXPECT_EQ(next.state, newState);
    const auto* committed = std::get_if<NativeOutcome::committed>(&next.outcome.value);
    ASSERT_NE(committed, nullptr);
    EXPECT_EQ(committed->effects, nativeMachineEffects(maxTransientEffectsPerCommit));
    EXPECT_EQ(committed->effects.data(), storage);
    EXPECT_TRUE(sharesWorld(machine, next));
    // A commit from a single step is not a frame, so the last frame tick stays at 4.
    EXPECT_EQ(next.lastFrameTick, std::optional<uint64_t>(4));
}

TEST(NativeMachineValue, TheMachineFormsReadTheMachinesWorld) {
    const NativeMachine machine = sceneMachine();
    const FrameWorld view = NativeMachine::frameWorld(machine);
    // The view borrows the machine's geometry and surfaces by address and owns neither, so the
    // machine must outlive it.
    EXPECT_EQ(view.geometry, machine.geometry.get());
    EXPECT_EQ(view.triggerSurfaces.data(), machine.triggerSurfaces->data());
    EXPECT_EQ(view.triggerSurfaces.size(), 3u);

    // The bot in slot 2 gets a context over the world, and none without it.
    const ActorId bot = TestStates::seatId(2);
    EXPECT_TRUE(NativeMachine::tryBotDecisionContext(machine, machine.state, bot, 0));
    // Same state, no world: a difference between the two machines' answers can come from the world
    // alone.
    const NativeMachine bare = NativeMachine::fresh(machine.state);
    EXPECT_FALSE(NativeMachine::tryBotDecisionContext(bare, machine.state, bot, 0));

    // The route is the one over the view; without geometry a move is refused.
    const Request contacts =
        FrameFixtures::requestOn(machine.state, Command::resolveFrameContacts{});
    // The machine's form must give the same result as the free function called over the view, so
    // that there is one routing of requests and not two.
    EXPECT_EQ(NativeMachine::executeFrameRequest(machine, machine.state, contacts),
              executeFrameRequest(view, machine.state, contacts));
    EXPECT_EQ(NativeMachine::executeFrameRequest(bare, machine.state, contacts),
              std::unexpected(Error{Error::invalidState{}}));
}

// Equality looks at the contents of the world, not at its addresses, and still tells a missing
// geometry from a present one.
TEST(NativeMachineValue, EqualityComparesTheWorldByItsSurfaces) {
    // Two separate builds: their worlds are different allocations, so sharesWorld is false while
    // the values are equal.
    const NativeMachine a = sceneMachine();
    const NativeMachine b = sceneMachine();
    EXPECT_FALSE(sharesWorld(a, b));
    EXPECT_EQ(a, b);
    NativeMachine c = a;
    c.geometry = nullptr;
    EXPECT_NE(a, c);
    NativeMachine d = a;
    // An empty surface list and a null one count as equal, since both give a frame no surfaces.
    // Each still differs from the scene with its three.
    d.triggerSurfaces = std::make_shared<const NativeMachine::Surfaces>();
    NativeMachine e = a;
    e.triggerSurfaces = nullptr;
    EXPECT_EQ(d, e);
    EXPECT_NE(a, d);
    NativeMachine f = a;
    // Tick 0 is not the same as no tick: the next frame 0 would be stale on one machine and
    // accepted on the other.
    f.lastFrameTick = 0;
    EXPECT_NE(a, f);
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
