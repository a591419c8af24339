/*
 * Checks that Machine::init builds a well-formed state at revision 0 from an epoch, rules, a
 * monotonic time and a seed, and refuses rules that break the state invariant.
 */
#include "machine/Machine.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace QzGameMachine {
namespace MachineTest {
namespace {

// Base rules that init accepts; the refusal test changes one field in each copy, so an error can
// be laid to that field.
Rules playableRules() {
    Rules rules;
    rules.mode = QzGamelogicModel::RespawnMode::tdm;
    rules.rocketSpeed = QzGamelogicModel::F32Bits{0x44160000u};  // 600.0f
    return rules;
}

TEST(MachineInit, BuildsRevisionZeroWithTheInitialCore) {
    const Rules rules = playableRules();
    const auto state = Machine::init(MachineEpoch{6}, rules, MonotonicDurationNs{7}, 123);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->machineEpoch, MachineEpoch{6});
    EXPECT_EQ(state->revision, Revision{0});
    EXPECT_EQ(state->core, Core::initial(rules, MonotonicDurationNs{7}, 123));
    EXPECT_EQ(state->core.rng, GameplayRng::seed(123));
    EXPECT_EQ(state->core.deliveries.journalNumbers, CounterState::next(1));
    EXPECT_TRUE(VersionedState::wellFormed(*state));
}

TEST(MachineInit, RefusesRulesTheInvariantRejects) {
    Rules zeroSpeed = playableRules();
    zeroSpeed.rocketSpeed = QzGamelogicModel::F32Bits{0};
    Rules negativeArmor = playableRules();
    negativeArmor.armorAbsorb = QzGamelogicModel::F32Bits{0xBF000000u};  // -0.5f
    // The other arguments are ordinary, and both rule sets must end in the same invalidState.
    for (const Rules& rules : {zeroSpeed, negativeArmor}) {
        const auto state = Machine::init(MachineEpoch{1}, rules, MonotonicDurationNs{1}, 0);
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error(), Error(Error::invalidState{}));
    }
}

}  // namespace
}  // namespace MachineTest
}  // namespace QzGameMachine
