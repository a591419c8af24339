/*
 * Renders numbers, booleans, constructor applications and records as text, each call returning a
 * string of its own. Nested values are rendered first and handed to constructor or record as
 * finished strings, so any parentheses they need must already be in them.
 */
#include "machine/Text.hpp"

#include <charconv>

namespace QzGameMachine::Text {

std::string nat(uint64_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

std::string nat128(unsigned __int128 value) {
    // to_chars has no 128-bit overload in every library we build with.
    char buf[40];
    // Digits come out lowest first, so they fill the buffer backwards from its end; the largest
    // value has 39 digits and fits in 40. The loop tests only after a digit is written, so zero
    // gives "0".
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, end);
}

std::string integer(int64_t value, unsigned prec) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, res.ptr);
    if (value < 0 && prec >= argPrec) {
        return "(" + text + ")";
    }
    return text;
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string constructor(std::string_view dottedName, std::initializer_list<std::string> args,
                        unsigned prec) {
    std::string text(dottedName);
    for (const std::string& arg : args) {
        text += ' ';
        text += arg;
    }
    // For name "a.b" and arguments "1" and "(-2)", precedence 1024 gives "(a.b 1 (-2))" and
    // precedence 0 gives "a.b 1 (-2)".
    if (prec >= argPrec) {
        return "(" + text + ")";
    }
    return text;
}

Record& Record::field(std::string_view name, std::string_view value) {
    body_ += empty_ ? " " : ", ";
    body_ += name;
    body_ += " := ";
    body_ += value;
    empty_ = false;
    return *this;
}

std::string Record::str() const {
    return empty_ ? std::string("{ }") : "{" + body_ + " }";
}

std::string record(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
    Record r;
    for (const auto& [name, value] : fields) {
        r.field(name, value);
    }
    return r.str();
}

std::string flat(std::string_view document) {
    std::string text(document);
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace QzGameMachine::Text
