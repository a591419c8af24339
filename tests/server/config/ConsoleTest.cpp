/*
 * Checks how console text becomes commands, both through the whole pipeline and one function at a
 * time. The order of the steps carries the meaning: comments go first and for file text only, then
 * commands are split, then $ names are expanded, and last the arguments are cut. Because splitting
 * comes before expansion, a semicolon inside a variable's value cannot start a new command, yet
 * blanks in an unquoted value still separate arguments.
 */
#include "server/config/console.hpp"

#include <gtest/gtest.h>

#include <map>

namespace console_test {

namespace console = qz_server::config::console;
using Args = std::vector<std::string>;

// The returned lookup owns the map, so it can outlive the call. An unknown name gives nullopt and
// a known but empty one gives "", a difference the cases rely on: "$nosuchvariable" leaves its
// name behind, "$empty" leaves nothing.
console::VariableLookup lookup_of(std::map<std::string, std::string, std::less<>> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// The pipeline of one source: lines and comments for files, then split,
// expand and split into arguments, skipping commands without arguments.
std::vector<Args> run(std::string_view text, bool fromFile, const console::VariableLookup& lookup) {
    std::vector<Args> commands;
    const auto runPiece = [&](std::string_view piece) {
        for (const std::string_view command : console::split_console_commands(piece)) {
            // Expansion has to run before the arguments are cut: echo $sv_name gives echo, My and
            // Server, while the quoted form keeps "My Server" as one argument.
            Args args =
                console::parse_console_args(console::expand_console_tokens_with(command, lookup));
            // Blank pieces, such as the one between the semicolons of "b;;c", give no arguments
            // and are dropped. A pair of empty quotes gives one empty argument, so that command is
            // kept.
            if (!args.empty()) commands.push_back(std::move(args));
        }
    };
    // Text that is not from a file goes through in one piece, so a line feed inside quotes stays
    // in the argument and "//" is ordinary text.
    if (!fromFile) {
        runPiece(text);
        return commands;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        runPiece(console::strip_console_comment(line));
        // Without a final line feed, end is text.size() and this steps one past it, which ends the
        // loop. For "a\r\nb" the lines start at 0 and 3, and at ends as 5.
        at = end + 1;
    }
    return commands;
}

TEST(Console, PipelineCases) {
    // The value of "tricky" holds a $ name, quotes and a semicolon, to show that an inserted value
    // is neither expanded nor split into commands again, though its quotes still group arguments.
    const auto lookup = lookup_of({{"sv_name", "My Server"},
                                   {"1a", "one-a"},
                                   {"tricky", "$sv_name \"q;r\" x"},
                                   {"empty", ""}});
    struct Case {
        const char* label;
        std::string text;
        bool fromFile;
        std::vector<Args> commands;
    };
    const Case cases[] = {
        {"file comment", "sv_name \"My Server\" // the name", true, {{"sv_name", "My Server"}}},
        {"quoted slashes", "echo \"a // b\"", true, {{"echo", "a // b"}}},
        {"single slash", "echo a/b", true, {{"echo", "a/b"}}},
        {"double slash in a file", "echo a//b", true, {{"echo", "a"}}},
        {"double slash remote", "echo a//b", false, {{"echo", "a//b"}}},
        {"slash then quote", "echo /\"//\" x", true, {{"echo", "/", "//", "x"}}},
        {"splitting", "a;b;;c;", false, {{"a"}, {"b"}, {"c"}}},
        {"quoted separator", "echo \"x;y\"", false, {{"echo", "x;y"}}},
        {"line feed in quotes", "echo \"a\nb\";c", false, {{"echo", "a\nb"}, {"c"}}},
        {"carriage return", "a\rb\nc", false, {{"a"}, {"b"}, {"c"}}},
        {"expansion splits", "echo $sv_name", false, {{"echo", "My", "Server"}}},
        {"expansion in quotes", "echo \"$sv_name\"", false, {{"echo", "My Server"}}},
        {"unknown name", "echo $nosuchvariable", false, {{"echo", "nosuchvariable"}}},
        {"lone dollar", "echo x$", false, {{"echo", "x"}}},
        {"double dollar", "echo $$sv_name", false, {{"echo", "$sv_name"}}},
        {"dollar other", "echo $-x", false, {{"echo", "-x"}}},
        {"digit name", "echo $1a", false, {{"echo", "one-a"}}},
        {"no second expansion", "echo $tricky", false, {{"echo", "$sv_name", "q;r", "x"}}},
        {"empty value", "echo $empty.", false, {{"echo", "."}}},
        {"sections not joined", "ab\"cd ef\"gh", false, {{"ab", "cd ef", "gh"}}},
        {"empty quotes", "\"\"", false, {{""}}},
        {"unbalanced quote", "echo \"", false, {{"echo", ""}}},
        {"unbalanced with text", "echo \"a b", false, {{"echo", "a b"}}},
        {"unicode spaces", "a\tb\u00a0c\u3000d\u2003e", false, {{"a", "b", "c", "d", "e"}}},
        {"letters do not separate",
         "caf\u00e9 \u00e9t\u00e9",
         false,
         {{"caf\u00e9", "\u00e9t\u00e9"}}},
        {"blank command", "   ;\t", false, {}},
        {"last file line", "a\r\nb", true, {{"a"}, {"b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run(c.text, c.fromFile, lookup), c.commands);
    }
}

TEST(Console, PiecesOnTheirOwn) {
    EXPECT_EQ(console::strip_console_comment("a \"//\" b // c"), "a \"//\" b ");
    EXPECT_EQ(console::strip_console_comment("x /"), "x /");
    EXPECT_EQ(console::split_console_commands("a;b;;c"),
              (std::vector<std::string_view>{"a", "b", "", "c"}));
    // A final separator adds no empty piece, unlike two in a row, which leave an empty one between
    // them.
    EXPECT_EQ(console::split_console_commands("a;"), (std::vector<std::string_view>{"a"}));
    EXPECT_EQ(console::split_console_commands(" a "), (std::vector<std::string_view>{" a "}));
    EXPECT_TRUE(console::split_console_commands("").empty());
    EXPECT_EQ(console::expand_console_tokens_with("$", lookup_of({})), "");
    // A name runs over letters and underscores and stops at the next $. Here a_b becomes 1, and
    // the unknown c stays as its own name, giving "1c".
    EXPECT_EQ(console::expand_console_tokens_with("$a_b$c", lookup_of({{"a_b", "1"}})), "1c");
    Args args{"keep"};
    // The flag marks a quoted section: blanks outside quotes add no argument, the same blanks
    // inside quotes are one argument, kept whole.
    console::push_console_arg_section(args, "  ", false);
    console::push_console_arg_section(args, "  ", true);
    EXPECT_EQ(args, (Args{"keep", "  "}));
}

}  // namespace console_test
