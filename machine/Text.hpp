// The machine's text forms: records as "{ field := value, ... }", constructors
// by their full dotted names, arguments at precedence 1024 in parentheses.
// Every type's text form is built from these pieces; nothing else assembles
// machine text by hand.
#pragma once

#include <cstddef>
#include <cstdint>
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
