// The machine's text forms: records as "{ field := value, ... }", constructors
// by their full dotted names, arguments at precedence 1024 in parentheses.
// Every type's text form is built from these pieces; nothing else assembles
// machine text by hand.
#pragma once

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
    std::string body_;
    bool empty_ = true;
};

std::string record(std::initializer_list<std::pair<std::string_view, std::string>> fields);

// The document laid out on one line: every newline becomes one space.
std::string flat(std::string_view document);

}  // namespace QzGameMachine::Text
