/*
 * Exercises the snapshot export of the C interface on cells built directly from test states. A
 * successful call must give the same text as the internal renderer and leave the cell's machine
 * untouched. The other tests cover null arguments, a failing block allocator, a refused commit and
 * a failed start-up, and check the status together with what is left in the out buffer. Filled
 * buffers go back through the export's own free function, and replaced process-wide hooks are
 * either restored or confined to a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/RuntimeStartUp.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/support/SnapshotReader.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ExportsSnapshotTest {
namespace {

namespace Native = Bridge::Native;
using Native::NativeMachine;
using QzGamelogicModel::RespawnMode;

// The machine sits behind a shared pointer to const, so a test can keep a second reference and
// later compare identity as well as content.
Native::MachineCell cellOf(VersionedState state) {
    return Native::MachineCell{
        std::make_shared<const NativeMachine>(NativeMachine::fresh(std::move(state)))};
}

// Uses the given length, so the buffer needs no terminator. The result is a copy that stays valid
// after the buffer is freed.
std::string textOf(const qz_game_machine_response_buffer& out) {
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// With a null cell the out buffer keeps its old pointer and length 77. This differs from the
// allocation and start-up failures below, which set it to null and 0.
TEST(SnapshotExport, NullArgumentsWriteNothing) {
    Native::MachineCell cell = cellOf(TestStates::StateBuilder(RespawnMode::ctf).state(3));
    uint8_t sentinel = 0;
    qz_game_machine_response_buffer out{&sentinel, 77};
    EXPECT_EQ(qz_game_machine_snapshot_projection(nullptr, &out), QZ_GAME_MACHINE_BAD_ARGUMENT);
    EXPECT_EQ(out.data, &sentinel);
    EXPECT_EQ(out.length, 77u);
    EXPECT_EQ(qz_game_machine_snapshot_projection(&cell, nullptr), QZ_GAME_MACHINE_BAD_ARGUMENT);
    EXPECT_EQ(qz_game_machine_snapshot_projection(nullptr, nullptr), QZ_GAME_MACHINE_BAD_ARGUMENT);
}

TEST(SnapshotExport, AnswersTheDocumentAndLeavesTheCellAlone) {
    Native::MachineCell cell =
        cellOf(TestStates::StateBuilder(RespawnMode::sacrifice).npcs(2, 1).state(9));
    const std::shared_ptr<const NativeMachine> held = cell.machine;
    // Counted while the test already holds its own reference. The same count after the call shows
    // that the export kept no reference to the machine.
    const long references = held.use_count();
    // A copy by value, so a change made inside the machine would be noticed even though the
    // pointer stayed the same.
    const NativeMachine before = *held;
    uint8_t sentinel = 0;
    qz_game_machine_response_buffer out{&sentinel, 5};
    ASSERT_EQ(qz_game_machine_snapshot_projection(&cell, &out), QZ_GAME_MACHINE_OK);
    const std::string expected = Native::renderSnapshotWorldProjection(held->state);
    EXPECT_EQ(textOf(out), expected);
    EXPECT_EQ(out.length, expected.size());
    EXPECT_TRUE(TestSnapshot::snapshotHostFaults(textOf(out)).empty());
    EXPECT_EQ(cell.machine, held);
    EXPECT_EQ(held.use_count(), references);
    EXPECT_TRUE(*cell.machine == before);

    // A second snapshot of the same machine is the same bytes.
    qz_game_machine_response_buffer again{nullptr, 0};
    ASSERT_EQ(qz_game_machine_snapshot_projection(&cell, &again), QZ_GAME_MACHINE_OK);
    EXPECT_EQ(textOf(again), textOf(out));
    // Each successful call hands out its own buffer, so each one is freed, and only after the
    // texts have been compared.
    qz_game_machine_buffer_free(&out);
    qz_game_machine_buffer_free(&again);
}

void* failingBlock(size_t) {
    return nullptr;
}

TEST(SnapshotExport, AllocationFailureIsFiveWithNothingHandedOut) {
    Native::MachineCell cell = cellOf(TestStates::StateBuilder(RespawnMode::ffa).state(1));
    const auto held = cell.machine;
    // The replacement covers just the one export call and is undone before any check, so later
    // tests get the usual allocator whatever the outcome.
    const auto previous = Native::replaceBlockAllocatorForTest(failingBlock);
    // The length starts at 3 so that the 0 expected below proves it was reset.
    qz_game_machine_response_buffer out{nullptr, 3};
    const uint32_t status = qz_game_machine_snapshot_projection(&cell, &out);
    Native::replaceBlockAllocatorForTest(previous);
    EXPECT_EQ(status, QZ_GAME_MACHINE_ALLOCATION_FAILED);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(cell.machine, held);
}

TEST(SnapshotExport, ARefusedCommitLeavesTheSnapshotOfTheStateBefore) {
    Native::MachineCell cell =
        cellOf(TestStates::StateBuilder(RespawnMode::ffa).gameTime(100).state(4));
    qz_game_machine_response_buffer out{nullptr, 0};
    ASSERT_EQ(qz_game_machine_snapshot_projection(&cell, &out), QZ_GAME_MACHINE_OK);
    // The text is copied out before the buffer is freed, and out is then reused for the later
    // calls.
    const std::string before = textOf(out);
    qz_game_machine_buffer_free(&out);

    // A candidate at a later revision and game time whose response is too
    // long for the reply: the commit answers 6 and keeps the old machine.
    const NativeMachine candidate = NativeMachine::withOutcome(
        NativeMachine::fresh(TestStates::StateBuilder(RespawnMode::ffa).gameTime(900).state(5)),
        Native::NativeOutcome::committed{std::vector<TransientEffect>(
            400, TransientEffect::sendText(MessageAudience{MessageAudience::All{}},
                                           std::string(96, 'x'), std::string(96, 'x')))});
    ASSERT_EQ(Native::commit_machine_response(cell, NativeMachine(candidate), 1, out),
              QZ_GAME_MACHINE_RESPONSE_TOO_LONG);
    ASSERT_EQ(qz_game_machine_snapshot_projection(&cell, &out), QZ_GAME_MACHINE_OK);
    EXPECT_EQ(textOf(out), before);
    // Equality alone would not say which state was rendered. Revision 4 and game time 100 belong
    // to the old machine; the candidate has 5 and 900.
    EXPECT_NE(before.find("\nrevision 7:4\ngame-now 100\n"), std::string::npos);
    qz_game_machine_buffer_free(&out);
}

Bridge::StartUpResult refusedModuleForSnapshotTest() {
    return std::unexpected(Bridge::ModuleStartUpError{"Bridge.Native", "refused by the test"});
}

// Exits 0 when a snapshot under a failed start-up answers 3 with out null
// and 0.
[[noreturn]] void snapshotUnderAFailedStartUp() {
    // Has to come before the first export call, since the start-up result is settled once for the
    // process.
    Native::replaceProcessModulesForTest(refusedModuleForSnapshotTest,
                                         refusedModuleForSnapshotTest);
    Native::MachineCell cell = cellOf(TestStates::StateBuilder(RespawnMode::ffa).state(1));
    uint8_t sentinel = 0;
    qz_game_machine_response_buffer out{&sentinel, 9};
    const uint32_t status = qz_game_machine_snapshot_projection(&cell, &out);
    const bool cleared = out.data == nullptr && out.length == 0;
    // Ends the child at once, without destructors or exit handlers, so the exit code reflects only
    // the status and the cleared buffer. Both must hold for a 0.
    std::_Exit(status == QZ_GAME_MACHINE_RUNTIME_INITIALIZATION_FAILED && cleared ? 0 : 1);
}

TEST(SnapshotExportDeathTest, AFailedStartUpAnswersThreeWithOutCleared) {
    // A process of its own, whose start-up has not run yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(snapshotUnderAFailedStartUp(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ExportsSnapshotTest
}  // namespace QzGameMachine
