// The driver's cost per client packet and per tick, through the real
// exports: note_activity on a machine with eight admitted humans (export
// call, render, parse, absorb) and step_frame with eight bots on the small
// world; and their parts alone on the same machines: the export call with
// its buffer freed, and the parse of the response it returns. The absorb is
// what the driver adds to those two.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/frame_input.hpp"
#include "bridge/report.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "server/vorn_game_machine/game_machine.hpp"
#include "tests/support/DriverFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"

namespace {

namespace vgm = qz_server::vorn_game_machine;
namespace wg = qz_game_machine::wire_generated;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

// A fixed start from which the driver's times are counted, so that no real clock is read and each
// run sees the same sequence of times.
const Instant origin{1'000'000'000};

// The argument is the only part that varies, so the numbers 1 to 8 give eight distinct clients.
SocketAddress humanAddress(uint8_t n) {
    return SocketAddress::v4(10, 0, 0, n, 27960);
}

// Returns null if the driver cannot be created. The helpers below pass that null on, and each
// benchmark turns it into a skip.
std::unique_ptr<vgm::GameMachine> newDriver() {
    auto driver =
        vgm::GameMachine::create(origin, Duration::from_secs(3600),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    if (!driver) return nullptr;
    return std::make_unique<vgm::GameMachine>(std::move(*driver));
}

std::unique_ptr<vgm::GameMachine> eightHumans() {
    auto driver = newDriver();
    // Testing the driver in the loop condition lets a failed creation fall through to the return,
    // which then hands back null.
    for (uint8_t n = 1; driver && n <= 8; ++n) {
        const auto begun = driver->decide_begin_init(humanAddress(n), origin);
        // A client is admitted in two steps: the begin decision names a prepared slot, and
        // commit_init takes that same slot. The forced views are acknowledged before the next
        // client begins. Any decision other than Prepared gives up the whole setup, so a benchmark
        // never runs with fewer than eight humans.
        const auto* prepared =
            begun ? std::get_if<vgm::BeginDecision::Prepared>(&begun->decision.value) : nullptr;
        if (prepared == nullptr ||
            !driver->commit_init(humanAddress(n), prepared->slot, origin, {}) ||
            !driver->acknowledge_forced_views()) {
            return nullptr;
        }
    }
    return driver;
}

std::unique_ptr<vgm::GameMachine> eightBots() {
    auto driver = newDriver();
    for (uint64_t n = 0; driver && n < 8; ++n) {
        // The call can succeed and still carry no bot, so both are checked before the slot is
        // read.
        const auto added = driver->add_bot();
        if (!added || !added->bot ||
            !driver->initialize_bot_brain(added->bot->slot, wg::BotProfile::ModernV1, 11 + n)) {
            return nullptr;
        }
    }
    return driver;
}

void BM_NoteActivity(benchmark::State& state) {
    auto driver = eightHumans();
    if (!driver) return state.SkipWithError("could not admit eight humans");
    uint64_t ms = 1;
    for (auto _ : state) {
        // Each packet arrives 1 ms after the one before. The count starts at 1, so the first
        // already lies after the origin, at which the clients were admitted.
        auto result =
            driver->note_activity(humanAddress(1), origin.plus(Duration::from_millis(ms++)));
        if (!result) return state.SkipWithError(result.error().reason.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["slots"] = static_cast<double>(driver->projection().size());
}
BENCHMARK(BM_NoteActivity);

// The same command through the export alone, and the parse of its answer.
void BM_NoteActivityExportCall(benchmark::State& state) {
    auto driver = eightHumans();
    if (!driver) return state.SkipWithError("could not admit eight humans");
    qz_game_machine_cell* handle = nullptr;
    std::array<uint64_t, 7> words{};
    {
        // One real call through the driver is watched to learn the machine handle and the argument
        // words it passes. The scope ends before the timed loop, so the watching is not part of
        // what is measured.
        qz_test_support::ExportStandIn watch(true);
        (void)driver->note_activity(humanAddress(1), origin);
        handle = watch.last_handle;
        words = watch.last_words();
    }
    // Starts far above the few calls made during setup and rises by one with every step, so no
    // ordinal is used twice in the loop.
    uint64_t ordinal = 1'000'000;
    size_t bytes = 0;
    for (auto _ : state) {
        // Adds 1 ms in nanoseconds, the same step as in BM_NoteActivity, so both benchmarks feed
        // the machine the same kind of sequence.
        words[2] += 1'000'000;  // observed_ns
        qz_game_machine_response_buffer out{nullptr, 0};
        if (qz_game_machine_step(handle, 6, words[0], words[1], words[2], 0, 0, 0, 0, ordinal++,
                                 &out) != 0) {
            return state.SkipWithError("step refused");
        }
        // The length is read before the buffer is handed back, since the free may clear it. The
        // free belongs to the timed cost.
        bytes = out.length;
        qz_game_machine_buffer_free(&out);
    }
    state.counters["response_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NoteActivityExportCall);

void BM_NoteActivityParse(benchmark::State& state) {
    auto driver = eightHumans();
    if (!driver) return state.SkipWithError("could not admit eight humans");
    std::string text;
    {
        qz_test_support::ExportStandIn watch(true);
        (void)driver->note_activity(humanAddress(1), origin);
        // Copied into a string of its own, because the watch object is gone after this scope while
        // the loop still parses the text.
        text = watch.last_response;
    }
    // Parses the same text every time and does not touch the machine, so only the decoder is
    // timed.
    for (auto _ : state) {
        auto report = qz_game_machine::decoder::parse_report(text);
        if (!report) return state.SkipWithError("unparsable response");
        benchmark::DoNotOptimize(report);
    }
    state.counters["response_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_NoteActivityParse);

void BM_StepFrame(benchmark::State& state) {
    auto driver = eightBots();
    if (!driver) return state.SkipWithError("could not add eight bots");
    // The first frame comes 33 ms after the origin and each later one 33 ms after the last, which
    // agrees with the 33 given in the tick input.
    uint64_t ms = 33;
    for (auto _ : state) {
        auto frame =
            driver->step_frame(vgm::TickInput{origin.plus(Duration::from_millis(ms)), 33, 3, 200});
        ms += 33;
        if (!frame) return state.SkipWithError(frame.error().reason.c_str());
        benchmark::DoNotOptimize(frame);
        // The acknowledgement and the clearing are done between frames but kept out of the frame's
        // time.
        state.PauseTiming();
        (void)driver->acknowledge_forced_views();
        (void)driver->clear_frame_publication();
        state.ResumeTiming();
    }
    state.counters["slots"] = static_cast<double>(driver->projection().size());
}
BENCHMARK(BM_StepFrame);

void BM_StepFrameExportCall(benchmark::State& state) {
    auto driver = eightBots();
    if (!driver) return state.SkipWithError("could not add eight bots");
    qz_game_machine_cell* handle = nullptr;
    {
        qz_test_support::ExportStandIn watch(true);
        (void)driver->step_frame(
            vgm::TickInput{origin.plus(Duration::from_millis(33)), 33, 3, 200});
        handle = watch.last_handle;
    }
    // The setup has already stepped the machine at 33 ms, so the first record here is for the next
    // frame, at 66 ms. The epoch and the tick are read from the driver after that step, so that
    // they match the machine's present state.
    qz_game_machine::FrameInput frame{driver->epoch(), driver->ticks(), 66'000'000, 33, 3, 200};
    uint64_t ordinal = 1'000'000;
    size_t bytes = 0;
    for (auto _ : state) {
        // Encoded anew on each pass because the tick and the time change; the encoding is thus
        // part of the measured time.
        const auto record = frame.encoded();
        qz_game_machine_response_buffer out{nullptr, 0};
        if (qz_game_machine_run_frame(handle, record.data(), record.size(), ordinal++, &out) != 0) {
            return state.SkipWithError("frame refused");
        }
        bytes = out.length;
        qz_game_machine_buffer_free(&out);
        // The tick and the time must advance together: one tick for every 33 ms, as the frame's
        // own 33 says.
        frame.tick += 1;
        frame.monotonic_ns += 33'000'000;
        state.PauseTiming();
        const uint8_t clear = 52;
        // Runs untimed, and its buffer is freed only if the step returned 0 and so filled it. It
        // draws from the same ordinals as the frames, which therefore get every second one:
        // 1000000, 1000002 and so on.
        if (qz_game_machine_step(handle, clear, 0, 0, 0, 0, 0, 0, 0, ordinal++, &out) == 0) {
            qz_game_machine_buffer_free(&out);
        }
        state.ResumeTiming();
    }
    state.counters["response_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StepFrameExportCall);

void BM_StepFrameParse(benchmark::State& state) {
    auto driver = eightBots();
    if (!driver) return state.SkipWithError("could not add eight bots");
    std::string text;
    {
        qz_test_support::ExportStandIn watch(true);
        (void)driver->step_frame(
            vgm::TickInput{origin.plus(Duration::from_millis(33)), 33, 3, 200});
        // Keeps the answer to one real frame with eight bots, so the loop measures the decoder on
        // a response of realistic size.
        text = watch.last_response;
    }
    for (auto _ : state) {
        auto report = qz_game_machine::decoder::parse_report(text);
        if (!report) return state.SkipWithError("unparsable response");
        benchmark::DoNotOptimize(report);
    }
    // Reported beside the time so that the cost can be related to the length of the text.
    state.counters["response_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_StepFrameParse);

}  // namespace
