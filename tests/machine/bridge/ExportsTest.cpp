// The C exports that create, step and release a machine, and the commit
// behind them: argument checks, statuses, what the cell holds after each
// answer, and the checks a reply must pass before the host sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/RecordWriters.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::exports_test {
namespace {

using Bridge::Native::MachineCell;
using Bridge::Native::NativeMachine;
using Bridge::Native::NativeOutcome;
using Bridge::Native::ResponseBuffer;

// Turns the host's default configuration into the byte record qz_game_machine_new takes, so tests
// can spoil single bytes of a record that is otherwise accepted.
std::vector<uint8_t> defaultConfigBytes() {
    return TestRecords::bytesOfWords(TestRecords::configWordsOf(TestRecords::hostDefaultConfig()));
}

// Copies by length, so the block needs no closing zero. The buffer still belongs to the caller,
// who must release it after reading the text.
std::string textOf(const ResponseBuffer& out) {
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// A cell made the way _new makes one, so that _free can release it.
MachineCell* cellHolding(NativeMachine machine) {
    // The block comes from the replaceable allocator and goes straight into placement new without
    // a null check, so this helper must run while no RefusingAllocator is alive.
    void* block = Bridge::Native::allocateBlock(sizeof(MachineCell));
    return new (block) MachineCell{std::make_shared<const NativeMachine>(std::move(machine))};
}

// Releases the cell at the end of the test, also when a failed ASSERT returns early. A copy would
// release the same cell twice, so owners are made in place and not passed around.
struct CellOwner {
    MachineCell* cell;
    ~CellOwner() { qz_game_machine_free(cell); }
};

// The process allocator with every block refused, while it lives.
struct RefusingAllocator {
    // Standing in for a failed allocation, it returns null whatever the size.
    static void* refuse(size_t) { return nullptr; }
    // Construction does the swap: replaceBlockAllocatorForTest installs refuse and hands back the
    // allocator that was there. The destructor puts that one back, so the refusal lasts exactly as
    // long as the object's scope, and nested scopes unwind in order.
    Bridge::Native::BlockAllocator previous = Bridge::Native::replaceBlockAllocatorForTest(refuse);
    ~RefusingAllocator() { Bridge::Native::replaceBlockAllocatorForTest(previous); }
};

// A human in 0, a bot in 1, 2 to 7 free; no world.
NativeMachine smallMachine() {
    // Tests below look for "revision 7:0" in responses from this machine. That holds only while
    // kEpoch is 7 and the revision here starts at 0.
    Core core = TestStates::StateBuilder().gameTime(2000).human(0).bot(1).core();
    return NativeMachine::fresh(VersionedState{std::move(core), TestStates::kEpoch, Revision{0}});
}

// Builds a fresh machine in epoch 7 and then puts the given outcome on it, so a test can have a
// committed candidate without running a command that commits.
NativeMachine machineOfCore(Core core, uint64_t revision, NativeOutcome outcome) {
    return NativeMachine::withOutcome(
        NativeMachine::fresh(VersionedState{std::move(core), MachineEpoch{7}, Revision{revision}}),
        std::move(outcome));
}

// A text whose byte list ("1,1,10,…") is `extra` characters longer than
// the "-" of an empty one: k bytes of 1, m of them 10, take 2k - 2 + m.
std::string textOfExtraChars(size_t extra) {
    // k bytes give k digits and k - 1 commas, which is 2k - 2 more than the single "-", and each
    // 10 adds one, up to 3k - 2. The loop takes the smallest k that can reach the target. For 5
    // extra, k = 3 (at most 7) and one 10 is needed: "10,1,1" has 6 characters against 1.
    size_t k = 1;
    while (3 * k - 2 < extra) ++k;
    // Cannot wrap: for k = 1 the subtracted term is 0, and for a larger k the loop has shown extra
    // to be above 3k - 5, hence at least 2k - 2. For 0 extra the text is one byte of 1, whose list
    // "1" is as long as "-".
    const size_t tens = extra - (2 * k - 2);
    std::string text(k, '\x01');
    // A byte of value 10 takes two digits where 1 takes one, so each replacement lengthens the
    // list by exactly one character.
    for (size_t i = 0; i < tens; ++i) text[i] = '\x0a';
    return text;
}

// A committed candidate whose step response is exactly `bytes` long, made
// of send-text effects.
NativeMachine candidateOfResponseBytes(size_t bytes) {
    // The core is the same for each size tried, so the length of the response depends on the
    // effects alone.
    const Core core = TestStates::StateBuilder().gameTime(10).core();
    // One effect whose two texts add exactly `extra` characters to its line. Up to 572 they stay
    // within 96 bytes each, the length the full effects use too.
    auto adjustable = [](size_t extra) {
        // 286 is what 96 bytes of 10 add: 3 * 96 - 2. The first text is filled up to that before
        // the second takes the rest, so 300 extra splits into 286 and 14.
        const size_t first = extra < 286 ? extra : 286;
        return TransientEffect::sendText(MessageAudience{MessageAudience::All{}},
                                         textOfExtraChars(first), textOfExtraChars(extra - first));
    };
    // The full effects come first and the adjustable ones last. The byte 0xc8 is 200, three digits
    // in the list, so a full text of 96 bytes takes 383 characters and one such effect covers a
    // lot of the distance.
    auto machineOf = [&](size_t full, const std::vector<size_t>& extra) {
        std::vector<TransientEffect> effects(
            full, TransientEffect::sendText(MessageAudience{MessageAudience::All{}},
                                            std::string(96, '\xc8'), std::string(96, '\xc8')));
        for (const size_t chars : extra) effects.push_back(adjustable(chars));
        return machineOfCore(core, 4, NativeOutcome::committed{std::move(effects)});
    };
    // Measures by rendering the whole response, so nothing here has to know the layout of the
    // other lines. The ordinal is 1; a commit whose length matters must use an ordinal with as
    // many digits, as 1 and 9 have and 10 has not.
    auto sizeOf = [&](size_t full, const std::vector<size_t>& extra) {
        return Bridge::Native::renderResponse(machineOf(full, extra), 1).size();
    };
    // Counts how many full effects fit next to one empty adjustable effect. The target must be at
    // least the size of a response with that one effect alone, or the subtraction below would
    // wrap.
    size_t full = 0;
    while (sizeOf(full + 1, {0}) <= bytes) ++full;
    // What is left goes into one or two effects whose texts fill it exactly.
    const size_t left = bytes - sizeOf(full, {0});
    // One effect is enough for up to 572 characters, two texts of 286 each.
    std::vector<size_t> extra{left};
    if (left > 572) {
        // The second effect's own line takes room as well, so what is left is measured again with
        // two empty effects before it is halved. The second half is two - two / 2, which keeps the
        // odd character: 601 becomes 300 and 301.
        const size_t two = bytes - sizeOf(full, {0, 0});
        extra = {two / 2, two - two / 2};
    }
    NativeMachine machine = machineOf(full, extra);
    // Checks the arithmetic above where it is done, so a change in the response layout fails here
    // and is not mistaken for a commit that judges a length wrongly.
    EXPECT_EQ(Bridge::Native::renderResponse(machine, 1).size(), bytes);
    return machine;
}

// Each row nulls one argument and leaves the others usable. The answer must be BAD_ARGUMENT, with
// the caller's variables and the cell's machine exactly as they were.
TEST(ExportArguments, NullPointersAreRefusedWithNothingWritten) {
    const std::vector<uint8_t> config = defaultConfigBytes();
    // An address that is only compared, not followed. It differs from null, so a call that clears
    // the handle variable is noticed as well as one that fills it.
    MachineCell* const sentinelHandle = reinterpret_cast<MachineCell*>(0x1234);
    uint8_t sentinelByte = 0;
    const ResponseBuffer sentinelOut{&sentinelByte, 99};
    CellOwner owner{cellHolding(smallMachine())};

    struct Row {
        const char* what;
        // The lambdas capture nothing and so convert to this plain function pointer. All rows get
        // the same arguments, and the lambda decides which of them to replace by null.
        uint32_t (*call)(MachineCell* handle, const uint8_t* config, uint64_t length,
                         MachineCell** handleOut, ResponseBuffer* out);
        bool nullHandle;
        bool nullBytes;
        bool nullOut;
    };
    const std::vector<Row> rows{
        {"new, null config of length 0",
         [](MachineCell*, const uint8_t*, uint64_t, MachineCell** h, ResponseBuffer*) {
             // A null config is a bad argument even at length 0, while run_frame takes null with
             // length 0 as the empty record and answers it with a response.
             return qz_game_machine_new(nullptr, 0, h);
         },
         false, true, false},
        {"new, null config with a length",
         [](MachineCell*, const uint8_t*, uint64_t n, MachineCell** h, ResponseBuffer*) {
             return qz_game_machine_new(nullptr, n, h);
         },
         false, true, false},
        {"new, null handle variable",
         [](MachineCell*, const uint8_t* c, uint64_t n, MachineCell**, ResponseBuffer*) {
             return qz_game_machine_new(c, n, nullptr);
         },
         false, false, false},
        {"step, null handle",
         [](MachineCell*, const uint8_t*, uint64_t, MachineCell**, ResponseBuffer* o) {
             return qz_game_machine_step(nullptr, 255, 0, 0, 0, 0, 0, 0, 0, 1, o);
         },
         true, false, false},
        {"step, null out",
         [](MachineCell* h, const uint8_t*, uint64_t, MachineCell**, ResponseBuffer*) {
             return qz_game_machine_step(h, 255, 0, 0, 0, 0, 0, 0, 0, 1, nullptr);
         },
         false, false, true},
        {"run_frame, null handle",
         [](MachineCell*, const uint8_t*, uint64_t, MachineCell**, ResponseBuffer* o) {
             return qz_game_machine_run_frame(nullptr, nullptr, 0, 1, o);
         },
         true, false, false},
        {"run_frame, null out",
         [](MachineCell* h, const uint8_t*, uint64_t, MachineCell**, ResponseBuffer*) {
             return qz_game_machine_run_frame(h, nullptr, 0, 1, nullptr);
         },
         false, false, true},
        {"run_frame, null bytes of length 8",
         [](MachineCell* h, const uint8_t*, uint64_t, MachineCell**, ResponseBuffer* o) {
             // Null bytes are refused only because the length promises eight of them.
             return qz_game_machine_run_frame(h, nullptr, 8, 1, o);
         },
         false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MachineCell* handleVariable = sentinelHandle;
        ResponseBuffer out = sentinelOut;
        // Holding a reference keeps the old machine alive, so the pointer comparison below cannot
        // be fooled by a new machine placed at the same address.
        const auto before = owner.cell->machine;
        EXPECT_EQ(row.call(owner.cell, config.data(), config.size(), &handleVariable, &out),
                  QZ_GAME_MACHINE_BAD_ARGUMENT);
        EXPECT_EQ(handleVariable, sentinelHandle);
        EXPECT_EQ(out.data, sentinelOut.data);
        EXPECT_EQ(out.length, sentinelOut.length);
        EXPECT_EQ(owner.cell->machine, before);
    }
}

// Unlike a bad argument, which leaves the handle variable alone, a rejected config or a refused
// block sets it to null. The variable is given a non-null value before each refusal to make that
// visible.
TEST(ExportNew, RefusalsLeaveNoHandleAndSuccessHoldsTheFreshMachine) {
    std::vector<uint8_t> config = defaultConfigBytes();
    MachineCell* handle = reinterpret_cast<MachineCell*>(0x1234);
    // The pointer is valid and only the length is 0, so this is judged as a config record and not
    // as a missing argument.
    EXPECT_EQ(qz_game_machine_new(config.data(), 0, &handle), QZ_GAME_MACHINE_CONFIG_REJECTED);
    EXPECT_EQ(handle, nullptr);

    std::vector<uint8_t> refused = config;
    // Words are eight bytes with the lowest byte first, so offset 24 is the low byte of the fourth
    // word.
    refused[3 * 8] = 99;  // the mode word
    handle = reinterpret_cast<MachineCell*>(0x1234);
    EXPECT_EQ(qz_game_machine_new(refused.data(), refused.size(), &handle),
              QZ_GAME_MACHINE_CONFIG_REJECTED);
    EXPECT_EQ(handle, nullptr);

    {
        // The config is good here, so the only thing that can fail is the block for the cell.
        RefusingAllocator refusing;
        handle = reinterpret_cast<MachineCell*>(0x1234);
        EXPECT_EQ(qz_game_machine_new(config.data(), config.size(), &handle),
                  QZ_GAME_MACHINE_ALLOCATION_FAILED);
        EXPECT_EQ(handle, nullptr);
    }

    ASSERT_EQ(qz_game_machine_new(config.data(), config.size(), &handle), QZ_GAME_MACHINE_OK);
    CellOwner owner{handle};
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(handle->machine);
    // The cell must be the sole owner. A second reference left behind by the export would keep the
    // machine alive after the handle is freed.
    EXPECT_EQ(handle->machine.use_count(), 1);
    const NativeMachine& machine = *handle->machine;
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::initialized>(machine.outcome.value));
    EXPECT_EQ(machine.state.revision.value, 0u);
    EXPECT_EQ(machine.state.machineEpoch.value, 1u);
    EXPECT_EQ(machine.state.core.rules.itemRadius, 512);
    // No geometry before a world is installed, and no last tick before a frame has committed.
    EXPECT_FALSE(machine.geometry);
    EXPECT_FALSE(machine.lastFrameTick);
}

TEST(ReplyCheck, LengthHeaderAndLastByteInThatOrder) {
    // The header constant carries its own line feed, so the header alone already ends as a reply
    // must. It is refused all the same, because something has to follow it.
    const std::string header(Bridge::Native::stepResponseHeaderLine);
    struct Case {
        const char* what;
        std::string reply;
        uint32_t status;
    };
    std::string longest = header;
    // Padding to 65,535 bytes and adding the line feed gives exactly 65,536, the longest reply
    // accepted. One more line feed makes 65,537, which still starts and ends correctly and fails
    // on length alone.
    longest.resize(65535, 'x');
    longest += '\n';
    // Its header and its last byte are wrong too, yet the status must be TOO_LONG, which shows
    // that the length is checked first.
    std::string wrongHeaderTooLong(65537, 'y');
    const std::vector<Case> cases{
        {"the header line alone", header, QZ_GAME_MACHINE_RESPONSE_MALFORMED},
        {"one line feed after it", header + "\n", QZ_GAME_MACHINE_OK},
        {"one more line", header + "ordinal 1\n", QZ_GAME_MACHINE_OK},
        {"another version", "qz-authority-runtime-step-v18\nordinal 1\n",
         QZ_GAME_MACHINE_RESPONSE_MALFORMED},
        {"no final line feed", header + "ordinal 1", QZ_GAME_MACHINE_RESPONSE_MALFORMED},
        {"empty", "", QZ_GAME_MACHINE_RESPONSE_MALFORMED},
        {"65,536 bytes", longest, QZ_GAME_MACHINE_OK},
        {"65,537 bytes", longest + "\n", QZ_GAME_MACHINE_RESPONSE_TOO_LONG},
        {"too long whatever the header", wrongHeaderTooLong, QZ_GAME_MACHINE_RESPONSE_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bridge::Native::checkReply(c.reply, header), c.status);
    }
}

TEST(ReplyCheck, ReadOnlyRepliesOfEveryKind) {
    for (const std::string_view header :
         {Bridge::Native::snapshotProjectionHeaderLine, Bridge::Native::mapPolicyPlanHeaderLine,
          Bridge::Native::mapStartupPlanHeaderLine, Bridge::Native::presetRulesHeaderLine}) {
        SCOPED_TRACE(std::string(header));
        const std::string good = std::string(header) + "invalid\n";
        std::string wrong = good;
        // The last byte of the header is its line feed, so size - 2 is the last character of the
        // version.
        wrong[header.size() - 2] = '9';
        std::string tooLong = std::string(header);
        // Padded with line feeds, so that the header and the final byte are right and only the
        // length is at fault.
        tooLong.resize(65537, '\n');
        struct Case {
            std::string reply;
            uint32_t status;
        };
        // 7 is RESPONSE_MALFORMED and 6 is RESPONSE_TOO_LONG, for the same faults as in the test
        // above. A refused reply must leave out pointing at the sentinel.
        for (const Case& c : std::vector<Case>{{std::string(header), 7},
                                               {wrong, 7},
                                               {good.substr(0, good.size() - 1), 7},
                                               {tooLong, 6}}) {
            uint8_t sentinel = 0;
            ResponseBuffer out{&sentinel, 5};
            EXPECT_EQ(Bridge::Native::copyCheckedReply(c.reply, header, out), c.status);
            EXPECT_EQ(out.data, &sentinel);
        }
        {
            RefusingAllocator refusing;
            ResponseBuffer out{nullptr, 0};
            EXPECT_EQ(Bridge::Native::copyCheckedReply(good, header, out),
                      QZ_GAME_MACHINE_ALLOCATION_FAILED);
            EXPECT_EQ(out.data, nullptr);
        }
        ResponseBuffer out{nullptr, 0};
        ASSERT_EQ(Bridge::Native::copyCheckedReply(good, header, out), QZ_GAME_MACHINE_OK);
        EXPECT_EQ(textOf(out), good);
        qz_game_machine_buffer_free(&out);
    }
}

// 65,536 bytes is the limit itself, so the commit must go through: the response is handed over and
// the candidate becomes the cell's machine.
TEST(Commit, AcceptsExactlyTheLongestResponse) {
    CellOwner owner{cellHolding(smallMachine())};
    const NativeMachine candidate = candidateOfResponseBytes(65536);
    ResponseBuffer out{nullptr, 0};
    // The commit consumes the machine it is given, so a copy goes in and the candidate stays
    // behind for comparison.
    NativeMachine moved = candidate;
    ASSERT_EQ(Bridge::Native::commit_machine_response(*owner.cell, std::move(moved), 1, out),
              QZ_GAME_MACHINE_OK);
    EXPECT_EQ(out.length, 65536u);
    EXPECT_EQ(textOf(out), Bridge::Native::renderResponse(candidate, 1));
    EXPECT_EQ(*owner.cell->machine, candidate);
    EXPECT_EQ(owner.cell->machine.use_count(), 1);
    qz_game_machine_buffer_free(&out);
}

// The reply is what can fail here, not the command. The candidate is a valid committed machine,
// and the cell must still not take it when its response cannot be handed over.
TEST(Commit, RefusedRepliesLeaveTheCellAsItWas) {
    struct Case {
        const char* what;
        size_t bytes;
        bool refuseAllocation;
        uint32_t status;
    };
    const std::vector<Case> cases{
        {"one byte too long", 65537, false, QZ_GAME_MACHINE_RESPONSE_TOO_LONG},
        {"allocation refused", 4000, true, QZ_GAME_MACHINE_ALLOCATION_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CellOwner owner{cellHolding(smallMachine())};
        const auto previous = owner.cell->machine;
        // Two references at this point, the cell's and `previous`. The same count afterwards shows
        // that the failed commit neither dropped nor kept one.
        const long references = previous.use_count();
        NativeMachine candidate = candidateOfResponseBytes(c.bytes);
        ResponseBuffer out{nullptr, 0};
        uint32_t status = 0;
        {
            // The optional lets one block serve both cases, and its scope ends before the step
            // further down, which needs a real block for its response.
            std::optional<RefusingAllocator> refusing;
            if (c.refuseAllocation) refusing.emplace();
            status =
                Bridge::Native::commit_machine_response(*owner.cell, std::move(candidate), 9, out);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(owner.cell->machine, previous);
        EXPECT_EQ(owner.cell->machine.use_count(), references);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.length, 0u);

        // The handle is fully usable: the next step works on the old state.
        ASSERT_EQ(qz_game_machine_step(owner.cell, 255, 0, 0, 0, 0, 0, 0, 0, 10, &out),
                  QZ_GAME_MACHINE_OK);
        // The candidate has revision 4, so "revision 7:4" would appear here had it been stored in
        // spite of the failure.
        EXPECT_NE(textOf(out).find("\nrevision 7:0\n"), std::string::npos);
        qz_game_machine_buffer_free(&out);
    }
}

// Tag 255 is no command, yet the answer is a full response with status OK. Rendering the stored
// machine again with the same ordinal must give the block byte for byte.
TEST(Commit, TheBlockHoldsExactlyTheResponse) {
    CellOwner owner{cellHolding(smallMachine())};
    ResponseBuffer out{nullptr, 0};
    ASSERT_EQ(qz_game_machine_step(owner.cell, 255, 1, 2, 3, 4, 5, 6, 7, 42, &out),
              QZ_GAME_MACHINE_OK);
    const std::string expected = Bridge::Native::renderResponse(*owner.cell->machine, 42);
    EXPECT_EQ(textOf(out), expected);
    EXPECT_EQ(out.length, expected.size());
    EXPECT_NE(expected.find("\noutcome invalid-command 255\n"), std::string::npos);
    qz_game_machine_buffer_free(&out);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0u);
    // The first release set the fields to null and 0, which makes this second call a release of an
    // empty buffer. A null buffer pointer and a null handle are accepted as well.
    qz_game_machine_buffer_free(&out);
    qz_game_machine_buffer_free(nullptr);
    ResponseBuffer empty{nullptr, 0};
    qz_game_machine_buffer_free(&empty);
    qz_game_machine_free(nullptr);
}

TEST(Commit, ARefusedCommandIsCommittedAndTheOrdinalIsKeptNowhere) {
    // The first drawn record the machine refuses.
    const NativeMachine start = smallMachine();
    // The seed is fixed, and the loop ends only at a record whose outcome is rejected. Each draw
    // is tried on `start`, so earlier draws do not affect later ones.
    TestStates::SequenceDraws draws{47};
    TestSupport::CommandRecord record;
    for (;;) {
        record.tag = draws.byte(84);
        for (uint64_t& word : record.words) word = draws.below(9);
        const NativeMachine next = NativeMachine::stepRaw(start, record.tag, record.words);
        if (std::holds_alternative<NativeOutcome::rejected>(next.outcome.value)) break;
    }
    const auto& w = record.words;
    CellOwner owner{cellHolding(start)};
    ResponseBuffer first{nullptr, 0};
    ASSERT_EQ(qz_game_machine_step(owner.cell, record.tag, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                   5, &first),
              QZ_GAME_MACHINE_OK);
    const std::string text = textOf(first);
    qz_game_machine_buffer_free(&first);
    EXPECT_NE(text.find("\noutcome rejected "), std::string::npos) << text;
    // The rejected outcome is stored in the cell, but the revision stays at 0 because only a
    // committed command advances it.
    EXPECT_NE(text.find("\nrevision 7:0\n"), std::string::npos);
    EXPECT_TRUE(
        std::holds_alternative<NativeOutcome::rejected>(owner.cell->machine->outcome.value));

    // Rendering the stored machine with another ordinal must change the ordinal line and nothing
    // else, which shows that the ordinal comes from the call and not from the machine.
    const std::string other = Bridge::Native::renderResponse(*owner.cell->machine, 6);
    std::string expected = text;
    expected.replace(expected.find("\nordinal 5\n"), 11, "\nordinal 6\n");
    EXPECT_EQ(other, expected);
}

// Whatever the tag and words, the status is OK and a refusal is told in the response. The steps
// run on one cell, so each starts from the state the last one left.
TEST(ExportStep, AnyRecordIsAnsweredWithAWellFormedResponse) {
    CellOwner owner{cellHolding(NativeMachineFixtures::sceneMachine())};
    TestStates::SequenceDraws draws{4747};
    uint64_t commits = 0;
    for (uint64_t ordinal = 0; ordinal < 400; ++ordinal) {
        TestSupport::CommandRecord record;
        record.tag = draws.chance(80) ? draws.byte(84) : draws.byte(256);
        for (uint64_t& word : record.words)
            word = draws.chance(85) ? draws.below(draws.chance(50) ? 9 : 200) : draws.next();
        // Read before the step, which may replace the machine in the cell. Afterwards the revision
        // must be one higher for a commit and unchanged for any other outcome.
        const uint64_t revision = owner.cell->machine->state.revision.value;
        const auto& w = record.words;
        ResponseBuffer out{nullptr, 0};
        ASSERT_EQ(qz_game_machine_step(owner.cell, record.tag, w[0], w[1], w[2], w[3], w[4], w[5],
                                       w[6], ordinal, &out),
                  QZ_GAME_MACHINE_OK);
        const std::string text = textOf(out);
        qz_game_machine_buffer_free(&out);
        ASSERT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{}) << text;
        const bool committed = text.find("\noutcome committed") != std::string::npos;
        commits += committed ? 1 : 0;
        EXPECT_EQ(owner.cell->machine->state.revision.value, revision + (committed ? 1 : 0));
    }
    // Guards the test itself: if nearly all draws were refused, the rule for commits would go
    // almost untried.
    EXPECT_GT(commits, 20u);
}

TEST(ExportRunFrame, UndecodableRecordsAreRefusedInTheResponseAndAFrameCommits) {
    CellOwner owner{cellHolding(NativeMachineFixtures::sceneMachine())};
    // A reference into the machine the cell holds now. It is read for the epoch before the first
    // call, since a call can replace that machine.
    const NativeMachine& start = *owner.cell->machine;
    const FrameInput input{start.state.machineEpoch, 5, 16, 2'000'000'005, 3, 200};
    const std::vector<uint8_t> frame = TestRecords::bytesOfWords(TestRecords::frameWordsOf(input));
    // Seven words of eight bytes. The lengths 55 and 57 below lie on either side of it.
    ASSERT_EQ(frame.size(), 56u);
    std::vector<uint8_t> wrongCodec = frame;
    wrongCodec[0] ^= 1;
    std::vector<uint8_t> longer = frame;
    longer.push_back(0);
    struct Case {
        const char* what;
        const uint8_t* bytes;
        uint64_t length;
    };
    // 55 and 57 bytes are not whole words, while 2^40 and 2^64 - 8 are multiples of eight and must
    // be refused on the count itself. A refused record gives status OK with "invalid-command 255"
    // and leaves the last tick empty.
    for (const Case& c :
         std::vector<Case>{{"the empty record", nullptr, 0},
                           {"one byte short", frame.data(), 55},
                           {"one byte long", longer.data(), 57},
                           {"another codec word", wrongCodec.data(), 56},
                           // Counts the 56 bytes do not hold: refused
                           // before a byte past them is read.
                           {"a count of 2^40", frame.data(), uint64_t{1} << 40},
                           {"the largest word count", frame.data(), UINT64_MAX - 7}}) {
        SCOPED_TRACE(c.what);
        ResponseBuffer out{nullptr, 0};
        ASSERT_EQ(qz_game_machine_run_frame(owner.cell, c.bytes, c.length, 3, &out),
                  QZ_GAME_MACHINE_OK);
        const std::string text = textOf(out);
        qz_game_machine_buffer_free(&out);
        EXPECT_NE(text.find("\noutcome invalid-command 255\n"), std::string::npos) << text;
        EXPECT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{});
        EXPECT_FALSE(owner.cell->machine->lastFrameTick);
    }
    ResponseBuffer out{nullptr, 0};
    ASSERT_EQ(qz_game_machine_run_frame(owner.cell, frame.data(), frame.size(), 4, &out),
              QZ_GAME_MACHINE_OK);
    const std::string text = textOf(out);
    qz_game_machine_buffer_free(&out);
    EXPECT_NE(text.find("\noutcome committed"), std::string::npos) << text;
    // The tick comes from the input's second field. After the refused records had left it empty,
    // this shows that the accepted frame set it.
    EXPECT_EQ(owner.cell->machine->lastFrameTick, std::optional<uint64_t>{5});
    EXPECT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{});
}

}  // namespace
}  // namespace QzGameMachine::exports_test
