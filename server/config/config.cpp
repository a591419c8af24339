/*
 * Turns text from configuration files, console commands and parameter lists into server settings,
 * and says in words where a value was replaced or refused. Lenient readers take the number at the
 * start of a text; strict ones take the whole text or nothing, and the rule and live readings
 * build on those. A configuration text runs through ConfigRun: each line loses its comment, is
 * split into commands, has its variables expanded, and ends in a setting or in extra_params, where
 * do and $ find it again. One work budget and a nesting limit bound the run. Values read from a
 * password are marked on the way so that later output can withhold them.
 */
#include "server/config/config.hpp"

#include "map/text.hpp"
#include "server/base/bounded_file.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/plain_text.hpp"
#include "server/config/console.hpp"
#include "server/game/game_map.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/presets.hpp"
#include "server/network/posix_socket.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <variant>

namespace qz_server::config {

namespace {

std::string_view trim(std::string_view text) {
    return qz_map::text::trim_white_space(text);
}

// Steps over one decoded character at a time, so white space of several bytes goes as a whole. An
// invalid byte ends the trimming and stays in the result.
std::string_view trim_start(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto next = qz_map::text::decode_next(text, at);
        if (!next.valid || !qz_map::text::is_white_space(next.code)) break;
        at += next.length;
    }
    return text.substr(at);
}

// Bytes outside A to Z pass unchanged, so the parts of multi-byte UTF-8 characters are never
// altered and the locale plays no role.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The three words on each side of the boolean readers, or nothing.
std::optional<bool> boolean_word(std::string_view trimmed) {
    for (const std::string_view word : {"on", "yes", "true"}) {
        if (equals_ignoring_ascii_case(trimmed, word)) return true;
    }
    for (const std::string_view word : {"no", "off", "false"}) {
        if (equals_ignoring_ascii_case(trimmed, word)) return false;
    }
    // Nothing is distinct from false: parse_legacy_bool and normalized_antilag_mask go on to read
    // a number, so "2" can still switch something on.
    return std::nullopt;
}

// A missing number counts as 0 and is clamped like one: with a range of 1 to 8, text without
// digits gives 1.
std::int64_t clamped(std::optional<std::int64_t> value, std::int64_t min, std::int64_t max) {
    const std::int64_t read = value.value_or(0);
    return read < min ? min : (read > max ? max : read);
}

// The length of the longest prefix of text (after its sign) that reads as a
// decimal floating-point number, 0 when none does; one pass.
std::size_t float_prefix_length(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::string_view rest = text.substr(at);
    // The long word has to be tried first. "inf" is a prefix of it, and a length of 3 would make
    // the strict readers, which compare the length with the whole text, refuse "infinity".
    if (starts_with_ignoring_ascii_case(rest, "infinity")) return at + 8;
    if (starts_with_ignoring_ascii_case(rest, "inf")) return at + 3;
    if (starts_with_ignoring_ascii_case(rest, "nan")) return at + 3;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "+"
    // alone are not.
    std::size_t digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at, ++digits;
    }
    if (digits == 0) return 0;
    // An exponent counts only when at least one digit follows it. Otherwise the prefix ends here:
    // "2e+x" has length 1 and reads as 2.
    const std::size_t mantissaEnd = at;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t exponentStart = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at > exponentStart) return at;
    }
    return mantissaEnd;
}

// Whether a number that from_chars finds out of range is too large rather
// than too small: where its first significant digit stands, plus its exponent.
bool overflows(std::string_view number) {
    std::size_t at = 0;
    bool seenPoint = false;
    bool seenSignificant = false;
    std::int64_t integerDigits = 0;
    std::int64_t leadingFractionZeros = 0;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        const char c = number[at];
        if (c == '.') {
            seenPoint = true;
        } else if (!seenSignificant && c == '0') {
            if (seenPoint) ++leadingFractionZeros;
        } else {
            seenSignificant = true;
            if (!seenPoint) ++integerDigits;
        }
    }
    // The decimal position of the first significant digit. "12e400" has two integer digits, so 2 +
    // 400 is above zero and the number is too large; "0.001e-400" has two zeros after the point,
    // so -2 - 400 is below zero and it is too small.
    const std::int64_t position = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
    std::int64_t exponent = 0;
    if (at < number.size()) {
        ++at;
        bool negative = false;
        if (at < number.size() && (number[at] == '+' || number[at] == '-')) {
            negative = number[at] == '-';
            ++at;
        }
        for (; at < number.size(); ++at) {
            // Stops growing at a thousand million, so an exponent of a hundred digits cannot
            // overflow the 64-bit sum.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[at] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // The sign of the sum is enough, because a number out of a float's or double's range lies far
    // from 1 in either direction.
    return position + exponent > 0;
}

}  // namespace

// Gives nothing, not 0, when no digit follows the white space and the one optional sign, so
// callers choose their own default. Text after the digits is ignored: " 12abc" is 12 and "+-3" is
// nothing.
std::optional<std::int64_t> parse_legacy_int_prefix_opt(std::string_view text) {
    const std::string_view rest = trim_start(text);
    std::size_t at = 0;
    bool negative = false;
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) {
        negative = rest[at] == '-';
        ++at;
    }
    if (at >= rest.size() || !is_digit(rest[at])) return std::nullopt;
    // Accumulated towards the sign, so the minimum is reached exactly.
    std::int64_t value = 0;
    bool saturated = false;
    for (; at < rest.size() && is_digit(rest[at]); ++at) {
        if (saturated) continue;
        const int digit = rest[at] - '0';
        // The builtins store a wrapped result even when they report an overflow, so value is
        // overwritten with the limit of its sign. The flag then keeps the remaining digits from
        // being added to that limit.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value))) {
            value = negative ? std::numeric_limits<std::int64_t>::min()
                             : std::numeric_limits<std::int64_t>::max();
            saturated = true;
        }
    }
    return value;
}

namespace {

// number: a whole float prefix with its sign.
template <typename Float>
Float float_value(std::string_view number) {
    // The text must not be empty, since its first character is read untested; callers pass a
    // prefix of nonzero length. The sign is taken off because from_chars accepts no "+", and put
    // back at the end, so "-0" gives a negative zero.
    const bool negative = number.front() == '-';
    if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
    Float value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // The error code does not say at which end the range was left, so the text decides: "1e999"
    // becomes infinity and "1e-999" becomes zero.
    if (result.ec == std::errc::result_out_of_range) {
        value = overflows(number) ? std::numeric_limits<Float>::infinity() : Float(0);
    }
    return negative ? -value : value;
}

}  // namespace

// Gives 0.0 both for "0" and for text without a number; lenient_number, which reads the same
// prefix, tells the two apart. "nan" and "inf" come back as such.
double parse_legacy_float_prefix(std::string_view text) {
    const std::string_view rest = trim_start(text);
    const std::size_t length = float_prefix_length(rest);
    if (length == 0) return 0.0;
    return float_value<double>(rest.substr(0, length));
}

// Unlike the prefix reader, this accepts no white space, no trailing text and no saturation: " 5",
// "5x", "-" and "9223372036854775808" all give nothing.
std::optional<std::int64_t> parse_strict_i64(std::string_view text) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) at = 1;
    if (at >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Accumulated towards the sign, so the minimum fits.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

// The whole text has to be one float prefix. "inf" and "nan" satisfy that and "1e999" reads as
// infinity, so callers that need a finite number test for it themselves.
std::optional<double> parse_strict_f64(std::string_view text) {
    if (text.empty() || float_prefix_length(text) != text.size()) return std::nullopt;
    return float_value<double>(text);
}

// Read directly as a float instead of being narrowed from a double, so it is rounded once. "1e39"
// is already infinity here, though finite as a double.
std::optional<float> parse_strict_f32(std::string_view text) {
    if (text.empty() || float_prefix_length(text) != text.size()) return std::nullopt;
    return float_value<float>(text);
}

// The words come first, then the integer prefix. "maybe" and an empty text are false, and so is
// "0.9", whose integer prefix is 0.
bool parse_legacy_bool(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (const auto word = boolean_word(trimmed)) return *word;
    const auto value = parse_legacy_int_prefix_opt(trimmed);
    return value.has_value() && *value != 0;
}

// The result is 0 to 3. "on" gives 1, not the full mask; "7" keeps its two low bits and gives 3;
// "4" gives 0. Numbers below zero or beyond 32 bits give 0 and are not clamped.
std::uint32_t normalized_antilag_mask(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (const auto word = boolean_word(trimmed)) return *word ? 1u : 0u;
    const std::int64_t value = parse_legacy_int_prefix_opt(trimmed).value_or(0);
    if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) return 0;
    return static_cast<std::uint32_t>(value) & 3u;
}

std::string legacy_clamped_int_string(std::string_view text, std::int64_t min, std::int64_t max) {
    return std::to_string(clamped(parse_legacy_int_prefix_opt(text), min, max));
}

// Never writes an exponent, so 1e20 becomes a 1 with twenty zeros. Infinity becomes "inf", which
// the float readers here accept again.
std::string decimal_text(double value) {
    if (std::isnan(value)) return "NaN";
    // Fixed notation at the shortest round-trip precision; the widest, the
    // smallest subnormal, needs some 330 characters.
    char buffer[512];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

namespace {

// A text that is an optional "+" and ASCII digits, trimmed, valued 0 to 7.
std::optional<char> plain_mode_digit(std::string_view value) {
    std::string_view trimmed = trim(value);
    if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
    if (trimmed.empty()) return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : trimmed) {
        if (!is_digit(c)) return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps number at 7 or less before the next multiplication, so a
        // long row of digits cannot overflow. Leading zeros are harmless: "007" is 7.
        if (number > 7) return std::nullopt;
    }
    return static_cast<char>('0' + number);
}

// A text game_mode::parse does not take, but which is just a number up to 7, is still reduced to
// its single digit, so later comparisons see one spelling. The one-character result relies on mode
// numbers staying below 10.
std::string normalized_mode(std::string_view value) {
    if (const auto mode = game_mode::parse(value)) {
        return std::string(1, static_cast<char>('0' + game_mode::number(*mode)));
    }
    if (const auto digit = plain_mode_digit(value)) return std::string(1, *digit);
    // Not a mode: kept, and names none.
    return std::string(value);
}

// An unknown preset is not refused here. It is kept trimmed and in lower case, whereas an unknown
// mode is kept exactly as written.
std::string normalized_preset(std::string_view value) {
    if (const auto preset = presets::parse(value)) {
        return std::string(presets::canonical_name(*preset));
    }
    std::string lowered(trim(value));
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
}

}  // namespace

namespace {

// A setting's number as the lenient readers find it at the start of a text.
struct LenientNumber {
    // An integer setting's value, saturated at the signed 64-bit limits and
    // truncated toward zero; a decimal setting's double.
    std::int64_t integer = 0;
    // Set for a decimal setting only; integer and fraction are set for an integer setting only.
    // The unused fields keep their defaults.
    double decimal = 0.0;
    // Written with a fraction: 1.5, but not 1e3 or 2.0.
    bool fraction = false;
};

// 2^63 is exact as a double, while the largest signed 64-bit value is not and would round up to
// it. Hence the test for "less than" against this constant.
constexpr double twoTo63 = 9223372036854775808.0;

// Converting a double outside the target range is undefined, so both limits are tested before the
// cast. -2^63 itself fits and passes.
std::int64_t saturated_integer(double value) {
    if (!(value < twoTo63)) return std::numeric_limits<std::int64_t>::max();
    if (!(value >= -twoTo63)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The length of the integer prefix of a text without leading white space:
// its sign and its digits; 0 when it has none.
std::size_t integer_prefix_length(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digitsFrom = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > digitsFrom ? at : 0;
}

// Nothing when the text names no number: no integer prefix for an integer
// setting, no float prefix or nan for a decimal one. An integer written in
// decimal notation (1e3, 2.0, 1.5) is read as the number it is.
std::optional<LenientNumber> lenient_number(Number number, std::string_view text) {
    const std::string_view rest = trim_start(text);
    const std::size_t floatLength = float_prefix_length(rest);
    LenientNumber read;
    if (number == Number::Decimal) {
        if (floatLength == 0) return std::nullopt;
        read.decimal = float_value<double>(rest.substr(0, floatLength));
        if (std::isnan(read.decimal)) return std::nullopt;
        return read;
    }
    const std::size_t integerLength = integer_prefix_length(rest);
    // An integer setting needs digits right after the sign, so ".5" and "inf" name no number here
    // although both have a float prefix.
    if (integerLength == 0) return std::nullopt;
    // No fraction and no exponent follow, so the digits are read exactly in 64 bits. Going through
    // a double would change integers beyond 2^53.
    if (floatLength <= integerLength) {
        read.integer = *parse_legacy_int_prefix_opt(rest);
        return read;
    }
    // "1e3" gives 1000 without a fraction, and "1.5" gives 1 with the fraction flag, which
    // game_param_note turns into a refusal. "1e999" is infinite, has no fraction and saturates at
    // the largest integer.
    const double value = float_value<double>(rest.substr(0, floatLength));
    read.fraction = std::isfinite(value) && std::trunc(value) != value;
    read.integer = saturated_integer(std::trunc(value));
    return read;
}

// An infinite end means no limit on that side; a range open at both ends is not checked by
// range_note at all.
bool bounded(const Range& range) {
    return std::isfinite(range.min) || std::isfinite(range.max);
}

// The casts of the limits are reached only when a value lies beyond them. No value lies beyond an
// infinite open end, so an infinity is not converted to an integer.
std::int64_t clamped_to(std::int64_t value, const Range& range) {
    if (static_cast<double>(value) < range.min) return static_cast<std::int64_t>(range.min);
    if (static_cast<double>(value) > range.max) return static_cast<std::int64_t>(range.max);
    return value;
}

// Both comparisons are false for nan, which therefore comes back unclamped.
double clamped_to(double value, const Range& range) {
    if (value < range.min) return range.min;
    if (value > range.max) return range.max;
    return value;
}

}  // namespace

// Gives the stored spelling of a value and never refuses one. An integer setting drops the
// fraction, so "2.7" becomes 2 before clamping, although game_param_note would have the same text
// skipped. A key outside the table keeps its text untouched.
std::string normalize_game_param_value(std::string_view key, std::string_view value) {
    if (key == "g_mode") return normalized_mode(value);
    if (key == "g_preset") return normalized_preset(value);
    const SettingRow* row = find_game_param(key);
    if (row == nullptr) return std::string(value);
    if (row->number == Number::Integer) {
        const auto read = lenient_number(Number::Integer, value);
        return std::to_string(clamped_to(read ? read->integer : 0, row->nearest));
    }
    // A value that names no number reads as 0; nan stays nan.
    return decimal_text(clamped_to(parse_legacy_float_prefix(value), row->nearest));
}

// A key without a row counts as holding a number, since there is nothing to read it by. "1.5" for
// an integer setting counts too; only game_param_note objects to the fraction.
bool game_param_value_holds_number(std::string_view key, std::string_view value) {
    const SettingRow* row = find_game_param(key);
    if (row == nullptr) return true;
    return lenient_number(row->number, value).has_value();
}

namespace {

// The caller stores the text in used in place of the one it was given.
GameParamNote used_instead(std::string used, std::string why) {
    return GameParamNote{false, std::move(used), std::move(why)};
}

// used stays empty, as the setting keeps the value it had before.
GameParamNote skipped(std::string why) {
    return GameParamNote{true, {}, std::move(why)};
}

// Gives nothing for a value inside the range. The text function writes the limit in the notation
// of the setting's type, and the value it writes is the one the caller stores.
template <class Value>
std::optional<GameParamNote> range_note(const SettingRow& row, Value value,
                                        std::string (*text)(Value)) {
    const Range& range = row.nearest;
    if (!bounded(range)) return std::nullopt;
    if (static_cast<double>(value) < range.min) {
        const std::string least = text(static_cast<Value>(range.min));
        // Only the lower end may have wording of its own in the table; the upper end is always
        // described by its number.
        return used_instead(least,
                            row.below.empty() ? "is below " + least : std::string(row.below));
    }
    if (static_cast<double>(value) > range.max) {
        const std::string most = text(static_cast<Value>(range.max));
        return used_instead(most, "is above " + most);
    }
    return std::nullopt;
}

std::string integer_text(std::int64_t value) {
    return std::to_string(value);
}

// Beyond what the live rules' single or double reading holds.
bool beyond_reading(const SettingRow& row, double value) {
    if (!std::isfinite(value)) return true;
    // 1e39 is finite as a double, but the largest float is about 3.4e38, so a setting read as a
    // float could not hold it.
    return row.live_reading == LiveReading::Single && !std::isfinite(static_cast<float>(value));
}

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// Decides what a log line may show. A word needs name characters throughout and either a known
// prefix or the name of a command; for other words, such as a stray value at the start of a line,
// the callers print a "(not shown)" text.
bool has_setting_name_shape(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        if (!is_name_character(c)) return false;
    }
    // "debug" stands without an underscore so that debugbot and debugmap match as well.
    for (const std::string_view prefix : {"g_", "sv_", "net_", "bot_", "debug"}) {
        if (word.starts_with(prefix)) return true;
    }
    return word == "exec" || word == "do" || word == "set";
}

}  // namespace

// Judges a value before it is stored. No note means it stands as written, or that the key has no
// row; a skipped note means the setting keeps its old value; otherwise used replaces the text.
// With a range of 1 to 10, "12" gives used "10" and the reason "is above 10; using 10".
std::optional<GameParamNote> game_param_note(std::string_view key, std::string_view value) {
    const SettingRow* row = find_game_param(key);
    if (row == nullptr) return std::nullopt;
    const auto read = lenient_number(row->number, value);
    if (!read) return skipped("not a number");
    std::optional<GameParamNote> note;
    if (row->number == Number::Integer) {
        // 1.5 is not 1: a whole number of something is not guessed at.
        if (read->fraction) return skipped("not a whole number");
        note = range_note(*row, read->integer, integer_text);
    } else {
        // The range is tested first, so "inf" for a setting with a finite maximum is replaced by
        // that maximum. Only a side without a limit leaves it for the next test, which skips it.
        note = range_note(*row, read->decimal, decimal_text);
        // Never a rule value, and read as no value by the live rules.
        if (!note && beyond_reading(*row, read->decimal)) return skipped("not a finite number");
    }
    if (note) note->why += "; using " + note->used;
    return note;
}

// A mask row uses neither min, max nor none. For the others, none replaces text without a number
// and is then clamped like any value; a fraction is dropped, so "2.9" counts as 2.
std::int64_t host_setting_value(const HostSettingRow& row, std::string_view text) {
    if (row.mask) return normalized_antilag_mask(text);
    const auto read = lenient_number(Number::Integer, text);
    const std::int64_t value = read ? read->integer : row.none;
    return value < row.min ? row.min : (value > row.max ? row.max : value);
}

// Stricter than the reading it describes. "1e1" is used as 10 but still gets a note, because only
// plain digits within the range, or a boolean word for a mask, count as properly written.
std::optional<std::string> host_setting_note(const HostSettingRow& row, std::string_view text) {
    const auto strict = parse_strict_u64(text);
    // Every host range starts at zero or above.
    const bool in_range = strict && *strict >= static_cast<std::uint64_t>(row.min) &&
                          *strict <= static_cast<std::uint64_t>(row.max);
    const bool as_written = in_range || (row.mask && boolean_word(trim(text)).has_value());
    if (as_written) return std::nullopt;
    return "is not a number from " + std::to_string(row.min) + " to " + std::to_string(row.max) +
           "; using " + std::to_string(host_setting_value(row, text));
}

// The host table is asked first. A host setting is never skipped: its note always carries the
// value in use, even when the text held no number.
std::optional<GameParamNote> setting_note(std::string_view key, std::string_view value) {
    const HostSettingRow* host = find_host_setting(key);
    if (host == nullptr) return game_param_note(key, value);
    auto why = host_setting_note(*host, value);
    if (!why) return std::nullopt;
    return used_instead(std::to_string(host_setting_value(*host, value)), std::move(*why));
}

// A whole word with the shape of a setting is shown. Of "sv_name=abc" only the part before the
// equals sign appears, because what follows may be a value that must not reach a log.
std::optional<std::string> shown_setting_name(std::string_view word) {
    if (has_setting_name_shape(word)) return debug_text::log_name(word);
    const std::size_t equals = word.find('=');
    if (equals != std::string_view::npos && has_setting_name_shape(word.substr(0, equals))) {
        return debug_text::log_name(word.substr(0, equals)) + "=(not shown)";
    }
    return std::nullopt;
}

namespace {

// An optional sign and digits only, within the signed 32-bit range.
std::optional<std::int32_t> strict_i32(std::string_view text) {
    const auto value = parse_strict_i64(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

}  // namespace

// The length of one tick, rounded down to whole milliseconds and at least 1. "60" gives 16; "0"
// and "-5" count as 1 and give 1000; "2000" would give 0 and is raised to 1. A missing or
// unreadable g_fps counts as 50 and gives 20.
std::chrono::milliseconds step_msec(const ServerParameters& parameters) {
    constexpr std::int32_t fallbackFps = 50;
    std::int32_t fps = fallbackFps;
    if (const auto text = parameters.get("g_fps")) fps = strict_i32(*text).value_or(fallbackFps);
    if (fps < 1) fps = 1;
    const std::int32_t periodMs = 1000 / fps;
    return std::chrono::milliseconds(periodMs < 1 ? 1 : periodMs);
}

namespace {

// 2^64 is exact as a double, while the largest unsigned 64-bit value is not, so the upper test is
// "less than" this constant.
constexpr double twoTo64 = 18446744073709551616.0;

// A double's integer value, when it is one the whole-number readings take.
std::uint64_t whole_value(double value) {
    // The range is tested before the cast, which would be undefined from 2^64 on or for a negative
    // number. "2.0" and "1e3" pass as 2 and 1000; 1.5 and -1 are refused.
    if (!std::isfinite(value) || value < 0.0 || !(value < twoTo64) || std::floor(value) != value) {
        return invalidRuleValue;
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace

// Three outcomes have to be kept apart: a value, invalidRuleValue for a text the rule does not
// take, and nothing when there is no rule value at all. The text is read as given, without
// trimming, unlike in live_value.
std::optional<std::uint64_t> rule_value(const SettingRow& row, std::string_view text) {
    if (!row.rule) return std::nullopt;
    switch (row.rule_reading) {
        case RuleReading::Integer: {
            const auto value = parse_strict_i64(text);
            if (!value || *value < 0) return invalidRuleValue;
            return static_cast<std::uint64_t>(*value);
        }
        case RuleReading::Low16: {
            const auto value = parse_strict_i64(text);
            // Text that is no whole number reads as 0 here, not as invalidRuleValue.
            // live_reading_of relies on this reading for its own 16-bit case.
            if (!value) return 0;
            // Clamped before the low 16 bits are taken, so 40000 stays the
            // largest positive value and never wraps to a negative one; -1
            // keeps 65535 (every bit of a mask).
            const std::int64_t clamped =
                *value < -32768 ? -32768 : (*value > 32767 ? 32767 : *value);
            // A negative value leaves as its two's-complement bits: -40000 is clamped to -32768
            // and comes out as 32768.
            return static_cast<std::uint64_t>(clamped) & 0xFFFFu;
        }
        case RuleReading::Minutes: {
            const auto value = parse_strict_i64(text);
            std::int64_t ms = 0;
            // "5" gives 300000. A product beyond the signed 64-bit range is refused instead of
            // wrapping to a wrong duration.
            if (!value || *value < 0 || __builtin_mul_overflow(*value, 60000, &ms)) {
                return invalidRuleValue;
            }
            return static_cast<std::uint64_t>(ms);
        }
        case RuleReading::WholeNumber: {
            const auto value = parse_strict_f64(text);
            return value ? whole_value(*value) : invalidRuleValue;
        }
        case RuleReading::PositiveSingle: {
            const auto value = parse_strict_f32(text);
            // Zero is refused as well, and nan fails the finite test.
            if (!value || !std::isfinite(*value) || !(*value > 0.0f)) return invalidRuleValue;
            // The float's 32 bits travel in the low half of the result, so 1.0 gives 0x3F800000.
            // The receiver has to read bits, not a number.
            return std::bit_cast<std::uint32_t>(*value);
        }
        case RuleReading::SingleBits: {
            const auto value = parse_strict_f32(text);
            // This is the only reading for which bad text gives nothing. Every float it can read
            // goes through, including negative ones, infinities and nan.
            if (!value) return std::nullopt;
            return std::bit_cast<std::uint32_t>(*value);
        }
        case RuleReading::DoubleBits: {
            const auto value = parse_strict_f64(text);
            // Zero is allowed here, and a negative zero passes too, with its sign bit kept,
            // because it does not compare below zero.
            if (!value || !std::isfinite(*value) || *value < 0.0) return invalidRuleValue;
            return std::bit_cast<std::uint64_t>(*value);
        }
    }
    return invalidRuleValue;
}

namespace {

constexpr std::uint64_t radiusMost = 32767;

// The live reading of a text; nothing where the fallback is taken.
std::optional<std::uint64_t> live_reading_of(const SettingRow& row, std::string_view text) {
    switch (row.live_reading) {
        case LiveReading::Unsigned:
            return parse_strict_u64(text);
        case LiveReading::Radius: {
            // A radius above the limit is cut to it, so 40000 gives 32767. A negative number has
            // no unsigned reading and takes the fallback instead.
            const auto value = parse_strict_u64(text);
            if (!value) return std::nullopt;
            return *value < radiusMost ? *value : radiusMost;
        }
        case LiveReading::Minutes: {
            const auto minutes = parse_strict_u64(text);
            if (!minutes) return std::nullopt;
            std::uint64_t ms = 0;
            // A product that overflows gives invalidRuleValue, not nothing, so live_value returns
            // it and does not put the fallback in its place.
            return __builtin_mul_overflow(*minutes, 60'000u, &ms) ? invalidRuleValue : ms;
        }
        case LiveReading::Whole: {
            // A number that is not one the rules hold gives the value every
            // range check refuses, so the machine answers it.
            const auto value = parse_strict_f64(text);
            if (!value) return std::nullopt;
            return whole_value(*value);
        }
        case LiveReading::Single: {
            // Not below zero; a negative zero stays as it is.
            const auto value = parse_strict_f32(text);
            if (!value || !std::isfinite(*value) || *value < 0.0f) return std::nullopt;
            return std::bit_cast<std::uint32_t>(*value);
        }
        case LiveReading::Double: {
            const auto value = parse_strict_f64(text);
            if (!value || !std::isfinite(*value) || *value < 0.0) return std::nullopt;
            return std::bit_cast<std::uint64_t>(*value);
        }
        case LiveReading::Low16: {
            // The same clamped 16 bits a rule change sends, so that a map
            // restart keeps what a rule change set.
            const auto value = rule_value(row, text);
            // A row without a rule has no rule value, so its fallback is used.
            if (!value) return std::nullopt;
            return *value & 0xFFFFu;
        }
    }
    return std::nullopt;
}

// Tells whether the text is a number below zero. The unsigned readings answer nothing for a minus
// sign and for garbage alike, so the text is read once more as a signed number to tell these
// apart.
bool negative(const SettingRow& row, std::string_view text) {
    switch (row.live_reading) {
        case LiveReading::Unsigned:
        case LiveReading::Radius:
        case LiveReading::Minutes: {
            const auto value = parse_strict_i64(text);
            return value && *value < 0;
        }
        case LiveReading::Single:
        case LiveReading::Double: {
            const auto value = parse_strict_f64(text);
            return value && *value < 0.0;
        }
        // These two deal with negative numbers themselves, one by giving invalidRuleValue and the
        // other by clamping, so a negative text does not send them to the fallback.
        case LiveReading::Whole:
        case LiveReading::Low16:
            break;
    }
    return false;
}

}  // namespace

// A missing parameter and one that cannot be read are treated alike: both take the row's fallback
// text.
std::uint64_t live_value(const SettingRow& row, const ServerParameters& parameters) {
    if (const auto text = parameters.get(row.key)) {
        if (const auto value = live_reading_of(row, qz_map::text::trim_white_space(*text))) {
            return *value;
        }
    }
    // The fallback passes through the same reading as a given text, so a fallback in minutes also
    // comes out in milliseconds. If even that cannot be read, the result is invalidRuleValue.
    return live_reading_of(row, row.fallback).value_or(invalidRuleValue);
}

// Tells the caller which number stands in for a negative one, and gives nothing when no such
// replacement took place. The number is the fallback as the table writes it: minutes stay minutes
// here, unlike in live_value.
std::optional<std::uint64_t> live_fallback(const SettingRow& row, std::string_view text) {
    const std::string_view trimmed = qz_map::text::trim_white_space(text);
    // A text can be negative and still have a live reading: "-1e-50" is below zero as a double but
    // becomes an accepted negative zero as a float. The last test keeps such a text from being
    // reported as replaced.
    if (row.live == nullptr || !negative(row, trimmed) || live_reading_of(row, trimmed)) {
        return std::nullopt;
    }
    return parse_strict_u64(row.fallback);
}

// The three map fields name one map, and bind_addr and public_port hold one port;
// apply_legacy_param also sets each group together, so a changed default has to be changed in all
// of its places.
ServerConfig ServerConfig::default_() {
    ServerConfig config;
    config.bind_addr = "0.0.0.0:15050";
    config.master_addr = "";  // no master server unless the operator names one
    config.map_name = "qzmap1";
    config.map_path = game_map::default_map_path("qzmap1");
    config.map_lookup = "qzmap1";
    config.server_name = "QZ Server";
    config.config_dir = ".";
    config.heartbeat_interval = std::chrono::seconds(15);
    config.client_timeout = std::chrono::seconds(20);
    config.net_poll_budget = 1000;
    config.max_clients = 8;
    config.extra_params = {{"bot_inacc", "1500"}, {"debugbot", "0"}, {"debugmap", "0"}};
    config.antilag_mask = 3;
    config.antilag_max_ms = 200;
    config.public_port = 15050;
    config.update_site = std::string(defaultUpdateSite);
    return config;
}

// Reads a prefix, so "15050 x" is a port, and 0 is accepted. A number outside 0 to 65535 is
// refused, not clamped, since a clamped port would be a different one.
std::optional<std::uint16_t> port_of(std::string_view text) {
    const auto port = parse_legacy_int_prefix_opt(text);
    if (!port || *port < 0 || *port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

// The result says whether the key is a setting, not whether the value was good: a net_port that
// cannot be read changes nothing and still returns true. ConfigRun relies on this to tell settings
// from variables.
bool ServerConfig::apply_legacy_param(std::string_view key, std::string_view value) {
    // The name needs a row in the host table, because the pointer is used untested. Each branch
    // passes a key it has just matched.
    const auto host = [&](std::string_view name) {
        return host_setting_value(*find_host_setting(name), value);
    };
    if (key == "g_map") {
        map_path = game_map::default_map_path(value);
        map_lookup = value;
        map_name = game_map::advertised_map_name(value);
    } else if (key == "g_mode" || key == "g_preset" || find_game_param(key) != nullptr) {
        // Appended as written, without replacing an earlier entry of the same key. Readers have to
        // search from the end, as current_game_param_value does, to find the one in force.
        startup_params.emplace_back(std::string(key), std::string(value));
    } else if (key == "net_port") {
        if (const auto port = port_of(value)) {
            public_port = *port;
            bind_addr = "0.0.0.0:" + std::to_string(*port);
        }
    } else if (key == "g_antilag" || key == "sv_antilag") {
        antilag_mask = static_cast<std::uint32_t>(host(key));
    } else if (key == "g_antilag_max_ms" || key == "sv_antilag_max_ms") {
        antilag_max_ms = static_cast<std::int32_t>(host(key));
    } else if (key == "net_master") {
        master_addr = std::string(value);
    } else if (key == "net_poll_budget") {
        net_poll_budget = static_cast<std::uint32_t>(host(key));
    } else if (key == "sv_latency_report_secs") {
        latency_report_interval = std::chrono::seconds(host(key));
    } else if (key == "sv_name") {
        server_name = std::string(value);
    } else if (key == "sv_password") {
        password = std::string(value);
    } else if (key == "sv_adminpass") {
        admin_password = std::string(value);
    } else if (key == "sv_maxclients") {
        max_clients = static_cast<std::uint32_t>(host(key));
    } else if (key == "sv_forceversion") {
        force_version = parse_legacy_bool(value);
    } else if (key == "sv_bots_yield_to_humans") {
        bots_yield_to_humans = parse_legacy_bool(value);
    } else if (key == "sv_update_site") {
        update_site = std::string(value);
    } else if (key == "debugbot" || key == "debugmap" || key == "bot_inacc") {
        // Kept among the variables, so do and $ find these three like any name made with set.
        extra_params.insert_or_assign(std::string(key), std::string(value));
    } else {
        return false;
    }
    return true;
}

// Hides a value only when it equals a noted one as a whole; a longer text that merely contains one
// is returned unchanged.
std::string ServerConfig::shown_value(std::string_view value) const {
    const bool hidden = std::ranges::find(not_shown_values, value) != not_shown_values.end();
    return hidden ? std::string("(not shown)") : std::string(value);
}

ServerError ServerConfig::without_secrets(ServerError error) const {
    if (auto* mode = std::get_if<server_error::InvalidStartupMode>(&error.value)) {
        mode->value = shown_value(mode->value);
    } else if (auto* preset = std::get_if<server_error::UnknownPreset>(&error.value)) {
        for (const std::string& hidden : not_shown_values) {
            // The values were noted untrimmed. Without trimming here, one that ends in a blank
            // would not match a preset name that has lost it.
            if (qz_map::text::trim_white_space(hidden) == preset->name)
                preset->name = "(not shown)";
        }
    }
    return error;
}

std::string ServerConfig::current_game_param_value(
    std::span<const std::pair<std::string, std::string>> startup_params, std::string_view key) {
    // Walks backwards so that the last assignment wins, and normalises only now, as the entries
    // hold the text as it was given.
    for (auto entry = startup_params.rbegin(); entry != startup_params.rend(); ++entry) {
        if (entry->first == key) return normalize_game_param_value(key, entry->second);
    }
    // Nothing was set, so the default is given: "0" for the mode, the table's text for a key with
    // a row, and an empty text otherwise.
    if (key == "g_mode") return "0";
    if (const SettingRow* row = find_game_param(key)) return std::string(row->default_value);
    return {};
}

// What $ reads in a configuration text. The result may be a password in clear, so the caller has
// to mark the command that asked for it, as the lookup in ConfigRun::apply_text does.
std::optional<std::string> ServerConfig::legacy_config_variable_value(std::string_view name) const {
    if (name == "g_map") return map_name;
    if (name == "g_mode" || name == "g_preset" || find_game_param(name) != nullptr) {
        return current_game_param_value(startup_params, name);
    }
    if (name == "sv_name") return server_name;
    if (name == "sv_password") return password;
    if (name == "sv_adminpass") return admin_password;
    if (name == "net_master") return master_addr;
    if (name == "net_port") return std::to_string(public_port);
    if (name == "g_antilag" || name == "sv_antilag") return std::to_string(antilag_mask);
    if (name == "g_antilag_max_ms" || name == "sv_antilag_max_ms") {
        return std::to_string(antilag_max_ms);
    }
    if (name == "sv_maxclients") return std::to_string(max_clients);
    if (name == "net_poll_budget") return std::to_string(net_poll_budget);
    if (name == "sv_forceversion") return std::string(force_version ? "1" : "0");
    if (name == "sv_bots_yield_to_humans") return std::string(bots_yield_to_humans ? "1" : "0");
    // Variables come last, so one that shares a name with a setting above cannot hide that
    // setting's value.
    if (const auto found = extra_params.find(name); found != extra_params.end()) {
        return found->second;
    }
    return std::nullopt;
}

namespace {

// Puts back together a value the console split into words: sv_name My Server arrives as three
// arguments and gives "My Server" from index 1. Exactly one space goes between parts, however many
// were written.
std::string joined_from(const std::vector<std::string>& arguments, std::size_t first) {
    std::string value;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        if (i > first) value.push_back(' ');
        value.append(arguments[i]);
    }
    return value;
}

}  // namespace

bool ServerConfig::apply_legacy_config_text_with_depth(std::string_view text, std::size_t depth) {
    return apply_legacy_config_text_with_depth(text, depth, ConfigTextReading{});
}

namespace {

// Where a command came from: the file (as its exec named it) and the line.
// The commands of a value that do ran are placed at the do.
struct Place {
    // Only a view: the exec's argument or the reading's source has to outlive the run of that
    // file. deep_execs outlasts a single file and therefore keeps a copy of the name.
    std::string_view file;
    std::size_t line = 0;
};

// The name a skipped command is known by: its first word, or "set KEY", as
// far as it may be shown.
std::optional<std::string> skipped_name(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2 && arguments[0] == "set") {
        // set names a variable: any name the console could write is shown.
        const std::string_view name = arguments[1];
        // "set foo" may be shown although foo has no setting prefix. A name with other characters,
        // as in "set sv_name=abc x", has to pass the stricter test, which cuts off the value.
        const bool plain = !name.empty() && std::ranges::all_of(name, is_name_character);
        const auto key =
            plain ? std::optional(debug_text::log_name(name)) : shown_setting_name(name);
        if (!key) return std::nullopt;
        return "set " + *key;
    }
    return shown_setting_name(arguments.empty() ? std::string_view() : arguments[0]);
}

std::string unknown_setting(const std::vector<std::string>& arguments) {
    const auto shown = skipped_name(arguments);
    return shown ? "unknown setting " + *shown : std::string("an unknown setting (not shown)");
}

std::string without_value(const std::vector<std::string>& arguments) {
    return skipped_name(arguments).value_or("a word (not shown)") + " without a value";
}

// One text of the configuration and everything it runs, under one budget.
struct ConfigRun {
    // Changed as the commands run, so a later command and the variables in it see what an earlier
    // one set.
    ServerConfig& config;
    const ConfigTextReading& reading;
    console::WorkBudget budget;
    // The answer of the whole run: true once any net_port command, in a nested text too, held a
    // usable port.
    bool port_set = false;
    std::size_t notices = 0;
    // The command being applied took the value of a password through "$":
    // its lines name only its place.
    bool reads_password = false;
    // Names whose values came from a password: "$" of one reads a password
    // too, and so does every command of a do that runs one.
    std::vector<std::string> secret_names;
    // Set while do runs the value of a secret name. Every command starts its reads_password from
    // this flag.
    bool running_secret = false;

    bool is_secret_name(std::string_view name) const {
        return std::ranges::find(secret_names, name) != secret_names.end();
    }
    // What a command set: a value it took from a password is kept from every
    // error and line, and so is what reads it later.
    void note_set(std::string_view key, std::string_view value) {
        // The old mark goes first, so giving a secret variable an ordinary value makes it ordinary
        // again. The noted value itself stays in not_shown_values.
        std::erase(secret_names, key);
        if (!reads_password) return;
        secret_names.emplace_back(key);
        config.not_shown_values.emplace_back(value);
    }
    // The places of the exec commands skipped for their depth, told once each.
    std::set<std::pair<std::string, std::size_t>> deep_execs{};

    // Inside a configuration text net_port changes only the public port and leaves bind_addr
    // alone, unlike apply_legacy_param. That is why both callers catch the key before it gets
    // there.
    void set_public_port(std::string_view value) {
        if (const auto port = port_of(value)) {
            config.public_port = *port;
            port_set = true;
        }
    }
    // "qz-server {what} at {file}:{line}{why}", bounded in number.
    void tell(const Place& place, std::string_view what, std::string_view why) {
        ++notices;
        // The lines up to the limit are written, the one after it is replaced by the closing
        // remark, and later ones only count.
        if (notices > maxConfigSkipNotices + 1) return;
        if (notices > maxConfigSkipNotices) {
            reading.log("qz-server configuration: further skipped commands are not named");
            return;
        }
        std::string line = "qz-server ";
        if (reads_password) {
            // This test depends on the exact prefix that skip puts in front; with another wording,
            // a skipped command would be reported as one that ran.
            const bool skipped = what.starts_with("ignoring ");
            what = skipped ? "ignoring a command that reads a password (not shown)"
                           : "a command that reads a password (not shown)";
        }
        // A file that was read has a path of bounded length.
        line.append(what).append(" at ").append(
            debug_text::log_name(place.file, place.file.size()));
        line.push_back(':');
        line.append(std::to_string(place.line)).append(why);
        reading.log(line);
    }
    void skip(const Place& place, std::string_view what, std::string_view why = {}) {
        tell(place, "ignoring " + std::string(what), why);
    }
    // A game parameter's value as it is stored: false when it names no
    // number and is skipped, the value used instead when it is out of range.
    bool check_game_param(const Place& place, std::string_view key, std::string& value) {
        // value is both input and output, and on true it holds what is to be stored. A key in
        // neither table gets no note and passes unchanged.
        const auto note = setting_note(key, value);
        if (!note) return true;
        const std::string named = std::string(key) + " " + debug_text::quoted(value);
        if (note->skipped) {
            skip(place, named, ": " + note->why);
            return false;
        }
        tell(place, named, " " + note->why);
        value = note->used;
        return true;
    }
    // A setting other than the passwords is never set from a password, so
    // that no reply, image or line shows one: true when the command is
    // skipped for it. A variable of set's own keeps the mark instead.
    bool refuses_password(const Place& place, const std::string& key, std::string_view value) {
        if (!reads_password || key == "sv_password" || key == "sv_adminpass") return false;
        // Whether the key is a setting is whether applying it changes one.
        ServerConfig scratch = config;
        // The trial assignment goes to the copy, so a refused command leaves the real
        // configuration as it was. The copy is made only for a command that read a password.
        if (key != "net_port" && !scratch.apply_legacy_param(key, value)) return false;
        skip(place, key, ": only sv_password and sv_adminpass take a value from a password");
        return true;
    }
    void apply_text(std::string_view text, std::size_t depth, Place origin);
    void apply_command(const std::vector<std::string>& arguments, std::size_t depth,
                       const Place& place);
};

// Recursion through exec and do is bounded by the reading's nesting limit.
// origin.line is 0 for a file, whose lines are counted, or the line of the do
// that runs this value.
void ConfigRun::apply_text(std::string_view text, std::size_t depth, Place origin) {
    // Runs during the expansion, so the mark is set before the command is applied or reported. An
    // empty password marks nothing.
    const auto lookup = [this](std::string_view name) {
        auto value = config.legacy_config_variable_value(name);
        if ((name == "sv_password" || name == "sv_adminpass") && value && !value->empty()) {
            reads_password = true;
        }
        if (is_secret_name(name)) reads_password = true;
        return value;
    };
    // Charged on every run of a text, so a do that repeats one value pays for it each time.
    if (!budget.take_text(text.size())) return;
    // A file may begin with the byte-order mark some editors write.
    std::size_t lineStart = origin.line == 0 && text.starts_with(console::utf8ByteOrderMark)
                                ? console::utf8ByteOrderMark.size()
                                : 0;
    std::size_t lineNumber = 0;
    while (lineStart < text.size() && !budget.spent) {
        const std::string_view line = plain_text::take_line(text, lineStart);
        ++lineNumber;
        const Place place{origin.file, origin.line != 0 ? origin.line : lineNumber};
        // Comments and separators are found before variables are expanded, so one that comes out
        // of a variable's value neither cuts the line nor starts another command.
        const std::string_view code = console::strip_console_comment(line);
        for (const std::string_view command : console::split_console_commands(code)) {
            // "set x $x$x" doubles a value per line; a command is never longer
            // than a whole file may be.
            reads_password = running_secret;
            const auto expanded =
                console::expand_console_tokens_within(command, lookup, maxConfigCommandBytes);
            // A refused expansion cost the whole limit.
            if (!expanded) {
                if (!budget.take_command(maxConfigCommandBytes)) return;
                skip(place,
                     skipped_name(console::parse_console_args(command))
                         .value_or("a command (not shown)"),
                     ": longer than " + std::to_string(maxConfigCommandBytes) +
                         " bytes once expanded");
                continue;
            }
            const std::vector<std::string> arguments = console::parse_console_args(*expanded);
            if (arguments.empty()) continue;
            // The expanded size is charged, so a short command that grows through its variables
            // pays for what it became.
            if (!budget.take_command(expanded->size())) return;
            if (arguments.size() >= 2) {
                apply_command(arguments, depth, place);
            } else {
                skip(place, without_value(arguments));
            }
        }
    }
}

void ConfigRun::apply_command(const std::vector<std::string>& arguments, std::size_t depth,
                              const Place& place) {
    // At the limit ordinary settings still apply. Only exec and do, which would go one level
    // deeper, are passed over: exec with a line in the log, do silently.
    const bool nests = depth < reading.max_nesting;
    const std::string& first = arguments[0];
    if (first == "exec") {
        if (!nests) {
            // A file that runs itself meets this at every branch: once a place.
            if (deep_execs.emplace(place.file, place.line).second) {
                skip(place, "exec " + debug_text::log_name(arguments[1]),
                     ": nested more than " + std::to_string(reading.max_nesting) + " deep");
            }
            return;
        }
        // Charged before the file is opened, so failed attempts count as well.
        if (!budget.take_file()) return;
        const auto nested = reading.read_file(arguments[1]);
        if (!nested) {
            skip(place, "exec " + debug_text::log_name(arguments[1]), ": " + nested.error());
            return;
        }
        apply_text(*nested, depth + 1, Place{arguments[1], 0});
    } else if (first == "do") {
        if (!nests) return;
        // Several names run in the order given, and a name that is no variable is passed over
        // without a line.
        for (std::size_t i = 1; i < arguments.size() && !budget.spent; ++i) {
            const auto found = config.extra_params.find(arguments[i]);
            if (found == config.extra_params.end()) continue;
            const std::string value = found->second;  // the run may replace it
            // Keeps the outer state and restores it after the run. The flag is only ever added to
            // on the way in, so an ordinary name run from within a secret value stays secret,
            // while the next name of an ordinary do starts unmarked.
            const bool outer =
                std::exchange(running_secret, running_secret || is_secret_name(arguments[i]));
            apply_text(value, depth + 1, place);
            running_secret = outer;
        }
    } else if (first == "set" && arguments.size() >= 3) {
        const std::string& key = arguments[1];
        std::string value = joined_from(arguments, 2);
        // Comes before both the check and the assignment, so for an ordinary setting a value read
        // from a password reaches neither.
        if (refuses_password(place, key, value)) return;
        if (key == "net_port") {
            set_public_port(value);
        } else if (check_game_param(place, key, value)) {
            // A key that is no setting becomes a variable for $ and do. Without set the same key
            // is skipped as unknown, so a mistyped setting name is reported only in that form.
            if (!config.apply_legacy_param(key, value)) {
                config.extra_params.insert_or_assign(key, value);
            }
            note_set(key, value);
        }
    } else if (first == "set") {
        skip(place, without_value(arguments));
    } else {
        std::string value = joined_from(arguments, 1);
        if (refuses_password(place, first, value)) return;
        if (first == "net_port") {
            set_public_port(value);
        } else if (check_game_param(place, first, value)) {
            if (config.apply_legacy_param(first, value)) {
                note_set(first, value);
            } else {
                skip(place, unknown_setting(arguments));
            }
        }
    }
}

}  // namespace

bool ServerConfig::apply_legacy_config_text_with_depth(std::string_view text, std::size_t depth,
                                                       const ConfigTextReading& reading) {
    // The values follow the order of ConfigRun's fields, so a field added in between has to be
    // added here too. deep_execs takes its own default.
    ConfigRun run{*this, reading, {}, false, 0, false, {}, false};
    run.apply_text(text, depth, Place{reading.source, 0});
    // What ran before the budget gave out stays applied; a single line reports the rest as
    // skipped.
    if (run.budget.spent) {
        reading.log("qz-server configuration " + console::skipped_notice(*run.budget.spent));
    }
    return run.port_set;
}

std::expected<std::string, std::string> read_config_exec_file(std::string_view path) {
    auto contents = bounded_file::read_regular_file(std::string(path), maxConfigExecFileBytes);
    if (!contents) {
        // A directory may show up either as the reader's own kind of error or as the system's
        // error number; both get the same words.
        if (contents.error().kind == bounded_file::ReadError::Kind::NotRegular ||
            contents.error().error_number == EISDIR) {
            return std::unexpected(std::string("not a regular file"));
        }
        return std::unexpected(posix_socket::os_error_text(contents.error().error_number));
    }
    // The size is judged before the encoding, so a file that is too large is reported as such
    // whatever bytes it holds.
    if (contents->over_limit) {
        return std::unexpected("larger than " + std::to_string(maxConfigExecFileBytes) + " bytes");
    }
    if (!qz_map::text::is_valid_utf8(contents->bytes)) {
        return std::unexpected(std::string("not valid UTF-8"));
    }
    // The move is needed because a member of a local object is not moved implicitly on return;
    // without it the whole file text would be copied.
    return std::move(contents->bytes);
}

// Both limits are themselves allowed. The error carries the refused value and the limit it broke.
std::expected<void, ServerError> check_client_timeout_ms(std::uint64_t ms) {
    if (ms < minClientTimeoutMs) {
        return std::unexpected(
            ServerError{server_error::ClientTimeoutTooShort{ms, minClientTimeoutMs}});
    }
    if (ms > maxClientTimeoutMs) {
        return std::unexpected(
            ServerError{server_error::ClientTimeoutTooLong{ms, maxClientTimeoutMs}});
    }
    return {};
}

// One leading "+" is allowed and no minus at all, so even "-0" gives nothing. 18446744073709551615
// is the largest text read; one more overflows and gives nothing, not a wrapped number.
std::optional<std::uint64_t> parse_strict_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

qz_server_core::Duration client_timeout_of(const ServerConfig& config) {
    const auto ms = config.client_timeout.count();
    // Zero and negative counts become 1, since the cast would otherwise turn -1 into an enormous
    // unsigned time.
    return qz_server_core::Duration::from_millis(ms <= 1 ? 1u : static_cast<std::uint64_t>(ms));
}

}  // namespace qz_server::config
