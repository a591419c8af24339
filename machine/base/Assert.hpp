// The machine's always-on assertion.
//
// Input from outside the machine (a request, a record, a file) is never
// asserted: it gets a refusal (`std::expected` / `std::optional`). A state that
// only a bug in the machine can produce is asserted: the process stops where
// the bug shows, with one whole line on standard error, instead of committing
// a corrupted game. Assertions stay on in every build.
#pragma once

namespace QzGameMachine::AssertDetail {

// Writes "qz-machine assertion failed: FILE:LINE: CONDITION" in one write and aborts.
[[noreturn]] void fail(const char* file, int line, const char* condition) noexcept;

}  // namespace QzGameMachine::AssertDetail

#define QZ_ASSERT(condition)      \
    (static_cast<bool>(condition) \
         ? static_cast<void>(0)   \
         : ::QzGameMachine::AssertDetail::fail(__FILE__, __LINE__, #condition))

#define QZ_UNREACHABLE() ::QzGameMachine::AssertDetail::fail(__FILE__, __LINE__, "unreachable")
