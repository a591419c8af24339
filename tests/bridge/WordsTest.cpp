/*
 * Exercises the reader that takes one text line apart word by word. Words keeps a position in the
 * line: next() yields the following word as a slice, and the numeric, actor and byte-list readers
 * take words from the same position and convert them. Each read gives a value or an error, and
 * many tests compare the full error text. Reading moves the position forward, so tests that
 * compare two ways of reading use a separate Words for each. The order runs from separators
 * through numbers to actors and comma-separated bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/decoder.hpp"

namespace words_test {

using qz_game_machine::ActorId;
using qz_game_machine::Error;
using qz_game_machine::decoder::Words;

// Falls back to a marker text when the error holds another alternative, so the comparison fails
// with a readable message instead of dereferencing null.
std::string invalidMessage(const Error& error) {
    const auto* invalid = std::get_if<Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

TEST(Words, RunsOfSpacesSeparateAndTheTruncationQuotesTheWholeLine) {
    const std::string_view line = "  7   9  ";
    Words words(line);
    EXPECT_EQ(words.u64(), 7u);
    EXPECT_EQ(words.u64(), 9u);
    const auto third = words.u64();
    ASSERT_FALSE(third);
    EXPECT_EQ(invalidMessage(third.error()), "truncated line `  7   9  `");
    EXPECT_EQ(display(third.error()),
              "Vorn returned an invalid versioned response: truncated line `  7   9  `");
}

TEST(Words, EmptyAndBlankLinesHaveNoWord) {
    // U+3000 takes three bytes in UTF-8, so a line without any ASCII blank can still count as
    // blank.
    for (const std::string_view line : {"", " ", "\t\n", "\u3000"}) {
        SCOPED_TRACE(line);
        Words words(line);
        const auto word = words.next();
        ASSERT_FALSE(word);
        EXPECT_EQ(invalidMessage(word.error()), "truncated line `" + std::string(line) + "`");
    }
}

TEST(Words, EveryWhiteSpaceCharacterSeparatesAndNothingElse) {
    const std::vector<std::string_view> separators{
        "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
        "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
        "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    // The separator is placed twice, after a and after b, so the third read also shows that one at
    // the end starts no empty word.
    for (const std::string_view separator : separators) {
        std::string line = "a";
        line += separator;
        line += 'b';
        line += separator;
        SCOPED_TRACE(line);
        Words words(line);
        EXPECT_EQ(words.next(), "a");
        EXPECT_EQ(words.next(), "b");
        EXPECT_FALSE(words.next());
    }
    // Look-alikes that are not White_Space stay inside the word.
    for (const std::string_view joined :
         {"a\u200Bb", "a\u2060b", "a\uFEFFb", "a\u180Eb", "a\u00ADb",
          "a\x1F"
          "b",
          "a\u3001b"}) {
        // The word with \x1F is written as two literals because a hex escape would take the
        // following b as another digit.
        SCOPED_TRACE(joined);
        Words words(joined);
        EXPECT_EQ(words.next(), joined);
        EXPECT_FALSE(words.next());
    }
}

// Lone bytes: only the six ASCII blanks separate; a byte of 0x80 or above
// never does on its own, whatever its value.
TEST(Words, EachSingleByteSeparatesOnlyIfAnAsciiBlank) {
    for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        // The range 0x09 to 0x0D holds five blanks and the space is the sixth. Comparing the int
        // instead of the char avoids negative values from 128 up where char is signed.
        const bool blank = value == ' ' || (value >= 0x09 && value <= 0x0D);
        const std::string line = std::string("a") + byte + "b";
        SCOPED_TRACE(value);
        Words words(line);
        if (blank) {
            EXPECT_EQ(words.next(), "a");
            EXPECT_EQ(words.next(), "b");
        } else {
            // A lone 0x85 lands here, although U+0085 separates: in UTF-8 that character is the
            // pair 0xC2 0x85.
            EXPECT_EQ(words.next(), line);
        }
        EXPECT_TRUE(words.at_end());
    }
}

TEST(Words, AtEndLooksAheadWithoutTaking) {
    struct Case {
        std::string_view line;
        size_t taken;  // words read before asking
        bool atEnd;
    };
    // taken sets the position before the question is asked: "7 \t " is at its end after one word
    // because only blanks are left, while "7 8" is not.
    const std::vector<Case> cases{
        {"", 0, true},
        {" \t\r\n", 0, true},
        {"\u3000\u00A0\u2029", 0, true},
        {"7", 0, false},
        {"7", 1, true},
        {"7 \t ", 1, true},
        {"7\u205F\u0085", 1, true},
        {"7 8", 1, false},
        {"7\u3000x", 1, false},
        // Not White_Space, so a word.
        {"7 \u200B", 1, false},
        {"7\xC2", 1, true},  // a cut-off lead byte is part of the last word
        {"7 \xC2", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Words words(c.line);
        for (size_t i = 0; i < c.taken; ++i) {
            ASSERT_TRUE(words.next());
        }
        EXPECT_EQ(words.at_end(), c.atEnd);
        EXPECT_EQ(words.at_end(), c.atEnd);  // asking again changes nothing
        // at_end() must predict the next read: next() succeeds exactly when at_end() was false.
        EXPECT_EQ(words.next().has_value(), !c.atEnd);
    }
    // The word after a look-ahead is the one that was there.
    Words words("1 22  333");
    EXPECT_EQ(words.u64(), 1u);
    EXPECT_FALSE(words.at_end());
    EXPECT_EQ(words.u64(), 22u);
    EXPECT_FALSE(words.at_end());
    EXPECT_EQ(words.next(), "333");
    EXPECT_TRUE(words.at_end());
}

TEST(Words, NextYieldsSlicesOfTheLine) {
    const std::string line = "alpha beta";
    Words words(line);
    const auto alpha = words.next();
    ASSERT_TRUE(alpha);
    // Compares addresses, not text: the words are views into line with no copy, so they stay valid
    // only as long as its characters do.
    EXPECT_EQ(alpha->data(), line.data());
    const auto beta = words.next();
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->data(), line.data() + 6);
}

struct DecimalCase {
    std::string_view word;
    bool accepted;
    // Counts only when accepted is true; refused rows leave it at 0.
    uint64_t value;
};

TEST(Words, U64AcceptsUnsignedDecimalsOnly) {
    // A plus sign and leading zeros are accepted, a minus sign is not, even on zero. The largest
    // uint64_t passes, and the next number, 18446744073709551616, is refused instead of wrapping
    // to 0.
    const std::vector<DecimalCase> cases{
        {"0", true, 0},
        {"+5", true, 5},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"-5", false, 0},
        {"-0", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"0x10", false, 0},
        {"1_000", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"++1", false, 0},
        {"5a", false, 0},
        {"\xEF\xBC\x95", false, 0},  // a full-width digit
    };
    for (const DecimalCase& c : cases) {
        SCOPED_TRACE(c.word);
        // The leading x makes the word and the line differ, so the message has to quote each in
        // its own place, as in "unparsable word `5a` in `x 5a`".
        const std::string line = "x " + std::string(c.word);
        Words words(line);
        ASSERT_TRUE(words.next());
        const auto value = words.u64();
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(invalidMessage(value.error()),
                      "unparsable word `" + std::string(c.word) + "` in `" + line + "`");
        }
    }
}

TEST(Words, U32StopsAtItsWidth) {
    Words words("4294967295 4294967296 +0");
    EXPECT_EQ(words.u32(), 4294967295u);
    const auto over = words.u32();
    ASSERT_FALSE(over);
    EXPECT_EQ(invalidMessage(over.error()),
              "unparsable word `4294967296` in `4294967295 4294967296 +0`");
    // The refused word was still taken: this read gets +0, not 4294967296 again.
    EXPECT_EQ(words.u32(), 0u);
}

TEST(Words, I64TakesBothSignsWithinTheSignedLimits) {
    struct Case {
        std::string_view word;
        bool accepted;
        int64_t value;
    };
    // The negative limit reaches one further than the positive one, so 9223372036854775808 is
    // valid only with a minus. The digits of -18446744073709551616 are 2 to the 64th, which would
    // come out as 0 if they wrapped in 64 bits.
    const std::vector<Case> cases{
        {"-5", true, -5},
        {"+5", true, 5},
        {"5", true, 5},
        {"-0", true, 0},
        {"-007", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"+9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"+9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"-18446744073709551616", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"-1e2", false, 0},
        {"-0x1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Words words(c.word);
        const auto value = words.i64();
        if (c.accepted) {
            EXPECT_EQ(value, c.value);
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(invalidMessage(value.error()), "unparsable word `" + std::string(c.word) +
                                                         "` in `" + std::string(c.word) + "`");
        }
    }
}

// A number reads the same at the end of a line as before any separator, and
// the word after it is found whatever separator stood between.
TEST(Words, NumbersReadAlikeBeforeEverySeparator) {
    // The list mixes words that pass for one type and fail for another: 4294967296 is valid as u64
    // and i64 but not as u32, and -7 only as i64. The zeros before 42 make a word longer than the
    // largest uint64_t with a small value.
    const std::vector<std::string_view> numbers{
        "7",
        "07",
        "-7",
        "+7",
        "0000000000000000000000042",
        "18446744073709551615",
        "18446744073709551616",
        "4294967295",
        "4294967296",
        "-9223372036854775808",
        "5a",
        "-",
        "7\x80",
    };
    const std::vector<std::string_view> separators{" ",  "  ",     "\t",     " \t ",
                                                   "\r", "\u00A0", "\u3000", "\u2028"};
    for (const std::string_view number : numbers) {
        for (const std::string_view separator : separators) {
            const std::string line = std::string(number) + std::string(separator) + "9";
            SCOPED_TRACE(line);
            // Reading the number alone gives the reference. Each type needs a reader of its own
            // because a read uses up the word.
            Words alone(number);
            const auto unsignedAlone = alone.u64();
            Words unsignedWords(line);
            const auto unsignedValue = unsignedWords.u64();
            EXPECT_EQ(unsignedValue.has_value(), unsignedAlone.has_value());
            // A refused read becomes 1, which is not the value of any number in the list, so a
            // refusal cannot pass for a value.
            EXPECT_EQ(unsignedValue.value_or(1), unsignedAlone.value_or(1));
            Words signedAlone(number);
            const auto signedExpected = signedAlone.i64();
            Words signedWords(line);
            const auto signedValue = signedWords.i64();
            EXPECT_EQ(signedValue.has_value(), signedExpected.has_value());
            EXPECT_EQ(signedValue.value_or(1), signedExpected.value_or(1));
            Words narrowAlone(number);
            const auto narrowExpected = narrowAlone.u32();
            Words narrowWords(line);
            EXPECT_EQ(narrowWords.u32().has_value(), narrowExpected.has_value());
            // After an accepted number the 9 must come next, whatever the separator's length in
            // bytes.
            if (unsignedValue) {
                EXPECT_EQ(unsignedWords.u64(), 9u);
                EXPECT_TRUE(unsignedWords.at_end());
            }
        }
    }
}

// The quick read of a word either gives the very slice `next` gives, with
// the same words after it, or leaves the word to `next`.
TEST(Words, PlainWordIsNextOrLeavesTheWord) {
    const std::vector<std::string_view> words{
        "alive",
        "true",
        "-",
        "a\x7F"
        "b",
        "a\x01"
        "b",
        "a\x80",
        "\xE3\x80\x80x",
        "x\u00A0y",
    };
    // With the empty separator the 9 joins the text before it, as in alive9, which puts that word
    // at the very end of the line.
    const std::vector<std::string_view> separators{"",   " ",      "  ",     "\t",    " \t ",
                                                   "\r", "\u00A0", "\u3000", "\u2028"};
    for (const std::string_view word : words) {
        for (const std::string_view separator : separators) {
            for (const std::string_view lead : {"", " ", "\t", "\u3000"}) {
                const std::string line =
                    std::string(lead) + std::string(word) + std::string(separator) + "9";
                SCOPED_TRACE(line);
                Words expected(line);
                const auto first = expected.next();
                ASSERT_TRUE(first);
                Words quick(line);
                std::string_view read;
                // true means the word is in read and was taken; false must leave the position
                // alone so that next() below finds the same word.
                const bool plain = quick.plain_word(read);
                const auto taken =
                    plain ? std::expected<std::string_view, Error>(read) : quick.next();
                ASSERT_TRUE(taken);
                // Equal text alone would not show that both slices start at the same place in the
                // line.
                EXPECT_EQ(taken->data(), first->data());
                EXPECT_EQ(*taken, *first);
                const auto rest = expected.next();
                const auto quickRest = quick.next();
                EXPECT_EQ(rest.has_value(), quickRest.has_value());
                if (rest && quickRest) {
                    EXPECT_EQ(*rest, *quickRest);
                }
                EXPECT_EQ(quick.at_end(), expected.at_end());
            }
        }
    }
}

TEST(Words, ActorOptReadsAnAbsentActorAsTwoWords) {
    const auto read = [](Words& words) -> std::optional<ActorId> {
        const auto actor = words.actor_opt();
        EXPECT_TRUE(actor) << (actor ? "" : display(actor.error()));
        // A failed read returns 0xEE for slot and epoch, which no case here expects, so the
        // comparison fails without dereferencing an error.
        return actor ? *actor : std::optional<ActorId>(ActorId{0xEE, 0xEE});
    };
    // An absent actor takes two words like a present one: the minus marks it and the second word
    // is skipped unparsed, so 4 5 is read next.
    Words absent("- anything 4 5");
    EXPECT_EQ(read(absent), std::nullopt);
    EXPECT_EQ(read(absent), (ActorId{4, 5}));
    EXPECT_FALSE(absent.next());

    Words present("3 18446744073709551615");
    EXPECT_EQ(read(present), (ActorId{3, UINT64_MAX}));

    Words widest("+255 007");
    EXPECT_EQ(read(widest), (ActorId{255, 7}));
}

TEST(Words, ActorOptRefusals) {
    struct Case {
        std::string_view line;
        std::string_view message;
    };
    // A bad slot is reported alone, while a bad epoch uses the general message that quotes the
    // line. A single minus still lacks its second word and counts as truncated, and -1 is a bad
    // slot, not an absent actor.
    const std::vector<Case> cases{
        {"", "truncated line ``"},
        {"-", "truncated line `-`"},
        {" -  ", "truncated line ` -  `"},
        {"300 1", "unparsable slot `300`"},
        {"256 1", "unparsable slot `256`"},
        {"-1 1", "unparsable slot `-1`"},
        {"x 1", "unparsable slot `x`"},
        {"3 x", "unparsable word `x` in `3 x`"},
        {"3 -1", "unparsable word `-1` in `3 -1`"},
        {"3", "truncated line `3`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Words words(c.line);
        const auto actor = words.actor_opt();
        ASSERT_FALSE(actor);
        EXPECT_EQ(invalidMessage(actor.error()), c.message);
    }
}

TEST(Words, ByteListReadsCommaSeparatedBytes) {
    // A lone minus stands for an empty list, which differs from having no word left, an error.
    Words words("104,105 - 0,255,+7 007");
    EXPECT_EQ(words.byte_list(), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(words.byte_list(), std::vector<uint8_t>{});
    EXPECT_EQ(words.byte_list(), (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(words.byte_list(), std::vector<uint8_t>{7});
    const auto none = words.byte_list();
    ASSERT_FALSE(none);
    EXPECT_EQ(invalidMessage(none.error()), "truncated line `104,105 - 0,255,+7 007`");
}

TEST(Words, ByteListsOfAnyLengthAndBeforeAnySeparator) {
    std::string longList = "1";
    // The loop adds 299 pieces to the first, 255 for odd numbers and 0 for even ones, so index 299
    // holds 255.
    for (int piece = 1; piece < 300; ++piece) longList += piece % 2 ? ",255" : ",0";
    const std::string line = longList + "\u00A0" + "7,8\t9";
    Words words(line);
    const auto bytes = words.byte_list();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 300u);
    EXPECT_EQ((*bytes)[0], 1);
    EXPECT_EQ((*bytes)[1], 255);
    EXPECT_EQ((*bytes)[299], 255);
    EXPECT_EQ(words.byte_list(), (std::vector<uint8_t>{7, 8}));
    EXPECT_EQ(words.byte_list(), std::vector<uint8_t>{9});
    EXPECT_TRUE(words.at_end());
}

TEST(Words, ByteListRefusesBadAndEmptyPieces) {
    struct Case {
        std::string_view word;
        std::string_view piece;
    };
    // piece is what the message must quote: just the failing part, such as 256 out of 1,256. A
    // comma at either end, or two in a row, makes an empty part. In 1,- the minus is refused,
    // since it means an empty list only as the whole word.
    const std::vector<Case> cases{
        {"256", "256"}, {"1,256", "256"}, {",5", ""},   {"5,", ""},   {"5,,6", ""},
        {",", ""},      {"-1", "-1"},     {"--", "--"}, {"1,-", "-"}, {"0x41", "0x41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string line = "text " + std::string(c.word);
        Words words(line);
        ASSERT_TRUE(words.next());
        const auto bytes = words.byte_list();
        ASSERT_FALSE(bytes);
        EXPECT_EQ(invalidMessage(bytes.error()),
                  "unparsable byte `" + std::string(c.piece) + "` in `" + line + "`");
    }
}

}  // namespace words_test
