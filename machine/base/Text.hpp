// The machine's text forms: records as "{ field := value, ... }", constructors
// by their full dotted names, arguments at precedence 1024 in parentheses.
// Every type's text form is built from these pieces; nothing else assembles
// machine text by hand.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace QzGameMachine::Text {

// Precedence of a constructor's arguments; at or above it an application or
// a bare constructor name is parenthesised.
inline constexpr unsigned argPrec = 1024;

std::string nat(uint64_t value);
std::string nat128(unsigned __int128 value);
// Signed decimal; a negative value at argument precedence becomes "(-5)".
std::string integer(int64_t value, unsigned prec);
std::string boolean(bool value);

// "name arg1 arg2 ...", each argument already rendered at argPrec; wrapped in
// parentheses when prec >= argPrec, also when there are no arguments.
std::string constructor(std::string_view dottedName, std::initializer_list<std::string> args,
                        unsigned prec);

// "{ a := x, b := y }"; values are rendered at precedence 0 by the caller.
// Records are never parenthesised.
class Record {
  public:
    Record& field(std::string_view name, std::string_view value);
    std::string str() const;

  private:
    std::string text_;
    bool empty_ = true;
};

// The decimal digits of a value written at `at`, without locale, sign of a
// non-negative value or terminator; the end is returned. Room for 20 bytes,
// 21 with a minus sign, is needed. The digit count is known first and the
// digits are written backwards from the end, two at a time from a table,
// in 32-bit arithmetic wherever the value allows.
namespace DecimalDigits {

inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr uint64_t powersOfTen[20] = {1u,
                                             10u,
                                             100u,
                                             1000u,
                                             10000u,
                                             100000u,
                                             1000000u,
                                             10000000u,
                                             100000000u,
                                             1000000000u,
                                             10000000000u,
                                             100000000000u,
                                             1000000000000u,
                                             10000000000000u,
                                             100000000000000u,
                                             1000000000000000u,
                                             10000000000000000u,
                                             100000000000000000u,
                                             1000000000000000000u,
                                             10000000000000000000u};

// floor(bits * log10(2)) is the count or one less; one compare settles it.
// Zero counts as one digit, like one.
constexpr unsigned count(uint64_t value) {
    const uint64_t nonZero = value | 1u;
    const unsigned guess = (static_cast<unsigned>(std::bit_width(nonZero)) * 1233u) >> 12;
    return guess + (nonZero >= powersOfTen[guess] ? 1u : 0u);
}
static_assert(count(0) == 1 && count(9) == 1 && count(10) == 2 && count(~uint64_t{0}) == 20);

// Digits written backwards from p, which is moved to the first of them: a
// pair, or exactly four or eight digits with their leading zeros. The
// divisions are by constants, so each is a multiplication.
inline void writePairBack(char*& p, uint32_t pair) {
    p -= 2;
    std::memcpy(p, DecimalDigits::pairs + 2 * pair, 2);
}

inline void writeFourBack(char*& p, uint32_t four) {
    const uint32_t high = four / 100;
    writePairBack(p, four - high * 100);
    writePairBack(p, high);
}

inline void writeEightBack(char*& p, uint32_t eight) {
    const uint32_t high = eight / 10000;
    writeFourBack(p, eight - high * 10000);
    writeFourBack(p, high);
}

}  // namespace DecimalDigits

inline char* writeNat(char* at, uint64_t value) {
    // Most of the machine's numbers are flags, counts and small amounts.
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) {
        std::memcpy(at, DecimalDigits::pairs + 2 * value, 2);
        return at + 2;
    }
    char* const end = at + DecimalDigits::count(value);
    char* p = end;
    // Eight digits at a time until the rest fits 32-bit arithmetic: at most twice.
    while (value > 0xFFFF'FFFFu) {
        const uint64_t high = value / 100'000'000u;
        DecimalDigits::writeEightBack(p, static_cast<uint32_t>(value - high * 100'000'000u));
        value = high;
    }
    auto rest = static_cast<uint32_t>(value);
    if (rest >= 100'000'000) {
        const uint32_t high = rest / 100'000'000;
        DecimalDigits::writeEightBack(p, rest - high * 100'000'000);
        rest = high;
    } else if (rest >= 10000) {
        const uint32_t high = rest / 10000;
        DecimalDigits::writeFourBack(p, rest - high * 10000);
        rest = high;
    }
    if (rest >= 100) {
        const uint32_t high = rest / 100;
        DecimalDigits::writePairBack(p, rest - high * 100);
        rest = high;
    }
    if (rest >= 10) {
        DecimalDigits::writePairBack(p, rest);
    } else {
        p[-1] = static_cast<char>('0' + rest);
    }
    return end;
}

inline char* writeInteger(char* at, int64_t value) {
    if (value >= 0) return writeNat(at, static_cast<uint64_t>(value));
    *at++ = '-';
    // The magnitude in unsigned arithmetic: the most negative value has no
    // positive counterpart.
    return writeNat(at, 0u - static_cast<uint64_t>(value));
}

// The forms the machine writes on every step, appended to the text being
// built instead of returned: no temporary text of their own.
void appendNat(std::string& out, uint64_t value);
void appendInteger(std::string& out, int64_t value, unsigned prec);

// A record appended to out: field() writes the opening brace or the comma
// and the name, the caller then appends the value at precedence 0, and
// close() ends it; the text is what record() gives for the same fields.
class RecordAppender {
  public:
    explicit RecordAppender(std::string& out) : out_(out) {}
    std::string& field(std::string_view name);
    void close();

  private:
    std::string& out_;
    bool empty_ = true;
};

// Appends what write puts at the end of the text in at most maxBytes (write
// answers its end, or null to refuse): true, or false with the text as it
// was. The buffer grows at most once and is never filled first.
template <typename Write>
bool appendWritten(std::string& text, size_t maxBytes, Write&& write) {
    const size_t start = text.size();
    bool written = false;
    text.resize_and_overwrite(start + maxBytes, [&](char* data, size_t) {
        char* const end = write(data + start);
        written = end != nullptr;
        return written ? static_cast<size_t>(end - data) : start;
    });
    return written;
}

std::string record(std::initializer_list<std::pair<std::string_view, std::string>> fields);

// The document laid out on one line: every newline becomes one space.
std::string flat(std::string_view document);
// The same for the part of text from start on, in place.
void flattenFrom(std::string& text, size_t start);

}  // namespace QzGameMachine::Text
