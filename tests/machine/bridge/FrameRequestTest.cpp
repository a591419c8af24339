// The native machine's per-request step: which runtime triggers the frame's
// contact resolution is told about.
#include "machine/bridge/FrameRequest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Bridge::Native {
namespace FrameRequestTest {
namespace {

using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Surface;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The game clock of these tests. A trigger is due when its next activation is at or before this:
// 4000 is due, 4001 is not.
constexpr uint64_t kNowMs = 4000;

// A floor pad 100 wide facing up, centred at (x, 0, 0).
Surface padAt(double x) {
    // Corners lie 50 to each side in x and z at height 0, and the normal (0, 1, 0) makes up the
    // side that can be stepped on.
    auto pad = QzGamelogicModel::Geometry::Float64::tryMakeSurfaceWithNormal(
        false, {{x - 50, 0, 50}, {x + 50, 0, 50}, {x + 50, 0, -50}, {x - 50, 0, -50}}, {0, 1, 0});
    EXPECT_TRUE(pad);
    return *pad;
}

// Returns a reference into the core, so writes through it change the core the test goes on to use.
ActiveSlot& slotOf(Core& core, uint64_t slot) {
    return TestStates::activeAt(core, slot);
}

// Moves a seated body, alive or dead. The slot must hold one of the two: for any other life
// std::get throws, which is why the spectator is never placed.
void placeAt(Core& core, uint64_t slot, Vec3F32 position,
             Vec3F32 velocity = TestStates::at(0, 0, 0)) {
    PlayerLife& life = slotOf(core, slot).actor.life;
    AlivePlayer* body = std::get_if<AlivePlayer>(&life.value);
    if (body == nullptr) body = &std::get<DeadPlayer>(life.value).body;
    body->position = position;
    // The previous position is set too, so that the placement does not look like a move across the
    // map within the frame.
    body->previousPosition = position;
    body->velocity = velocity;
    body->movement.reset();
}

// Gives the core one trigger per entry, with the list index as the trigger index and the other
// trigger fields at their defaults. The old list is replaced whole.
void setTriggers(Core& core, const std::vector<uint64_t>& nextActivationMs) {
    std::vector<RuntimeTrigger> triggers(nextActivationMs.size());
    for (size_t i = 0; i < triggers.size(); ++i)
        triggers[i].nextActivationAtMs = nextActivationMs[i];
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::move(triggers));
}

TEST(FrameRequestTriggers, LowestAliveActivatorPerDueTrigger) {
    // Pads at x = 0, 1000, 2000, 3000. Slot 0 is dead on pad 0, slot 1
    // spectates, slots 2 and 5 stand on pad 0, slot 3 on pad 1 (due 1 ms
    // from now), slot 4 on pad 2 (due exactly now), slot 6 on pad 3
    // rising off it.
    const std::vector<Surface> pads = {padAt(0), padAt(1000), padAt(2000), padAt(3000)};
    Core core = StateBuilder()
                    .gameTime(kNowMs)
                    .human(0, SeatLife::dead)
                    .human(1, SeatLife::spectating)
                    .bot(2)
                    .human(3)
                    .bot(4)
                    .human(5)
                    .bot(6)
                    .core();
    // Bodies are placed 10 above the pads, within this radius, so reach does not decide anything
    // in this test.
    core.rules.playerRadius = 16;
    // Against a clock of 4000: trigger 0 is long due, trigger 1 waits until 4001, trigger 2 is due
    // at exactly 4000 and trigger 3 has been due since 3999.
    setTriggers(core, {0, kNowMs + 1, kNowMs, kNowMs - 1});
    placeAt(core, 0, TestStates::at(0, 10, 0));
    placeAt(core, 2, TestStates::at(5, 10, 0));
    placeAt(core, 3, TestStates::at(1000, 10, 0));
    placeAt(core, 4, TestStates::at(2000, 10, 0));
    placeAt(core, 5, TestStates::at(-5, 10, 0));
    placeAt(core, 6, TestStates::at(3000, 10, 0), TestStates::at(0, 300, 0));

    const auto touches = tryRuntimeTriggerTouches(pads, core);
    ASSERT_TRUE(touches.has_value());
    // Trigger 0 goes to slot 2: slot 0 is lower but dead, and slot 5 is alive but higher. Slot 4
    // gets trigger 2. Slot 3 stands on a pad that is not due, and slot 6 is moving up at 300.
    const std::vector<RuntimeTriggerTouch> expected = {{seatId(2), 0}, {seatId(4), 2}};
    EXPECT_EQ(*touches, expected);

    // Slot 6 falling onto its pad activates it.
    placeAt(core, 6, TestStates::at(3000, 10, 0), TestStates::at(0, -300, 0));
    // Just the sign of slot 6's vertical velocity changed, from 300 to -300, so direction alone
    // decides this touch. The result stays in trigger order.
    const auto falling = tryRuntimeTriggerTouches(pads, core);
    ASSERT_TRUE(falling.has_value());
    const std::vector<RuntimeTriggerTouch> withFall = {
        {seatId(2), 0}, {seatId(4), 2}, {seatId(6), 3}};
    EXPECT_EQ(*falling, withFall);
}

// The player is fixed 20 above the pad and the radius varies. 19 falls short and 20 touches, so
// the limit is inclusive; 32767, the largest int16_t, must reach without overflowing.
TEST(FrameRequestTriggers, ThePlayerRadiusDecidesTheReach) {
    const std::vector<Surface> pads = {padAt(0)};
    struct Case {
        int16_t radius;
        bool touched;
    };
    for (const Case c : {Case{19, false}, Case{20, true}, Case{32767, true}, Case{1, false}}) {
        SCOPED_TRACE(c.radius);
        Core core = StateBuilder().gameTime(kNowMs).human(7).core();
        core.rules.playerRadius = c.radius;
        // Due exactly now, so the activation time cannot be what withholds a touch.
        setTriggers(core, {kNowMs});
        placeAt(core, 7, TestStates::at(0, 20, 0));
        const auto touches = tryRuntimeTriggerTouches(pads, core);
        ASSERT_TRUE(touches.has_value());
        EXPECT_EQ(touches->size(), c.touched ? 1u : 0u);
    }
}

// Surfaces and triggers are paired by index, so their counts must agree. A mismatch is refused as
// an invalid state in both directions instead of working on the shorter list.
TEST(FrameRequestTriggers, SurfacesMustMatchTheTriggers) {
    Core core = StateBuilder().gameTime(kNowMs).human(0).core();
    const std::vector<Surface> one = {padAt(0)};
    const std::vector<Surface> none;
    setTriggers(core, {});
    // No surfaces and no triggers do match: the result is an empty list, not an error.
    EXPECT_EQ(tryRuntimeTriggerTouches(none, core), std::vector<RuntimeTriggerTouch>{});
    EXPECT_EQ(tryRuntimeTriggerTouches(one, core), std::unexpected(Error{Error::invalidState{}}));
    // Two triggers against one surface, then against none. Having no surfaces at all is not an
    // exception to the rule.
    setTriggers(core, {0, 0});
    EXPECT_EQ(tryRuntimeTriggerTouches(one, core), std::unexpected(Error{Error::invalidState{}}));
    EXPECT_EQ(tryRuntimeTriggerTouches(none, core), std::unexpected(Error{Error::invalidState{}}));
}

}  // namespace
}  // namespace FrameRequestTest
}  // namespace QzGameMachine::Bridge::Native
