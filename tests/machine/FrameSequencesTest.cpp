// Random frames and host commands through the native step: every state
// keeps the invariant, and no frame is refused but for a cause the sequence
// drew on purpose. One seed per test, so that the seeds run side by side.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "machine/types/Rules.hpp"
#include "tests/machine/FrameFixtures.hpp"
#include "tests/machine/FrameSequences.hpp"

namespace QzGameMachine {
namespace FrameSequencesTest {
namespace {

using namespace FrameFixtures;

const NativeWorld& sequenceWorld() {
    static const NativeWorld world = smallNativeWorld();
    return world;
}

TEST(FrameSequences, EveryModeHasAWellFormedSceneOnEveryWorldThatServesIt) {
    uint64_t served = 0;
    for (uint64_t mode = 0; mode < 8; ++mode) {
        for (uint64_t world = 0; world < sceneWorldCount; ++world) {
            const auto respawnMode = static_cast<QzGamelogicModel::RespawnMode>(mode);
            const auto scenery = static_cast<SceneWorld>(world);
            if (!sceneWorldServes(scenery, respawnMode)) continue;
            SCOPED_TRACE(mode * 10 + world);
            ++served;
            EXPECT_TRUE(fullyWellFormed(sceneOn(sequenceWorld(), respawnMode, scenery)));
        }
    }
    EXPECT_EQ(served, 8u * 5u - 3u - 2u);
}

TEST(FrameSequences, EveryRuleKeyHasItsAcceptedRangeDrawn) {
    for (unsigned tag = 0; tag < ruleKeyCount; ++tag) {
        const RuleKey key = static_cast<RuleKey>(tag);
        SCOPED_TRACE(std::string(ruleKeyName(key)));
        const RuleKeyRange range = ruleKeyRangeOf(key);
        if (range.kind == RuleValueKind::range) {
            EXPECT_TRUE(supports(key, range.lo));
            EXPECT_TRUE(supports(key, range.hi));
            EXPECT_FALSE(supports(key, range.hi + 1));
            if (range.lo > 0) {
                EXPECT_FALSE(supports(key, range.lo - 1));
            }
        }
        // The scene's own value is one the key accepts.
        EXPECT_TRUE(
            supports(key, ruleValueOf(playingRules(QzGamelogicModel::RespawnMode::ffa), key)));
    }
    EXPECT_EQ(ruleKeyRangeOf(RuleKey::armorAbsorb).kind, RuleValueKind::armorFactor);
    EXPECT_EQ(ruleKeyRangeOf(RuleKey::rocketSpeed).kind, RuleValueKind::nonZeroFloat);
    EXPECT_EQ(ruleKeyRangeOf(RuleKey::botInaccuracy).kind, RuleValueKind::finiteDouble);
    EXPECT_EQ(ruleKeyRangeOf(RuleKey::playerRadius).lo, 1u);
    EXPECT_EQ(ruleKeyRangeOf(RuleKey::gravity).hi, 2147483647u);
}

// 1600 steps in two scenes, so that the four seeds meet eight of them.
void expectCleanRun(uint64_t seed) {
    const FrameSequenceOutcome outcome = runFrameSequences(sequenceWorld(), seed, 1600, 800);
    EXPECT_EQ(outcome.fault, "");
    EXPECT_EQ(outcome.steps, 1600u);
    EXPECT_EQ(outcome.scenes, 2u);
    EXPECT_GT(outcome.frames - outcome.refusedFrames, 300u);
    EXPECT_GT(outcome.refusedFrames, 0u);
    EXPECT_GT(outcome.commands - outcome.refusedCommands, 100u);
    EXPECT_GT(outcome.ruleCommits, 10u);
    EXPECT_GT(outcome.ruleDraws, outcome.ruleCommits);
    EXPECT_GT(outcome.modeDraws, 0u);
}

TEST(FrameSequences, RandomFramesAndCommandsSeed1) {
    expectCleanRun(1);
}
TEST(FrameSequences, RandomFramesAndCommandsSeed2) {
    expectCleanRun(2);
}
TEST(FrameSequences, RandomFramesAndCommandsSeed3) {
    expectCleanRun(3);
}
TEST(FrameSequences, RandomFramesAndCommandsSeed4) {
    expectCleanRun(4);
}

}  // namespace
}  // namespace FrameSequencesTest
}  // namespace QzGameMachine
