/*
 * Reads the words of one response line in order and turns them into integers, actor ids and byte
 * lists. The readers share a cursor into the line and advance it as they go, so they must be
 * called in the order of the fields. Most take a word, check it through one strict decimal parser
 * and return either the value or an error quoting the offending text. A failed read may already
 * have consumed its word. Words are returned as views, so the line's text must outlive them.
 */
#include "bridge/decoder.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace qz_game_machine::decoder {

namespace {

// The UTF-8 forms of Unicode White_Space beyond ASCII.
constexpr std::array<std::string_view, 18> wideWhiteSpace{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};
constexpr std::string_view ideographicSpace = "\u3000";

// The White_Space characters that begin with a byte of 0x80 or above.
[[gnu::noinline]] size_t wideWhiteSpaceLength(std::string_view text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // A cheap filter: the characters sought begin with bytes from 0xC2 to 0xE3. Continuation
    // bytes, 0x80 to 0xBF, fall below it, so a caller stepping bytewise through a longer character
    // never finds a space in its middle.
    if (lead < 0xC2 || lead > 0xE3) {
        return 0;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(ideographicSpace)) {
        return ideographicSpace.size();
    }
    for (const std::string_view space : wideWhiteSpace) {
        if (rest.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// Response lines are almost all ASCII: a byte below 0x80 is settled here
// without leaving the caller's loop.
[[gnu::always_inline]] inline size_t whiteSpaceLength(std::string_view text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) [[likely]] {
        return lead == ' ' || (lead >= 0x09 && lead <= 0x0D) ? 1 : 0;
    }
    return wideWhiteSpaceLength(text, at);
}

enum class Sign { plus, minus };

// Sign and magnitude are kept apart so that the full unsigned range and -2^63 both fit before the
// caller applies its own limits.
struct Decimal {
    Sign sign = Sign::plus;
    uint64_t magnitude = 0;
};

// An optional sign ("-" only where allowed) and one or more ASCII digits,
// nothing else; a magnitude beyond 64 bits is refused.
std::optional<Decimal> decimalOf(std::string_view text, bool minusAllowed) {
    Decimal result;
    // At most one sign is removed. A minus that is not allowed stays in the text and fails the
    // digit check below, as does a second sign; a sign on its own leaves nothing and is refused.
    if (!text.empty() && (text.front() == '+' || (minusAllowed && text.front() == '-'))) {
        result.sign = text.front() == '-' ? Sign::minus : Sign::plus;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Either step can overflow: 18446744073709551616 reaches 18446744073709551610 after the
        // multiplication, and adding 6 goes past 64 bits. With a final 5 it just fits.
        if (__builtin_mul_overflow(result.magnitude, 10u, &result.magnitude) ||
            __builtin_add_overflow(result.magnitude, digit, &result.magnitude)) {
            return std::nullopt;
        }
    }
    return result;
}

// Accepts a leading plus and leading zeros, but no minus, not even in "-0".
std::optional<uint64_t> unsignedOf(std::string_view text, uint64_t max) {
    const auto decimal = decimalOf(text, false);
    if (!decimal || decimal->magnitude > max) {
        return std::nullopt;
    }
    return decimal->magnitude;
}

std::string quoted(std::string_view text) {
    std::string result = "`";
    result += text;
    result += '`';
    return result;
}

Error unparsableWord(std::string_view word, std::string_view line) {
    return Error::invalid("unparsable word " + quoted(word) + " in " + quoted(line));
}

}  // namespace

// Skips leading white space and returns the next word, or nothing at the end of the line. The
// cursor stops right after the word, and once at the end it stays there, so further calls also
// return nothing.
std::optional<std::string_view> Words::take() {
    const char* const text = line_.data();
    const size_t size = line_.size();
    size_t at = cursor_;
    while (at < size) {
        const size_t space = whiteSpaceLength(line_, at);
        if (space == 0) {
            break;
        }
        at += space;
    }
    if (at == size) {
        cursor_ = at;
        return std::nullopt;
    }
    const size_t start = at;
    // The subtraction folds two bounds into one comparison, because the result wraps within a
    // byte: a space (0x20) becomes 0xFF and fails, DEL (0x7F) becomes 0x5E and passes, and 0x80
    // becomes 0x5F and fails.
    while (at < size) {
        // Printable ASCII and DEL never separate: the common case needs no
        // further look.
        if (static_cast<unsigned char>(static_cast<unsigned char>(text[at]) - 0x21) < 0x5F) {
            ++at;
            continue;
        }
        if (whiteSpaceLength(line_, at) != 0) {
            break;
        }
        // Control characters and non-ASCII bytes that are not white space belong to the word.
        ++at;
    }
    cursor_ = at;
    return line_.substr(start, at - start);
}

// Looks ahead without moving the cursor; trailing white space still counts as the end.
bool Words::at_end() const {
    size_t at = cursor_;
    while (at < line_.size()) {
        const size_t space = whiteSpaceLength(line_, at);
        if (space == 0) {
            return false;
        }
        at += space;
    }
    return true;
}

Error Words::truncated() const {
    return Error::invalid("truncated line " + quoted(line_));
}

std::expected<std::string_view, Error> Words::next() {
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    return *word;
}

std::expected<uint64_t, Error> Words::full_u64() {
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    const auto value = unsignedOf(*word, std::numeric_limits<uint64_t>::max());
    if (!value) {
        return std::unexpected(unparsableWord(*word, line_));
    }
    return *value;
}

// Parses in 64 bits and then applies the limit, so 4294967295 passes and 4294967296 is an error
// rather than a wrapped value.
std::expected<uint32_t, Error> Words::full_u32() {
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    const auto value = unsignedOf(*word, std::numeric_limits<uint32_t>::max());
    if (!value) {
        return std::unexpected(unparsableWord(*word, line_));
    }
    return static_cast<uint32_t>(*value);
}

std::expected<int64_t, Error> Words::full_i64() {
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    const auto decimal = decimalOf(*word, true);
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    if (!decimal) {
        return std::unexpected(unparsableWord(*word, line_));
    }
    if (decimal->sign == Sign::plus) {
        if (decimal->magnitude > largest) {
            return std::unexpected(unparsableWord(*word, line_));
        }
        return static_cast<int64_t>(decimal->magnitude);
    }
    // The negative side reaches one further: 9223372036854775808 is accepted with a minus and
    // refused without one.
    if (decimal->magnitude > largest + 1) {
        return std::unexpected(unparsableWord(*word, line_));
    }
    // Negating in unsigned arithmetic wraps exactly onto the two's-complement
    // pattern, -2^63 included.
    return static_cast<int64_t>(0 - decimal->magnitude);
}

// An actor takes up two words: "3 7" is slot 3 with epoch 7.
std::expected<std::optional<ActorId>, Error> Words::actor_opt() {
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    if (*word == "-") {
        // The absent form fills two words as well, so the second must be consumed or the next
        // reader would start one field early.
        if (!take()) {
            return std::unexpected(truncated());
        }
        return std::optional<ActorId>{};
    }
    const auto slot = unsignedOf(*word, 255);
    if (!slot) {
        return std::unexpected(Error::invalid("unparsable slot " + quoted(*word)));
    }
    const auto epoch = u64();
    if (!epoch) {
        return std::unexpected(epoch.error());
    }
    return std::optional<ActorId>{ActorId{static_cast<uint8_t>(*slot), *epoch}};
}

// The quick path for short lists of plain numbers. On anything unusual it returns false without
// reporting an error, and byte_list then parses the word again. The output and the cursor are
// assigned only after the whole list has been read.
bool Words::plain_byte_list(std::vector<uint8_t>& bytes) {
    const char* const text = line_.data();
    const size_t size = line_.size();
    // Room for the longest list a response carries; a longer one goes the
    // long way.
    std::array<uint8_t, 128> read;
    size_t count = 0;
    size_t at = skip_ascii_blanks();
    for (;;) {
        unsigned value = 0;
        const size_t digitsAt = at;
        // Characters below '0' wrap to large unsigned values, so one comparison rejects both sides
        // of the digit range. Reading up to four digits is enough to notice that a number is too
        // long, and it keeps the value from overflowing.
        for (unsigned digit = 0; at < size && at - digitsAt < 4 &&
                                 (digit = static_cast<unsigned char>(text[at]) - '0') < 10;
             ++at) {
            value = value * 10 + digit;
        }
        const size_t digits = at - digitsAt;
        // Not all of these are errors: "+5" has no leading digit and "0012" has four, yet the long
        // way accepts both. A 129th value also ends up there.
        if (digits == 0 || digits > 3 || value > 255 || count == read.size()) {
            return false;
        }
        read[count++] = static_cast<uint8_t>(value);
        if (at == size || ascii_blank(static_cast<unsigned char>(text[at]))) {
            break;
        }
        if (text[at] != ',') {
            return false;
        }
        ++at;
    }
    bytes.assign(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(count));
    cursor_ = at;
    return true;
}

// Errors come only from the long way, so their wording does not depend on which path was tried
// first. A lone "-" stands for the empty list.
std::expected<std::vector<uint8_t>, Error> Words::byte_list() {
    std::vector<uint8_t> bytes;
    if (plain_byte_list(bytes)) {
        return bytes;
    }
    const auto word = take();
    if (!word) {
        return std::unexpected(truncated());
    }
    if (*word == "-") {
        return bytes;
    }
    bytes.reserve(static_cast<size_t>(std::ranges::count(*word, ',')) + 1);
    std::string_view rest = *word;
    for (;;) {
        const size_t comma = rest.find(',');
        // With no comma left, find returns npos and the piece is the whole remainder. An empty
        // piece, as in "1,,2" or after the comma of "1,", is refused.
        const std::string_view piece = rest.substr(0, comma);
        const auto byte = unsignedOf(piece, 255);
        if (!byte) {
            return std::unexpected(
                Error::invalid("unparsable byte " + quoted(piece) + " in " + quoted(line_)));
        }
        bytes.push_back(static_cast<uint8_t>(*byte));
        if (comma == std::string_view::npos) {
            return bytes;
        }
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace qz_game_machine::decoder
