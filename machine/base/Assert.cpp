/*
 * Reports a failed assertion as one line on standard error and ends the process.
 */
#include "machine/base/Assert.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>

namespace QzGameMachine::AssertDetail {

void fail(const char* file, int line, const char* condition) noexcept {
    std::string text = "qz-machine assertion failed: ";
    text += file;
    text += ':';
    // Sixteen characters hold any 32-bit int; the longest, -2147483648, takes 11.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, line).ptr;
    text.append(digits, end);
    text += ": ";
    text += condition;
    text += '\n';
    // One write so the line is never interleaved with other output.
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    // The result is dropped because the process aborts next, whether or not the line got out.
    static_cast<void>(written);
    std::abort();
}

}  // namespace QzGameMachine::AssertDetail
