/*
 * Pins the exact text produced for numbers, constructors and records. Callers pass a precedence,
 * and text that would be ambiguous as an argument is wrapped in parentheses.
 */
#include "machine/base/Text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace TextTest {
namespace {

using namespace QzGameMachine;

TEST(Text, Numbers) {
    EXPECT_EQ(Text::nat(0), "0");
    EXPECT_EQ(Text::nat(UINT64_MAX), "18446744073709551615");
    // 2^64 is the first value that needs more than 64 bits.
    EXPECT_EQ(Text::nat128(static_cast<unsigned __int128>(UINT64_MAX) + 1), "18446744073709551616");
    EXPECT_EQ(Text::nat128(0), "0");
    EXPECT_EQ(Text::integer(-5, 0), "-5");
    // Only negative numbers need parentheses as an argument; 5 and 0 stay bare.
    EXPECT_EQ(Text::integer(-5, Text::argPrec), "(-5)");
    EXPECT_EQ(Text::integer(5, Text::argPrec), "5");
    EXPECT_EQ(Text::integer(0, Text::argPrec), "0");
    EXPECT_EQ(Text::integer(INT64_MIN, Text::argPrec), "(-9223372036854775808)");
    EXPECT_EQ(Text::boolean(true), "true");
    EXPECT_EQ(Text::boolean(false), "false");
}

// The threshold lies exactly at 1024: 1023 still prints bare. Arguments are inserted as given, so
// they must already carry their own parentheses.
TEST(Text, ConstructorsParenthesiseAtArgumentPrecedence) {
    EXPECT_EQ(Text::constructor("A.b", {}, 0), "A.b");
    EXPECT_EQ(Text::constructor("A.b", {}, 1023), "A.b");
    EXPECT_EQ(Text::constructor("A.b", {}, 1024), "(A.b)");
    EXPECT_EQ(Text::constructor("A.b", {"1", "(C.d)"}, 0), "A.b 1 (C.d)");
    EXPECT_EQ(Text::constructor("A.b", {"{ value := 4 }"}, 1024), "(A.b { value := 4 })");
}

TEST(Text, RecordsAndFlatLayout) {
    EXPECT_EQ(Text::record({}), "{ }");
    EXPECT_EQ(Text::record({{"value", "4"}}), "{ value := 4 }");
    EXPECT_EQ(Text::record({{"a", "1"}, {"b", "{ value := 2 }"}}),
              "{ a := 1, b := { value := 2 } }");
    Text::Record r;
    r.field("x", "1").field("y", "2");
    EXPECT_EQ(r.str(), "{ x := 1, y := 2 }");
    EXPECT_EQ(Text::flat("a\nb\n\nc"), "a b  c");
    // The length is passed explicitly because a plain literal would end at the zero byte, which
    // flat must keep.
    EXPECT_EQ(Text::flat(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace TextTest
