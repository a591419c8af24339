// The runtime's start-up behind the exports, the floating-point probes, the
// native module's named constants, and how an export ends the process when
// the machine's own memory runs out.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "machine/bridge/FloatProbes.hpp"
#include "machine/bridge/FrameRecord.hpp"
#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/RuntimeStartUp.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/WorldRecord.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/support/RecordWriters.hpp"

// The machine's allocations fail while this is set (only ever in a child
// process). Every replaceable form is replaced so that the sanitizers see
// matching pairs.
namespace export_start_up_test {
// Atomic because the operators below can run on different threads. Relaxed order is enough, as the
// flag publishes no other data.
std::atomic<bool> refuseEveryAllocation{false};
void* allocateOrThrow(std::size_t bytes) {
    if (refuseEveryAllocation.load(std::memory_order_relaxed)) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion, while operator new must give a
    // non-null pointer even for zero bytes. One byte is requested instead.
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
// Backs the nothrow forms, which report failure by a null result; an exception leaving a noexcept
// function would end the process.
void* allocateOrNull(std::size_t bytes) noexcept {
    if (refuseEveryAllocation.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
}  // namespace export_start_up_test

// Replaces the operator for the whole test program, so standard containers and strings that use
// the default allocator also obey the flag. Memory comes from malloc in each form, which is why
// each delete below can hand its block to free.
void* operator new(std::size_t bytes) {
    return export_start_up_test::allocateOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
    return export_start_up_test::allocateOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return export_start_up_test::allocateOrNull(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return export_start_up_test::allocateOrNull(bytes);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
// The sized forms ignore the size, since free needs only the pointer.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
// Called by a nothrow new expression when the constructor throws after the block was obtained.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

namespace QzGameMachine::export_start_up_test {
namespace {

using Bridge::ModuleStartUpError;
using Bridge::StartUpResult;
using Bridge::Native::RuntimeStartUp;

// Counts the runs of the counting and failing modules. It outlives a single test, so the tests
// that read it in this process set it to zero first.
std::atomic<int> moduleRuns{0};

StartUpResult countingModule() {
    ++moduleRuns;
    // Holds the first run open for a moment, so that the other threads are likely to call
    // initialize while it is still in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return {};
}

StartUpResult succeedingModule() {
    return {};
}

StartUpResult failingModule() {
    ++moduleRuns;
    return std::unexpected(ModuleStartUpError{"Bridge.Schema", "forced failure"});
}

// Before initialize has run, both the thread call and the status answer 3. Eight threads then race
// to initialize: each must get 0 while the module runs once, and afterwards the thread call
// answers 0 too.
TEST(RuntimeStartUp, RunsOnceAndEveryCallerSeesTheResult) {
    moduleRuns = 0;
    RuntimeStartUp runtime(countingModule, succeedingModule);
    EXPECT_EQ(runtime.initializeThread(), 3u);
    EXPECT_EQ(runtime.status(), 3u);

    // Filled with 99, which is no expected answer, so a thread that never stored its result would
    // show. The vector keeps its size from here on, which keeps the references held by the threads
    // valid.
    std::vector<uint32_t> answers(8, 99);
    std::vector<std::thread> threads;
    for (uint32_t& answer : answers) {
        threads.emplace_back([&runtime, &answer] { answer = runtime.initialize(); });
    }
    // Joining orders the writes of each thread before the comparison below.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(answers, std::vector<uint32_t>(8, 0));
    EXPECT_EQ(runtime.initialize(), 0u);
    EXPECT_EQ(moduleRuns.load(), 1);
    EXPECT_EQ(runtime.initializeThread(), 0u);
}

TEST(RuntimeStartUp, AFailureIsPrintedOnceAndNeverRetried) {
    moduleRuns = 0;
    RuntimeStartUp runtime(succeedingModule, failingModule);
    // The capture spans both calls, so a second print or a second run of the module would show up
    // in the text or in the counter.
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime.initialize(), 3u);
    EXPECT_EQ(runtime.initialize(), 3u);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "qz_game_machine: start-up of Bridge.Schema failed: forced failure\n");
    EXPECT_EQ(moduleRuns.load(), 1);
    EXPECT_EQ(runtime.initializeThread(), 3u);
}

TEST(RuntimeStartUp, TheNativeModuleBuildsTheSchema) {
    EXPECT_TRUE(Bridge::Native::initializeNative());
    EXPECT_TRUE(Bridge::Native::initializePredictionNative());
    EXPECT_EQ(qz_game_machine_initialize(), 0u);
    EXPECT_EQ(qz_game_machine_initialize(), 0u);
    EXPECT_EQ(qz_game_machine_initialize_thread(), 0u);
}

// Each export answers 3 for the life of a process whose start-up failed.
int exportsAfterAFailedStartUp() {
    // The modules have to be replaced before the first export call, because a start-up that has
    // run keeps its result for the whole process.
    Bridge::Native::replaceProcessModulesForTest(succeedingModule, failingModule);
    const std::vector<uint8_t> config =
        TestRecords::bytesOfWords(TestRecords::configWordsOf(TestRecords::hostDefaultConfig()));
    // Asked before initialize, when the answer 3 comes from a start-up that has not run; the same
    // question after it gets 3 from the failure.
    bool sound = qz_game_machine_initialize_thread() == 3;
    sound = sound && qz_game_machine_initialize() == 3 && qz_game_machine_initialize() == 3;
    sound = sound && qz_game_machine_initialize_thread() == 3;
    // An invented non-null value that this test never dereferences. Finding null afterwards proves
    // that the export cleared the handle.
    qz_game_machine_cell* handle = reinterpret_cast<qz_game_machine_cell*>(0x10);
    sound = sound && qz_game_machine_new(config.data(), config.size(), &handle) == 3 &&
            handle == nullptr;
    qz_game_machine_cell cell;
    uint8_t sentinel = 0;
    qz_game_machine_response_buffer out{&sentinel, 3};
    sound = sound && qz_game_machine_step(&cell, 255, 0, 0, 0, 0, 0, 0, 0, 1, &out) == 3 &&
            out.data == nullptr && out.length == 0;
    // The step call has just cleared the buffer, so it is filled again; otherwise the check after
    // run_frame would pass without run_frame doing anything.
    out = {&sentinel, 3};
    sound = sound && qz_game_machine_run_frame(&cell, nullptr, 0, 1, &out) == 3 &&
            out.data == nullptr && out.length == 0;
    // The counter is not reset here: the function runs in a child process of its own, where it
    // starts at zero. One run after all these calls means that no export retried the start-up.
    sound = sound && moduleRuns.load() == 1;
    return sound ? 0 : 1;
}

TEST(RuntimeStartUpDeathTest, AFailedProcessStartUpAnswersThreeEverywhere) {
    // This style starts the test program anew for the child, so the child has no start-up result
    // left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the child's error output must be this one line,
    // printed once however many exports were called.
    EXPECT_EXIT(std::exit(exportsAfterAFailedStartUp()), testing::ExitedWithCode(0),
                "^qz_game_machine: start-up of Bridge.Schema failed: forced failure\n$");
}

// Steps a fresh machine while every allocation fails; never returns.
void stepWithoutMemory() {
    const std::vector<uint8_t> config =
        TestRecords::bytesOfWords(TestRecords::configWordsOf(TestRecords::hostDefaultConfig()));
    qz_game_machine_cell* handle = nullptr;
    // Creating the machine needs memory, so it happens before allocations are refused.
    if (qz_game_machine_new(config.data(), config.size(), &handle) != 0) std::exit(2);
    qz_game_machine_response_buffer out{nullptr, 0};
    ::export_start_up_test::refuseEveryAllocation = true;
    qz_game_machine_step(handle, 255, 0, 0, 0, 0, 0, 0, 0, 1, &out);
    // Reached only if the step returns. EXPECT_DEATH accepts any non-zero exit code, so it is the
    // absent message that makes the test fail in that case.
    std::exit(3);
}

TEST(ExportDeathTest, MemoryExhaustionInsideTheMachineEndsTheProcessWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(stepWithoutMemory(), "^qz_game_machine: qz_game_machine_step: std::bad_alloc\n$");
}

TEST(FloatProbes, TheContractProbeSeesFusedArithmetic) {
    // The inputs are 1 + 2^-23, 1 - 2^-23 and -1. The exact product is 1 - 2^-46, which rounds to
    // 1 in single precision, so separate multiply and add give 0. A fused operation rounds once
    // and keeps -2^-46, as std::fma shows below.
    EXPECT_EQ(qz_game_machine_fp_contract_probe(0x3F800001u, 0x3F7FFFFEu, 0xBF800000u), 0u);
    const float fused =
        std::fma(std::bit_cast<float>(0x3F800001u), std::bit_cast<float>(0x3F7FFFFEu), -1.0f);
    EXPECT_EQ(fused, -0x1p-46f);
    EXPECT_NE(std::bit_cast<uint32_t>(fused), 0u);
    // 1.5 * 2 + 1 is exact at each step, so 4 is right with or without fusing. It shows that the
    // probe really computes and does not just answer 0.
    EXPECT_EQ(qz_game_machine_fp_contract_probe(0x3FC00000u, 0x40000000u, 0x3F800000u),
              std::bit_cast<uint32_t>(4.0f));
}

// Restores the thread's control register and rounding mode.
struct SavedFloatEnvironment {
    unsigned int csr = _mm_getcsr();
    int rounding = std::fegetround();
    ~SavedFloatEnvironment() {
        _mm_setcsr(csr);
        std::fesetround(rounding);
    }
};

// Mimics std::fegetround, which returns a negative value when it cannot determine the mode.
int failingRoundingQuery() {
    return -1;
}

TEST(FloatProbes, TheEnvironmentMaskNamesEachFault) {
    EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(), 0u);
    {
        SavedFloatEnvironment saved;
        _mm_setcsr(saved.csr | 0x8000u);  // flush to zero
        EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(),
                  QZ_GAME_MACHINE_FP_FLUSH_TO_ZERO);
    }
    {
        SavedFloatEnvironment saved;
        _mm_setcsr(saved.csr | 0x0040u);  // denormals are zero
        // Only this fault's own bit is compared here, while the other cases compare the whole
        // mask.
        EXPECT_EQ(
            qz_game_machine_fp_runtime_environment_issues() & QZ_GAME_MACHINE_FP_DENORMALS_ARE_ZERO,
            QZ_GAME_MACHINE_FP_DENORMALS_ARE_ZERO);
    }
    {
        SavedFloatEnvironment saved;
        ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
        EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(),
                  QZ_GAME_MACHINE_FP_ROUNDING_NOT_NEAREST);
    }
    {
        SavedFloatEnvironment saved;
        ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
        // The mode is already toward zero at this point, yet the expected mask holds the failed
        // query alone: that fault is reported in place of the not-nearest one. The check is an
        // EXPECT, so the real query is put back even when it fails.
        const auto previous = Bridge::Native::replaceRoundingQueryForTest(failingRoundingQuery);
        EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(),
                  QZ_GAME_MACHINE_FP_ROUNDING_QUERY_FAILED);
        Bridge::Native::replaceRoundingQueryForTest(previous);
    }
    EXPECT_EQ(qz_game_machine_fp_runtime_environment_issues(), 0u);
}

// The environment mask as a new thread sees it after setup changed its own
// control registers (a thread's registers die with it).
template <typename Setup>
uint32_t issuesOnThreadAfter(Setup setup) {
    uint32_t issues = 0;
    // The thread is joined in the same statement, so capturing locals by reference is sound and
    // the result is written before it is returned.
    std::thread([&] {
        setup();
        issues = qz_game_machine_fp_runtime_environment_issues();
    }).join();
    return issues;
}

// The rounding-control field of the SSE control register, bits 13 and 14:
// what the machine's single-precision arithmetic obeys. The platform's
// rounding query reads the x87 control word instead, which each case here
// leaves at round-to-nearest.
TEST(FloatProbes, TheRoundingBitSeesTheModeOfTheArithmeticUnit) {
    struct Case {
        const char* name;
        unsigned int roundingControl;
    };
    for (const Case& c :
         {Case{"down", 0x2000u}, Case{"up", 0x4000u}, Case{"toward zero", 0x6000u}}) {
        SCOPED_TRACE(c.name);
        // -2 is neither FE_TONEAREST nor the -1 of a failed query, so it would reveal a setup that
        // never stored the mode.
        int x87Mode = -2;
        const uint32_t issues = issuesOnThreadAfter([&] {
            // Both bits are cleared before the new mode is set. Without that, 0x4000 (up) on top
            // of an existing 0x2000 (down) would become 0x6000, toward zero.
            _mm_setcsr((_mm_getcsr() & ~0x6000u) | c.roundingControl);
            x87Mode = std::fegetround();
        });
        EXPECT_EQ(x87Mode, FE_TONEAREST);
        EXPECT_EQ(issues, QZ_GAME_MACHINE_FP_ROUNDING_NOT_NEAREST);
    }
    // The control case: a thread that changes nothing reports no issue.
    EXPECT_EQ(issuesOnThreadAfter([] {}), 0u);
}

// A change of the x87 control word alone is still reported: the machine's
// arithmetic does not use it, but the host must not run on an environment
// someone changed under it.
TEST(FloatProbes, TheRoundingBitStillSeesAnX87Change) {
    unsigned int csr = 0;
    const uint32_t issues = issuesOnThreadAfter([&] {
        uint16_t control = 0;
        asm volatile("fnstcw %0" : "=m"(control));
        // Toward zero sets both rounding bits of the x87 word, so no clearing is needed before the
        // OR.
        control = static_cast<uint16_t>(control | 0x0C00u);  // toward zero
        asm volatile("fldcw %0" : : "m"(control));
        csr = _mm_getcsr();
    });
    // The SSE rounding bits are still zero, meaning nearest, so the reported issue can only stem
    // from the x87 word.
    EXPECT_EQ(csr & 0x6000u, 0u);
    EXPECT_EQ(issues, QZ_GAME_MACHINE_FP_ROUNDING_NOT_NEAREST);
}

// Packs four letters into the high half and the version into the low half. The array type admits
// only four-letter literals plus their terminator, which the loop leaves out. "QZFR" gives
// 0x515A4652, and with version 5 the word is 0x515A465200000005.
constexpr uint64_t codecWordOf(const char (&letters)[5], uint32_t version) {
    uint64_t high = 0;
    for (int i = 0; i < 4; ++i) high = (high << 8) | static_cast<unsigned char>(letters[i]);
    return (high << 32) | version;
}

// The expected values are spelled out as literals, so changing one of these constants fails here
// until the test is changed with it.
TEST(NativeConstants, AsTheInterfaceNamesThem) {
    EXPECT_EQ(Bridge::Native::responseVersion, "qz-authority-runtime-step-v19");
    EXPECT_EQ(Bridge::Native::snapshotProjectionHeaderLine,
              "qz-authority-snapshot-projection-v7\n");
    EXPECT_EQ(Bridge::Native::mapPolicyPlanHeaderLine, "map-policy-plan v4\n");
    EXPECT_EQ(Bridge::Native::mapStartupPlanHeaderLine, "map-startup-plan v1\n");
    EXPECT_EQ(Bridge::Native::presetRulesHeaderLine, "preset-rules v3\n");
    // The header line is the version text plus a newline, so the two constants must change
    // together.
    std::string stepHeader(Bridge::Native::responseVersion);
    stepHeader.push_back('\n');
    EXPECT_EQ(Bridge::Native::stepResponseHeaderLine, stepHeader);
    EXPECT_EQ(Bridge::Native::frameInputCodecWord, 0x515A465200000005u);
    EXPECT_EQ(Bridge::Native::frameInputCodecWord, codecWordOf("QZFR", 5));
    EXPECT_EQ(Bridge::Native::worldInputCodecWord, 0x515A574C00000001u);
    EXPECT_EQ(Bridge::Native::worldInputCodecWord, codecWordOf("QZWL", 1));
    EXPECT_EQ(Bridge::Native::maxWorldSurfaces, 65536u);
    EXPECT_EQ(Bridge::Native::maxWorldSurfaceVertices, 64u);
    EXPECT_EQ(Bridge::Native::maxWorldCtfBases, 64u);
    // Ties the C++ limit to the macro of the C header, so that callers of either see the same
    // bound.
    EXPECT_EQ(Bridge::Native::maxResponseBytes, uint64_t{QZ_GAME_MACHINE_MAX_RESPONSE_BYTES});
}

}  // namespace
}  // namespace QzGameMachine::export_start_up_test
