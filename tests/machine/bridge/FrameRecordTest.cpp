// The frame record and the frame run through the native machine: what
// decodes, the stale-tick rule, and what an accepted or refused frame leaves.
#include "machine/bridge/FrameRecord.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machine/bridge/RecordWords.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/RecordWriters.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

using NativeMachineFixtures::sceneMachine;
using NativeMachineFixtures::sharesWorld;
using TestRecords::bytesOfWords;
using TestRecords::frameWordsOf;

// One well-formed record of seven 64-bit words, 56 bytes: codec word, epoch 7, tick 1, clock
// 5'000'000'000 ns, delta 16 ms, antilag mask 3 and antilag limit 200. Tests replace single words
// of it, so a refusal can be laid to the word they changed.
std::vector<uint64_t> frameRecordValidWords() {
    return {frameInputCodecWord, 7, 1, 5'000'000'000, 16, 3, 200};
}

// Packs the words into bytes first, so the decoder under test sees the same kind of input as a
// caller's raw record.
std::optional<FrameInput> frameRecordDecode(const std::vector<uint64_t>& words) {
    const std::vector<uint8_t> bytes = bytesOfWords(words);
    return tryFrameInputOfBytes(bytes);
}

// The first byte of each group of eight is the lowest: 1, 2, ... 8 gives 0x0807060504030201, and
// 0xFF followed by six zeros and 0x80 gives 0x80000000000000FF. The asymmetric bytes show both a
// reversed order and a lost top bit.
TEST(RecordWords, LittleEndianWordsOfWholeWords) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(tryWordsOfBytes(bytes),
              (std::vector<uint64_t>{0x0807060504030201, 0x80000000000000FF}));
    // Zero bytes are a whole number of words, so the result is an engaged optional holding an
    // empty vector, not a refusal.
    EXPECT_EQ(tryWordsOfBytes({}), std::vector<uint64_t>{});
    for (size_t size = 1; size < 16; ++size) {
        // Eight bytes are one whole word and would decode; the other lengths from 1 to 15 leave a
        // partial word.
        if (size == 8) continue;
        SCOPED_TRACE(size);
        EXPECT_FALSE(tryWordsOfBytes(std::span(bytes).first(size)));
    }
}

TEST(FrameRecord, WhatDecodes) {
    struct Edge {
        // Pairs of word index and replacement value, written over the valid record. An empty list
        // leaves the record as it is.
        std::vector<std::pair<unsigned, uint64_t>> words;
        bool decodes;
    };
    // The rows walk the limits word by word. Word 0 must match the codec word. Word 5, the antilag
    // mask, takes 0xFFFFFFFF but not one more, so it has 32 bits; word 6, the antilag limit, stops
    // at 0xFFFF, 16 bits. Words 1 to 4 take both 0 and UINT64_MAX: decoding puts no range on
    // epoch, tick, clock or delta, and a delta that is too long is refused later, when the frame
    // runs.
    const std::vector<Edge> table = {
        {{}, true},
        {{{0, 0x515A465200000004}}, false},
        {{{0, 0x515A465300000005}}, false},
        {{{0, 0x515A4652}}, false},
        {{{5, 0xFFFFFFFF}}, true},
        {{{5, 0x100000000}}, false},
        {{{6, 0xFFFF}}, true},
        {{{6, 0x10000}}, false},
        {{{1, 0}, {2, 0}, {3, 0}, {4, 0}}, true},
        {{{1, UINT64_MAX}, {2, UINT64_MAX}, {3, UINT64_MAX}, {4, UINT64_MAX}}, true},
    };
    for (const Edge& edge : table) {
        std::vector<uint64_t> words = frameRecordValidWords();
        for (const auto& [word, value] : edge.words) words[word] = value;
        SCOPED_TRACE(testing::PrintToString(words));
        const std::optional<FrameInput> input = frameRecordDecode(words);
        // The verdict must match before the input is read; a mismatch ends the test at this row,
        // with the full word list in the trace.
        ASSERT_EQ(input.has_value(), edge.decodes);
        if (input) {
            // Encoding the decoded input again must give the same seven words, which shows that no
            // accepted value was narrowed or moved on the way.
            EXPECT_EQ(frameWordsOf(*input), words);
        }
    }
}

TEST(FrameRecord, OnlySevenWordsDecode) {
    const std::vector<uint8_t> valid = bytesOfWords(frameRecordValidWords());
    // The valid record is 56 bytes. 48 is six whole words, while 55 and 57 miss by one byte on
    // either side; resize cuts the record or pads it with a zero.
    for (const size_t size : {size_t{0}, size_t{48}, size_t{55}, size_t{57}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = valid;
        bytes.resize(size, 0);
        EXPECT_FALSE(tryFrameInputOfBytes(bytes));
    }
    // 64 bytes are whole words and start with a valid record, so this is refused for the count
    // alone: trailing words are not ignored.
    std::vector<uint64_t> eight = frameRecordValidWords();
    eight.push_back(0);
    EXPECT_FALSE(frameRecordDecode(eight));
}

// Six different values, so that two swapped fields cannot pass unnoticed. The last two also stay
// within the 32 and 16 bits their fields accept.
TEST(FrameRecord, EachWordGoesToItsField) {
    const std::optional<FrameInput> input =
        frameRecordDecode({frameInputCodecWord, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->epoch, MachineEpoch{0x1111});
    EXPECT_EQ(input->tick, 0x2222u);
    EXPECT_EQ(input->nowNs, 0x3333u);
    EXPECT_EQ(input->deltaMs, 0x4444u);
    EXPECT_EQ(input->antilagMask, 0x5555u);
    EXPECT_EQ(input->antilagMaxMs, 0x6666u);
}

// Builds an input for the machine's own epoch, so a test must change the epoch itself to get a
// wrong one. The initialisers put delta before the clock, while the record has the clock first.
// The clock rises with the tick; for tick UINT64_MAX the unsigned sum wraps to 1'999'999'999.
FrameInput frameRecordInput(const NativeMachine& machine, uint64_t tick, uint64_t deltaMs = 16) {
    return FrameInput{machine.state.machineEpoch, tick, deltaMs, 2'000'000'000 + tick, 3, 200};
}

// The contract of a refusal: the outcome carries the error, while the state, the world pointers
// and the last tick stay as they were before the frame.
void expectFrameRefused(const NativeMachine& before, const NativeMachine& after,
                        const FrameError& error) {
    EXPECT_EQ(after.outcome, NativeOutcome(NativeOutcome::frameRejected{error}));
    EXPECT_EQ(after.state, before.state);
    EXPECT_TRUE(sharesWorld(before, after));
    EXPECT_EQ(after.lastFrameTick, before.lastFrameTick);
}

TEST(FrameRun, AnAcceptedFrameIsTheFrameRunOverTheMachinesWorld) {
    const NativeMachine machine = sceneMachine();
    const FrameInput input = frameRecordInput(machine, 0);
    const NativeMachine next = NativeMachine::runFrame(machine, input);

    // Runs the same input a second time through the machine-level frame step, over a view of the
    // same world and from the same state. Its report is the expected value, so the test holds no
    // hand-written frame result.
    std::expected<FrameReport, FrameError> report = Machine::runFrameWith(
        frameStepOver(NativeMachine::frameWorld(machine)), machine.state, input);
    ASSERT_TRUE(report);
    EXPECT_EQ(next.state, report->state);
    EXPECT_GT(next.state.revision, machine.state.revision);
    EXPECT_EQ(next.outcome, NativeOutcome(NativeOutcome::committed{report->effects}));
    EXPECT_TRUE(sharesWorld(machine, next));
    // The accepted tick is recorded even when it is 0, which an optional keeps apart from having
    // run no frame.
    EXPECT_EQ(next.lastFrameTick, std::optional<uint64_t>(0));
}

// The rule is strictly greater than the last accepted tick. In staleTick the first number is that
// last tick and the second is the one offered.
TEST(FrameRun, TicksMustRise) {
    const NativeMachine fresh = sceneMachine();
    // A fresh machine has no last tick to compare with, so tick 0 is accepted here, though it is
    // refused right after.
    const NativeMachine first = NativeMachine::runFrame(fresh, frameRecordInput(fresh, 0));
    ASSERT_EQ(first.lastFrameTick, std::optional<uint64_t>(0));

    const NativeMachine again = NativeMachine::runFrame(first, frameRecordInput(first, 0));
    expectFrameRefused(first, again, FrameError::staleTick{0, 0});
    EXPECT_EQ(renderOutcome(again.outcome),
              "frame-rejected QzGameMachine.FrameError.staleTick 0 0");

    // Ticks may skip: 3 is accepted after 0. Tick 2 was never run, yet it is refused now because
    // it lies below 3.
    const NativeMachine third = NativeMachine::runFrame(first, frameRecordInput(first, 3));
    ASSERT_EQ(third.lastFrameTick, std::optional<uint64_t>(3));
    expectFrameRefused(third, NativeMachine::runFrame(third, frameRecordInput(third, 2)),
                       FrameError::staleTick{3, 2});
    const NativeMachine fifth = NativeMachine::runFrame(third, frameRecordInput(third, 5));
    EXPECT_EQ(fifth.lastFrameTick, std::optional<uint64_t>(5));

    // The tick is judged before the epoch.
    FrameInput staleElsewhere = frameRecordInput(fifth, 5);
    // This input breaks both rules, tick 5 after 5 and a foreign epoch, so the error that comes
    // back shows which check runs first.
    staleElsewhere.epoch = MachineEpoch{fifth.state.machineEpoch.value + 1};
    expectFrameRefused(fifth, NativeMachine::runFrame(fifth, staleElsewhere),
                       FrameError::staleTick{5, 5});

    // The last tick there is leaves the machine no later frame.
    const NativeMachine last = NativeMachine::runFrame(fresh, frameRecordInput(fresh, UINT64_MAX));
    ASSERT_EQ(last.lastFrameTick, std::optional<uint64_t>(UINT64_MAX));
    expectFrameRefused(last, NativeMachine::runFrame(last, frameRecordInput(last, UINT64_MAX)),
                       FrameError::staleTick{UINT64_MAX, UINT64_MAX});
}

// A frame refused for another reason must not use up its tick, or the caller could not send a
// corrected frame under the same number.
TEST(FrameRun, ARefusedFrameLeavesTheTickWhereItWas) {
    const NativeMachine scene = sceneMachine();
    const NativeMachine first = NativeMachine::runFrame(scene, frameRecordInput(scene, 1));
    ASSERT_EQ(first.lastFrameTick, std::optional<uint64_t>(1));

    // Tick 2 would be accepted after 1, so the delta of 65 ms is the sole reason for this refusal.
    const NativeMachine tooLong = NativeMachine::runFrame(first, frameRecordInput(first, 2, 65));
    expectFrameRefused(first, tooLong, FrameError::invalidDelta{65});
    FrameInput elsewhere = frameRecordInput(first, 2);
    // The error names the machine's own epoch first and the frame's second.
    elsewhere.epoch = MachineEpoch{99};
    expectFrameRefused(first, NativeMachine::runFrame(first, elsewhere),
                       FrameError::wrongEpoch{first.state.machineEpoch, MachineEpoch{99}});

    // Tick 2 again, now with the default delta of 16, run on the machine the refusal returned. Had
    // the refusal stored its tick, this would come back as staleTick{2, 2}.
    const NativeMachine retried = NativeMachine::runFrame(tooLong, frameRecordInput(tooLong, 2));
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(retried.outcome.value));
    EXPECT_EQ(retried.lastFrameTick, std::optional<uint64_t>(2));
}

TEST(FrameRun, ARunRefusedInsideKeepsTheMachine) {
    // Without a world every geometry command of the frame is refused.
    const NativeMachine scene = sceneMachine();
    // Same state as the scene but null geometry and surfaces, so the frame passes the checks on
    // its input and fails once it is running.
    NativeMachine bare = NativeMachine::fresh(scene.state);
    // Set to 4 so that the refusal of tick 5 has an earlier value to preserve; a null one would
    // prove less.
    bare.lastFrameTick = 4;
    const NativeMachine next = NativeMachine::runFrame(bare, frameRecordInput(bare, 5));
    const auto* refused = std::get_if<NativeOutcome::frameRejected>(&next.outcome.value);
    ASSERT_NE(refused, nullptr);
    // An error raised by a step inside the frame arrives wrapped in FrameError::machine, unlike
    // the tick, epoch and delta errors.
    EXPECT_EQ(refused->error, FrameError(FrameError::machine{Error::invalidState{}}));
    expectFrameRefused(bare, next, refused->error);
}

// The managed entry takes raw bytes. A good record must behave just like running the decoded
// input, and a bad one must stop before the frame is run.
TEST(FrameRun, TheManagedFrameDecodesFirst) {
    const NativeMachine machine = sceneMachine();
    const std::vector<uint8_t> record = bytesOfWords(frameWordsOf(frameRecordInput(machine, 8)));
    const NativeMachine run = machineRunFrameManaged(machine, record);
    EXPECT_EQ(run, NativeMachine::runFrame(machine, frameRecordInput(machine, 8)));

    // Prefixes of the good record: nothing, the codec word alone, and one byte short of the end.
    for (const size_t size : {size_t{0}, size_t{8}, size_t{55}}) {
        SCOPED_TRACE(size);
        const NativeMachine refused =
            machineRunFrameManaged(machine, std::span(record).first(size));
        // A record that does not decode is reported as invalidCommand 255, not as a rejected
        // frame, with the rest of the machine unchanged.
        EXPECT_EQ(refused, NativeMachine::withOutcome(machine, NativeOutcome::invalidCommand{255}));
        EXPECT_TRUE(sharesWorld(machine, refused));
        EXPECT_EQ(renderOutcome(refused.outcome), "invalid-command 255");
    }
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
