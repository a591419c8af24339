/*
 * Compares the number and tag readers of the map code with slower reference versions written here.
 * reads_whole and longest_by_every_prefix find the longest number prefix by brute force, and
 * reference_tags cuts out elements with plain find calls; exhaustive short texts and pseudo-random
 * tag pieces feed both sides. Fixed tables cover what such a comparison cannot judge: the values
 * themselves, rounding to single precision and the error messages.
 */
#include "map/map.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace map_number_test {

// The value the longest readable prefix gives, as the grammar defines it by
// trying every prefix from the shortest: the last prefix that reads wins.
// Written independently of the one-scan reader, on short texts only.
bool reads_whole(std::string_view s) {
    // Accepts s only if the grammar uses it up to the last character: an optional sign, then
    // either a word or digits with an optional point and exponent. No white space is skipped here,
    // so callers pass texts without any.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string rest(s.substr(i));
    // The cast to unsigned char matters because tolower and isdigit are undefined for negative
    // values other than EOF, which a plain char can hold.
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" read while "." and "-e5"
    // do not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        // A bare exponent spoils this whole text, not the shorter prefix: "1e+" fails here, but
        // "1" has already been accepted as the best prefix.
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

std::optional<std::size_t> longest_by_every_prefix(std::string_view s) {
    std::optional<std::size_t> best;
    // The loop cannot stop at the first failure, since a longer prefix may read again: for "1e5",
    // "1" reads, "1e" does not, and "1e5" does. The result stays empty when no prefix reads.
    for (std::size_t n = 1; n <= s.size(); ++n) {
        if (reads_whole(s.substr(0, n))) best = n;
    }
    return best;
}

// Comparing bits tells -0 from +0, which == treats as equal, and shows a difference of a single
// unit in the last place.
std::uint32_t bits32(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

TEST(MapNumbers, LongestReadablePrefix) {
    // An empty value means that the text must be refused, which is different from reading as zero.
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // White space around the number is skipped, the non-breaking and ideographic spaces included.
    // There is no hexadecimal form, so "0x10" stops after its leading zero, and "1e-2e3" stops
    // before the second exponent.
    const Case cases[] = {
        {"12.5abc", 12.5},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e5x", 1e5},
        {"abc", {}},
        {"", {}},
        {"   ", {}},
        {" \t7 ", 7.0},
        {"+3", 3.0},
        {"-.5", -0.5},
        {"5.", 5.0},
        {".", {}},
        {"+", {}},
        {"-e5", {}},
        {"1.5.5", 1.5},
        {"1 2", 1.0},
        {"0x10", 0.0},
        {"1e-2e3", 0.01},
        {"\u00a0"
         "4\u3000",
         4.0},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"-INFINITY", -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = qz_map::read_number_f64(c.text);
        EXPECT_EQ(read.has_value(), c.value.has_value());
        if (read && c.value) {
            EXPECT_EQ(*read, *c.value);
        }
    }
    // NaN is unequal to itself, so these texts cannot go in the table above and are checked with
    // isnan.
    for (const char* nan : {"nan", "NaN", "nAn5", "-nan"}) {
        SCOPED_TRACE(nan);
        const auto read = qz_map::read_number_f32(nan);
        ASSERT_TRUE(read);
        EXPECT_TRUE(std::isnan(*read));
    }
}

TEST(MapNumbers, OneScanAgreesWithEveryPrefixShortestFirst) {
    // Every text over a small alphabet up to five characters long.
    const std::string alphabet = "1.e-+ia";
    // Seven characters and lengths from 0 to 5 give 1 + 7 + 49 + 343 + 2401 + 16807 = 19608 texts.
    std::vector<std::string> texts{""};
    for (std::size_t length = 0; length < 5; ++length) {
        // The size is taken before the inner loop because that loop appends to the same vector.
        // Skipping texts of another length means that each one is extended in one round only, so
        // none is built twice.
        const std::size_t from = texts.size();
        for (std::size_t i = 0; i < from; ++i) {
            if (texts[i].size() != length) continue;
            for (const char c : alphabet) texts.push_back(texts[i] + c);
        }
    }
    // The alphabet lacks 'n' and 'f', so the enumeration cannot spell the words; these texts add
    // them whole, cut short and followed by extra characters. "infinit", for instance, must fall
    // back to "inf".
    texts.insert(texts.end(), {"inf5", "infinity9", "infinit", "nan.", "in", "nana"});
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto length = longest_by_every_prefix(text);
        const auto read = qz_map::read_number_f64(text);
        ASSERT_EQ(read.has_value(), length.has_value());
        if (!length) continue;
        // The expected value comes from the same reader given just the winning prefix, so this
        // checks where the scan stops, not how digits are converted. Bits are compared because the
        // NaN results would fail ==.
        const auto expected = qz_map::read_number_f64(text.substr(0, *length));
        ASSERT_TRUE(expected);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*expected));
    }
}

TEST(MapNumbers, ThirtyTwoBitFieldsRoundOnceToSinglePrecision) {
    // 1 + 2^-24 + 2^-60 lies just above the midpoint of two floats: rounding
    // through double would land on the midpoint and then round to even (1.0).
    const auto once =
        qz_map::read_number_f32("1.00000005960464477539062500000000008673617379884035");
    ASSERT_TRUE(once);
    // 0x3f800001 is the next float above 1.0, and 0x3f800000 below is 1.0 itself.
    EXPECT_EQ(bits32(*once), 0x3f800001u);
    // The exact midpoint rounds to even.
    const auto midpoint = qz_map::read_number_f32("1.000000059604644775390625");
    ASSERT_TRUE(midpoint);
    EXPECT_EQ(bits32(*midpoint), 0x3f800000u);
    // Overflow is infinite (refused as non-finite by the readers), underflow
    // a signed zero, subnormals kept.
    EXPECT_EQ(qz_map::read_number_f32("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(qz_map::read_number_f32("-1e39"), -std::numeric_limits<float>::infinity());
    // The exponent alone must not decide on overflow: eight decimal places bring 1e39 down to
    // 1e31, which a float holds.
    EXPECT_EQ(qz_map::read_number_f32("0.00000001e39"), 1e31f);
    const auto tiny = qz_map::read_number_f32("-1e-50");
    ASSERT_TRUE(tiny);
    // The sign bit alone is set, which is -0; comparing with == would accept +0 as well.
    EXPECT_EQ(bits32(*tiny), 0x80000000u);
    EXPECT_EQ(qz_map::read_number_f32("1e-40"), 1e-40f);
    EXPECT_EQ(qz_map::read_number_f64("1e39"), 1e39);
    EXPECT_EQ(qz_map::read_number_f64("1e400"), std::numeric_limits<double>::infinity());
    // The exponent has twenty digits and exceeds a 64-bit integer, so it has to saturate and not
    // wrap. With a zero mantissa, as in the line after, the result stays zero however large the
    // exponent is.
    EXPECT_EQ(qz_map::read_number_f64("1e99999999999999999999"),
              std::numeric_limits<double>::infinity());
    EXPECT_EQ(qz_map::read_number_f64("0.000e99999999999999999999"), 0.0);
}

TEST(MapNumbers, ReadersAndTheirMessages) {
    using qz_map::display;
    // The legacy readers take a missing or unreadable element as 0 and use the first of several,
    // yet still refuse a non-finite value. The required and optional readers below are stricter
    // about unreadable text or repeats.
    EXPECT_EQ(qz_map::legacy_f32("", "x", "spawn 0"), 0.0f);
    EXPECT_EQ(qz_map::legacy_f32("<x>abc</x>", "x", "spawn 0"), 0.0f);
    EXPECT_EQ(qz_map::legacy_f32("<x>2</x><x>junk</x>", "x", "spawn 0"), 2.0f);
    EXPECT_EQ(display(qz_map::legacy_f32("<x>1e39</x>", "x", "spawn 0").error()),
              "invalid map: spawn 0 has non-finite <x>");
    EXPECT_EQ(qz_map::legacy_f64("<x>1e39</x>", "x", "p"), 1e39);
    EXPECT_EQ(display(qz_map::legacy_f64("<x>nan</x>", "x", "p").error()),
              "invalid map: p has non-finite <x>");
    EXPECT_EQ(display(qz_map::required_f32("<x></x>", "x", "c").error()),
              "invalid map: c has invalid <x>");
    EXPECT_EQ(qz_map::optional_present_f32("", "rt", "c").value(), std::nullopt);
    EXPECT_EQ(qz_map::optional_present_f32("<rt> 3x </rt>", "rt", "c").value(), 3.0f);
    EXPECT_EQ(qz_map::optional_team("", "team", "c").value(), qz_map::Team::None);
    EXPECT_EQ(
        display(qz_map::optional_team("<team>cyan</team><team>cyan</team>", "team", "c").error()),
        "invalid map: c must contain at most one <team>");
    EXPECT_EQ(display(qz_map::required_team("<team>GOLD</team>", "team", "c").error()),
              "invalid map: c expects cyan or gold");
    EXPECT_EQ(display(qz_map::limit(65537, 65536, "surfaces").error()),
              "invalid map: too many surfaces (65537)");
    // The limit is inclusive: 65536 of 65536 passes, one more is refused.
    EXPECT_TRUE(qz_map::limit(65536, 65536, "surfaces"));
    const auto found = qz_map::tags("<a>1</a> <a></a><b><a>2</a></b>", "a");
    ASSERT_TRUE(found);
    // The search is flat, so the <a> inside <b> is found too, and an empty element gives an empty
    // entry instead of being dropped.
    EXPECT_EQ(*found, (std::vector<std::string_view>{"1", "", "2"}));
}

}  // namespace map_number_test

namespace map_tag_search_test {

// The element search against a plain reference built on string_view::find,
// over many short texts of tag-like pieces.
std::optional<std::vector<std::string_view>> reference_tags(std::string_view text,
                                                            std::string_view name) {
    std::string open("<");
    open.append(name).append(">");
    std::string close("</");
    close.append(name).append(">");
    std::vector<std::string_view> found;
    std::size_t from = 0;
    // For "<x><x></x>" and name x, the open tag is at 0 and the first close at 6, so the entry is
    // the inner "<x>" and the search goes on from 10. An open tag with no close after it voids the
    // whole result, including the entries already found. The views point into text, which must
    // outlive them.
    while (true) {
        const std::size_t at = text.find(open, from);
        if (at == std::string_view::npos) return found;
        const std::size_t end = text.find(close, at + open.size());
        if (end == std::string_view::npos) return std::nullopt;
        found.push_back(text.substr(at + open.size(), end - at - open.size()));
        from = end + close.size();
    }
}

TEST(MapTagSearch, AgreesWithAPlainSearch) {
    // The pieces include names that begin alike and broken tags, so that "<xx>" must not match x
    // and "<<x>" must still match at its second bracket.
    const std::string_view pieces[] = {"<x>",      "</x>",   "<xx>",    "</xx>", "<",
                                       "x",        ">",      "/",       "<p",    "<point>",
                                       "</point>", "<poly>", "</poly>", "a",     "<<x>"};
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::uint64_t state = 12345;
    const auto next = [&]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Unsigned arithmetic wraps by definition. The shift drops the low bits, which repeat
        // after short periods in a generator of this kind.
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t count = next() % 12;
        for (std::size_t i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
        for (const std::string_view name : {"x", "xx", "point", "poly"}) {
            const auto expected = reference_tags(text, name);
            const auto found = qz_map::tags(text, name);
            ASSERT_EQ(found.has_value(), expected.has_value()) << text << " " << name;
            if (found) {
                ASSERT_EQ(*found, *expected) << text << " " << name;
            }
        }
    }
}

}  // namespace map_tag_search_test
