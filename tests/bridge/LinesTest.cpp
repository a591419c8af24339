/*
 * Pins how the reader of the machine's line-based responses splits text, looks ahead, and words
 * its refusals. One cursor walks the text: next takes a line, peek shows it without taking it, and
 * expect and count take a line and check its start. The helpers below reduce a reader to its list
 * of lines and an error to its message, so cases compare plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/lines.hpp"

namespace lines_test {

using qz_game_machine::Error;
using qz_game_machine::decoder::Lines;

std::string messageOf(const Error& error) {
    // Another alternative yields a marker text, so a wrong kind of error fails the comparison
    // instead of throwing.
    const auto* invalid = std::get_if<Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

std::vector<std::string> allLines(std::string_view text) {
    Lines lines(text);
    std::vector<std::string> result;
    while (const auto line = lines.next()) {
        result.emplace_back(*line);
    }
    return result;
}

TEST(Lines, SplitsAtLineFeedsDroppingOneCarriageReturn) {
    struct Case {
        std::string_view text;
        std::vector<std::string> lines;
    };
    // A final line feed adds no empty line, but a second one does. A carriage return is dropped
    // only directly before a line feed, and just one: "a\r\r\n" keeps the first, and a lone "\r"
    // at the end of the text stays.
    const std::vector<Case> cases{
        {"", {}},
        {"\n", {""}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"a\rb\n", {"a\rb"}},
        {"a\n\n", {"a", ""}},
        {"\r", {"\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(allLines(c.text), c.lines);
    }
}

TEST(Lines, PeekDoesNotTake) {
    Lines lines("first\nsecond\n");
    EXPECT_EQ(lines.peek(), "first");
    EXPECT_EQ(lines.peek(), "first");
    EXPECT_EQ(lines.next(), "first");
    EXPECT_EQ(lines.peek(), "second");
    EXPECT_EQ(lines.next(), "second");
    EXPECT_FALSE(lines.peek());
    EXPECT_TRUE(lines.at_end());
}

TEST(Lines, ExpectReturnsTheRestOrNamesThePrefixWithItsBlank) {
    Lines lines("ordinal 7\nrevision 1:2\n");
    EXPECT_EQ(lines.expect("ordinal "), "7");
    const auto wrong = lines.expect("outcome ");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(messageOf(wrong.error()), "expected a `outcome ` line, got `revision 1:2`");
    // The refused line was taken as well: nothing is left, so this reports a missing line rather
    // than the revision again.
    const auto missing = lines.expect("ordinal ");
    ASSERT_FALSE(missing);
    EXPECT_EQ(messageOf(missing.error()), "missing `ordinal ` line");
}

TEST(Lines, UnsignedDecimalTakesAPlusAndDigitsOnly) {
    using qz_game_machine::decoder::unsigned_decimal;
    EXPECT_EQ(unsigned_decimal("0"), 0u);
    EXPECT_EQ(unsigned_decimal("+42"), 42u);
    // The largest 64-bit value is accepted; the one above it, in the list below, is refused rather
    // than wrapped to 0.
    EXPECT_EQ(unsigned_decimal("18446744073709551615"), UINT64_MAX);
    for (const std::string_view bad :
         {"", "+", "-1", " 1", "1 ", "18446744073709551616", "1a", "++1"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_FALSE(unsigned_decimal(bad));
    }
}

TEST(Lines, CountReadsTheNameAndOneDecimal) {
    using qz_game_machine::wire_generated::count;
    Lines lines(
        "effects 3\neffects +0\neffects  3\neffectsx 3\neffects\nbots 18446744073709551616\n");
    EXPECT_EQ(count("effects", lines), 3u);
    EXPECT_EQ(count("effects", lines), 0u);
    // One blank separates name and number, so in "effects  3" the rest starts with a blank and is
    // no decimal. Each refusal consumes its line, which lets the loop reach the next.
    for (const std::string_view line : {"effects  3", "effectsx 3", "effects"}) {
        const auto refused = count("effects", lines);
        ASSERT_FALSE(refused);
        EXPECT_EQ(messageOf(refused.error()),
                  "expected a `effects` count, got `" + std::string(line) + "`");
    }
    // Overflow is worded like a malformed count, quoting the whole line.
    const auto overflow = count("bots", lines);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(messageOf(overflow.error()),
              "expected a `bots` count, got `bots 18446744073709551616`");
    const auto missing = count("poses", lines);
    ASSERT_FALSE(missing);
    EXPECT_EQ(messageOf(missing.error()), "missing `poses` line");
}

}  // namespace lines_test
