/*
 * Checks the decimal writers in Text digit for digit against std::to_chars. A shared helper
 * compares one value at a time, and the first tests feed it edge values, the full 16-bit range and
 * seeded random numbers, stopping at the first mismatch. The last two tests compare finished
 * strings with literals instead, through the string-building forms and through the line kinds.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "machine/base/Text.hpp"
#include "machine/bridge/schema/Kinds.hpp"

namespace DecimalTextTest {
namespace {

using namespace QzGameMachine;
using Schema = QzGameMachine::Bridge::Schema::LineKind;
using QzGameMachine::Bridge::Schema::LineValue;

constexpr char sentinel = '#';

// What the writer gives for one value, checked against the standard library
// and for not writing past its own end; the first mismatch stops the caller.
template <typename Integer>
::testing::AssertionResult writesAsToChars(Integer value) {
    std::array<char, 32> expected{};
    // The longest texts are 20 characters, for the largest uint64_t and for the smallest int64_t
    // with its sign, so 24 is enough and the error code of to_chars needs no look.
    const char* expectedEnd = std::to_chars(expected.data(), expected.data() + 24, value).ptr;
    std::array<char, 32> got{};
    // The sentinel is neither a digit nor a minus sign, so finding it right after the returned end
    // shows that the writer stopped there.
    got.fill(sentinel);
    char* gotEnd = nullptr;
    // The argument's type picks the writer, so callers cast to int64_t or uint64_t to say which
    // one they mean.
    if constexpr (std::is_signed_v<Integer>) {
        gotEnd = Text::writeInteger(got.data(), value);
    } else {
        gotEnd = Text::writeNat(got.data(), value);
    }
    const std::string_view want(expected.data(),
                                static_cast<size_t>(expectedEnd - expected.data()));
    const std::string_view have(got.data(), static_cast<size_t>(gotEnd - got.data()));
    if (have != want || got[have.size()] != sentinel) {
        return ::testing::AssertionFailure() << "value " << want << " written as " << have
                                             << " then '" << got[have.size()] << "'";
    }
    return ::testing::AssertionSuccess();
}

// Every power of ten, one below and one above, and the limits: where the
// digit count changes and where the arithmetic runs out.
std::vector<uint64_t> unsignedEdges() {
    std::vector<uint64_t> values = {0,
                                    1,
                                    2,
                                    9,
                                    99,
                                    255,
                                    256,
                                    65535,
                                    65536,
                                    0xFFFF'FFFFu,
                                    0x1'0000'0000u,
                                    std::numeric_limits<uint64_t>::max(),
                                    std::numeric_limits<uint64_t>::max() - 1,
                                    static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                                    static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1};
    uint64_t power = 1;
    for (int exponent = 0; exponent <= 19; ++exponent) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
        // 10^19 is the largest power of ten that fits in 64 bits; one more multiplication would
        // wrap, so the last round skips it.
        if (exponent < 19) power *= 10;
    }
    return values;
}

TEST(DecimalText, EdgesMatchToChars) {
    for (const uint64_t v : unsignedEdges()) {
        ASSERT_TRUE(writesAsToChars(v));
        // Edges above the int64_t maximum become negative here: 2^64 - 1 turns into -1.
        const auto asSigned = static_cast<int64_t>(v);
        ASSERT_TRUE(writesAsToChars(asSigned));
        // The negation is done in unsigned arithmetic, where it wraps instead of overflowing. For
        // v = 1 it gives 2^64 - 1, which casts to -1; for v = 2^63 it gives 2^63 again, which
        // casts to the smallest int64_t.
        ASSERT_TRUE(writesAsToChars(static_cast<int64_t>(0u - v)));
    }
    ASSERT_TRUE(writesAsToChars(std::numeric_limits<int64_t>::min()));
    ASSERT_TRUE(writesAsToChars(std::numeric_limits<int64_t>::min() + 1));
    ASSERT_TRUE(writesAsToChars(std::numeric_limits<int64_t>::max()));
    ASSERT_TRUE(writesAsToChars(int64_t{-1}));
}

TEST(DecimalText, EverySixteenBitValueMatchesToChars) {
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
    for (uint64_t v = 0; v <= 0xFFFF; ++v) {
        ASSERT_TRUE(writesAsToChars(v));
        ASSERT_TRUE(writesAsToChars(-static_cast<int64_t>(v)));
    }
}

// Random values of every bit width from 1 to 64, so that every digit count
// is drawn about as often as its share of the bit widths.
TEST(DecimalText, RandomValuesOfEveryWidthMatchToChars) {
    // A fixed seed gives the same sequence on each run, so a failing value can be reproduced.
    std::mt19937_64 draw(0x5eed'7711u);
    constexpr int valuesPerWidth = 50'000;  // 3.2 million of each signedness
    for (unsigned width = 1; width <= 64; ++width) {
        // Shifting a 64-bit value by 64 is undefined, so the full width has its own case. Width 3
        // gives mask 7 and top bit 4, hence values from 4 to 7.
        const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        const uint64_t top = uint64_t{1} << (width - 1);
        for (int i = 0; i < valuesPerWidth; ++i) {
            const uint64_t v = (draw() & mask) | top;
            ASSERT_TRUE(writesAsToChars(v));
            ASSERT_TRUE(writesAsToChars(static_cast<int64_t>(v)));
            // At width 64 the cast above yields negative numbers and this one their positive
            // counterparts; at smaller widths it is the other way round.
            ASSERT_TRUE(writesAsToChars(static_cast<int64_t>(0u - v)));
        }
    }
}

TEST(DecimalText, TextFormsUseTheWriter) {
    EXPECT_EQ(Text::nat(10'000'000'000'000'000'000u), "10000000000000000000");
    EXPECT_EQ(Text::integer(std::numeric_limits<int64_t>::min(), 0), "-9223372036854775808");
    // Starting from a non-empty string shows that the forms append and do not replace. The same
    // -100 gets parentheses at argPrec and none at 0.
    std::string out = "x";
    Text::appendNat(out, 99);
    Text::appendInteger(out, -100, Text::argPrec);
    Text::appendInteger(out, -100, 0);
    EXPECT_EQ(out, "x99(-100)-100");
}

// The line kinds write through the same writer: signed kinds keep their
// sign, unsigned kinds their full range, byte lists every byte value.
TEST(DecimalText, LineKindsWriteTheirNumbers) {
    struct Case {
        Schema kind;
        LineValue value;
        std::string_view tokens;
    };
    const std::array<uint8_t, 4> bytes = {0, 9, 10, 255};
    // The vector case expects bit patterns as unsigned numbers: 0x3F800000 comes out as
    // 1065353216, and 0x80000000 as 2147483648 without a sign.
    const std::array<Case, 7> cases = {{
        {Schema::u64(), LineValue::u64(std::numeric_limits<uint64_t>::max()),
         " 18446744073709551615"},
        {Schema::int_(), LineValue::int_(std::numeric_limits<int64_t>::min()),
         " -9223372036854775808"},
        {Schema::int_(), LineValue::int_(100), " 100"},
        {Schema::u32(), LineValue::u64(0xFFFF'FFFFu), " 4294967295"},
        {Schema::optInt(), LineValue::optInt(-1), " -1"},
        {Schema::vec3Bits(), LineValue::vec({{0x8000'0000u}, {0x3F80'0000u}, {0xFFFF'FFFFu}}),
         " 2147483648 1065353216 4294967295"},
        {Schema::bytes(), LineValue::bytes(LineValue::Bytes(bytes)), " 0,9,10,255"},
    }};
    for (const Case& c : cases) {
        std::string line = "k";
        ASSERT_TRUE(Schema::appendTokens(line, c.kind, c.value)) << c.tokens;
        // Dropping the initial "k" leaves the appended tokens with their leading space, which is
        // part of what is compared.
        EXPECT_EQ(std::string_view(line).substr(1), c.tokens);
    }
}

}  // namespace
}  // namespace DecimalTextTest
