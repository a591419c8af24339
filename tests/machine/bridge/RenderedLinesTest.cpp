// The lines a handle remembers between responses: whatever was rendered
// through them before (a commit, a refusal, a candidate that never reached
// the cell, another scene), a response written through them is byte for
// byte the one a fresh render gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/FrameSequences.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/CommandSequences.hpp"
#include "tests/support/SequenceDraws.hpp"

namespace QzGameMachine::rendered_lines_test {
namespace {

using Bridge::Native::MachineCell;
using Bridge::Native::NativeMachine;
using Bridge::Native::NativeOutcome;
using Bridge::Native::RenderedLines;
using Bridge::Native::ResponseBuffer;

NativeMachine machineAfter(const VersionedState& before, const std::expected<Commit, Error>& r) {
    if (!r) {
        return NativeMachine::withOutcome(NativeMachine::fresh(before),
                                          NativeOutcome::rejected{r.error()});
    }
    return NativeMachine::withOutcome(NativeMachine::fresh(r->state),
                                      NativeOutcome::committed{r->effects.list()});
}

NativeMachine machineAfter(const VersionedState& before,
                           const std::expected<FrameReport, FrameError>& r) {
    if (!r) {
        return NativeMachine::withOutcome(NativeMachine::fresh(before),
                                          NativeOutcome::frameRejected{r.error()});
    }
    return NativeMachine::withOutcome(NativeMachine::fresh(r->state),
                                      NativeOutcome::committed{r->effects});
}

// Renders every machine it is shown through one set of remembered lines
// and compares with a fresh render. Now and then it renders one of the last
// few machines again instead, as after a candidate the commit discarded, or
// the previous value after a refusal.
struct FreshComparison {
    RenderedLines lines;
    std::deque<NativeMachine> recent;
    TestStates::SequenceDraws draws;
    uint64_t renders = 0;
    uint64_t mismatches = 0;
    std::string firstMismatch;

    explicit FreshComparison(uint64_t seed) : draws{seed} {}

    void compare(const NativeMachine& machine) {
        const uint64_t ordinal = draws.below(1000);
        const std::string fresh = Bridge::Native::renderResponse(machine, ordinal);
        const std::string kept(Bridge::Native::renderResponse(machine, ordinal, lines));
        ++renders;
        if (kept != fresh && mismatches++ == 0) {
            firstMismatch = "render " + std::to_string(renders) + ":\n" + kept + "\nfresh:\n" + fresh;
        }
    }

    void show(NativeMachine machine) {
        compare(machine);
        recent.push_back(std::move(machine));
        if (recent.size() > 4) recent.pop_front();
        if (draws.chance(15)) compare(recent[draws.below(recent.size())]);
    }
};

TEST(RenderedLines, RandomFramesAndHostCommandsRenderAsFresh) {
    const FrameFixtures::NativeWorld world = FrameFixtures::smallNativeWorld();
    for (const uint64_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        FreshComparison comparison{seed};
        FrameFixtures::FrameSequenceWatch watch;
        watch.command = [&](const VersionedState& before, const std::expected<Commit, Error>& r) {
            comparison.show(machineAfter(before, r));
        };
        watch.frame = [&](const VersionedState& before,
                          const std::expected<FrameReport, FrameError>& r) {
            comparison.show(machineAfter(before, r));
        };
        // Four scenes, so that modes, worlds and rosters change under the lines.
        const auto outcome = FrameFixtures::runFrameSequences(world, seed, 600, 150, &watch);
        EXPECT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.scenes, 4u);
        EXPECT_GT(comparison.renders, 600u);
        EXPECT_EQ(comparison.mismatches, 0u) << comparison.firstMismatch;
    }
}

TEST(RenderedLines, RandomCommandSequencesRenderAsFresh) {
    FreshComparison comparison{21};
    const auto outcome = TestStates::runCommandSequences(
        21, 1500, [&](const VersionedState& before, const std::expected<Commit, Error>& r) {
            comparison.show(machineAfter(before, r));
        });
    EXPECT_EQ(outcome.fault, "");
    EXPECT_GT(outcome.states, 2u);
    EXPECT_GT(comparison.renders, 1500u);
    EXPECT_EQ(comparison.mismatches, 0u) << comparison.firstMismatch;
}

std::string textOf(const ResponseBuffer& out) {
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// The process allocator with every block refused, while it lives.
struct RefusingAllocator {
    static void* refuse(size_t) { return nullptr; }
    Bridge::Native::BlockAllocator previous =
        Bridge::Native::replaceBlockAllocatorForTest(refuse);
    ~RefusingAllocator() { Bridge::Native::replaceBlockAllocatorForTest(previous); }
};

// Random records through the step export, with now and then a commit of
// another scene's machine that fails for want of memory after its response
// was written through the cell's lines: every reply is the fresh render of
// what the cell then holds.
TEST(RenderedLines, TheStepExportAnswersFreshRendersAcrossFailedCommits) {
    void* block = Bridge::Native::allocateBlock(sizeof(MachineCell));
    MachineCell* cell = new (block) MachineCell{
        std::make_shared<const NativeMachine>(NativeMachineFixtures::sceneMachine())};
    const NativeMachine other =
        NativeMachineFixtures::sceneMachine(QzGamelogicModel::RespawnMode::tdm);
    TestStates::SequenceDraws draws{8181};
    uint64_t failed = 0;
    for (uint64_t ordinal = 0; ordinal < 300; ++ordinal) {
        SCOPED_TRACE(ordinal);
        ResponseBuffer out{nullptr, 0};
        if (draws.chance(10)) {
            const auto held = cell->machine;
            NativeMachine candidate = other;
            {
                RefusingAllocator refusing;
                ASSERT_EQ(Bridge::Native::commit_machine_response(*cell, std::move(candidate),
                                                                  ordinal, out),
                          QZ_GAME_MACHINE_ALLOCATION_FAILED);
            }
            ASSERT_EQ(cell->machine, held);
            ++failed;
            continue;
        }
        TestSupport::CommandRecord record;
        record.tag = draws.chance(80) ? draws.byte(84) : draws.byte(256);
        for (uint64_t& word : record.words)
            word = draws.chance(85) ? draws.below(draws.chance(50) ? 9 : 200) : draws.next();
        const auto& w = record.words;
        ASSERT_EQ(qz_game_machine_step(cell, record.tag, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                       ordinal, &out),
                  QZ_GAME_MACHINE_OK);
        EXPECT_EQ(textOf(out), Bridge::Native::renderResponse(*cell->machine, ordinal));
        qz_game_machine_buffer_free(&out);
    }
    EXPECT_GT(failed, 10u);
    qz_game_machine_free(cell);
}

}  // namespace
}  // namespace QzGameMachine::rendered_lines_test
