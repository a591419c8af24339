// What one console text may cost: every command and value at most 64 KiB
// once expanded, and one budget of commands, files and bytes shared by
// everything a top-level text runs, however it nests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config/console.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/TempDirectory.hpp"

namespace console_budget_test {

namespace console = qz_server::config::console;
namespace cb = qz_test_support::console_bench;
using Budget = console::WorkBudget;

const std::string commandsSpent = "Stopped after 10000 commands; the rest was skipped.";
const std::string filesSpent = "Stopped after reading 64 files; the rest was skipped.";
const std::string bytesSpent =
    "Stopped after 4194304 bytes of commands and replies; the rest was skipped.";

std::size_t count(const std::vector<std::string>& replies, const std::string& text) {
    return static_cast<std::size_t>(std::count(replies.begin(), replies.end(), text));
}

// One line doubles a value 29 times; a do value doubles it once per level.
TEST(ConsoleBudget, AValueStopsGrowingAtTheCommandLimit) {
    cb::ConsoleBench bench;
    std::string text = "set x 0123456789";
    for (int i = 0; i < 29; ++i) text += ";set x $x$x";
    const auto replies = bench.replies(text);
    // 10 * 2^12 = 40960 bytes; the next doubling would expand past 64 KiB.
    EXPECT_EQ(bench.value("x").size(), 40960u);
    EXPECT_EQ(count(replies, std::string(console::tooLongCommandReply)), 17u);
    EXPECT_EQ(replies.size(), 17u);

    cb::ConsoleBench nested;
    nested.run("set d \"set x $$x$$x;do d\"");
    nested.run("do d");
    nested.run("do d");
    EXPECT_LE(nested.value("x").size(), 65536u);
    EXPECT_EQ(nested.replies("echo ok"), std::vector<std::string>{"ok"});
}

TEST(ConsoleBudget, NoValueOutgrowsTheLimit) {
    cb::ConsoleBench bench;
    const std::string big(40000, 'a');
    bench.run("set a " + big);
    const std::string refused = "Couldn't set z: the value is longer than 65536 bytes.";
    const struct {
        const char* text;
        std::vector<std::string> replies;
    } cases[] = {
        {"cat z a a", {refused}},
        {"cat_ns z a a a a a a a a a a a a a a a a", {refused}},
        {"cat_ns z a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bench.replies(c.text), c.replies);
    }
    EXPECT_EQ(bench.value("z"), big);
    EXPECT_EQ(bench.replies("set sv_name $a$a"),
              std::vector<std::string>{std::string(console::tooLongCommandReply)});
    EXPECT_EQ(bench.value("sv_name"), "QZ Server");
}

// A player's command expands with what players may read, to the same limit.
TEST(ConsoleBudget, APlayersCommandIsHeldToTheSameLimit) {
    cb::ConsoleBench bench;
    bench.run("sv_name " + std::string(40000, 'n'));
    const auto packets = bench.server.handle_remote_command(
        bench.player_slot, cb::cmd_payload("echo $sv_name$sv_name;echo short"), false,
        cb::benchStart);
    EXPECT_EQ(qz_test_support::client_packets::texts_to(packets, bench.player_address),
              (std::vector<std::string>{std::string(console::tooLongCommandReply), "short"}));
}

// Three copies per level would run 3^16 commands; the budget runs 10000 of
// them, counted exactly, and says so once.
TEST(ConsoleBudget, BreadthIsBoundedByOneBudgetPerText) {
    cb::ConsoleBench bench;
    bench.run("set n 0");
    bench.run("set b \"sum n $$n 1;do b b b\"");
    const auto replies = bench.replies("do b");
    // The first command is do b; then each level runs a sum and a do.
    EXPECT_EQ(bench.value("n"), "5000");
    EXPECT_EQ(replies, std::vector<std::string>{commandsSpent});
    // The next text has a budget of its own.
    EXPECT_EQ(bench.replies("echo again"), std::vector<std::string>{"again"});
    EXPECT_FALSE(bench.server.console_work.has_value());
}

TEST(ConsoleBudget, FilesAndRepliesAreBoundedToo) {
    qz_test_support::TempDirectory root;
    root.write("self2.cfg", "sum n $n 1\nexec self2.cfg\nexec self2.cfg\n");
    cb::ConsoleBench bench;
    bench.server.config.config_dir = root.path();
    bench.run("set n 0");
    EXPECT_EQ(bench.replies("exec self2.cfg"), std::vector<std::string>{filesSpent});
    EXPECT_EQ(bench.value("n"), "64");

    // A short command whose reply shows a long value: the reply quotes a
    // part of it, and the replies together stay within the budget.
    bench.run("set v " + std::string(60000, 'v'));
    bench.run("set r \"v;do r r\"");
    const auto replies = bench.replies("do r");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), bytesSpent);
    EXPECT_LT(replies.front().size(), 4096u);
    EXPECT_LE(replies.size(), Budget::maxBytes / replies.front().size() + 2);
}

TEST(ConsoleBudget, TheBudgetCountsAndStops) {
    Budget budget;
    for (std::uint32_t i = 0; i < Budget::maxCommands; ++i) ASSERT_TRUE(budget.take_command(1));
    EXPECT_FALSE(budget.take_command(0));
    EXPECT_EQ(budget.spent, Budget::Limit::Commands);
    EXPECT_FALSE(budget.take_file());  // nothing more once spent

    Budget bytes;
    EXPECT_TRUE(bytes.take_text(Budget::maxBytes));
    EXPECT_FALSE(bytes.take_command(1));
    EXPECT_EQ(bytes.spent, Budget::Limit::Bytes);

    Budget files;
    for (std::uint32_t i = 0; i < Budget::maxFiles; ++i) ASSERT_TRUE(files.take_file());
    EXPECT_FALSE(files.take_file());
    EXPECT_EQ(files.spent, Budget::Limit::Files);
}

}  // namespace console_budget_test
