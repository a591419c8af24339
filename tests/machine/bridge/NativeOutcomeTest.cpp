/*
 * Pins the exact text that outcomes and errors are rendered to. Each table row goes through
 * renderOutcome, which puts a form word in front of its number or of the error's text. That error
 * text comes from the same kind of rendering that flatRepr gives at precedence 0, where a value
 * stands without outer parentheses. The strings are compared whole, so spacing, braces and
 * qualified names are all part of the format.
 */
#include "machine/bridge/NativeOutcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QzGameMachine::Bridge::Native {
namespace NativeOutcomeTest {
namespace {

// The expected text also serves as the trace that names a failing row.
struct Case {
    NativeOutcome outcome;
    std::string text;
};

TEST(RenderOutcome, GivesTheFiveForms) {
    // Different numbers for slot and epoch, so the nested braces show which value went where.
    const ActorId actor{3, OccupantEpoch{7}};
    const std::vector<Case> table = {
        {NativeOutcome::initialized{}, "initialized"},
        {NativeOutcome::committed{}, "committed"},
        {NativeOutcome::rejected{Error::invalidState{}},
         "rejected QzGameMachine.Error.invalidState"},
        {NativeOutcome::rejected{Error::playerNotAlive{actor}},
         "rejected QzGameMachine.Error.playerNotAlive { slot := 3, occupantEpoch := { value := 7 "
         "} }"},
        {NativeOutcome::invalidCommand{0}, "invalid-command 0"},
        {NativeOutcome::invalidCommand{254}, "invalid-command 254"},
        {NativeOutcome::invalidCommand{255}, "invalid-command 255"},
        {NativeOutcome::frameRejected{FrameError::invalidDelta{65}},
         "frame-rejected QzGameMachine.FrameError.invalidDelta 65"},
        {NativeOutcome::frameRejected{FrameError::wrongEpoch{MachineEpoch{3}, MachineEpoch{4}}},
         "frame-rejected QzGameMachine.FrameError.wrongEpoch { value := 3 } { value := 4 }"},
        // A refusal is bare on its own line but parenthesised inside a frame error.
        {NativeOutcome::frameRejected{FrameError::machine{Error::invalidState{}}},
         "frame-rejected QzGameMachine.FrameError.machine (QzGameMachine.Error.invalidState)"},
        {NativeOutcome::frameRejected{
             FrameError::machine{Error::respawnNotDue{GameTime{5000}, GameTime{6000}}}},
         "frame-rejected QzGameMachine.FrameError.machine (QzGameMachine.Error.respawnNotDue { "
         "value := 5000 } { value := 6000 })"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        const std::string line = renderOutcome(c.outcome);
        EXPECT_EQ(line, c.text);
        // An outcome is one line of text; a newline inside it would break a reader that splits on
        // lines.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(FlatRepr, IsTheTextAtTopPrecedence) {
    const Error nullary = Error::revisionExhausted{};
    EXPECT_EQ(flatRepr(nullary), "QzGameMachine.Error.revisionExhausted");
    // Precedence 0 is the outermost position. As an argument of another value, the same error
    // would gain parentheses, as the machine rows of the table above show.
    EXPECT_EQ(flatRepr(nullary), repr(nullary, 0));
    // 18446744073709551615 is the largest 64-bit unsigned value; going through a signed type would
    // print -1.
    const Error withArguments = Error::staleRevision{Revision{18446744073709551615u}, Revision{0}};
    EXPECT_EQ(flatRepr(withArguments),
              "QzGameMachine.Error.staleRevision { value := 18446744073709551615 } { value := 0 }");
    const FrameError frame = FrameError::effectBudgetExhausted{};
    EXPECT_EQ(flatRepr(frame), "QzGameMachine.FrameError.effectBudgetExhausted");
}

}  // namespace
}  // namespace NativeOutcomeTest
}  // namespace QzGameMachine::Bridge::Native
