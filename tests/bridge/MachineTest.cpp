// The handle wrapper against the scripted exports and the real machine: the
// status table, poisoning after a committed call's bad response, buffers
// freed on every path, the runtime's once-only initialisation and the
// floating-point check.
#include <gtest/gtest.h>

#include <xmmintrin.h>
#include <atomic>
#include <cfenv>
#include <string>
#include <thread>
#include <vector>

#include "bridge/machine.hpp"
#include "tests/support/BridgeFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"

namespace machine_test {

using qz_game_machine::display;
using qz_game_machine::Error;
using qz_game_machine::Machine;
using qz_test_support::Export;
using qz_test_support::ExportStandIn;
using qz_test_support::ScriptedReply;

Machine scriptedMachine(ExportStandIn& stand_in) {
    stand_in.push(Export::New, ScriptedReply{0});
    auto machine = Machine::create(qz_test_support::hostDefaultBridgeConfig());
    EXPECT_TRUE(machine.has_value());
    return std::move(*machine);
}

// Reads error() only when no value is held. A call that succeeds unexpectedly thus shows up as
// "success" against the expected text.
std::string failure(const auto& result) {
    return result.has_value() ? std::string("success") : display(result.error());
}

// A nonzero status is reported before any commit, so each one must become an error without
// poisoning. Status 1 has no meaning for this call and reads as unknown, though create gives it
// one.
TEST(MachineWrapper, StatusesOfACommittingCall) {
    // The table covers 2 to 7 and the neighbours 1 and 8 on either side. 4000000000 lies above the
    // signed 32-bit limit, so a signed conversion would print -294967296 instead.
    const struct {
        uint32_t status;
        std::string text;
    } cases[] = {
        {1, "unknown native status 1"},
        {2, "the native shim rejected a command tag"},
        {3, "Vorn runtime initialization failed"},
        {4, "the native shim rejected an FFI argument"},
        {5, "the native shim could not allocate a response"},
        {6, "Vorn's response exceeded the native bridge limit"},
        {7,
         "Vorn returned an invalid versioned response: the C shim rejected its shape before "
         "commit"},
        {8, "unknown native status 8"},
        {4000000000u, "unknown native status 4000000000"},
    };
    ExportStandIn stand_in;
    // One machine serves all the cases, so a status that wrongly poisoned it would also spoil the
    // cases that follow.
    Machine machine = scriptedMachine(stand_in);
    for (const auto& c : cases) {
        stand_in.push(Export::RunFrame, ScriptedReply{c.status});
        EXPECT_EQ(failure(machine.run_frame(qz_game_machine::FrameInput{}, 3)), c.text) << c.status;
        // None of these committed: the machine keeps answering.
        EXPECT_FALSE(machine.poisoned()) << c.status;
    }
    // Nine cases give nine calls and nine frees: the buffer is released even when the status is an
    // error and the reply has no text.
    EXPECT_EQ(stand_in.calls(Export::RunFrame), std::size(cases));
    EXPECT_EQ(stand_in.calls(Export::BufferFree), std::size(cases));
    EXPECT_EQ(stand_in.live_buffers(), 0u);
}

// Status 0 says the change was made, so a reply that can't be read leaves the wrapper without the
// result of a committed call. From then on it must refuse to work.
TEST(MachineWrapper, ABadResponseAfterCommitPoisonsForGood) {
    // The null-data case announces a length without a pointer. Byte 0xff occurs nowhere in UTF-8,
    // and c0 af is the two-byte spelling of '/' (0x2f), which a strict decoder refuses because one
    // byte is enough.
    const struct {
        const char* name;
        ScriptedReply reply;
        // An empty text means that only the kind of error, Invalid, is checked and not its
        // wording.
        std::string text;
    } cases[] = {
        {"null data with a length", ScriptedReply{0, "xx", true},
         "Vorn returned an invalid versioned response: nonzero length accompanied a null buffer"},
        {"not UTF-8", ScriptedReply{0, std::string("qz\xff\xfe\n")},
         "Vorn returned a non-UTF-8 response"},
        {"an overlong encoding", ScriptedReply{0, std::string("\xc0\xaf\n")},
         "Vorn returned a non-UTF-8 response"},
        {"unparsable", ScriptedReply{0, std::string("qz-authority-runtime-step-v19\nordinal x\n")},
         ""},
    };
    for (const auto& c : cases) {
        ExportStandIn stand_in;
        Machine machine = scriptedMachine(stand_in);
        // A second, healthy machine is needed to try the migration in both directions.
        Machine other = scriptedMachine(stand_in);
        stand_in.push(Export::Step, c.reply);
        const auto first = machine.step_raw(0, {16}, 1);
        ASSERT_FALSE(first.has_value()) << c.name;
        if (!c.text.empty())
            EXPECT_EQ(display(first.error()), c.text) << c.name;
        else
            EXPECT_TRUE(std::holds_alternative<Error::Invalid>(first.error().value)) << c.name;
        EXPECT_TRUE(machine.poisoned()) << c.name;

        const Error poisoned = Error::Poisoned{};
        // No reply is queued for any of the calls from here on: the wrapper has to answer Poisoned
        // by itself, before it reaches an export.
        EXPECT_EQ(machine.step_raw(0, {16}, 2).error(), poisoned) << c.name;
        EXPECT_EQ(machine.run_frame({}, 3).error(), poisoned) << c.name;
        EXPECT_EQ(machine.install_world({}, 4).error(), poisoned) << c.name;
        EXPECT_EQ(machine.snapshot_projection().error(), poisoned) << c.name;
        // Migration is refused when either side is poisoned, first with the poisoned machine as
        // the source and then as the target.
        EXPECT_EQ(other.migrate_roster_from(machine, 5).error(), poisoned) << c.name;
        EXPECT_EQ(machine.migrate_roster_from(other, 6).error(), poisoned) << c.name;
        // Being paired with a poisoned machine must not spread the poison.
        EXPECT_FALSE(other.poisoned()) << c.name;
        // step_raw ran twice but only the first call got through to the export.
        EXPECT_EQ(stand_in.calls(Export::Step), 1u) << c.name;
        EXPECT_EQ(stand_in.calls(Export::RunFrame) + stand_in.calls(Export::InstallWorld) +
                      stand_in.calls(Export::SnapshotProjection) +
                      stand_in.calls(Export::MigrateRoster),
                  0u)
            << c.name;
        // The one free belongs to the bad reply. The refused calls obtained no buffer, and
        // creating the two machines adds nothing to this count.
        EXPECT_EQ(stand_in.calls(Export::BufferFree), 1u) << c.name;
        EXPECT_EQ(stand_in.live_buffers(), 0u) << c.name;
    }
}

// The check reads long runs of ASCII in blocks: a stray byte is found at
// every place, in a block or in the tail, and a well-formed character there
// passes it.
TEST(MachineWrapper, EveryPlaceOfALongReplyIsCheckedForUtf8) {
    ExportStandIn stand_in;
    Machine machine = scriptedMachine(stand_in);
    // With the newline added, a reply has 204 bytes. That is no multiple of 8, 16, 32, 64 or 128
    // (204 = 12 * 16 + 12), so blocks of any of these sizes leave a tail to check.
    const std::string ascii(203, 'a');
    // The bound keeps two bytes available at each offset, which the two-byte character below
    // needs; the last offset is 201.
    for (std::size_t at = 0; at + 2 <= ascii.size(); ++at) {
        std::string stray = ascii;
        stray[at] = '\xff';
        std::string cut = ascii;
        cut[at] = '\xc3';  // a lead byte followed by ASCII
        std::string fine = ascii;
        // Two bytes replace two, so the length and the block boundaries stay the same as in the
        // broken replies.
        fine.replace(at, 2, "\xc3\xa9");
        // Replies are taken in the order they were queued: stray, cut, fine. The three
        // expectations below follow that order.
        stand_in.push(Export::SnapshotProjection, ScriptedReply{0, stray + "\n"});
        stand_in.push(Export::SnapshotProjection, ScriptedReply{0, cut + "\n"});
        stand_in.push(Export::SnapshotProjection, ScriptedReply{0, fine + "\n"});
        EXPECT_EQ(machine.snapshot_projection().error(), Error{Error::NonUtf8Response{}}) << at;
        EXPECT_EQ(machine.snapshot_projection().error(), Error{Error::NonUtf8Response{}}) << at;
        // The well-formed text is no projection either, so it still fails, but as Invalid. Getting
        // that error rather than NonUtf8Response shows that the byte check let the character
        // through.
        EXPECT_TRUE(
            std::holds_alternative<Error::Invalid>(machine.snapshot_projection().error().value))
            << at;
    }
    EXPECT_EQ(stand_in.live_buffers(), 0u);
}

// A snapshot commits nothing, so the kinds of bad reply that poison a step are plain errors here
// and the next call goes ahead.
TEST(MachineWrapper, ABadSnapshotLeavesTheMachineUsable) {
    ExportStandIn stand_in;
    Machine machine = scriptedMachine(stand_in);
    // Four failures are queued, each from a different check: parsing, UTF-8, the null buffer and
    // the native status.
    stand_in.push(Export::SnapshotProjection, ScriptedReply{0, "not a projection\n"});
    stand_in.push(Export::SnapshotProjection, ScriptedReply{0, "\xff\n"});
    stand_in.push(Export::SnapshotProjection, ScriptedReply{0, "x", true});
    stand_in.push(Export::SnapshotProjection, ScriptedReply{7});
    EXPECT_TRUE(
        std::holds_alternative<Error::Invalid>(machine.snapshot_projection().error().value));
    EXPECT_EQ(machine.snapshot_projection().error(), Error{Error::NonUtf8Response{}});
    EXPECT_EQ(machine.snapshot_projection().error(),
              Error::invalid("nonzero length accompanied a null buffer"));
    EXPECT_EQ(machine.snapshot_projection().error(),
              Error::invalid("the C shim rejected its shape before commit"));
    EXPECT_FALSE(machine.poisoned());
    // Both statuses mean that nothing was committed. A poisoned machine would never reach the
    // export, so the count of two Step calls below also proves that the snapshots did no harm.
    stand_in.push(Export::Step, ScriptedReply{7});
    stand_in.push(Export::Step, ScriptedReply{5});
    EXPECT_FALSE(machine.step_raw(0, {16}, 1).has_value());
    // Getting the error for status 5 shows that the status 7 before it did not poison the machine.
    EXPECT_EQ(machine.step_raw(0, {16}, 2).error(), Error{Error::AllocationFailed{}});
    EXPECT_EQ(stand_in.calls(Export::Step), 2u);
    // Four snapshots and two steps, each freed once.
    EXPECT_EQ(stand_in.calls(Export::BufferFree), 6u);
    EXPECT_EQ(stand_in.live_buffers(), 0u);
}

// A handle is freed exactly once, by whichever object owns it last, and a failed create leaves
// nothing to free.
TEST(MachineWrapper, CreateAndRelease) {
    ExportStandIn stand_in;
    const auto config = qz_test_support::hostDefaultBridgeConfig(3);
    // Status 0 alone does not make a machine: with the reply's fourth field set, create still
    // fails.
    stand_in.push(Export::New, ScriptedReply{0, std::nullopt, false, true});
    EXPECT_EQ(Machine::create(config).error(), Error{Error::FfiArgumentRejected{}});
    // For create, status 1 means that the configuration was refused, and the message quotes the
    // configuration in its debug form.
    stand_in.push(Export::New, ScriptedReply{1});
    EXPECT_EQ(
        display(Machine::create(config).error()),
        "Vorn rejected game-machine config " + qz_game_machine::wire_generated::debug_form(config));
    stand_in.push(Export::New, ScriptedReply{3});
    EXPECT_EQ(Machine::create(config).error(), Error{Error::RuntimeInitialization{}});
    // An unknown status keeps its number in the error.
    stand_in.push(Export::New, ScriptedReply{9});
    EXPECT_EQ(Machine::create(config).error(), Error{Error::UnknownStatus{9}});
    EXPECT_EQ(stand_in.calls(Export::Free), 0u);
    {
        Machine first = scriptedMachine(stand_in);
        // The move hands the handle over, so first must free nothing when the scope ends.
        Machine moved = std::move(first);
        Machine second = scriptedMachine(stand_in);
        // Assigning over second releases the handle it held, which is the single free counted
        // next.
        second = std::move(moved);
        EXPECT_EQ(stand_in.calls(Export::Free), 1u);
    }
    // Three objects were destroyed but only second still owned a handle: two machines created, two
    // frees.
    EXPECT_EQ(stand_in.calls(Export::Free), 2u);
}

// The exception passes through the wrapper to the caller. The buffer must be released on the way
// out, and with no committed result seen the machine stays usable.
TEST(MachineWrapper, AThrowingExportStillFreesItsBuffer) {
    ExportStandIn stand_in;
    Machine machine = scriptedMachine(stand_in);
    stand_in.push(Export::Step, ScriptedReply::throwing());
    EXPECT_ANY_THROW((void)machine.step_raw(0, {16}, 1));
    EXPECT_EQ(stand_in.calls(Export::BufferFree), 1u);
    EXPECT_FALSE(machine.poisoned());
}

TEST(MachineWrapper, RealMachineStepsInstallsAndMigrates) {
    ExportStandIn stand_in(true);
    auto machine = Machine::create(qz_test_support::hostDefaultBridgeConfig(1));
    ASSERT_TRUE(machine.has_value()) << display(machine.error());
    const auto installed = machine->install_world(qz_test_support::smallBridgeWorld(), 11);
    ASSERT_TRUE(installed.has_value()) << display(installed.error());
    // The ordinal given by the caller comes back in the report, here 11 and then 12 for the step.
    EXPECT_EQ(installed->ordinal, 11u);
    EXPECT_EQ(installed->outcome, qz_game_machine::ReportOutcome::Committed);

    const auto stepped = machine->step(
        qz_game_machine::wire_generated::StepCommand{
            qz_game_machine::wire_generated::StepCommand::AdvanceGameBy{16}},
        12);
    ASSERT_TRUE(stepped.has_value()) << display(stepped.error());
    EXPECT_EQ(stepped->ordinal, 12u);
    // The typed command AdvanceGameBy{16} has to arrive as tag 0 with 16 as its first word, the
    // same pair that the other tests pass to step_raw by hand.
    EXPECT_EQ(stand_in.last_tag(), 0);
    EXPECT_EQ(stand_in.last_words()[0], 16u);
    const auto snapshot = machine->snapshot_projection();
    ASSERT_TRUE(snapshot.has_value()) << display(snapshot.error());
    // Nothing runs between the step and the snapshot, so both must name the same epoch and
    // revision.
    EXPECT_EQ(snapshot->epoch, stepped->epoch);
    EXPECT_EQ(snapshot->revision, stepped->revision);

    auto target = Machine::create(qz_test_support::hostDefaultBridgeConfig(2));
    ASSERT_TRUE(target.has_value());
    // The target needs a world of its own before it can be compared; its ordinals are separate
    // from the source's, so 1 is fine here.
    ASSERT_TRUE(target->install_world(qz_test_support::smallBridgeWorld(), 1).has_value());
    const auto migrated = target->migrate_roster_from(*machine, 13);
    ASSERT_TRUE(migrated.has_value()) << display(migrated.error());
    // The result carries the number that the target's configuration was built with, 2, and not the
    // source's 1.
    EXPECT_EQ(migrated->epoch, 2u);

    // One corrupted response of the real machine poisons it.
    stand_in.corrupt(Export::Step, stand_in.calls(Export::Step) + 1,
                     "qz-authority-runtime-step-v19\n");
    // The corruption was set for the next Step call, which is this one. Its reply holds the header
    // line alone, so reading it fails after the real machine has committed.
    EXPECT_FALSE(machine->step_raw(0, {16}, 14).has_value());
    EXPECT_TRUE(machine->poisoned());
    EXPECT_EQ(stand_in.live_buffers(), 0u);
    // These four calls return a buffer each, and the corrupted reply counts among them.
    EXPECT_EQ(stand_in.calls(Export::BufferFree), stand_in.calls(Export::Step) +
                                                      stand_in.calls(Export::InstallWorld) +
                                                      stand_in.calls(Export::MigrateRoster) +
                                                      stand_in.calls(Export::SnapshotProjection));
}

// The two blocks use separate cells because the outcome is kept per cell. A failed runtime start
// is final for its cell, while a failed thread registration may be tried again.
TEST(RuntimeCell, InitialisesOnceAndRemembersAFailure) {
    ExportStandIn stand_in;
    {
        qz_game_machine::RuntimeCell cell;
        // A single reply is queued for four calls of ensure, so the later ones must repeat the
        // stored failure without asking again.
        stand_in.push(Export::Initialize, ScriptedReply{3});
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(failure(cell.ensure()), "Vorn runtime initialization failed");
        std::thread([&] {
            EXPECT_EQ(failure(cell.ensure()), "Vorn runtime initialization failed");
        }).join();
        EXPECT_EQ(stand_in.calls(Export::Initialize), 1u);
        // With the runtime down there is nothing to register a thread with, so the second thread
        // stops at the stored failure.
        EXPECT_EQ(stand_in.calls(Export::InitializeThread), 0u);
    }
    {
        qz_game_machine::RuntimeCell cell;
        stand_in.push(Export::Initialize, ScriptedReply{0});
        EXPECT_TRUE(cell.ensure().has_value());
        // The thread that started the runtime needs no registration, so neither call here uses
        // InitializeThread.
        EXPECT_TRUE(cell.ensure().has_value());
        std::thread([&] {
            // The first registration fails and the second succeeds. Of the three ensure calls
            // below, the third finds the thread registered and makes no native call.
            stand_in.push(Export::InitializeThread, ScriptedReply{3});
            stand_in.push(Export::InitializeThread, ScriptedReply{0});
            EXPECT_EQ(failure(cell.ensure()), "Vorn runtime initialization failed");
            EXPECT_FALSE(cell.thread_registered());
            EXPECT_TRUE(cell.ensure().has_value());
            EXPECT_TRUE(cell.ensure().has_value());
            EXPECT_TRUE(cell.thread_registered());
        }).join();
        EXPECT_EQ(stand_in.calls(Export::Initialize), 2u);  // once per cell
        EXPECT_EQ(stand_in.calls(Export::InitializeThread), 2u);
    }
}

// Four threads race for one start. The winner is covered by Initialize itself and the other three
// each register, hence three thread replies.
TEST(RuntimeCell, ConcurrentFirstCallersShareOneInitialisation) {
    ExportStandIn stand_in;
    qz_game_machine::RuntimeCell cell;
    stand_in.push(Export::Initialize, ScriptedReply{0});
    for (int i = 0; i < 3; ++i) stand_in.push(Export::InitializeThread, ScriptedReply{0});
    std::atomic<int> ready{0};
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // Spinning until all four have arrived makes the calls to ensure overlap as closely as
            // possible.
            while (ready.load() < 4) {
            }
            if (cell.ensure().has_value()) ok.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(stand_in.calls(Export::Initialize), 1u);
    EXPECT_EQ(stand_in.calls(Export::InitializeThread), 3u);
}

// Bits 1, 2 and 4 have names; bits without one are gathered into a single hexadecimal value at the
// end.
TEST(FloatingPointEnvironment, Display) {
    using qz_game_machine::FloatingPointEnvironmentError;
    EXPECT_EQ(display(FloatingPointEnvironmentError{0, 2}),
              "unsupported floating-point environment (contraction probe=0x00000000, runtime "
              "issues=flush-to-zero is enabled)");
    // 0x25 is 0x20 + 0x04 + 0x01: two named issues in bit order, then the unknown rest 0x20.
    EXPECT_EQ(display(FloatingPointEnvironmentError{0, 0x25}),
              "unsupported floating-point environment (contraction probe=0x00000000, runtime "
              "issues=rounding mode is not nearest, denormals-are-zero is enabled, unknown bits "
              "0x00000020)");
    // The probe is printed as eight lowercase digits, and an empty mask reads as "none" even
    // though the probe is nonzero.
    EXPECT_EQ(display(FloatingPointEnvironmentError{0xABCD, 0}),
              "unsupported floating-point environment (contraction probe=0x0000abcd, runtime "
              "issues=none)");
    EXPECT_EQ(display(FloatingPointEnvironmentError{0, 0x10}),
              "unsupported floating-point environment (contraction probe=0x00000000, runtime "
              "issues=unknown bits 0x00000010)");
}

TEST(FloatingPointEnvironment, ValidatedInTheCallingThread) {
    // Rounding and the SSE control register belong to a thread, so each setting is made in a
    // thread of its own and cannot reach the other tests.
    const auto mask_in_thread = [](auto&& set) {
        // 99 is no mask expected below, so a value that was never written would be noticed.
        uint32_t mask = 99;
        std::thread([&] {
            const unsigned saved = _mm_getcsr();
            const int rounding = std::fegetround();
            set();
            const auto result = qz_game_machine::validate_floating_point_environment();
            mask = result.has_value() ? 0 : result.error().runtime_issues;
            // fesetround restores the rounding of the x87 unit as well; writing back the saved
            // register then also clears the flush and denormal bits.
            std::fesetround(rounding);
            _mm_setcsr(saved);
        }).join();
        return mask;
    };
    EXPECT_EQ(mask_in_thread([] {}), 0u);
    // 0x8000 is the flush-to-zero bit of the control register and 0x0040 in the next line is
    // denormals-are-zero; they are reported as 2 and 4.
    EXPECT_EQ(mask_in_thread([] { _mm_setcsr(_mm_getcsr() | 0x8000); }), 2u);
    EXPECT_EQ(mask_in_thread([] { _mm_setcsr(_mm_getcsr() | 0x0040); }), 4u);
    EXPECT_EQ(mask_in_thread([] { std::fesetround(FE_UPWARD); }), 1u);
    // The test's own thread must still pass after the settings made in the others.
    EXPECT_TRUE(qz_game_machine::validate_floating_point_environment().has_value());
}

}  // namespace machine_test
