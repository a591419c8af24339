/*
 * Renders machine values as text, either as returned strings or appended to a text the caller is
 * building. Digits come from writeNat and writeInteger in the header, except for 128-bit values.
 * Record and RecordAppender share openField and closeRecord, which keeps their output the same for
 * the same fields.
 */
#include "machine/base/Text.hpp"

#include <algorithm>

namespace QzGameMachine::Text {

std::string nat(uint64_t value) {
    // Built whole so that a short number stays in the string's own storage.
    char buf[24];
    return std::string(buf, writeNat(buf, value));
}

std::string nat128(unsigned __int128 value) {
    // to_chars has no 128-bit overload in every library we build with.
    char buf[40];
    char* end = buf + sizeof buf;
    // p moves down from the end as digits appear lowest first, so the text starts at p and needs
    // no reversing. 39 digits are the most a 128-bit value needs.
    char* p = end;
    do {
        *--p = static_cast<char>('0' + static_cast<unsigned>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, end);
}

std::string integer(int64_t value, unsigned prec) {
    char buf[24];
    std::string text(buf, writeInteger(buf, value));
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
    if (prec >= argPrec) {
        return "(" + text + ")";
    }
    return text;
}

namespace {

void openField(std::string& out, bool first, std::string_view name) {
    // The 6 bytes beside the name are the brace or comma, the space after it and the four of " :=
    // ". A first field "hp" thus takes 8 bytes: "{ hp := ".
    appendWritten(out, name.size() + 6, [first, name](char* at) {
        *at++ = first ? '{' : ',';
        *at++ = ' ';
        at = std::copy(name.begin(), name.end(), at);
        return std::copy_n(" := ", 4, at);
    });
}

void closeRecord(std::string& out, bool empty) {
    // An empty record never had its opening brace written by openField, so both braces are added
    // here.
    out.append(empty ? "{ }" : " }");
}

}  // namespace

Record& Record::field(std::string_view name, std::string_view value) {
    openField(text_, empty_, name);
    text_ += value;
    empty_ = false;
    return *this;
}

std::string Record::str() const {
    // Closing a copy leaves the record open, so more fields can be added after str().
    std::string text = text_;
    closeRecord(text, empty_);
    return text;
}

void appendNat(std::string& out, uint64_t value) {
    // 20 bytes is the length of the largest value, 18446744073709551615.
    appendWritten(out, 20, [value](char* at) { return writeNat(at, value); });
}

void appendInteger(std::string& out, int64_t value, unsigned prec) {
    const bool parenthesised = value < 0 && prec >= argPrec;
    // The most negative value takes 20 bytes with its sign, and the parentheses bring that to 22.
    appendWritten(out, 22, [value, parenthesised](char* at) {
        if (parenthesised) *at++ = '(';
        at = writeInteger(at, value);
        if (parenthesised) *at++ = ')';
        return at;
    });
}

std::string& RecordAppender::field(std::string_view name) {
    openField(out_, empty_, name);
    empty_ = false;
    // The caller must append the value to this string before the next field() or close(), or the
    // name is left without one.
    return out_;
}

void RecordAppender::close() {
    closeRecord(out_, empty_);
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
    flattenFrom(text, 0);
    return text;
}

void flattenFrom(std::string& text, size_t start) {
    // Each search resumes after the newline just replaced, so the text is scanned once; its length
    // never changes.
    for (size_t i = text.find('\n', start); i != std::string::npos; i = text.find('\n', i + 1)) {
        text[i] = ' ';
    }
}

}  // namespace QzGameMachine::Text
